/*
 * Turns one acquisition of a carrier into phase-noise and amplitude-noise densities at a grid of
 * offsets from that carrier. CalcParams must succeed first: it sizes the record from the lowest
 * offset, builds the offset grid with BuildOffsetGrid, allocates every buffer and only then sets
 * m_planned. The caller fills the records exposed by Record. ProcessData may first low-pass them
 * for pulsed carriers (PulseFilter, MeasurePulseEdges), then derives the envelope spectrum, turns
 * each record into a phase spectrum and keeps the lower of two records per bin. Densities then
 * reduces the bins to one value per offset, using GroupValue's spur test. The records are
 * overwritten in place, so each ProcessData call needs freshly filled records.
 */
#include "dsp/PhaseNoiseAnalysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "dsp/AnalyserMaths.h"

namespace dsp {
namespace {

// Both helpers read one interleaved complex value, real part first, which is how every record and
// spectrum in this file is stored.
double Magnitude(const double* c) {
    return std::sqrt(c[0] * c[0] + c[1] * c[1]);
}
double Power(const double* c) {
    return c[0] * c[0] + c[1] * c[1];
}

}  // namespace

// Clears offsets (Hz) and bins, then fills them as parallel ascending arrays. The first entry is
// pnStart. Next come about 16 bins per octave of bin numbers, taking only bins strictly between
// the start and stop bins, with each power of ten inside the range slotted in order. The last
// entry is pnStop at the rounded-up stop bin. Example: octave [512, 1024) steps by ceil(512/16) =
// 32 bins, giving 512, 544, …, 992, while octaves below bin 32 step by one bin.
void BuildOffsetGrid(double pnStart, double pnStop, double binWidth, int64_t fftLen, std::vector<double>& offsets,
                     std::vector<int64_t>& bins) {
    offsets.clear();
    bins.clear();
    const auto add = [&](double f, int64_t b) {
        offsets.push_back(f);
        bins.push_back(b);
    };
    // A bin is added only when s < b < v, so the bins of the two end offsets are not repeated in
    // the interior.
    const int64_t s = static_cast<int64_t>(std::floor(pnStart / binWidth));
    const int64_t v = static_cast<int64_t>(std::ceil(pnStop / binWidth));
    // The start offset is measured at its own bin (bin 0 would be the
    // record's mean, not a density at pnStart).
    add(pnStart, std::max<int64_t>(1, std::llround(pnStart / binWidth)));
    // octaves = floor(log2 fftLen). The loop also stops once an octave starts past the stop bin.
    const int octaves = fftLen > 1 ? std::bit_width(static_cast<uint64_t>(fftLen)) - 1 : 0;
    int64_t octaveStart = 0;  // B: the previous octave's end
    // A power of ten inside the range waits here until the first offset
    // above it, which may lie in the next octave.
    double pendingDecade = 0;
    for (int a = 1; a <= octaves && octaveStart <= v; ++a) {
        const int64_t octaveEnd = int64_t{1} << a;  // C
        // The integer ceiling keeps the step at least 1, so the inner loop always advances.
        const int64_t step = static_cast<int64_t>(std::ceil(static_cast<double>(octaveEnd - octaveStart) * 0.0625));
        // The first octave starts at bin 0, whose log is undefined. Using 0 there makes any power
        // of ten below the octave's end count as a crossing. Example: with 10 Hz bins, octave [64,
        // 128) spans 640 to 1280 Hz, the decades 100 and 1000 differ, and 1000 Hz waits if it lies
        // inside the range.
        const double lowDecade =
            octaveStart > 0 ? std::pow(10.0, std::floor(std::log10(static_cast<double>(octaveStart) * binWidth))) : 0;
        const double highDecade = std::pow(10.0, std::floor(std::log10(static_cast<double>(octaveEnd) * binWidth)));
        if (lowDecade != highDecade && highDecade > pnStart && highDecade < pnStop) pendingDecade = highDecade;
        for (int64_t b = octaveStart; b < octaveEnd; b += step) {
            if (b <= s || b >= v) continue;
            const double f = static_cast<double>(b) * binWidth;
            if (pendingDecade > 0 && pendingDecade < f) {
                // Inserted only when above the last offset, so the grid stays strictly ascending.
                if (pendingDecade > offsets.back()) add(pendingDecade, std::llround(pendingDecade / binWidth));
                pendingDecade = 0;
            }
            add(f, b);
        }
        octaveStart = octaveEnd;
    }
    // A decade still waiting after the last interior bin goes in just before pnStop; offsets is
    // never empty here because pnStart was added first.
    if (pendingDecade > offsets.back()) add(pendingDecade, std::llround(pendingDecade / binWidth));
    add(pnStop, v);
}

// Reduces a group of bin powers to one value. Mode 0, or a group of 7 or fewer, gives the plain
// mean. Otherwise the span is sorted in place, so the caller's order is lost. The largest power
// counts as a spur when it reaches q1 + 30·log10(n)·(q3 − q1) and exceeds q3. Mode 1 then returns
// the spur's own power. Any other mode returns the mean of the powers below the threshold, with
// the spur flag set if a spur was found. Example n = 8: q1 = powers[2], q3 = powers[5], threshold
// ≈ q1 + 27.1·(q3 − q1).
SGroupValue GroupValue(std::span<double> powers, int spurMode) {
    const std::size_t n = powers.size();
    if (n == 0) return {};
    double sum = 0;
    for (const double p : powers) sum += p;
    const double mean = sum / static_cast<double>(n);
    if (spurMode == 0 || n <= 7) return {mean, false};
    std::sort(powers.begin(), powers.end());
    const double dn = static_cast<double>(n);
    const double q1 = powers[static_cast<std::size_t>(std::floor(0.25 * dn))];
    const double q3 = powers[static_cast<std::size_t>(std::floor(0.75 * dn - 1))];
    const double threshold = 30 * std::log10(dn) * (q3 - q1) + q1;
    const double largest = powers.back();
    // A group whose upper quartile reaches its largest power holds no line
    // (all equal: the threshold falls to q1 and would be reached).
    const bool spur = largest >= threshold && largest > q3;
    if (spurMode == 1) return spur ? SGroupValue{largest, true} : SGroupValue{mean, false};
    double below = 0;
    std::size_t count = 0;
    for (const double p : powers) {
        // Sorted ascending, so the first power at or above the threshold ends the sum.
        if (p >= threshold) break;
        below += p;
        ++count;
    }
    // All powers equal (a group without noise): nothing lies below the
    // threshold; the mean stands.
    return {count > 0 ? below / static_cast<double>(count) : mean, spur};
}

// Finds zero crossings of a zero-centred envelope and returns the mean pulse width (rising to the
// next falling edge) and the mean period (rising to rising), both in samples. Nothing is counted
// before the first rising edge, so an initial falling edge is ignored. Each edge sits on whichever
// of the two samples around the crossing is nearer zero. Example: envelope +1, −1, −1, +1, +1, −1
// rises at 3 and falls at 5, giving one pulse of width 2 and no period.
SPulseEdges MeasurePulseEdges(std::span<const double> envelope) {
    SPulseEdges r;
    bool high = true;
    bool started = false;
    std::size_t lastRise = 0;
    double widthSum = 0;
    double periodSum = 0;
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        const double e = envelope[i];
        const bool falling = high && e <= 0;
        const bool rising = !high && e >= 0;
        if (!falling && !rising) continue;
        const std::size_t at = (i > 0 && std::fabs(envelope[i - 1]) < std::fabs(e)) ? i - 1 : i;
        high = rising;
        if (falling) {
            if (started) {
                widthSum += static_cast<double>(at - lastRise);
                ++r.pulses;
            }
        } else {
            if (started) {
                periodSum += static_cast<double>(at - lastRise);
                ++r.periods;
            }
            lastRise = at;
            started = true;
        }
    }
    if (r.pulses > 0) r.width = widthSum / r.pulses;
    // The mean period is the sum over the periods counted, not over the
    // pulses: a record that ends between a pulse's end and the next rising
    // edge holds one period less than pulses.
    if (r.periods > 0) r.period = periodSum / r.periods;
    return r;
}

CPhaseNoiseAnalysis::CPhaseNoiseAnalysis(SAcquisitionSettings& settings, SPlan& plan, SPhaseNoiseSettings& pn,
                                         const SFftEntryPoints& fft)
    : CBaseSAExtension(settings, plan, fft), m_pn(pn) {}

// Validates the sample rate and the offset range, then plans one record of L = trunc(4·fs/pnStart)
// samples, capped at kMaxPnRecordLen, which spans four cycles of the lowest offset. For example,
// fs = 1 MHz and pnStart = 100 Hz give L = 40000. The plan is built locally and moved into
// m_pnPlan only after every allocation succeeded. m_planned is cleared first, so any failure
// leaves the analyser unplanned and ProcessData refuses to run.
int CPhaseNoiseAnalysis::CalcParams() {
    m_planned = false;
    const double fs = m_settings.sampleRate;
    const double start = m_pn.pnStart;
    const double stop = m_pn.pnStop;
    if (!(fs > 0) || !std::isfinite(fs) || !(start > 0) || !(stop > start) || !std::isfinite(stop))
        return kAnalyserNoPlan;

    // One record per acquisition, of the carrier itself.
    m_settings.averages = 1;
    m_settings.averageScale = 1.0f;
    m_plan.packs = 1;
    m_plan.bandCentre = m_settings.segStart;
    m_plan.bandStep = 0;

    SPhaseNoisePlan p;
    p.recordLen = static_cast<int64_t>(std::min(std::trunc(4 * fs / start), static_cast<double>(kMaxPnRecordLen)));
    if (p.recordLen < 2) return kAnalyserNoPlan;
    p.fftLen = NextPowerOfTwo(p.recordLen);
    p.binWidth = fs / static_cast<double>(p.fftLen);
    p.windowScale = 1.0 / static_cast<double>(p.recordLen) / static_cast<double>(p.recordLen) / kTonePowerFactor;
    // Record 0 is used when the range starts below kPnRecordSplitHz and record 1 when it ends
    // above it. Since stop > start, at least one is always set, and a range straddling the split
    // uses both.
    p.hasRecord = {start<kPnRecordSplitHz, stop> kPnRecordSplitHz};
    const double n = static_cast<double>(p.fftLen);
    p.processingTimeNs = 4 * 150 * n * std::log2(n) + std::max(16000.0 * static_cast<double>(p.recordLen), 2e7);

    try {
        BuildOffsetGrid(start, stop, p.binWidth, p.fftLen, p.offsets, p.offsetBins);
        for (int k = 0; k < 2; ++k) {
            if (p.hasRecord[k]) {
                m_pDataPN[k].assign(static_cast<std::size_t>(2 * p.fftLen), 0.0);
            } else {
                // A record the plan does not use is released, not kept zero-filled.
                m_pDataPN[k].clear();
                m_pDataPN[k].shrink_to_fit();
            }
        }
        m_pDataAN.assign(static_cast<std::size_t>(2 * p.fftLen), 0.0);
        m_window.Resize(static_cast<std::size_t>(p.recordLen));
        m_pSpectrumPN.assign(p.offsets.size(), 0.0);
        m_pSpectrumAN.assign(p.offsets.size(), 0.0);
        m_pIFFilterResponse.assign(static_cast<std::size_t>(2 * p.fftLen), 0.0);
        m_scratch.reserve(static_cast<std::size_t>(p.recordLen));
    } catch (const std::bad_alloc&) {
        return kAnalyserNoMemory;
    }
    // The cached IF response depends on fftLen and binWidth, so a new plan forces
    // EnsureIfFilterResponse to rebuild it.
    m_responseValid = false;
    m_plan.processingTime = p.processingTimeNs;
    m_pnPlan = std::move(p);
    m_planned = true;
    return kAnalyserDone;
}

// Offsets lie on both sides of the carrier, so twice pnStop is rounded up by
// RoundUpToBandwidthSeries.
double CPhaseNoiseAnalysis::IfBandwidthForSpan() {
    return RoundUpToBandwidthSeries(2 * m_pn.pnStop);
}

bool CPhaseNoiseAnalysis::HasRecord(int record) const {
    return m_planned && record >= 0 && record < 2 && m_pnPlan.hasRecord[static_cast<std::size_t>(record)];
}

// Empty span for a record outside the current plan; otherwise the whole buffer of 2·fftLen
// doubles.
std::span<double> CPhaseNoiseAnalysis::Record(int record) {
    if (!HasRecord(record)) return {};
    return m_pDataPN[static_cast<std::size_t>(record)];
}

// Measures pulse timing on the primary record's envelope, with its mid-range removed, and stores
// width and period for reporting. When pulses repeat more than one bin apart, every planned record
// is filtered in place: forward FFT, a per-bin gain, inverse FFT. Returns the repetition frequency
// in bins (0 without repetition, r itself when it is at most 1) or kAnalyserNoMemory. ProcessData
// treats any negative result as that error.
int CPhaseNoiseAnalysis::PulseFilter(int primary) {
    const int64_t len = m_pnPlan.recordLen;
    const int64_t n = m_pnPlan.fftLen;
    const double fs = m_settings.sampleRate;
    const double* p = m_pDataPN[static_cast<std::size_t>(primary)].data();
    m_scratch.resize(static_cast<std::size_t>(len));
    for (int64_t i = 0; i < len; ++i) m_scratch[i] = Magnitude(p + 2 * i);
    const double mid = MidRange(m_scratch, static_cast<std::size_t>(len), 1);
    for (double& e : m_scratch) e -= mid;
    const SPulseEdges edges = MeasurePulseEdges(m_scratch);

    // Reported in nanoseconds, rounded to 10 ns; without a pulse nothing of
    // an earlier record is reported as measured now.
    const auto to10ns = [](double seconds) { return std::round(seconds * 1e8) / 1e8; };
    const double widthS = edges.pulses > 0 ? to10ns(edges.width / fs) : 0;
    const double periodS = edges.pulses > 0 ? to10ns(edges.period / fs) : 0;
    m_pulseWidthNs = static_cast<int32_t>(std::llround(widthS * 1e9));
    m_pulsePeriodNs = static_cast<int32_t>(std::llround(periodS * 1e9));
    m_pulsePeriodS = periodS;
    if (!(periodS > 0)) return 0;  // no repetition: no pulse filter
    // The repetition frequency in bins, truncated: a 1 ms period with 10 Hz bins gives 1000 Hz /
    // 10 Hz = 100.
    const int64_t r = static_cast<int64_t>(1 / periodS / m_pnPlan.binWidth);
    if (r <= 1) return static_cast<int>(std::min<int64_t>(r, 1));

    // Low-pass at 2/3 of the repetition frequency: what remains is the
    // carrier's central line and its noise.
    std::vector<double> kernel;
    try {
        kernel.assign(static_cast<std::size_t>(2 * n), 0.0);
    } catch (const std::bad_alloc&) {
        return kAnalyserNoMemory;
    }
    WindowedSincKernel(kernel, static_cast<std::size_t>(n), fs * 3 / (2 / periodS));
    // Only the magnitude of the kernel's spectrum is applied below, so the gain is real and leaves
    // pulse timing unshifted.
    m_fft.GetFFT(kernel.data(), static_cast<int>(2 * n));
    for (std::size_t k = 0; k < 2; ++k) {
        if (!m_pnPlan.hasRecord[k]) continue;
        double* rec = m_pDataPN[k].data();
        m_fft.GetFFT(rec, static_cast<int>(2 * n));
        for (int64_t i = 0; i < n; ++i) {
            const double g = Magnitude(kernel.data() + 2 * i);
            rec[2 * i] *= g;
            rec[2 * i + 1] *= g;
        }
        m_fft.GetIFFT(rec, static_cast<int>(2 * n));
    }
    return static_cast<int>(std::min<int64_t>(r, INT32_MAX));
}

// Builds the per-bin gain for the amplitude-noise spectrum, cached until the tuned frequency or
// the plan changes. Positive offsets fill the buffer upward from its start and negative ones
// downward from its end, each at tuned + ifCentre ± i·binWidth. Bins farther than pnStop from the
// tuned frequency stay 0.
void CPhaseNoiseAnalysis::EnsureIfFilterResponse(double tunedHz) {
    if (m_responseValid && tunedHz == m_responseTunedHz) return;
    const int64_t n = m_pnPlan.fftLen;
    const double bw = m_pnPlan.binWidth;
    const auto& freqs = m_settings.responseFreqs;
    const auto& gains = m_settings.responseGains;
    const bool table = !freqs.empty() && gains.size() >= freqs.size();
    // 1 inside the offset range, 0 outside; within the response table the
    // receiver's response relative to the tuned frequency's is taken out.
    const auto value = [&](double f) {
        if (!table || f < freqs.front() || f > freqs.back()) return 1.0;
        // The response is scaled to 1/65536 dB units and truncated, the units of
        // m_plan.lastBandOffset, and the sign flip makes the gain the inverse of the response.
        // Example: −3 dB with offset 0 gives v = 196608 and a gain of 10^(3/20) ≈ 1.41.
        const double v = std::trunc(-65536 * ResponseDb(freqs, gains, f)) - m_plan.lastBandOffset;
        return std::pow(10.0, 0.5 * v / 655360);
    };
    double* resp = m_pIFFilterResponse.data();
    std::fill(m_pIFFilterResponse.begin(), m_pIFFilterResponse.end(), 0.0);
    const double base = tunedHz + m_settings.ifCentre;
    for (int64_t i = 0; i < n / 2; ++i) {
        const double up = base + static_cast<double>(i) * bw;
        if (up <= tunedHz + m_pn.pnStop) resp[2 * i] = value(up);
        const double down = base - static_cast<double>(i) * bw;
        if (down >= tunedHz - m_pn.pnStop) resp[2 * (n - 1 - i)] = value(down);
    }
    // The downward branch's last step (i = n/2 − 1) writes this element, so it is cleared
    // afterwards.
    resp[n] = resp[n + 1] = 0;  // element N/2
    m_responseValid = true;
    m_responseTunedHz = tunedHz;
}

// Turns a record of complex samples into its phase spectrum in place. The unwrapped phase goes
// into the real parts and the imaginary parts are zeroed. The phase ramp of the carrier's
// frequency offset is removed, then the mid-range. The L samples are windowed, the padding is
// cleared and all fftLen values are transformed.
void CPhaseNoiseAnalysis::PhaseSpectrum(std::vector<double>& record, bool estimate) {
    const int64_t len = m_pnPlan.recordLen;
    const int64_t n = m_pnPlan.fftLen;
    const double fs = m_settings.sampleRate;
    double* rec = record.data();
    UnwrappedPhase(record, static_cast<std::size_t>(len), record, 2);
    for (int64_t i = 0; i < len; ++i) rec[2 * i + 1] = 0;
    // The slope is in radians per sample, and ×fs/2π gives Hz: 0.001 rad/sample at 1 MHz is about
    // 159 Hz. With estimate false, the value from the last estimating call is reused.
    if (estimate) m_freqOffsetEstimate = TrimmedSlope(record, static_cast<std::size_t>(len), 2) * fs / kTwoPi;
    const double perSample = kTwoPi * m_freqOffsetEstimate / fs;
    for (int64_t i = 0; i < len; ++i) rec[2 * i] -= perSample * static_cast<double>(i);
    const double mid = MidRange(record, static_cast<std::size_t>(len), 2);
    for (int64_t i = 0; i < len; ++i) rec[2 * i] -= mid;
    ApplyAnalyserWindow(record, m_window, static_cast<std::size_t>(len), m_pnPlan.windowScale);
    std::fill(record.begin() + 2 * len, record.begin() + 2 * n, 0.0);
    m_fft.GetFFT(rec, static_cast<int>(2 * n));
}

// Needs a successful CalcParams and both transform entry points. Order matters: the envelope is
// copied after the pulse filter but before PhaseSpectrum overwrites the records with phase
// spectra. The combined spectrum ends up in record 0 whenever both records exist, which is the
// record Densities reads.
int CPhaseNoiseAnalysis::ProcessData() {
    if (!m_planned || !m_fft.GetFFT || !m_fft.GetIFFT) return kAnalyserNotPlanned;
    const int64_t len = m_pnPlan.recordLen;
    const int64_t n = m_pnPlan.fftLen;
    const int primary = m_pnPlan.hasRecord[0] ? 0 : 1;
    // The acquisition fills L values; the rest of each record is padding.
    for (std::size_t k = 0; k < 2; ++k)
        if (m_pnPlan.hasRecord[k]) std::fill(m_pDataPN[k].begin() + 2 * len, m_pDataPN[k].end(), 0.0);

    int64_t repetitionBin = 0;
    if (m_settings.pulseMode) {
        const int r = PulseFilter(primary);
        if (r < 0) return kAnalyserNoMemory;
        repetitionBin = r;
    }

    // Amplitude noise: the relative deviation of the envelope from its mid-range.
    std::copy(m_pDataPN[static_cast<std::size_t>(primary)].begin(), m_pDataPN[static_cast<std::size_t>(primary)].end(),
              m_pDataAN.begin());
    double* a = m_pDataAN.data();
    for (int64_t i = 0; i < len; ++i) a[2 * i] = Magnitude(a + 2 * i);
    // When a repetition of at least 2 bins was found, the mid-range is taken over the first min(r,
    // L) samples only.
    const int64_t midCount = repetitionBin >= 2 ? std::min(repetitionBin, len) : len;
    const double mid = MidRange(m_pDataAN, static_cast<std::size_t>(midCount), 2);
    for (int64_t i = 0; i < len; ++i) {
        // A zero mid-range gives an all-zero amplitude record instead of a division by zero.
        a[2 * i] = mid != 0 ? (a[2 * i] - mid) / mid : 0;
        a[2 * i + 1] = 0;
    }
    ApplyAnalyserWindow(m_pDataAN, m_window, static_cast<std::size_t>(len), m_pnPlan.windowScale);
    std::fill(m_pDataAN.begin() + 2 * len, m_pDataAN.end(), 0.0);
    m_fft.GetFFT(a, static_cast<int>(2 * n));
    // Only the amplitude-noise spectrum is corrected by the IF response; the phase records are
    // not.
    EnsureIfFilterResponse(m_plan.lastTuned);
    for (int64_t i = 0; i < n; ++i) {
        const double g = Magnitude(m_pIFFilterResponse.data() + 2 * i);
        a[2 * i] *= g;
        a[2 * i + 1] *= g;
    }

    // Phase noise of each record; the frequency offset comes from the first.
    bool first = true;
    for (std::size_t k = 0; k < 2; ++k) {
        if (!m_pnPlan.hasRecord[k]) continue;
        PhaseSpectrum(m_pDataPN[k], first);
        first = false;
    }
    // Both records: each bin keeps the record with the lower phase noise.
    if (m_pnPlan.hasRecord[0] && m_pnPlan.hasRecord[1]) {
        double* r0 = m_pDataPN[0].data();
        const double* r1 = m_pDataPN[1].data();
        for (int64_t i = 0; i < n; ++i) {
            if (Power(r1 + 2 * i) < Power(r0 + 2 * i)) {
                r0[2 * i] = r1[2 * i];
                r0[2 * i + 1] = r1[2 * i + 1];
            }
        }
    }
    const bool pulseLimited = m_settings.pulseMode && repetitionBin >= 2;
    // The pulse limit is half the repetition frequency in bins: a 1 ms period with 10 Hz bins
    // gives floor(500/10) = 50. −1 means no limit.
    Densities(pulseLimited ? static_cast<int64_t>(std::floor(0.5 / m_pulsePeriodS / m_pnPlan.binWidth)) : -1);
    return kAnalyserDone;
}

// Reduces the spectra to one value per grid offset: a single bin up to bin 16 and groups of about
// 1/16 octave above that, divided by beta = fs/L. In spur mode 1, a detected spur keeps its
// undivided line power. Offsets past Nyquist or past the pulse limit give 0. Spurs found in the
// phase spectrum also fill m_spurList.
void CPhaseNoiseAnalysis::Densities(int64_t pulseLimitBin) {
    const int64_t n = m_pnPlan.fftLen;
    const int64_t nyquist = n / 2;
    const double beta = m_settings.sampleRate / static_cast<double>(m_pnPlan.recordLen);
    const int spurMode = std::clamp(m_settings.harmonicsMode, 0, 2);
    const double* x = m_pDataPN[m_pnPlan.hasRecord[0] ? 0 : 1].data();
    const double* a = m_pDataAN.data();
    const auto groupOf = [&](const double* spectrum, int64_t begin, int64_t end) {
        m_scratch.clear();
        for (int64_t i = begin; i < end; ++i) m_scratch.push_back(Power(spectrum + 2 * i));
        return GroupValue(m_scratch, spurMode);
    };

    m_spurList.clear();
    bool previousSpur = false;
    double listedValue = 0;
    for (std::size_t j = 0; j < m_pnPlan.offsets.size(); ++j) {
        const int64_t b = m_pnPlan.offsetBins[j];
        // Group width: about 1/16 of the octave of bins the offset lies in.
        const int e = b > 1 ? std::bit_width(static_cast<uint64_t>(b - 1)) : 0;  // ceil(log2 b)
        int64_t w = e >= 5 ? int64_t{1} << (e - 5) : 0;
        bool zero = b < 0 || b > nyquist;  // past half the sample rate nothing is measured
        // A group reaching past the pulse limit shrinks to half the bins left below the limit, or
        // the offset is zeroed if its own bin lies beyond. Example: limit 100 and b = 100 (w = 4)
        // give 101 > 100, so w = 0 and the single bin is used.
        if (!zero && pulseLimitBin >= 0 && b - 1 + w / 2 > pulseLimitBin) {
            if (b <= pulseLimitBin) {
                w = static_cast<int64_t>(std::ceil(static_cast<double>(pulseLimitBin - b) * 0.5));
            } else {
                zero = true;
            }
        }
        if (zero) {
            m_pSpectrumPN[j] = m_pSpectrumAN[j] = 0;
            // A zeroed offset ends any run of spur offsets.
            previousSpur = false;
            continue;
        }
        SGroupValue pn;
        SGroupValue an;
        if (w < 1) {
            pn.value = Power(x + 2 * b);
            an.value = Power(a + 2 * b);
        } else {
            const bool powerOfTwo = std::has_single_bit(static_cast<uint64_t>(b));
            // A power-of-two bin gets a group half again as wide: b = 1024 has w = 32 and takes 48
            // bins, 1008 to 1055. By contrast, b = 1000 takes bins 984 to 1015.
            const int64_t width = (powerOfTwo && w > 1) ? w + w / 2 : w;
            const int64_t begin = std::max<int64_t>(0, b - w / 2);
            // The end is clipped at nyquist + 1, so a group never reads past the Nyquist bin.
            const int64_t end = std::min(begin + width, nyquist + 1);
            pn = groupOf(x, begin, end);
            an = groupOf(a, begin, end);
        }
        m_pSpectrumPN[j] = (pn.spur && spurMode == 1) ? pn.value : pn.value / beta;
        m_pSpectrumAN[j] = (an.spur && spurMode == 1) ? an.value : an.value / beta;

        // Neighbouring offsets that hold the same spur give one entry, at
        // the offset with the strongest value.
        if (pn.spur) {
            if (!previousSpur) {
                m_spurList.push_back(m_pnPlan.offsets[j]);
                listedValue = pn.value;
            } else if (pn.value > listedValue) {
                m_spurList.back() = m_pnPlan.offsets[j];
                listedValue = pn.value;
            }
        }
        previousSpur = pn.spur;
    }
}

}  // namespace dsp
