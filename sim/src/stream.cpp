/*
 * Turns a scenario's tones, carriers and spurs into simulated receiver samples and packs them as
 * integers. ResponseDb links a line's power in dBm to its amplitude in ADC units, and
 * LineAmplitude and the noise floor both go through it. ShapedNoise draws coloured Gaussian noise
 * from a dB/Hz profile by inverse transforming random spectra and cross-fading half-overlapping
 * blocks. SignalSource keeps a clock across Generate calls, so consecutive blocks continue every
 * line's phase; its per-carrier noise generators are rebuilt when the sample rate changes. Further
 * helpers report the response table, the strongest in-band frequency and a ratio form of a number.
 */
#include "sim/stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fft/transforms.h"

namespace sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Converts dB to a power ratio: 3 dB gives about 2, -10 dB gives 0.1.
double FromDb(double db) {
    return std::pow(10.0, db / 10.0);
}

// The fractional part of x [cycles], in [0, 1).
double Cycles(long double x) {
    // Subtracting the floor in long double keeps the fraction accurate when frequency times time
    // is large; Cycles(-0.25) is 0.75.
    const long double f = x - std::floor(x);
    return static_cast<double>(f);
}

std::size_t NextPowerOfTwo(double x) {
    std::size_t n = 1;
    while (static_cast<double>(n) < x && n < (std::size_t{1} << 40)) n <<= 1;
    return n;
}

// The amplitude [ADC units] of a line of `powerDbm` at RF f (see the scale
// contract in the header).
double LineAmplitude(const Scenario& scene, int mode, double rfHz, double powerDbm) {
    // The line's power in mW times the response gain, divided by kHostToneGain, is the squared
    // amplitude.
    return std::sqrt(FromDb(powerDbm + ResponseDb(scene, mode, rfHz)) / kHostToneGain);
}

}  // namespace

// Gates with raised-sine edges centred on the nominal rise (tau 0) and fall (tau equal to width);
// the edge is limited to half the width and half the gap so the two edges never overlap. Example:
// width 1 ms, period 4 ms, edge 0.1 ms gives 0 at tau -0.05 ms, 0.5 at tau 0, 1 from 0.05 ms, and
// 0.5 again at tau 1 ms.
double PulseGate(long double t, double widthS, double periodS, double edgeS) {
    const double edge = std::min({edgeS, widthS / 2, (periodS - widthS) / 2});
    const double half = edge / 2;
    // tau in [-half, period - half): the time since the latest nominal rise.
    const long double p = periodS;
    long double shifted = std::fmod(t + half, p);
    // fmod keeps the sign of a negative time, so adding one period brings shifted into [0,
    // period).
    if (shifted < 0) shifted += p;
    const double tau = static_cast<double>(shifted) - half;
    constexpr double kPi = 3.141592653589793;
    // A zero or NaN edge gives a hard gate, open from the rise inclusive to the fall exclusive.
    if (!(edge > 0)) return tau >= 0 && tau < widthS ? 1.0 : 0.0;
    if (tau < half) return 0.5 * (1 + std::sin(kPi * tau / edge));
    if (tau < widthS - half) return 1.0;
    if (tau < widthS + half) return 0.5 * (1 - std::sin(kPi * (tau - widthS) / edge));
    return 0.0;
}

// Real and complex streaming have their own sampling; any other mode uses mode17's.
const Sampling& SamplingOf(const Streaming& stream, int mode) {
    switch (mode) {
        case protocol::kModeStreamReal:
            return stream.mode24;
        case protocol::kModeStreamComplex:
            return stream.mode25;
        default:
            return stream.mode17;
    }
}

int ChannelsOf(int mode) {
    return mode == protocol::kModeStreamReal ? 1 : 2;
}

// The largest positive value of a two's complement sample: 127 for 1 byte, 32767 for 2, 8388607
// for 3.
double FullScale(int sampleBytes) {
    return std::ldexp(1.0, 8 * sampleBytes - 1) - 1.0;
}

// With this gain a line at fullScaleDbm reaches an amplitude of full scale in complex modes, and
// half of full scale in real mode, where the output is twice the amplitude times a cosine and so
// again spans full scale. In mode 25 the gain is zero, so amplitude squared times kHostToneGain
// equals the power in mW. The ripple table's value at rfHz is added on top.
double ResponseDb(const Scenario& scene, int mode, double rfHz) {
    const double fullScale = FullScale(scene.stream.sampleBytes);
    double gainDb = 0;  // mode 25: the samples carry milliwatts
    if (mode == protocol::kModeStreamReal) {
        // A real tone of amplitude 2A at full scale: A = full scale / 2.
        gainDb = 10 * std::log10(kHostToneGain * fullScale * fullScale / 4) - scene.stream.fullScaleDbm;
    } else if (mode != protocol::kModeStreamComplex) {
        gainDb = 10 * std::log10(kHostToneGain * fullScale * fullScale) - scene.stream.fullScaleDbm;
    }
    return gainDb + scene.stream.responseRippleDb.At(rfHz, 0.0);
}

// Lists frequencies from tuned minus to tuned plus the sample rate, rounded to whole Hz with the
// lower end kept at or above 0, plus every ripple row strictly between them. unique drops only
// adjacent duplicates, so the rows are taken to be ascending. More than 253 inner points are
// thinned by index i times size / 253: 506 points keep every second one. Each frequency gets its
// gain from ResponseDb.
ResponseTable ReportedResponse(const Scenario& scene, int mode, double tunedHz) {
    const double rateHz = SamplingOf(scene.stream, mode).rateHz;
    const double lo = std::max(0.0, std::round(tunedHz - rateHz));
    const double hi = std::round(tunedHz + rateHz);
    std::vector<double> inside;
    for (const auto& [f, db] : scene.stream.responseRippleDb.rows)
        if (std::round(f) > lo && std::round(f) < hi) inside.push_back(std::round(f));
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    constexpr std::size_t kInsideMax = 253;  // 255 values in one answer, the two ends included
    ResponseTable table;
    table.frequenciesHz.push_back(lo);
    for (std::size_t i = 0; i < std::min(inside.size(), kInsideMax); ++i)
        table.frequenciesHz.push_back(inside.size() <= kInsideMax ? inside[i] : inside[i * inside.size() / kInsideMax]);
    table.frequenciesHz.push_back(hi);
    for (double f : table.frequenciesHz) table.gainsDb.push_back(ResponseDb(scene, mode, f));
    return table;
}

// Picks the strongest tone, carrier or carrier spur whose baseband frequency lies within the
// sampling's edges, keeping the first on equal power. If none qualifies, it returns tunedHz; the
// receiver's IF spurs are never considered.
double CountedFrequency(const Scenario& scene, int mode, double tunedHz) {
    const Sampling& sampling = SamplingOf(scene.stream, mode);
    const double sign = sampling.inverted ? -1.0 : 1.0;
    double best = tunedHz, bestDbm = -std::numeric_limits<double>::infinity();
    auto consider = [&](double f, double dbm) {
        const double basebandHz = sampling.ifCentreHz + sign * (f - tunedHz);
        if (basebandHz >= sampling.lowerEdgeHz && basebandHz <= sampling.upperEdgeHz && dbm > bestDbm) {
            best = f;
            bestDbm = dbm;
        }
    };
    for (const Tone& t : scene.tones) consider(t.frequencyHz, t.powerDbm);
    for (const Carrier& c : scene.carriers) {
        consider(c.frequencyHz, c.powerDbm);
        for (const Spur& s : c.spurs) consider(c.frequencyHz + s.offsetHz, c.powerDbm + s.dbc);
    }
    return best;
}

// Tries each denominator from 1 to 1000 and takes the first for which x times it lies within 1e-6
// of a whole number: 2.5 gives 5/2, 0.75 gives 3/4. Anything else is rounded to thousandths.
std::pair<double, double> AsRatio(double x) {
    for (int denominator = 1; denominator <= 1000; ++denominator) {
        const double numerator = x * denominator;
        if (std::abs(numerator - std::round(numerator)) < 1e-6) return {std::round(numerator), denominator};
    }
    return {std::round(x * 1000), 1000};
}

// Interpolates linearly in dB against log frequency: rows (100 Hz, -80) and (1000 Hz, -100) give
// -90 at about 316 Hz. Offsets outside the table take the nearest end row, and an empty table
// gives minus infinity, which FromDb turns into zero density. Rows must be ascending with positive
// frequencies for lower_bound and the logarithms.
double LogLinearDb(const Table& table, double offsetHz) {
    const auto& rows = table.rows;
    if (rows.empty()) return -std::numeric_limits<double>::infinity();
    if (offsetHz <= rows.front().first) return rows.front().second;
    if (offsetHz >= rows.back().first) return rows.back().second;
    auto upper =
        std::lower_bound(rows.begin(), rows.end(), offsetHz, [](const auto& row, double f) { return row.first < f; });
    // offsetHz lies strictly above the first row here, so upper is never begin and upper - 1 is
    // valid.
    auto lower = upper - 1;
    const double t = std::log10(offsetHz / lower->first) / std::log10(upper->first / lower->first);
    return lower->second + t * (upper->second - lower->second);
}

// Writes each value rounded, as little-endian two's complement of sampleBytes bytes; out must hold
// values.size() times sampleBytes bytes. Clipping is symmetric to plus or minus FullScale, so 1
// byte never yields -128. Returns whether any value was clipped or was NaN.
bool PackSamples(std::span<const double> values, int sampleBytes, std::span<uint8_t> out) {
    const double limit = FullScale(sampleBytes);
    bool clipped = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        double v = std::round(values[i]);
        if (!(v <= limit)) {  // NaN as well: never a value outside the range
            clipped = true;
            v = std::isnan(v) ? 0 : limit;
        } else if (v < -limit) {
            clipped = true;
            v = -limit;
        }
        // The two's complement bit pattern supplies the sign bytes: -1 in 1 byte becomes 0xFF.
        const auto bits = static_cast<uint32_t>(static_cast<int32_t>(v));
        for (int b = 0; b < sampleBytes; ++b) out[i * sampleBytes + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    return clipped;
}

// The block length example: at 1 MHz with a smallest offset of 1 kHz, 16000 rounds up to 16384; a
// 10 Hz offset would give 2^21, clamped to 2^20; an empty profile gives 16, raised to 4096. The
// first Refill fills m_next, which is swapped into m_current, and the second takes the spare
// imaginary block, so both blocks hold noise before the first Next.
ShapedNoise::ShapedNoise(const Table& profileDbPerHz, double sampleRateHz, uint64_t seed)
    : m_profile(profileDbPerHz), m_sampleRateHz(sampleRateHz), m_random(seed) {
    // Bins of at most a sixteenth of the smallest offset, so the profile is
    // resolved where it is given; between 4096 and 2^20 samples.
    const double smallestHz = m_profile.rows.empty() ? sampleRateHz : std::max(1e-3, m_profile.rows.front().first);
    m_blockLength = std::clamp<std::size_t>(NextPowerOfTwo(16 * sampleRateHz / smallestHz), 4096, std::size_t{1} << 20);
    m_current.assign(m_blockLength, 0.0);
    m_next.assign(m_blockLength, 0.0);
    Refill();
    std::swap(m_current, m_next);
    Refill();
}

// Makes m_next a fresh block: the spare half of the last transform, or the
// real half of a new one (the imaginary half is an independent block of the
// same density, because the density is even in frequency).
void ShapedNoise::Refill() {
    // Every other refill reuses the spare half, so only one transform is run per two blocks.
    if (m_haveSpare) {
        std::swap(m_next, m_spare);
        m_haveSpare = false;
        return;
    }
    const std::size_t m = m_blockLength;
    std::vector<double> spectrum(2 * m);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // E|X_k|^2 = 2 S(f_k) Fs / M makes the real part's variance the integral of S.
    for (std::size_t k = 0; k < m; ++k) {
        const double re = gauss(m_random), im = gauss(m_random);
        // Bins in the upper half stand for negative frequencies, so the density is looked up at
        // the magnitude of fHz.
        const double fHz = (k < m / 2 ? static_cast<double>(k) : static_cast<double>(k) - m) * m_sampleRateHz / m;
        // The DC bin is zero, so each block has zero mean.
        const double density = k == 0 ? 0.0 : FromDb(LogLinearDb(m_profile, std::abs(fHz)));
        const double scale = std::sqrt(density * m_sampleRateHz / m);
        spectrum[2 * k] = re * scale;
        spectrum[2 * k + 1] = im * scale;
    }
    // The transform runs in place over the interleaved array; real parts become m_next and
    // imaginary parts the spare block.
    fft::Transform<double>(spectrum.data(), static_cast<int>(2 * m), +1);
    m_spare.resize(m);
    for (std::size_t n = 0; n < m; ++n) {
        m_next[n] = spectrum[2 * n];
        m_spare[n] = spectrum[2 * n + 1];
    }
    m_haveSpare = true;
}

// Cross-fades blocks that overlap by half: each output is cos u times the second half of the
// current block plus sin u times the first half of the next, with u running from 0 towards pi/2
// over M/2 samples. Since cos squared plus sin squared is 1, the variance stays that of the
// profile. Example with M 4096: at position 0 only current[2048] counts, and at 1024 both weigh
// about 0.707. The position persists across calls.
void ShapedNoise::Next(std::span<double> out) {
    const std::size_t m = m_blockLength, hop = m / 2;
    const double pi = kTwoPi / 2;
    // The fade (cos u, sin u), u = pi p / M, by rotation, computed afresh every 256 samples.
    const std::complex<double> step = std::polar(1.0, pi / static_cast<double>(m));
    std::complex<double> fade;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Recomputing at each block start and every 256 samples bounds the rounding drift of the
        // repeated multiplication.
        if (i % 256 == 0 || m_position == 0)
            fade = std::polar(1.0, pi * static_cast<double>(m_position) / static_cast<double>(m));
        out[i] = fade.real() * m_current[m_position + hop] + fade.imag() * m_next[m_position];
        fade *= step;
        if (++m_position == hop) {
            m_position = 0;
            // The old next block becomes current, so its second half is faded out over the next
            // hop.
            std::swap(m_current, m_next);
            Refill();
        }
    }
}

SignalSource::SignalSource(const Scenario& scene, uint64_t seed)
    : m_scene(scene), m_seed(seed), m_noiseRandom(seed ^ 0x5DEECE66Dull) {}

void SignalSource::EnsureNoise(double sampleRateHz) {
    // The rate is compared exactly; any change rebuilds every shaped noise.
    if (sampleRateHz == m_noiseRateHz) return;
    // The processes are made for one sample rate; another rate starts new ones.
    m_noiseRateHz = sampleRateHz;
    m_phaseNoise.clear();
    m_amplitudeNoise.clear();
    for (std::size_t i = 0; i < m_scene.carriers.size(); ++i) {
        const Carrier& c = m_scene.carriers[i];
        // base grows by 2 per carrier and the two processes add 1 and 2, so carrier 0 seeds at
        // base0 + 1 and + 2 and carrier 1 at base0 + 3 and + 4, all distinct.
        const uint64_t base = m_seed * 0x9E3779B97F4A7C15ull + 2 * i;
        // A null entry marks an empty profile, so both vectors stay index-parallel with the
        // carriers.
        m_phaseNoise.push_back(c.phaseNoiseDbcPerHz.rows.empty()
                                   ? nullptr
                                   : std::make_unique<ShapedNoise>(c.phaseNoiseDbcPerHz, sampleRateHz, base + 1));
        m_amplitudeNoise.push_back(
            c.amplitudeNoiseDbcPerHz.rows.empty()
                ? nullptr
                : std::make_unique<ShapedNoise>(c.amplitudeNoiseDbcPerHz, sampleRateHz, base + 2));
    }
}

void SignalSource::Generate(const StreamView& view, std::size_t count, std::vector<double>* values) {
    const Sampling& sampling = SamplingOf(m_scene.stream, view.mode);
    const double fs = sampling.rateHz;
    const bool real = ChannelsOf(view.mode) == 1;
    const double sign = sampling.inverted ? -1.0 : 1.0;
    const int channels = real ? 1 : 2;
    values->assign(count * channels, 0.0);
    EnsureNoise(fs);

    // The lines: tones, carriers with their spurs, the receiver's own spurs.
    std::vector<Line> lines;
    for (const Tone& t : m_scene.tones)
        lines.push_back({nullptr, 0, t.frequencyHz, LineAmplitude(m_scene, view.mode, t.frequencyHz, t.powerDbm)});
    for (std::size_t i = 0; i < m_scene.carriers.size(); ++i) {
        const Carrier& c = m_scene.carriers[i];
        lines.push_back({&c, i, c.frequencyHz, LineAmplitude(m_scene, view.mode, c.frequencyHz, c.powerDbm)});
        for (const Spur& s : c.spurs) {
            const double f = c.frequencyHz + s.offsetHz;
            lines.push_back({nullptr, 0, f, LineAmplitude(m_scene, view.mode, f, c.powerDbm + s.dbc)});
        }
    }
    for (const IfModeSpur& s : m_scene.stream.ifModeSpurs)
        if (s.ifMode == view.ifMode) {
            // IF spurs move with the tuning: each sits at its offset from tunedHz, and only for
            // the current ifMode.
            const double f = view.tunedHz + s.offsetHz;
            lines.push_back({nullptr, 0, f, LineAmplitude(m_scene, view.mode, f, s.powerDbm)});
        }

    // The shaped noises advance with the clock whether their carrier is in
    // the band or not.
    const std::size_t carriers = m_scene.carriers.size();
    std::vector<std::vector<double>> phaseNoise(carriers), amplitudeNoise(carriers);
    for (std::size_t i = 0; i < carriers; ++i) {
        // Noise is drawn for every carrier even when its line is skipped, keeping each process in
        // step with the clock; an empty vector means no noise for that carrier.
        if (m_phaseNoise[i]) {
            phaseNoise[i].resize(count);
            m_phaseNoise[i]->Next(phaseNoise[i]);
        }
        if (m_amplitudeNoise[i]) {
            amplitudeNoise[i].resize(count);
            m_amplitudeNoise[i]->Next(amplitudeNoise[i]);
        }
    }

    const long double t0 = m_clockS;
    // Only the fractional cycles at t0 are kept, so the phases stay accurate as the clock grows.
    const double ifCycles0 = Cycles(sampling.ifCentreHz * t0);
    for (const Line& line : lines) {
        const double offsetHz = line.rfHz - view.tunedHz;
        const double basebandHz = sampling.ifCentreHz + sign * offsetHz;
        // The receiver's filters pass the Nyquist band only: (-Fs/2, Fs/2), or (0, Fs/2) for real samples.
        if (!(std::abs(basebandHz) < fs / 2) || (real && !(basebandHz > 0))) continue;
        const Carrier* c = line.carrier;
        const double lineCycles0 = Cycles(offsetHz * t0);
        const double amCycles0 = c ? Cycles(c->amRateHz * t0) : 0;
        const double fmCycles0 = c ? Cycles(c->fmRateHz * t0) : 0;
        const double pmCycles0 = c ? Cycles(c->pmRateHz * t0) : 0;
        // A width of at least the period means the carrier is never gated.
        const bool pulsed = c && c->pulsePeriodS > 0 && c->pulseWidthS < c->pulsePeriodS;
        if (!c) {
            // A plain line: a rotating phasor, evaluated exactly every 256 samples.
            const double cyclesPerSample = (sign * offsetHz + sampling.ifCentreHz) / fs;
            const double start = sign * lineCycles0 + ifCycles0;
            const std::complex<double> step = std::polar(1.0, kTwoPi * cyclesPerSample);
            std::complex<double> rotor;
            for (std::size_t i = 0; i < count; ++i) {
                if (i % 256 == 0) rotor = std::polar(line.amplitude, kTwoPi * (start + cyclesPerSample * i));
                if (real) {
                    (*values)[i] += 2 * rotor.real();
                } else {
                    (*values)[2 * i] += rotor.real();
                    (*values)[2 * i + 1] += rotor.imag();
                }
                rotor *= step;
            }
            continue;
        }
        // Carrier lines are evaluated sample by sample because modulation, noise and gating change
        // amplitude and phase at every sample.
        for (std::size_t i = 0; i < count; ++i) {
            const double k = static_cast<double>(i) / fs;  // [s] since t0
            double amplitude = line.amplitude;
            double phase = kTwoPi * (lineCycles0 + offsetHz * k);  // [rad] relative to the tuning
            if (c) {
                if (c->amRateHz > 0) amplitude *= 1 + c->amDepth * std::cos(kTwoPi * (amCycles0 + c->amRateHz * k));
                if (c->fmRateHz > 0)
                    phase += c->fmDeviationHz / c->fmRateHz * std::sin(kTwoPi * (fmCycles0 + c->fmRateHz * k));
                if (c->pmRateHz > 0) phase += c->pmIndexRad * std::sin(kTwoPi * (pmCycles0 + c->pmRateHz * k));
                if (!phaseNoise[line.noiseIndex].empty()) phase += phaseNoise[line.noiseIndex][i];
                // Phase noise adds radians, and amplitude noise scales the amplitude as a relative
                // fraction.
                if (!amplitudeNoise[line.noiseIndex].empty()) amplitude *= 1 + amplitudeNoise[line.noiseIndex][i];
                if (pulsed) {
                    const long double t = t0 + static_cast<long double>(i) / fs;
                    // The gate edges last two sample periods.
                    amplitude *= PulseGate(t, c->pulseWidthS, c->pulsePeriodS, 2 / fs);
                }
            }
            // An inverted sampling flips the line's phase but not the IF rotation, matching
            // basebandHz above.
            const double total = sign * phase + kTwoPi * (ifCycles0 + sampling.ifCentreHz * k);
            if (real) {
                (*values)[i] += 2 * amplitude * std::cos(total);
            } else {
                (*values)[2 * i] += amplitude * std::cos(total);
                (*values)[2 * i + 1] += amplitude * std::sin(total);
            }
        }
    }

    // The noise floor: Gaussian of mean power N Fs / (gain to ADC power).
    const double meanPower =
        view.noiseDensityMwPerHz * fs * FromDb(ResponseDb(m_scene, view.mode, view.tunedHz)) / kHostToneGain;
    if (meanPower > 0) {
        std::normal_distribution<double> gauss(0.0, 1.0);
        const double sigma = std::sqrt(real ? meanPower : meanPower / 2);
        for (double& v : *values) v += sigma * gauss(m_noiseRandom);
    }
    // The next call starts where this one ended, so lines and pulses continue without a jump.
    m_clockS += static_cast<long double>(count) / fs;
}

}  // namespace sim
