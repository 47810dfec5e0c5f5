// rxsim's streaming side over real TCP, its samples analysed here with FFTW
// and plain sums: levels and frequencies of tones, the noise floor,
// modulation, phase and amplitude noise, pulses and spurs against what the
// scenario configured; the receiver's parameters; chunks, records, phase
// continuity and reproducibility.
//
// FFTW's planner is not thread-safe. The simulator plans only while it
// answers a request and the test transforms only between requests, so the
// two never plan at once.
#include "sim/stream.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "protocol/packet.h"
#include "sim/model.h"
#include "sim/server.h"
#include "sim_client.h"

namespace {

using namespace protocol;
using sim::testing::Client;
using sim::testing::Get;
using sim::testing::Set;
using sim::testing::ValuesOf;
using Complex = std::complex<double>;

// The relay's record power of a complex tone of unit amplitude: the contract
// the samples are scaled for, stated here independently of the simulator.
constexpr double kToneGain = sim::kHostToneGain;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTunedHz = 1e9;
constexpr double kRateHz = 781250;

// Converts a power ratio to decibels; zero gives minus infinity, so a silent signal reads far
// below any tolerance rather than failing.
double Db(double x) {
    return 10 * std::log10(x);
}

// Takes the vector by value and transforms that copy in place, so the caller's samples are
// untouched. std::complex<double> has the two-double layout of fftw_complex, which makes the cast
// valid. The result is the unnormalised forward sum, not divided by n. Each call plans, executes
// and destroys its own plan, so it must not run while the simulator is planning.
std::vector<Complex> Fft(std::vector<Complex> x) {
    auto* data = reinterpret_cast<fftw_complex*>(x.data());
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(x.size()), data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return x;
}

// Periodic Hann window (divides by n, not n - 1), so w[0] is 0 and the weights sum to n/2; for n =
// 4 it gives 0, 0.5, 1, 0.5.
std::vector<double> Hann(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(kTwoPi * i / n);
    return w;
}

// sum x[n] w[n] e^(-j 2 pi f n / fs) / sum w: the complex amplitude of a line at f.
template <typename T>
Complex AmplitudeAt(const std::vector<T>& x, double hz, double fs, const std::vector<double>* window = nullptr) {
    // The rotor is advanced by one multiplication per sample instead of a cos/sin per sample; step
    // is the rotation of a single sample.
    Complex sum = 0, step = std::polar(1.0, -kTwoPi * hz / fs), rotor = 1;
    double weight = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        // Every 1024 samples the rotor is rebuilt exactly from the sample index, so rounding error
        // from repeated multiplication cannot build up over long records.
        if (n % 1024 == 0) rotor = std::polar(1.0, -kTwoPi * hz / fs * static_cast<double>(n));
        const double w = window ? (*window)[n] : 1.0;
        sum += w * Complex(x[n]) * rotor;
        weight += w;
        rotor *= step;
    }
    // Dividing by the summed weights makes a complex exponential A e^(j 2 pi f n / fs) sitting
    // exactly at hz read back as A, with or without a window. A real cosine of amplitude A reads
    // A/2 at +hz. An empty x gives 0/0.
    return sum / weight;
}

// One spectral line as FindLine reports it: hz is a frequency in the samples, so it is negative
// below the tuning in complex modes.
struct Line {
    double hz = 0;
    double amplitude = 0;  // of the complex line [ADC units]
};

// The strongest line within +-searchHz of nearHz: the peak of a Hann-windowed
// FFT, refined by maximising the line's windowed amplitude (golden section).
// The window keeps stronger lines elsewhere from leaking into a weak one.
template <typename T>
Line FindLine(const std::vector<T>& x, double fs, double nearHz, double searchHz) {
    // Cost: one FFT, then two full AmplitudeAt passes over x on each of the 40 golden-section
    // steps.
    const std::size_t n = x.size();
    const auto window = Hann(n);
    std::vector<Complex> weighted(n);
    for (std::size_t i = 0; i < n; ++i) weighted[i] = Complex(x[i]) * window[i];
    const auto spectrum = Fft(weighted);
    const double bin = fs / n;
    double best = -1, bestHz = nearHz;
    // Bin indices may be negative, for lines below the tuning. With n = 32768 at 781250 Hz a bin
    // is about 23.84 Hz, so nearHz -4000 with searchHz 2000 scans k = -252 to -84.
    for (long k = std::lround((nearHz - searchHz) / bin); k <= std::lround((nearHz + searchHz) / bin); ++k) {
        // Wraps a negative k into the upper half of the FFT, where negative frequencies lie: k =
        // -252 reads spectrum[32516].
        const double power = std::norm(spectrum[static_cast<std::size_t>((k % long(n) + long(n)) % long(n))]);
        if (power > best) {
            best = power;
            bestHz = k * bin;
        }
    }
    // The coarse peak is only good to one bin, so the true maximum lies within one bin either
    // side. The search assumes the windowed amplitude has a single peak in this bracket.
    double lo = bestHz - bin, hi = bestHz + bin;
    const double g = (std::sqrt(5.0) - 1) / 2;
    // Each step keeps 0.618 of the bracket; 40 steps shrink two bins (about 48 Hz at n = 32768) to
    // about 2e-7 Hz, well inside the 0.01 Hz the tone tests allow.
    for (int i = 0; i < 40; ++i) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        // Keeps the half around the larger amplitude. Both points are recomputed each step rather
        // than reusing one from the step before.
        if (std::abs(AmplitudeAt(x, a, fs, &window)) > std::abs(AmplitudeAt(x, b, fs, &window)))
            hi = b;
        else
            lo = a;
    }
    const double hz = (lo + hi) / 2;
    // The amplitude is re-measured with the same Hann window at the refined frequency, so an
    // on-frequency exponential reports its true amplitude.
    return {hz, std::abs(AmplitudeAt(x, hz, fs, &window))};
}

// Two-sided power spectral density [1/Hz] of a real sequence by Welch's
// method: Hann segments of `segment` samples, half overlapping.
std::vector<double> Welch(const std::vector<double>& x, std::size_t segment, double fs) {
    // psd has one entry per FFT bin. Entries above segment/2 are negative frequencies, which
    // mirror the positive ones for real input.
    const auto window = Hann(segment);
    // The sum of squared window weights: dividing by it and by fs makes the density independent of
    // window shape and segment length. The summed density over all bins, times fs/segment, gives
    // the mean power.
    const double windowPower = std::inner_product(window.begin(), window.end(), window.begin(), 0.0);
    std::vector<double> psd(segment, 0.0);
    int segments = 0;
    // Hops by half a segment; the segment counter advances in the loop header. A sequence shorter
    // than one segment leaves segments at 0, and the division below becomes a division by zero.
    for (std::size_t start = 0; start + segment <= x.size(); start += segment / 2, ++segments) {
        std::vector<Complex> s(segment);
        for (std::size_t i = 0; i < segment; ++i) s[i] = x[start + i] * window[i];
        const auto spectrum = Fft(s);
        for (std::size_t k = 0; k < segment; ++k) psd[k] += std::norm(spectrum[k]);
    }
    // Averages |X_k|^2 over the segments and scales it to a two-sided density per Hz.
    for (double& p : psd) p /= segments * fs * windowPower;
    return psd;
}

// The mean density [dB/Hz] over the bins within f * (1 -+ relativeWidth).
double DensityDbAround(const std::vector<double>& psd, double fs, double hz, double relativeWidth) {
    // Averages only positive-frequency bins. For a real sequence the two-sided density is
    // symmetric, so they read the same as the negative ones. With 16384 bins at 781250 Hz a bin is
    // 47.68 Hz; hz 1000 at width 0.2 covers 800 to 1200 Hz, which is bins 17 to 25 (nine bins). A
    // range holding no bin divides by zero.
    const double bin = fs / psd.size();
    double sum = 0;
    int n = 0;
    for (auto k = static_cast<std::size_t>(std::ceil(hz * (1 - relativeWidth) / bin));
         k * bin <= hz * (1 + relativeWidth); ++k, ++n)
        sum += psd[k];
    return Db(sum / n);
}

// The phase of z, unwrapped, with its straight-line fit removed.
std::vector<double> DetrendedPhase(const std::vector<Complex>& z) {
    // Needs at least two samples: with fewer, the line fit's denominator is zero.
    std::vector<double> phase(z.size());
    // turns holds the multiple of 2 pi added so far to keep the phase continuous.
    double turns = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        phase[i] = std::arg(z[i]);
        if (i > 0) {
            // The jump from the previous unwrapped phase, rounded to whole turns, is taken back
            // out. Example: previous 3.1 and now -3.1 with turns 0 give jump -6.2; round(-0.987) =
            // -1, so turns becomes +2 pi and the phase reads 3.18. This assumes the true phase
            // moves less than pi per sample.
            const double jump = phase[i] + turns - phase[i - 1];
            turns -= kTwoPi * std::round(jump / kTwoPi);
        }
        phase[i] += turns;
    }
    const double n = static_cast<double>(z.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        sx += i;
        sy += phase[i];
        sxx += double(i) * i;
        sxy += i * phase[i];
    }
    // Ordinary least-squares line through (i, phase[i]). Removing it takes out the constant phase
    // and the steady ramp of a carrier that is offset from the tuning, such as the 1 kHz carriers
    // below, and leaves only the wandering part.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    for (std::size_t i = 0; i < z.size(); ++i) phase[i] -= offset + slope * i;
    return phase;
}

// One run answer decoded: the header and the sample values (two's
// complement of the answer's value size).
struct RunAnswer {
    // The whole header, so callers can check status, count and format of the answer.
    Header header;
    // The raw body is kept because the two bytes after the samples are not decoded here; ChunkTest
    // passes the body on to EffectiveRunStatus.
    std::vector<uint8_t> body;
    std::vector<double> values;
    std::size_t samples = 0;
};

RunAnswer Decode(const Header& h, std::vector<uint8_t> body) {
    RunAnswer a{h, std::move(body), {}, 0};
    // w is the byte width of one value, from the upper four bits of format (ChunkTest expects
    // format == sampleBytes << 4). v is the number of values per sample.
    const std::size_t w = h.format >> 4, v = h.count;
    // Without a width, a count or the two trailing bytes, the answer decodes to no samples at all.
    if (w == 0 || v == 0 || a.body.size() < 2) return a;
    // The two bytes beyond the samples are left out, and any partial sample is dropped by the
    // integer division.
    a.samples = (a.body.size() - 2) / (v * w);
    for (std::size_t i = 0; i < a.samples * v; ++i) {
        int64_t x = 0;
        // Assembles a little-endian value, least significant byte first.
        for (std::size_t b = 0; b < w; ++b) x |= int64_t(a.body[i * w + b]) << (8 * b);
        // Sign-extends from the top bit of the w-byte value: with w = 2, 0xFFFF becomes 65535 -
        // 65536 = -1.
        if (x & (int64_t(1) << (8 * w - 1))) x -= int64_t(1) << (8 * w);
        a.values.push_back(static_cast<double>(x));
    }
    return a;
}

// A scenario of nothing but what a test adds: no noise, no tones.
sim::Scenario Quiet() {
    sim::Scenario s;
    // An explicit floor is set so the noise chain is not used, and noise this low leaves only the
    // tones and carriers that a test adds.
    s.noiseFloorDbmPerHz = -400;
    return s;
}

// Where the relay takes the receiver's gain from: P_LOG_KOEF (mode 17
// without a table), the response table (mode 24, mode 17 with a table), or
// nowhere (mode 25).
enum class Gain { LogKoef, Table, None };

class StreamTest : public ::testing::Test {
protected:
    // Keeps the scenario and mode: Run reads m_mode, and RelayArithmeticTest reads the scenario's
    // IF centre through m_scene.
    void Start(const sim::Scenario& scene, int mode) {
        m_scene = scene;
        m_mode = mode;
        m_sim = std::make_unique<sim::Simulator>(scene);
        std::string error;
        // Port 0 lets the system choose a free port, read back through Port(). A failed ASSERT
        // here returns from Start only, so the test body carries on without a server.
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
        m_client = std::make_unique<Client>(m_sim->Port());
        // The mode is set before the tuning is, and the tuning is always kTunedHz at first.
        ASSERT_EQ(Exchange(Set(P_MODE, {double(mode)}, 2)).first.status, DK_NO_ERROR);
        Tune(kTunedHz);
    }
    // Drops the connection before stopping the simulator.
    // SamplesBeyondFullScaleAreClippedAndReported also calls this between its own Starts.
    void TearDown() override {
        m_client.reset();
        if (m_sim) m_sim->Stop();
    }
    std::pair<Header, std::vector<uint8_t>> Exchange(const std::vector<uint8_t>& packet) {
        return m_client->Exchange(packet);
    }
    void Tune(double hz) {
        // Records the tuning; the shown code never reads it back.
        m_tunedHz = hz;
        ASSERT_EQ(Exchange(Set(P_RRS_FREQUENCY, {hz}, 6)).first.status, DK_NO_ERROR);
    }
    // One DK_RUN (announced by P_CLK with `chunk` in mode 17).
    RunAnswer Run(uint32_t chunk = sim::kMaxComplexChunk) {
        // Mode 17 expects a P_CLK announcing each chunk, so one is sent before every run and its
        // answer is discarded; other modes ignore chunk.
        if (m_mode == 17) Exchange(Set(P_CLK, {0, double(chunk), 1}, 4));
        auto [h, body] = Exchange(EncodeBareRequest(DK_RUN));
        return Decode(h, std::move(body));
    }
    // At least n samples, as complex values (real samples with imaginary part 0).
    std::vector<Complex> Samples(std::size_t n) {
        // Collects whole answers until there are enough samples; the last answer usually
        // overshoots.
        std::vector<Complex> z;
        while (z.size() < n) {
            const RunAnswer a = Run();
            EXPECT_GT(a.samples, 0u);
            // An empty answer would loop forever, so it fails the expectation and stops here.
            if (a.samples == 0) break;
            for (std::size_t i = 0; i < a.samples; ++i)
                z.push_back(a.header.count == 2 ? Complex(a.values[2 * i], a.values[2 * i + 1])
                                                : Complex(a.values[i], 0));
        }
        // Trims the overshoot of the last answer, or pads with zeros after an early stop.
        z.resize(n);
        return z;
    }
    // The receiver's response R [dB] at RF f as the relay learns it: from
    // the response table, or from P_LOG_KOEF (-R at the tuning), or none.
    double ReportedResponseDb(Gain gain, double rfHz) {
        // With no gain information the samples are already in mW, so the response is 0 dB.
        if (gain == Gain::None) return 0;
        if (gain == Gain::LogKoef) {
            auto [h, body] = Exchange(Get(P_LOG_KOEF, 1, 4, 2));
            EXPECT_EQ(h.status, DK_NO_ERROR);
            // P_LOG_KOEF holds -R at the tuning, so it is negated. The same single value serves
            // for any rfHz, which is why it cannot follow a ripple.
            return -ParameterValue(h, body, 0, true);
        }
        auto [hf, bf] = Exchange(Get(P_RESPONSE_FREQUENCY, 0, 6));
        auto [ha, ba] = Exchange(Get(P_RESPONSE_AMPLITUDE, 0, 4, 2));
        // The frequency and amplitude lists are paired row by row; if they differ in length, the
        // extra rows of the longer list are dropped after the expectation fails.
        const auto f = ValuesOf(hf, bf), r = ValuesOf(ha, ba);
        EXPECT_EQ(f.size(), r.size());
        sim::Table t;
        for (std::size_t i = 0; i < std::min(f.size(), r.size()); ++i) t.rows.emplace_back(f[i], r[i]);
        // Looks up the response at the tone's RF through sim::Table, the same type the scenario's
        // tables use.
        return t.At(rfHz);
    }

    // The scenario as started, for reading defaults such as mode24.ifCentreHz.
    sim::Scenario m_scene;
    int m_mode = 17;
    double m_tunedHz = kTunedHz;
    std::unique_ptr<sim::Simulator> m_sim;
    std::unique_ptr<Client> m_client;
};

// ---------------------------------------------------------------------------
// Levels and places of tones.

struct ToneCase {
    const char* name;
    int mode;
    int sampleBytes;
    bool inverted;
    double offsetHz;  // from the tuning
    double powerDbm;
    Gain gain;
    double expectedDbm;   // what the relay reads with that gain information
    double expectedAtHz;  // where the line lies in the samples
    bool ripple = false;  // the receiver's response: 0 dB, +3 dB at the tuning, -2 dB 100 kHz above
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.name;
}

class ToneTest : public StreamTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneTest, ReadsTheConfiguredPowerAtTheConfiguredFrequency) {
    // Each case runs a fresh simulator with one tone, then checks where the line lies and what
    // level the relay would read.
    const ToneCase& c = GetParam();
    sim::Scenario s = Quiet();
    s.stream.sampleBytes = c.sampleBytes;
    // Inversion is set for all three modes, so the flag applies whichever mode the case starts.
    s.stream.mode17.inverted = s.stream.mode24.inverted = s.stream.mode25.inverted = c.inverted;
    if (c.ripple) s.stream.responseRippleDb = {{{kTunedHz - 1e5, 0.0}, {kTunedHz, 3.0}, {kTunedHz + 1e5, -2.0}}};
    s.tones = {{kTunedHz + c.offsetHz, c.powerDbm}};
    Start(s, c.mode);
    // 32768 samples give bins of about 23.8 Hz; FindLine searches 2000 Hz either side of the
    // expected line.
    const auto z = Samples(32768);
    const Line line = FindLine(z, kRateHz, c.expectedAtHz, 2000);
    // In mode 24 the tuning lies at 195 kHz, so +50 kHz reads at 245 kHz, or at 195 - 50 = 145 kHz
    // when inverted; inverted mode 17 mirrors +3210.5 Hz to -3210.5 Hz.
    EXPECT_NEAR(line.hz, c.expectedAtHz, 0.01);
    // Record power in mW minus the reported response gives dBm at the input. For
    // ripple_seen_through_log_koef the tone at +25 kHz lies a quarter of the way from +3 dB to -2
    // dB, so it sees +1.75 dB, while P_LOG_KOEF takes off the +3 dB of the tuning: -30 + 1.75 - 3
    // = -31.25.
    const double readDbm =
        Db(kToneGain * line.amplitude * line.amplitude) - ReportedResponseDb(c.gain, kTunedHz + c.offsetHz);
    EXPECT_NEAR(readDbm, c.expectedDbm, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToneTest,
    ::testing::Values(
        ToneCase{"mode17", 17, 4, false, 3210.5, -30, Gain::LogKoef, -30, 3210.5},
        ToneCase{"mode17_two_byte_samples", 17, 2, false, 3210.5, -30, Gain::LogKoef, -30, 3210.5},
        ToneCase{"mode17_with_a_response_table", 17, 4, false, -4000, -55, Gain::Table, -55, -4000},
        ToneCase{"mode17_inverted_mirrors", 17, 4, true, 3210.5, -30, Gain::LogKoef, -30, -3210.5},
        // Real samples: the tuning lies at the IF centre, 195 kHz.
        ToneCase{"mode24_real", 24, 4, false, 50000, -30, Gain::Table, -30, 245000},
        ToneCase{"mode24_inverted", 24, 4, true, 50000, -30, Gain::Table, -30, 145000},
        ToneCase{"mode24_two_byte_samples", 24, 2, false, -100000, -20, Gain::Table, -20, 95000},
        // No gain information: kToneGain A^2 is the power in mW itself (A = 234.5 for +40 dBm).
        ToneCase{"mode25_plus_40_dbm", 25, 4, false, 100000, 40, Gain::None, 40, 100000},
        // Ripple: the table flattens it; the single P_LOG_KOEF of the tuning cannot.
        ToneCase{"ripple_flattened_by_the_table", 17, 4, false, 25000, -30, Gain::Table, -30, 25000, true},
        ToneCase{"ripple_seen_through_log_koef", 17, 4, false, 25000, -30, Gain::LogKoef, -31.25, 25000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The relay's arithmetic on one record, done here as its description
// states it, so the scale contract is checked where it is used: the
// normalised Blackman-Nuttall window, the FFT bin of a tone centred on it,
// or the zero-span sum (mixed down from the IF centre in mode 24), times
// 10^(b/655360) with b the band offset from P_LOG_KOEF or the response.
struct RelayCase {
    const char* name;
    int mode;
    bool zeroSpan;
    double offsetHz;  // of the tone from the tuning
    Gain gain;
    double powerDbm = -30;
};

void PrintTo(const RelayCase& c, std::ostream* os) {
    *os << c.name;
}

class RelayArithmeticTest : public StreamTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayArithmeticTest, ReadsTheTonesPower) {
    // Each case rebuilds the relay's reading of one record from raw samples and checks that it
    // gives back the tone's configured power.
    const RelayCase& c = GetParam();
    sim::Scenario s = Quiet();
    s.tones = {{kTunedHz + c.offsetHz, c.powerDbm}};
    Start(s, c.mode);
    // Rounded integer division: 75 * 781250 = 58593750, plus 20000, divided by 40000 gives 1465
    // (the exact quotient 1464.84 rounds up).
    const std::size_t nadc = (75 * 781250 + 40 * 1000 / 2) / (40 * 1000);  // RBW 1 kHz: 1465
    // The 1465-sample record is zero-padded to 2048 points before the FFT.
    const std::size_t nfft = 2048;
    ASSERT_EQ(nadc, 1465u);
    const auto z = Samples(nadc);
    std::vector<double> w(nadc);
    double sum = 0;
    for (std::size_t i = 0; i < nadc; ++i) {
        const double t = i * (6.283185306 / (nadc - 1));
        w[i] = 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2 * t) - 0.0106411 * std::cos(3 * t);
        sum += w[i];
    }
    // After this scaling the window sums to nadc * mean * sqrt(0.5 * 0.3635819) / mean / nadc =
    // sqrt(0.18179). A complex tone of amplitude A on a bin therefore reads a power of 0.18179
    // A^2, whatever nadc is.
    const double scale = 1.0 / nadc / nadc;  // one average
    for (double& x : w) x *= std::sqrt(scale * 0.5 * 0.3635819) / (sum / nadc);

    double power = 0;
    if (c.zeroSpan) {
        // In modes 17 and 25 phi is 0 and the sum is the plain windowed sum, which holds a tone at
        // offset 0 as DC. In mode 24 each sample is rotated by the IF centre's phase per sample.
        const double phi = (c.mode == 24 ? m_scene.stream.mode24.ifCentreHz : 0) * 6.283185306 / kRateHz;
        Complex acc = 0;
        for (std::size_t i = 0; i < nadc; ++i) acc += z[i] * w[i] * std::polar(1.0, i * phi);
        power = std::norm(acc);
    } else {
        std::vector<Complex> record(nfft, 0.0);
        for (std::size_t i = 0; i < nadc; ++i) record[i] = z[i] * w[i];
        // In mode 24 the tone appears at the IF centre plus its offset. The fft_bin_mode24 offset,
        // 600 * kRateHz / 2048 - 195000, puts it exactly on bin 600; fft_bin_mode17's 5 * 781250 /
        // 2048 = 1907.47 Hz puts it on bin 5.
        const double at = (c.mode == 24 ? m_scene.stream.mode24.ifCentreHz : 0) + c.offsetHz;
        const auto bin = static_cast<std::size_t>(std::lround(at / (kRateHz / nfft)));
        ASSERT_NEAR(bin * kRateHz / nfft, at, 1e-6) << "the tone must sit on a bin";
        power = std::norm(Fft(record)[bin]);
    }
    // The band offset in 1/65536 dB: trunc(v * 65536) of P_LOG_KOEF v = -R, or trunc(-65536 R).
    const double r = ReportedResponseDb(c.gain, kTunedHz + c.offsetHz);
    // Truncates toward zero, as the relay would: r = 3.00001 gives b = -196608, which scales the
    // power by 10^(-0.3).
    const double b = std::trunc(-65536 * r);
    // b / 655360 is b / 65536 dB divided by 10, the exponent of a power ratio.
    EXPECT_NEAR(Db(power * std::pow(10.0, b / 655360)), c.powerDbm, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Table, RelayArithmeticTest,
                         ::testing::Values(RelayCase{"fft_bin_mode17", 17, false, 5 * kRateHz / 2048, Gain::LogKoef},
                                           RelayCase{"fft_bin_mode24", 24, false, 600 * kRateHz / 2048 - 195000,
                                                     Gain::Table},
                                           RelayCase{"zero_span_mode17", 17, true, 0, Gain::Table},
                                           RelayCase{"zero_span_mode24_mixed_from_the_if", 24, true, 0, Gain::Table},
                                           RelayCase{"zero_span_mode25", 25, true, 0, Gain::None, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, AToneOfFortyDbmInModeTwentyFiveHasAnAmplitudeOf234) {
    sim::Scenario s = Quiet();
    s.tones = {{kTunedHz + 1e4, 40}};
    Start(s, 25);
    // +40 dBm is 1e4 mW, and with no gain in mode 25 kToneGain A^2 is that power, so A = sqrt(1e4
    // / kToneGain); the allowed error is half an ADC unit.
    EXPECT_NEAR(FindLine(Samples(8192), kRateHz, 1e4, 2000).amplitude, std::sqrt(1e4 / kToneGain), 0.5);
}

TEST_F(StreamTest, SamplesBeyondFullScaleAreClippedAndReported) {
    // Runs the whole scenario once for each sample width, with a fresh simulator each time.
    for (int bytes : {4, 2}) {
        sim::Scenario s = Quiet();
        s.stream.sampleBytes = bytes;
        // 20 dBm is 10 dB over the stated full scale, so the peaks must clip.
        s.tones = {{kTunedHz + 1000, 20.0}};  // full scale is +10 dBm
        Start(s, 17);
        const RunAnswer a = Run(4096);
        EXPECT_EQ(a.header.status, DK_ADC_OVERLOAD) << bytes;
        // The largest value of the width: 32767 for two bytes, 2147483647 for four. The minimum
        // expected is its negative, so clipping is symmetric.
        const double fullScale = std::ldexp(1.0, 8 * bytes - 1) - 1;
        EXPECT_EQ(*std::max_element(a.values.begin(), a.values.end()), fullScale) << bytes;
        EXPECT_EQ(*std::min_element(a.values.begin(), a.values.end()), -fullScale) << bytes;
        // Releases this width's client and simulator before the next Start replaces them.
        TearDown();
    }
}

// ---------------------------------------------------------------------------
// The noise floor.

struct NoiseCase {
    const char* name;
    int mode;
    int sampleBytes;
    std::optional<double> floorDbmPerHz;  // unset: the noise chain
    bool noiseSourceOn;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class NoiseTest : public StreamTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(NoiseTest, DensityAndWhitenessAreTheConfiguredOnes) {
    const NoiseCase& c = GetParam();
    // A default scenario, not Quiet, so an unset floorDbmPerHz leaves the noise to the noise
    // chain.
    sim::Scenario s;
    s.stream.sampleBytes = c.sampleBytes;
    s.noiseFloorDbmPerHz = c.floorDbmPerHz;
    Start(s, c.mode);
    if (c.noiseSourceOn) {
        // With the noise source on, the expected density is the chain's hot power instead of the
        // cold one.
        ASSERT_EQ(Exchange(Set(P_NOISE_GEN, {1}, 1)).first.status, DK_NO_ERROR);
    }
    const sim::NoisePowers chain = sim::ChainNoise(s, kTunedHz, 1.0);
    const double expectedDbmPerHz =
        c.floorDbmPerHz ? *c.floorDbmPerHz : Db(c.noiseSourceOn ? chain.hotMw : chain.coldMw);

    // The mean |x|^2 per sample times kToneGain is mW over the full rate; dividing by kRateHz
    // gives mW/Hz, and subtracting the response gives dBm/Hz at the input.
    const auto z = Samples(65536);
    double power = 0;
    for (const Complex& x : z) power += std::norm(x);
    power /= z.size();
    // Mode 24 gets its gain from the response table, mode 17 from P_LOG_KOEF, as in the Gain enum.
    const double responseDb = ReportedResponseDb(c.mode == 24 ? Gain::Table : Gain::LogKoef, kTunedHz);
    EXPECT_NEAR(Db(kToneGain * power / kRateHz) - responseDb, expectedDbmPerHz, 0.1);

    // White: eight slices of the spectrum hold the same power.
    const auto spectrum = Fft(z);
    // The FFT is unnormalised, so by Parseval sum |X|^2 = N sum |x|^2. For white noise, each
    // slice's mean bin power divided by N then equals the mean sample power; a coloured spectrum
    // would differ by slice.
    const std::size_t slice = spectrum.size() / 8;
    for (std::size_t k = 0; k < 8; ++k) {
        double p = 0;
        for (std::size_t i = k * slice; i < (k + 1) * slice; ++i) p += std::norm(spectrum[i]);
        EXPECT_NEAR(Db(p / slice / z.size()), Db(power), 0.3) << "slice " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NoiseTest,
                         ::testing::Values(NoiseCase{"mode17_floor", 17, 4, -120.0, false},
                                           NoiseCase{"mode24_real_floor", 24, 4, -120.0, false},
                                           NoiseCase{"mode17_two_byte_samples", 17, 2, -90.0, false},
                                           NoiseCase{"noise_chain_source_off", 17, 4, std::nullopt, false},
                                           NoiseCase{"noise_chain_source_on", 17, 4, std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Modulation: demodulated here, the depth, deviation and index come back.

struct ModulationCase {
    const char* name;
    sim::Carrier carrier;
    double rateHz;
    // The demodulated waveform of the samples (the carrier at 1 kHz from the tuning).
    std::function<std::vector<double>(const std::vector<Complex>&)> demodulate;
    double expected;
    double tolerance;
};

// The magnitude of each sample: the AM envelope, or the on/off shape of a pulsed carrier.
std::vector<double> Envelope(const std::vector<Complex>& z) {
    std::vector<double> a;
    for (const Complex& x : z) a.push_back(std::abs(x));
    return a;
}
std::vector<double> InstantaneousFrequency(const std::vector<Complex>& z) {
    std::vector<double> f(z.size(), 0.0);
    // The angle of z[i] times conj(z[i-1]) is the phase step in (-pi, pi], scaled to Hz. The
    // carrier's 1 kHz offset appears as a constant, not as a line at the modulation rate. f[0] has
    // no predecessor, so it copies f[1].
    for (std::size_t i = 1; i < z.size(); ++i) f[i] = std::arg(z[i] * std::conj(z[i - 1])) * kRateHz / kTwoPi;
    f[0] = f[1];
    return f;
}

void PrintTo(const ModulationCase& c, std::ostream* os) {
    *os << c.name;
}

class ModulationTest : public StreamTest, public ::testing::WithParamInterface<ModulationCase> {};

TEST_P(ModulationTest, DemodulatedAmountIsTheConfiguredOne) {
    const ModulationCase& c = GetParam();
    sim::Scenario s = Quiet();
    s.carriers = {c.carrier};
    Start(s, 17);
    // The demodulator is the case's own: envelope for AM, instantaneous frequency for FM,
    // detrended phase for PM.
    const auto waveform = c.demodulate(Samples(65536));
    const auto window = Hann(waveform.size());
    double mean = 0, weight = 0;
    // Hann-weighted mean of the waveform; for AM this is the carrier amplitude that the depth is
    // measured against.
    for (std::size_t i = 0; i < waveform.size(); ++i) {
        mean += window[i] * waveform[i];
        weight += window[i];
    }
    mean /= weight;
    // A real sinusoid of peak P puts P/2 on its positive-frequency line, so doubling gives the
    // peak: depth times mean, deviation in Hz, or index in rad.
    const double peak = 2 * std::abs(AmplitudeAt(waveform, c.rateHz, kRateHz, &window));
    // AM: the depth is the line over the mean; FM, PM: the line itself.
    const double measured = std::string(c.name) == "am_depth" ? peak / mean : peak;
    EXPECT_NEAR(measured, c.expected, c.tolerance);
}

// A carrier 1 kHz above the tuning; the modulation builders below all start from one at -20 dBm.
sim::Carrier At1k(double powerDbm) {
    sim::Carrier c;
    c.frequencyHz = kTunedHz + 1000;
    c.powerDbm = powerDbm;
    return c;
}
sim::Carrier Am(double rate, double depth) {
    sim::Carrier c = At1k(-20);
    c.amRateHz = rate;
    c.amDepth = depth;
    return c;
}
sim::Carrier Fm(double rate, double deviation) {
    sim::Carrier c = At1k(-20);
    c.fmRateHz = rate;
    c.fmDeviationHz = deviation;
    return c;
}
sim::Carrier Pm(double rate, double index) {
    sim::Carrier c = At1k(-20);
    c.pmRateHz = rate;
    c.pmIndexRad = index;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModulationTest,
    ::testing::Values(ModulationCase{"am_depth", Am(1000, 0.3), 1000, Envelope, 0.3, 0.001},
                      ModulationCase{"fm_deviation_hz", Fm(1000, 5000), 1000, InstantaneousFrequency, 5000, 5},
                      ModulationCase{"pm_index_rad", Pm(2000, 0.8), 2000, DetrendedPhase, 0.8, 0.002}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Phase and amplitude noise, pulses, spurs.

TEST_F(StreamTest, PhaseAndAmplitudeNoiseDensitiesFollowTheProfiles) {
    sim::Scenario s = Quiet();
    sim::Carrier c;
    c.frequencyHz = kTunedHz;
    c.powerDbm = 0;
    c.phaseNoiseDbcPerHz = {{{100, -80.0}, {1e3, -90.0}, {1e4, -100.0}, {1e5, -120.0}, {3e5, -130.0}}};
    c.amplitudeNoiseDbcPerHz = {{{1e3, -110.0}, {1e5, -130.0}}};
    s.carriers = {c};
    Start(s, 17);
    // 2^19 samples give (524288 - 16384) / 8192 + 1 = 63 half-overlapping Welch segments of 16384
    // points, bins of 47.68 Hz.
    const auto z = Samples(1 << 19);

    // The detrended phase density in rad^2/Hz is compared directly with the profile's dBc/Hz at
    // each offset, within 1 dB.
    const auto phasePsd = Welch(DetrendedPhase(z), 1 << 14, kRateHz);
    for (double offset : {1e3, 1e4, 3e4, 1e5}) {
        const double expected = sim::LogLinearDb(c.phaseNoiseDbcPerHz, offset);
        EXPECT_NEAR(DensityDbAround(phasePsd, kRateHz, offset, 0.2), expected, 1.0) << offset << " Hz";
    }
    // Interpolation is linear in log frequency: 3e4 lies log10(3) = 0.477 of the decade from 1e4
    // (-100) to 1e5 (-120), giving -100 - 20 * 0.477 = -109.54.
    EXPECT_NEAR(sim::LogLinearDb(c.phaseNoiseDbcPerHz, 3e4), -100 - 20 * std::log10(3.0), 1e-9);

    double mean = 0;
    for (const Complex& x : z) mean += std::abs(x);
    mean /= z.size();
    std::vector<double> relative;
    // Relative amplitude deviation around the mean magnitude, whose density is compared with the
    // dBc/Hz amplitude profile.
    for (const Complex& x : z) relative.push_back(std::abs(x) / mean - 1);
    const auto amplitudePsd = Welch(relative, 1 << 14, kRateHz);
    for (double offset : {1e3, 1e4, 1e5}) {
        const double expected = sim::LogLinearDb(c.amplitudeNoiseDbcPerHz, offset);
        EXPECT_NEAR(DensityDbAround(amplitudePsd, kRateHz, offset, 0.2), expected, 1.0) << offset << " Hz";
    }
}

TEST(ShapedNoise, AFlatProfileHasTheVarianceOfItsDensityTimesTheRate) {
    sim::ShapedNoise noise({{{10.0, -100.0}}}, kRateHz, 7);
    std::vector<double> x(1 << 18);
    noise.Next(x);
    double variance = 0;
    for (double v : x) variance += v * v;
    variance /= x.size();
    // A flat density times the rate is the variance: -100 dB/Hz + 58.93 dB(Hz) = -41.07 dB.
    EXPECT_NEAR(Db(variance), -100 + Db(kRateHz), 0.05);
}

TEST_F(StreamTest, PulsedCarrierHasTheConfiguredWidthAndPeriod) {
    sim::Scenario s = Quiet();
    sim::Carrier c = At1k(-20);
    c.pulseWidthS = 100e-6;
    c.pulsePeriodS = 1e-3;
    s.carriers = {c};
    Start(s, 17);
    const auto envelope = Envelope(Samples(1 << 16));
    const double peak = *std::max_element(envelope.begin(), envelope.end());
    std::vector<std::size_t> rises;
    std::size_t on = 0;
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        // Half the peak separates on from off; a rise is a sample above it that follows one at or
        // below it.
        const bool high = envelope[i] > peak / 2;
        on += high;
        if (high && i > 0 && envelope[i - 1] <= peak / 2) rises.push_back(i);
    }
    // 100 us on per 1 ms period is a duty cycle of 0.1.
    EXPECT_NEAR(double(on) / envelope.size(), 0.1, 0.002);
    ASSERT_GE(rises.size(), 10u);
    // The period is 781.25 samples, so rises fall 781 or 782 apart; their average spacing must
    // come within half a sample.
    EXPECT_NEAR(double(rises.back() - rises.front()) / (rises.size() - 1), 1e-3 * kRateHz, 0.5);
}

// Edges on sample instants (128 us and 1.28 ms at 781250 samples/s: 100 and
// 1000 samples): the sample on each edge reads half the carrier, the 99
// between them all of it, the rest nothing; so the half-level crossings lie
// exactly 100 samples apart wherever the clock stands.
TEST_F(StreamTest, PulseEdgesOnSampleInstantsReadOneHalf) {
    sim::Scenario s = Quiet();
    sim::Carrier c = At1k(-20);
    c.pulseWidthS = 128e-6;
    c.pulsePeriodS = 1.28e-3;
    s.carriers = {c};
    Start(s, 17);
    const auto envelope = Envelope(Samples(1 << 16));
    const double peak = *std::max_element(envelope.begin(), envelope.end());
    // With a peak above 1e6 units, rounding to integers moves a ratio by about 1e-6 at most.
    ASSERT_GT(peak, 1e6);  // far above the integer rounding
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        // The check assumes the first pulse starts on sample 0 of the stream, so that every edge
        // lands on a multiple of 1000.
        const std::size_t inPeriod = i % 1000;
        const double expected = inPeriod == 0 || inPeriod == 100 ? 0.5 : inPeriod < 100 ? 1.0 : 0.0;
        ASSERT_NEAR(envelope[i] / peak, expected, 1e-6) << "sample " << i;
    }
}

TEST_F(StreamTest, SpursSitAtTheirOffsetsAndLevels) {
    sim::Scenario s = Quiet();
    sim::Carrier c = At1k(-20);
    c.spurs = {{.offsetHz = 20000, .dbc = -50}, {.offsetHz = -35000, .dbc = -40}};
    s.carriers = {c};
    Start(s, 17);
    const auto z = Samples(32768);
    // The carrier's own line is the reference the spurs are measured against; each search spans
    // 500 Hz either side.
    const Line carrier = FindLine(z, kRateHz, 1000, 500);
    for (const sim::Spur& spur : c.spurs) {
        const Line line = FindLine(z, kRateHz, 1000 + spur.offsetHz, 500);
        EXPECT_NEAR(line.hz, 1000 + spur.offsetHz, 0.01);
        // 2 Db(amplitude ratio) is 20 log10 of it: -50 dBc means a ratio of 0.00316.
        EXPECT_NEAR(2 * Db(line.amplitude / carrier.amplitude), spur.dbc, 0.02);
    }
}

TEST_F(StreamTest, TheReceiversOwnSpurShowsInOneIfModeOnly) {
    sim::Scenario s = Quiet();
    s.stream.ifModeSpurs = {{.offsetHz = 3000, .powerDbm = -70, .ifMode = 1}};
    Start(s, 17);
    auto levelDbm = [&] {
        const auto z = Samples(16384);
        // Unwindowed amplitude exactly at 3 kHz; the Quiet scenario holds nothing else that could
        // leak into it.
        const double a = std::abs(AmplitudeAt(z, 3000, kRateHz));
        return Db(kToneGain * a * a) - ReportedResponseDb(Gain::LogKoef, kTunedHz);
    };
    ASSERT_EQ(Exchange(Set(P_IF_MODE, {1, 0}, 6)).first.status, DK_NO_ERROR);  // the first pass
    EXPECT_NEAR(levelDbm(), -70, 0.05);
    ASSERT_EQ(Exchange(Set(P_IF_MODE, {0, 0}, 6)).first.status, DK_NO_ERROR);  // the second pass
    // -150 dBm stands for absent: the spur belongs to IF mode 1 only.
    EXPECT_LT(levelDbm(), -150);
}

// ---------------------------------------------------------------------------
// Chunks, records and phase continuity.

struct Step {
    std::vector<uint8_t> request;  // DK_RUN, or a parameter
    int16_t status = DK_NO_ERROR;
    std::size_t samples = 0;  // a DK_RUN answer's samples
};
// Expects an answer of exactly this many samples with no error status.
Step RunOf(std::size_t samples) {
    return {EncodeBareRequest(DK_RUN), DK_NO_ERROR, samples};
}
// A P_CLK announcement of chunk; status is what the receiver answers, for example
// DK_PARAMETER_CORRECTED when it rounds the chunk.
Step Clock(double chunk, int16_t status = DK_NO_ERROR) {
    return {Set(P_CLK, {0, chunk, 1}, 4), status, 0};
}
Step Param(uint16_t id, double value, std::size_t size = 4) {
    return {Set(id, {value}, size), DK_NO_ERROR, 0};
}

struct ChunkCase {
    const char* name;
    int mode;
    int sampleBytes;
    uint32_t mode24Block;
    std::vector<Step> steps;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class ChunkTest : public StreamTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, AnswersTheExpectedChunksOfOneContinuousSignal) {
    const ChunkCase& c = GetParam();
    sim::Scenario s = Quiet();
    s.stream.sampleBytes = c.sampleBytes;
    s.stream.mode24BlockSamples = c.mode24Block;
    s.tones = {{kTunedHz + 1234.5, -30}};
    Start(s, c.mode);
    const bool real = c.mode == 24;
    std::vector<double> values;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        auto [h, body] = Exchange(c.steps[i].request);
        EXPECT_EQ(h.status, c.steps[i].status) << "step " << i;
        // Parameter steps are checked for status only.
        if (h.command != DK_RUN) continue;
        const RunAnswer a = Decode(h, std::move(body));
        EXPECT_EQ(a.samples, c.steps[i].samples) << "step " << i;
        EXPECT_EQ(h.count, real ? 1 : 2);
        EXPECT_EQ(h.format, c.sampleBytes << 4);
        EXPECT_EQ(EffectiveRunStatus(h, a.body), DK_NO_ERROR);
        // Body length is samples times values per sample times bytes per value, plus the two
        // trailing bytes.
        EXPECT_EQ(h.bodylen, a.samples * h.count * c.sampleBytes + 2);
        // All answers are joined into one sequence, so any gap, repeat or phase jump between
        // answers breaks the single-sinusoid fit below.
        values.insert(values.end(), a.values.begin(), a.values.end());
    }
    // One sinusoid through every answer: fit it at its known frequency (least
    // squares) and find no sample further from it than the rounding.
    const double hz = (real ? s.stream.mode24.ifCentreHz : 0) + 1234.5;
    const std::size_t n = values.size() / (real ? 1 : 2);
    ASSERT_GT(n, 0u);
    double worst = 0;
    if (real) {
        double cc = 0, cs = 0, ss = 0, xc = 0, xs = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double c = std::cos(kTwoPi * hz * i / kRateHz), sn = std::sin(kTwoPi * hz * i / kRateHz);
            // Sums for the normal equations of a cos + b sin.
            cc += c * c, cs += c * sn, ss += sn * sn, xc += values[i] * c, xs += values[i] * sn;
        }
        // Cramer's rule on the 2x2 normal equations.
        const double det = cc * ss - cs * cs, a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(values[i] - a * std::cos(kTwoPi * hz * i / kRateHz) -
                                             b * std::sin(kTwoPi * hz * i / kRateHz)));
    } else {
        std::vector<Complex> z(n);
        for (std::size_t i = 0; i < n; ++i) z[i] = Complex(values[2 * i], values[2 * i + 1]);
        // For one exponential at a known frequency, the plain mean of z e^(-j w n) is exactly its
        // least-squares amplitude.
        const Complex a = AmplitudeAt(z, hz, kRateHz);  // the least-squares amplitude of one exponential
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(z[i] - a * std::polar(1.0, kTwoPi * hz * i / kRateHz)));
    }
    // Any departure beyond integer rounding means the signal did not continue across answers.
    EXPECT_LT(worst, 1.0) << "largest departure from one continuous tone [ADC units]";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChunkTest,
    ::testing::Values(
        // Mode 17: P_CLK announces each chunk, whole groups of four up to 8188.
        ChunkCase{
            "mode17_announced_chunks",
            17,
            4,
            16378,
            {Clock(1, DK_PARAMETER_CORRECTED), RunOf(4), Clock(1000), RunOf(1000), Clock(1465, DK_PARAMETER_CORRECTED),
             RunOf(1468), Clock(8188), RunOf(8188), Clock(9000, DK_PARAMETER_CORRECTED), RunOf(8188), RunOf(8188)}},
        ChunkCase{"mode17_two_byte_samples", 17, 2, 16378, {Clock(3000), RunOf(3000), RunOf(3000)}},
        // Mode 25: records of P_STREAM_POINTS, each cut into answers of at most 8188.
        ChunkCase{"mode25_records_of_20000",
                  25,
                  4,
                  16378,
                  {Param(P_STREAM_POINTS, 20000), RunOf(8188), RunOf(8188), RunOf(3624), RunOf(8188), RunOf(8188),
                   RunOf(3624)}},
        ChunkCase{"mode25_records_of_3000", 25, 4, 16378, {Param(P_STREAM_POINTS, 3000), RunOf(3000), RunOf(3000)}},
        ChunkCase{"mode25_stream_mode_and_reset_start_a_record",
                  25,
                  4,
                  16378,
                  {Param(P_STREAM_POINTS, 10000),
                   RunOf(8188),
                   Param(P_STREAM_MODE, 1),
                   RunOf(8188),
                   RunOf(1812),
                   RunOf(8188),
                   {EncodeBareRequest(DK_RESET), DK_NO_ERROR, 0},
                   Param(P_STREAM_MODE, 0),
                   RunOf(8188),
                   RunOf(1812)}},
        // Mode 24: every answer a block of real samples, whatever was asked.
        ChunkCase{"mode24_blocks", 24, 4, 16378, {RunOf(16378), RunOf(16378)}},
        ChunkCase{"mode24_configured_blocks", 24, 2, 5000, {RunOf(5000), RunOf(5000), RunOf(5000)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The request sequence of a relay that changes mode and tuning on the way.
std::vector<std::vector<uint8_t>> Session() {
    // Eleven requests, five of which are DK_RUN: two in mode 17, one after retuning by 2 kHz, one
    // in mode 24 and one in mode 25.
    return {Set(P_MODE, {17}, 2),        Set(P_RRS_FREQUENCY, {kTunedHz}, 6),
            Set(P_CLK, {0, 5000, 1}, 4), EncodeBareRequest(DK_RUN),
            EncodeBareRequest(DK_RUN),   Set(P_RRS_FREQUENCY, {kTunedHz + 2000}, 6),
            EncodeBareRequest(DK_RUN),   Set(P_MODE, {24}, 2),
            EncodeBareRequest(DK_RUN),   Set(P_MODE, {25}, 2),
            EncodeBareRequest(DK_RUN)};
}

std::vector<std::vector<uint8_t>> RunBodies(uint64_t seed) {
    sim::Scenario s;
    s.seed = seed;
    s.noiseFloorDbmPerHz = -120;
    s.tones = {{kTunedHz + 1234.5, -30}};
    sim::Carrier c;
    c.frequencyHz = kTunedHz - 5000;
    c.powerDbm = -40;
    c.phaseNoiseDbcPerHz = {{{1e3, -90.0}}};
    c.amplitudeNoiseDbcPerHz = {{{1e3, -100.0}}};
    c.amRateHz = 300;
    c.amDepth = 0.5;
    s.carriers = {c};
    // A simulator of its own, separate from the fixture, so each seed starts from the same state.
    sim::Simulator simulator(s);
    std::string error;
    EXPECT_TRUE(simulator.Start("127.0.0.1", 0, -1, &error)) << error;
    Client client(simulator.Port());
    std::vector<std::vector<uint8_t>> bodies;
    for (const auto& request : Session()) {
        auto [h, body] = client.Exchange(request);
        // Keeps each run answer's whole body, the two trailing bytes included, for byte-for-byte
        // comparison.
        if (h.command == DK_RUN) bodies.push_back(body);
    }
    simulator.Stop();
    return bodies;
}

TEST(StreamReproducibility, TheSameSeedGivesTheSameSamplesAcrossModesAndTunings) {
    const auto first = RunBodies(11), again = RunBodies(11), other = RunBodies(12);
    // One body per DK_RUN in Session.
    ASSERT_EQ(first.size(), 5u);
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], again[i]) << "answer " << i;
    // Another seed, other noise (mode 25, the last, carries mW: this floor rounds to 0 there).
    for (std::size_t i = 0; i + 1 < first.size(); ++i) EXPECT_NE(first[i], other[i]) << "answer " << i;
}

// Retuning by +2 kHz moves the tone from +1234.5 Hz to 1234.5 - 2000 = -765.5 Hz in the samples.
TEST_F(StreamTest, RetuningRecentresTheSignal) {
    sim::Scenario s = Quiet();
    s.tones = {{kTunedHz + 1234.5, -30}};
    Start(s, 17);
    EXPECT_NEAR(FindLine(Samples(16384), kRateHz, 1234.5, 2000).hz, 1234.5, 0.05);
    Tune(kTunedHz + 2000);
    EXPECT_NEAR(FindLine(Samples(16384), kRateHz, -765.5, 2000).hz, -765.5, 0.05);
}

// ---------------------------------------------------------------------------
// The receiver's parameters of the streaming side.

struct ParameterCase {
    const char* name;
    std::function<void(sim::Scenario&)> scene;
    std::vector<std::vector<uint8_t>> before;  // sent first, answers not checked
    std::vector<uint8_t> request;
    int16_t status;
    std::vector<double> values;  // the answer's values (unchecked when empty)
};

void PrintTo(const ParameterCase& c, std::ostream* os) {
    *os << c.name;
}

class ParameterTest : public StreamTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTest, AnswersAsTheReceiverWould) {
    const ParameterCase& c = GetParam();
    sim::Scenario s = Quiet();
    s.tones = {{kTunedHz + 2500, -40}};
    if (c.scene) c.scene(s);
    // Start is not used, so no mode is set here; each case's `before` requests set it when it
    // matters.
    m_sim = std::make_unique<sim::Simulator>(s);
    std::string error;
    ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
    m_client = std::make_unique<Client>(m_sim->Port());
    Exchange(Set(P_RRS_FREQUENCY, {kTunedHz}, 6));
    for (const auto& request : c.before) Exchange(request);
    auto [h, body] = Exchange(c.request);
    EXPECT_EQ(h.status, c.status);
    // An empty expectation checks the status alone.
    if (c.values.empty()) return;
    const auto values = ValuesOf(h, body);
    ASSERT_EQ(values.size(), c.values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.values[i], 1e-4) << i;
}

void Inverted17(sim::Scenario& s) {
    s.stream.mode17.inverted = true;
}
void RateOnly17(sim::Scenario& s) {
    s.stream.mode17.values = 2;
}
void NoPacks(sim::Scenario& s) {
    s.stream.acceptsClockPacks = false;
}
void Refuses24(sim::Scenario& s) {
    s.refusedModes = {24};
}
void Unknown(sim::Scenario& s) {
    s.unknownParameters = {P_SWEEP_MIN_IF_FILTER, P_RESPONSE_FREQUENCY};
}
void Ripple(sim::Scenario& s) {
    s.stream.responseRippleDb = {{{kTunedHz - 1e5, 0.0}, {kTunedHz, 2.0}, {kTunedHz + 1e5, -1.0}}};
}
// The rate and IF centre come back as numerator and denominator pairs: 390625 / 3 and 1 / 2.
void FractionalRate25(sim::Scenario& s) {
    s.stream.mode25.rateHz = 390625.0 / 3;
    s.stream.mode25.ifCentreHz = 0.5;
}

// 10 log10(kToneGain (2^31 - 1)^2) - 10 dBm: the gain of a 4-byte receiver whose full scale is +10 dBm.
const double kGainDb = 10 * std::log10(kToneGain * std::pow(std::ldexp(1.0, 31) - 1, 2)) - 10;

// In the ripple cases the reported table runs from tuning - kRateHz to tuning + kRateHz, and the
// end rows repeat the ripple's outer values, 0 dB and -1 dB. The measure time 10999360 is 1 ms
// plus 7812 / 781250 s = 9.99936 ms, counted in ns. A STREAM_POINTS value of 0 is corrected to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterTest,
    ::testing::Values(
        ParameterCase{"sample_rate_mode17",
                      nullptr,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_SAMPLE_RATE, 7, 4),
                      DK_NO_ERROR,
                      {781250, 1, 0, 1, -5000, 5000, 0}},
        ParameterCase{"sample_rate_mode24",
                      nullptr,
                      {Set(P_MODE, {24}, 2)},
                      Get(P_SAMPLE_RATE, 7, 4),
                      DK_NO_ERROR,
                      {781250, 1, 195000, 1, 70000, 320000, 0}},
        ParameterCase{"sample_rate_mode25",
                      nullptr,
                      {Set(P_MODE, {25}, 2)},
                      Get(P_SAMPLE_RATE, 7, 4),
                      DK_NO_ERROR,
                      {781250, 1, 0, 1, -300000, 300000, 0}},
        ParameterCase{"sample_rate_as_ratios",
                      FractionalRate25,
                      {Set(P_MODE, {25}, 2)},
                      Get(P_SAMPLE_RATE, 7, 4),
                      DK_NO_ERROR,
                      {390625, 3, 1, 2, -300000, 300000, 0}},
        ParameterCase{"sample_rate_inverted",
                      Inverted17,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_SAMPLE_RATE, 7, 4),
                      DK_NO_ERROR,
                      {781250, 1, 0, 1, -5000, 5000, 1}},
        ParameterCase{"sample_rate_rate_only",
                      RateOnly17,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_SAMPLE_RATE, 7, 4),
                      DK_NO_ERROR,
                      {781250, 1}},
        ParameterCase{"sweep_min_if_filter", nullptr, {}, Get(P_SWEEP_MIN_IF_FILTER, 1, 4), DK_NO_ERROR, {1000}},
        ParameterCase{
            "sweep_min_if_filter_unknown", Unknown, {}, Get(P_SWEEP_MIN_IF_FILTER, 1, 4), DK_UNKNOWN_PARAMETER, {}},
        ParameterCase{
            "response_frequency_unknown", Unknown, {}, Get(P_RESPONSE_FREQUENCY, 0, 6), DK_UNKNOWN_PARAMETER, {}},
        ParameterCase{"response_frequencies_keep_the_ripple_rows",
                      Ripple,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_RESPONSE_FREQUENCY, 0, 6),
                      DK_NO_ERROR,
                      {kTunedHz - kRateHz, kTunedHz - 1e5, kTunedHz, kTunedHz + 1e5, kTunedHz + kRateHz}},
        ParameterCase{"response_amplitudes",
                      Ripple,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_RESPONSE_AMPLITUDE, 0, 4, 2),
                      DK_NO_ERROR,
                      {kGainDb, kGainDb, kGainDb + 2, kGainDb - 1, kGainDb - 1}},
        ParameterCase{"log_koef_is_minus_the_response",
                      Ripple,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_LOG_KOEF, 1, 4, 2),
                      DK_NO_ERROR,
                      {-(kGainDb + 2)}},
        ParameterCase{
            "clock_three_values", nullptr, {Set(P_MODE, {17}, 2)}, Set(P_CLK, {0, 4, 1}, 4), DK_NO_ERROR, {0, 4, 1}},
        ParameterCase{"clock_four_values",
                      nullptr,
                      {Set(P_MODE, {17}, 2)},
                      Set(P_CLK, {0, 4, 1, 1}, 4),
                      DK_NO_ERROR,
                      {0, 4, 1, 1}},
        ParameterCase{"clock_four_values_without_packs",
                      NoPacks,
                      {Set(P_MODE, {17}, 2)},
                      Set(P_CLK, {0, 4, 1, 1}, 4),
                      DK_PARAMETER_IGNORED,
                      {0, 4, 1, 1}},
        ParameterCase{"mode24_refused", Refuses24, {}, Set(P_MODE, {24}, 2), DK_PARAMETER_INCORRECT, {}},
        ParameterCase{"mode25_when_24_is_refused", Refuses24, {}, Set(P_MODE, {25}, 2), DK_NO_ERROR, {25}},
        ParameterCase{
            "host_mode_30_is_not_the_receivers", nullptr, {}, Set(P_MODE, {30}, 2), DK_PARAMETER_INCORRECT, {}},
        ParameterCase{"stream_points_at_least_one",
                      nullptr,
                      {Set(P_MODE, {25}, 2)},
                      Set(P_STREAM_POINTS, {0}, 4),
                      DK_PARAMETER_CORRECTED,
                      {1}},
        ParameterCase{"stream_points_read_back",
                      nullptr,
                      {Set(P_MODE, {25}, 2), Set(P_STREAM_POINTS, {1465}, 4)},
                      Get(P_STREAM_POINTS, 1, 4),
                      DK_NO_ERROR,
                      {1465}},
        ParameterCase{"stream_mode_other_than_0_or_1",
                      nullptr,
                      {Set(P_MODE, {25}, 2)},
                      Set(P_STREAM_MODE, {2}, 4),
                      DK_PARAMETER_INCORRECT,
                      {}},
        ParameterCase{"if_mode_first_pass", nullptr, {}, Set(P_IF_MODE, {1, 0}, 6), DK_NO_ERROR, {1, 0}},
        ParameterCase{"if_mode_other_than_0_or_1", nullptr, {}, Set(P_IF_MODE, {2, 0}, 6), DK_PARAMETER_INCORRECT, {}},
        ParameterCase{
            "lo1_mode_record", nullptr, {Set(P_MODE, {17}, 2)}, Set(P_LO1_MODE, {1, 0, 2}, 2), DK_NO_ERROR, {1, 0, 2}},
        // Settling (1 ms) and a record of 7812 samples at 781250 Hz.
        ParameterCase{"measure_time_mode25",
                      nullptr,
                      {Set(P_MODE, {25}, 2), Set(P_STREAM_POINTS, {7812}, 4)},
                      Get(P_MEASURE_TIME, 1, 6),
                      DK_NO_ERROR,
                      {10999360}},
        ParameterCase{"frequency_counter_finds_the_tone",
                      nullptr,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_RRS_FREQUENCY_COUNTER, 1, 6),
                      DK_NO_ERROR,
                      {kTunedHz + 2500}},
        ParameterCase{"frequency_counter_fractional",
                      nullptr,
                      {Set(P_MODE, {17}, 2)},
                      Get(P_RRS_FREQUENCY_COUNTER, 1, 8, 2),
                      DK_NO_ERROR,
                      {kTunedHz + 2500}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
