/*
 * Demodulates the acquired I/Q record into an AM, FM or PM waveform, then derives that waveform's
 * modulation spectrum. CalcParams must succeed first: it sizes every buffer and sets m_planned,
 * which ProcessData requires. ProcessData reads m_buffers.m_pSrcData, filters it in place in the
 * frequency domain when the receiver's response is supported, demodulates the centred samples into
 * m_pDemodWaveform and copies the spectrum input into m_sourceData. ModulationSpectrum then fills
 * m_pDemodSpectrum by either a chirp transform or one FFT. The flags m_waveformReady and
 * m_spectrumReady gate Waveform() and Spectrum(), and WriteWaveform saves the same centred I/Q
 * samples to a file.
 */
#include "dsp/AnalogDemodulation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "dsp/AnalyserMaths.h"
#include "dsp/WaveformFile.h"
#include "protocol/codes.h"

namespace dsp {
namespace {

// Longest sweep the lengths are computed for [samples]; anything near it is
// refused by the filter-length limit anyway, and it keeps the arithmetic in range.
constexpr double kMaxSweepSamples = 1e12;

// Returns 0 for n ≤ 1, so an empty or one-sample transform adds nothing to the cost estimate in
// ProcessingTimeNs instead of a negative or infinite term.
double Log2OrZero(double n) {
    return n > 1 ? std::log2(n) : 0;
}

// A missing stop hook counts as no request.
bool StopRequested(const SModulationHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

}  // namespace

// Any invalid input returns the lengths default-constructed, and CalcParams refuses a plan whose
// fftLen is 0. Example: fs = 10 MHz, rbw = 1 kHz and a 1 ms sweep give fftLen = (7.5e8 + 20000) /
// 40000 = 18750, sweepSamples = 10501, samples = 18750, acqSamples = 20625 and acqLen = 32768.
SDemodLengths DeriveDemodLengths(double sampleRate, int demodRbw, double sweepTime, int nadc) {
    SDemodLengths l;
    if (!(sampleRate > 0) || demodRbw <= 0 || !(sweepTime >= 0) || !std::isfinite(sampleRate)) return l;
    // As for nadc: 40 rbw and its half in integers.
    const int64_t rbw40 = 40LL * demodRbw;
    // 75 / 40 makes the record about 1.875 * fs / rbw samples, rounded to nearest by adding the
    // integer half of 40 rbw.
    l.fftLen = static_cast<int64_t>((75.0 * sampleRate + static_cast<double>(rbw40 / 2)) / static_cast<double>(rbw40));
    // The default modulation-spectrum RBW (3 MHz) rounds the record to 0
    // samples; a record of at least 2 keeps the FM spectrum input and the
    // window defined.
    l.fftLen = std::max<int64_t>(l.fftLen, 2);
    // One sample more than 5 % beyond the sweep; the cap keeps the later cast to int64_t in range.
    const double sweepSamples = std::min(std::ceil(sweepTime * 1.05 * sampleRate) + 1, kMaxSweepSamples);
    l.samples = std::max(l.fftLen, static_cast<int64_t>(sweepSamples));
    // A 10 % margin: ProcessData uses only the middle `samples` values, so the margin takes the
    // edges of the filtered record.
    l.acqSamples = static_cast<int64_t>(static_cast<double>(l.samples) * 1.1);
    // Power-of-two transform length; ProcessData zero-pads the record from acqSamples to acqLen.
    l.acqLen = NextPowerOfTwo(l.acqSamples);
    l.runSamples = std::max<int64_t>(nadc, l.acqSamples);
    return l;
}

CAnalogDemodulation::CAnalogDemodulation(SAcquisitionSettings& settings, SPlan& plan, SProcessingBuffers& buffers,
                                         SDemodSettings& demod, const SFftEntryPoints& fft)
    : CBaseSAExtension(settings, plan, fft), m_buffers(buffers), m_demod(demod) {}

// Clears all three flags first, so a refused or failed plan leaves the object unplanned and hides
// old results. A plan is refused when the lengths are invalid, the transform would exceed
// kMaxDemodAcqLen, or the point count would not fit the int that GetCHIRP takes.
int CAnalogDemodulation::CalcParams() {
    m_planned = false;
    m_waveformReady = false;
    m_spectrumReady = false;
    const double fs = m_settings.sampleRate;
    SDemodPlan p;
    p.lengths = DeriveDemodLengths(fs, m_demod.rbw, m_settings.sweepTime, m_plan.nadc);
    if (p.lengths.fftLen == 0 || p.lengths.acqLen > kMaxDemodAcqLen || m_demod.demodSpecPoints > INT_MAX)
        return kAnalyserNoPlan;
    const int64_t fftLen = p.lengths.fftLen;
    p.nfft = NextPowerOfTwo(fftLen);
    p.binWidth = fs / static_cast<double>(p.nfft);
    p.lchirp = NextPowerOfTwo(fftLen + 8185);
    // With this scale the window values sum to 1, so a tone of amplitude A reads |X| = A at its
    // bin.
    p.windowScale = 1.0 / static_cast<double>(fftLen) / static_cast<double>(fftLen) / kTonePowerFactor;

    // Modulation-spectrum plan: one FFT cut into points when the points are
    // further apart than the resolution, else the chirp at each point.
    const double step = m_demod.demodSpecStep;
    const double usable = m_settings.usableBandwidth;
    const int64_t points = m_demod.demodSpecPoints;
    // FFT path example: nfft = 32768, fs = 10 MHz and demodSpecStop = 100 kHz give t = 200 kHz and
    // ceil(655.36) = 656 bins, already even, plus one when the trace ends at the segment's end.
    if (step > m_demod.rbw && m_settings.detector != 4 && points > 1) {
        p.useFft = true;
        p.bins = static_cast<int64_t>(std::ceil(usable * static_cast<double>(p.nfft) / fs) + 3);
        if (p.bins % 2 != 0) ++p.bins;
        const double t = 2 * m_demod.demodSpecStop;
        p.fftPathCount = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(static_cast<double>(p.nfft) * t / fs)));
        if (p.fftPathCount % 2 != 0) ++p.fftPathCount;
        if (m_settings.traceStop == m_settings.segStop) ++p.fftPathCount;
    } else {
        // Chirp path: one bin when the step is zero, negative or wider than the usable band. A
        // single point or a zero step makes it zero span; otherwise the shared plan's
        // lastPointSeparate is cleared.
        p.bins = (step <= 0 || step > usable) ? 1 : static_cast<int64_t>(std::ceil(usable / step));
        if (std::min(p.bins, points) == 1 || step == 0) {
            p.zeroSpan = true;
        } else {
            m_plan.lastPointSeparate = false;
        }
    }

    // On bad_alloc the method returns with m_planned false and m_demodPlan unchanged; buffers
    // already resized keep their new size.
    try {
        m_window.Resize(static_cast<std::size_t>(fftLen));
        // lchirp is never below nfft, so the FFT path can zero-fill and transform 2 * nfft doubles
        // of this buffer.
        m_sourceData.assign(static_cast<std::size_t>(2 * p.lchirp), 0.0);
        // The chirp writes one value per point and the FFT path cuts its own
        // count of bins: the result holds whichever is larger.
        const int64_t resultSize = std::max({p.bins + 1, points, p.fftPathCount});
        m_fftResult.assign(static_cast<std::size_t>(2 * resultSize), 0.0);
        m_pDemodSpectrum.assign(static_cast<std::size_t>(points), 0.0);
        m_pDemodWaveform.assign(static_cast<std::size_t>(p.lengths.samples), 0.0);
        m_pIFFilterResponse.assign(static_cast<std::size_t>(2 * p.lengths.acqLen), 0.0);
    } catch (const std::bad_alloc&) {
        return kAnalyserNoMemory;
    }
    // The response depends on acqLen, which may have changed, so it is rebuilt on its next use.
    m_responseValid = false;
    m_waveformLength = 0;
    m_demodPlan = p;
    m_planned = true;
    return kAnalyserDone;
}

// Example: a 250 kHz span gives 300 kHz, a 400 kHz span gives 1 MHz.
double CAnalogDemodulation::IfBandwidthForSpan() {
    return RoundUpToBandwidthSeries(m_settings.traceStop - m_settings.traceStart);
}

void CAnalogDemodulation::EnsureIfFilterResponse(double tunedHz) {
    // Recomputed only when the tuning changed; a tuning of 0 Hz keeps the
    // response of the previous one, but a response that was never computed
    // is always computed (an all-zero response would erase the record).
    if (m_responseValid && (tunedHz == m_responseTunedHz || tunedHz == 0)) return;
    const int64_t len = m_demodPlan.lengths.acqLen;
    const double fs = m_settings.sampleRate;
    // The kernel is an ideal low-pass with cutoff fs / q = 1.25 * demodSpecStop (125 kHz for a 100
    // kHz stop), transformed in place into its frequency response.
    const double q = fs / (1.25 * m_demod.demodSpecStop);
    std::span<double> resp(m_pIFFilterResponse);
    WindowedSincKernel(resp, static_cast<std::size_t>(len), q);
    m_fft.GetFFT(resp.data(), static_cast<int>(2 * len));

    // Equalise the receiver's response around the tuned frequency.
    const auto& freqs = m_settings.responseFreqs;
    const auto& gains = m_settings.responseGains;
    if (!freqs.empty() && gains.size() >= freqs.size()) {
        const double delta = fs / static_cast<double>(len);
        const double base = tunedHz + m_settings.ifCentre;
        // Bin i is taken as base + i * delta and bin len - 1 - i as base - i * delta. Each is
        // divided by the table's linear gain 10^(dB / 20); frequencies outside the table's range
        // are left unequalised.
        for (int64_t i = 0; i < len / 2; ++i) {
            const double up = base + static_cast<double>(i) * delta;
            if (up <= freqs.back()) {
                const double g = std::pow(10.0, ResponseDb(freqs, gains, up) / 20);
                resp[2 * i] /= g;
                resp[2 * i + 1] /= g;
            }
            const double down = base - static_cast<double>(i) * delta;
            if (down >= freqs.front()) {
                const double g = std::pow(10.0, ResponseDb(freqs, gains, down) / 20);
                const int64_t k = len - 1 - i;
                resp[2 * k] /= g;
                resp[2 * k + 1] /= g;
            }
        }
    }
    resp[static_cast<std::size_t>(len)] = 0;  // element len/2
    resp[static_cast<std::size_t>(len) + 1] = 0;
    m_responseValid = true;
    m_responseTunedHz = tunedHz;
}

// Needs a plan, both transform entry points and a source buffer of at least SourceComplexCount
// complex values; otherwise it returns kAnalyserNotPlanned and leaves the previous results
// visible.
int CAnalogDemodulation::ProcessData() {
    if (!m_planned || !m_fft.GetFFT || !m_fft.GetIFFT) return kAnalyserNotPlanned;
    const SDemodLengths& l = m_demodPlan.lengths;
    std::vector<double>& srcVec = m_buffers.m_pSrcData;
    if (static_cast<int64_t>(srcVec.size()) < 2 * l.SourceComplexCount()) return kAnalyserNotPlanned;
    m_waveformReady = false;
    m_spectrumReady = false;
    double* src = srcVec.data();
    const int64_t len = l.acqLen;
    const int64_t acq = l.acqSamples;
    const int64_t h = l.samples;

    if (m_settings.responseSupported == ETriState::Yes) {
        // Zero-phase filter: the kernel's magnitude only, so the record is
        // not delayed.
        std::fill(src + 2 * acq, src + 2 * len, 0.0);
        // The whole acqLen record is filtered in place, so WriteWaveform later saves the filtered
        // samples.
        m_fft.GetFFT(src, static_cast<int>(2 * len));
        EnsureIfFilterResponse(m_plan.lastTuned);
        const double* resp = m_pIFFilterResponse.data();
        const double norm = 1.0 / static_cast<double>(len);
        for (int64_t i = 0; i < len; ++i) {
            const double g = std::hypot(resp[2 * i], resp[2 * i + 1]) * norm;
            src[2 * i] *= g;
            src[2 * i + 1] *= g;
        }
        m_fft.GetIFFT(src, static_cast<int>(2 * len));
    }

    // An out-of-range type is clamped to AM or PM rather than refused.
    const int type = std::clamp(m_settings.demodulationType, kDemodAm, kDemodPm);
    // Centres the h used samples in the acquired record: acq = 20625 and h = 18750 give o = 937.
    const int64_t o = (acq - h) / 2;
    const double* s = src + 2 * o;
    double* wf = m_pDemodWaveform.data();
    const double fs = m_settings.sampleRate;
    m_waveformType = type;

    if (type == kDemodAm) {
        m_waveformLength = h;
        // Magnitude envelope, then its percentage deviation from the mid-range: an envelope of 1 ±
        // 0.3 reads -30 to +30. A zero mid-range gives all zeros.
        for (int64_t i = 0; i < h; ++i) wf[i] = std::hypot(s[2 * i], s[2 * i + 1]);
        const double mean = MidRange(m_pDemodWaveform, static_cast<std::size_t>(h), 1);
        for (int64_t i = 0; i < h; ++i) wf[i] = mean != 0 ? 100 * (wf[i] - mean) / mean : 0;
    } else if (type == kDemodFm) {
        m_waveformLength = h - 1;
        // Each value is the cross product of consecutive samples over the current sample's power,
        // which is about the phase step in radians for small steps, times fs / 2π to give Hz. The
        // trace is one value shorter than the record, with 0 where the power is 0.
        for (int64_t i = 1; i < h; ++i) {
            const double sr = s[2 * i], si = s[2 * i + 1];
            const double pr = s[2 * i - 2], pi = s[2 * i - 1];
            const double power = sr * sr + si * si;
            wf[i - 1] = power > 0 ? (si * pr - sr * pi) / power * fs / kTwoPi : 0;
        }
        // The mid-range of the frequency trace is kept as the offset estimate; mode 2 removes it,
        // and any other nonzero mode removes freqCorrValue.
        m_freqOffsetEstimate = MidRange(m_pDemodWaveform, static_cast<std::size_t>(h - 1), 1);
        if (m_demod.freqCorrMode != 0) {
            const double c = m_demod.freqCorrMode == 2 ? m_freqOffsetEstimate : m_demod.freqCorrValue;
            for (int64_t i = 0; i < h - 1; ++i) wf[i] -= c;
        }
    } else {
        m_waveformLength = h;
        // Unwrapped phase in radians. The correction removes a phase ramp of 2π c / fs per sample;
        // the mid-range is then subtracted so that the trace is centred on 0.
        UnwrappedPhase(std::span<const double>(s, static_cast<std::size_t>(2 * h)), static_cast<std::size_t>(h),
                       m_pDemodWaveform, 1);
        m_freqOffsetEstimate = CalcDemodPMFreqOffset();
        if (m_demod.freqCorrMode != 0) {
            const double c = m_demod.freqCorrMode == 2 ? m_freqOffsetEstimate : m_demod.freqCorrValue;
            const double perSample = kTwoPi * c / fs;
            for (int64_t i = 0; i < h; ++i) wf[i] -= perSample * static_cast<double>(i);
        }
        const double mid = MidRange(m_pDemodWaveform, static_cast<std::size_t>(h), 1);
        for (int64_t i = 0; i < h; ++i) wf[i] -= mid;
    }
    m_waveformReady = true;
    // Must follow the demodulation: it copies the first SpectrumInputLength values, with zero
    // imaginary parts, into m_sourceData for ModulationSpectrum.
    StoreSpectrumInput();
    return kAnalyserDone;
}

// Estimates the frequency offset [Hz] behind a PM trace from its slope. Returns 0 for fewer than
// two samples, a non-positive rate or a failed allocation.
double CAnalogDemodulation::CalcDemodPMFreqOffset() {
    const int64_t h = m_waveformLength;
    const double fs = m_settings.sampleRate;
    if (h < 2 || !(fs > 0)) return 0;
    // The smallest power of two above h, which is twice h when h is itself a power: h = 18750
    // gives 32768, and h = 16384 also gives 32768.
    const int64_t a = int64_t{1} << (static_cast<int>(std::floor(std::log2(static_cast<double>(h)))) + 1);
    std::vector<double> work;
    try {
        work.assign(static_cast<std::size_t>(2 * a), 0.0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int64_t k = 0; k < h; ++k) work[2 * k] = m_pDemodWaveform[k];
    m_fft.GetFFT(work.data(), static_cast<int>(2 * a));
    // The strongest bin of the lower half, DC included.
    int64_t peak = 0;
    double peakMagnitude = -1;
    for (int64_t k = 0; k < a / 2; ++k) {
        const double m = std::hypot(work[2 * k], work[2 * k + 1]);
        if (m > peakMagnitude) {
            peakMagnitude = m;
            peak = k;
        }
    }
    // j = floor(peak * a / (2 fs)). Below 2, the slope of the unfiltered phase is used instead,
    // converted from radians per sample to Hz by fs / 2π.
    const int64_t j = static_cast<int64_t>(std::floor(static_cast<double>(peak) * 0.5 / (fs / static_cast<double>(a))));
    if (j < 2) return TrimmedSlope(m_pDemodWaveform, static_cast<std::size_t>(h), 1) * fs / kTwoPi;

    // Low-pass below the strongest modulation line, then fit the line to
    // what remains (offset by 2h so that the magnitude is the value).
    for (int64_t k = j; k < a / 2; ++k) {
        // Zeroes bins j to a/2 - 1 and their mirrors a - k, keeping only the lowest j bins on each
        // side.
        work[2 * k] = work[2 * k + 1] = 0;
        work[2 * (a - k)] = work[2 * (a - k) + 1] = 0;
    }
    work[a] = work[a + 1] = 0;  // bin a/2
    m_fft.GetIFFT(work.data(), static_cast<int>(2 * a));
    double hMax = 0;
    for (int64_t k = 0; k < h; ++k) hMax = std::max(hMax, std::hypot(work[2 * k], work[2 * k + 1]));
    const double inv = 1.0 / static_cast<double>(a);
    // Compacts in place: work[k] is written only after work[2k] and work[2k + 1] are read, and no
    // earlier step has overwritten them. The constant 2 hMax / a does not change the fitted slope.
    for (int64_t k = 0; k < h; ++k) work[k] = std::hypot((work[2 * k] + 2 * hMax) * inv, work[2 * k + 1] * inv);
    return TrimmedSlope(work, static_cast<std::size_t>(h), 1) * fs / kTwoPi;
}

// Follows the current setting's type, not the last processed one, and the plan's length, so it is
// known before ProcessData runs.
int64_t CAnalogDemodulation::WaveformLength() const {
    const int64_t h = m_demodPlan.lengths.samples;
    return m_settings.demodulationType == kDemodFm && h > 0 ? h - 1 : h;
}

// Follows the type of the last demodulated waveform, because an FM trace is one value shorter.
int64_t CAnalogDemodulation::SpectrumInputLength() const {
    return m_demodPlan.lengths.fftLen - (m_waveformType == kDemodFm ? 1 : 0);
}

// Empty until ProcessData has succeeded after the last CalcParams.
std::span<const double> CAnalogDemodulation::Waveform() const {
    if (!m_waveformReady) return {};
    return std::span<const double>(m_pDemodWaveform).first(static_cast<std::size_t>(m_waveformLength));
}

// Empty unless the last modulation spectrum ran to completion.
std::span<const double> CAnalogDemodulation::Spectrum() const {
    if (!m_spectrumReady) return {};
    return m_pDemodSpectrum;
}

void CAnalogDemodulation::StoreSpectrumInput() {
    const int64_t n = SpectrumInputLength();
    for (int64_t i = 0; i < n; ++i) {
        m_sourceData[2 * i] = m_pDemodWaveform[i];
        m_sourceData[2 * i + 1] = 0;
    }
}

// A processing failure gives Failed before any stop check. A stop between the steps keeps the
// waveform but leaves no spectrum.
EDemodRun CAnalogDemodulation::Run(const SModulationHooks& hooks) {
    if (ProcessData() != 0) return EDemodRun::Failed;
    if (StopRequested(hooks)) return EDemodRun::Stopped;
    return ModulationSpectrum(hooks);
}

// Clears m_spectrumReady first, so a stopped or failed spectrum is never returned by Spectrum().
EDemodRun CAnalogDemodulation::ModulationSpectrum(const SModulationHooks& hooks) {
    if (!m_waveformReady || !m_fft.Complete()) return EDemodRun::Failed;
    m_spectrumReady = false;
    const int64_t n = SpectrumInputLength();
    const EDemodRun r = m_demodPlan.useFft ? SpectrumFft(hooks, n) : SpectrumChirp(hooks, n);
    m_spectrumReady = r == EDemodRun::Done;
    return r;
}

// GetCHIRP receives start and step normalised to the sample rate. Each magnitude is doubled
// because a real input's tone of amplitude A splits into A / 2 at +f and at -f. The stop request
// is checked per point, but only after the whole transform.
EDemodRun CAnalogDemodulation::SpectrumChirp(const SModulationHooks& hooks, int64_t n) {
    const double fs = m_settings.sampleRate;
    const int points = static_cast<int>(m_demod.demodSpecPoints);
    ApplyAnalyserWindow(m_sourceData, m_window, static_cast<std::size_t>(n), m_demodPlan.windowScale);
    if (points > 0)
        m_fft.GetCHIRP(m_sourceData.data(), m_demod.demodSpecStart / fs, m_demod.demodSpecStep / fs, points,
                       static_cast<int>(n), m_fftResult.data());
    for (int i = 0; i < points; ++i) {
        if (StopRequested(hooks)) return EDemodRun::Stopped;
        m_pDemodSpectrum[i] = 2 * std::hypot(m_fftResult[2 * i], m_fftResult[2 * i + 1]);
    }
    return EDemodRun::Done;
}

EDemodRun CAnalogDemodulation::SpectrumFft(const SModulationHooks& hooks, int64_t n) {
    const double fs = m_settings.sampleRate;
    const int64_t nfft = m_demodPlan.nfft;
    const int64_t count = m_demodPlan.fftPathCount;
    const int64_t points = m_demod.demodSpecPoints;
    const double t = 2 * m_demod.demodSpecStop;
    const double bw = m_demodPlan.binWidth;

    ApplyAnalyserWindow(m_sourceData, m_window, static_cast<std::size_t>(n), m_demodPlan.windowScale);
    // Zero-pads the windowed n values up to the nfft-point transform.
    std::fill(m_sourceData.begin() + 2 * n, m_sourceData.begin() + 2 * nfft, 0.0);
    m_fft.GetFFT(m_sourceData.data(), static_cast<int>(2 * nfft));
    if (StopRequested(hooks)) return EDemodRun::Stopped;

    // The band of the spectrum, centred on 0 Hz: count bins from -t/2 on,
    // wrapping at the end of the transform; bins past one full turn are 0.
    double startHz = std::fmod(-t / 2, fs);
    // Example: t = 200 kHz and fs = 10 MHz give startHz = 9.9 MHz and i0 = floor(32440.32) =
    // 32440, so the copy wraps past bin 32767 to bin 0.
    if (startHz < 0) startHz += fs;
    const int64_t i0 =
        std::min<int64_t>(nfft - 1, static_cast<int64_t>(std::floor(static_cast<double>(nfft) * startHz / fs)));
    for (int64_t m = 0; m < count; ++m) {
        const int64_t bin = (i0 + m) % nfft;
        const bool inBand = m < nfft;
        m_fftResult[2 * m] = inBand ? m_sourceData[2 * bin] : 0;
        m_fftResult[2 * m + 1] = inBand ? m_sourceData[2 * bin + 1] : 0;
    }

    // Points from bins through the display detector: point p takes the bins
    // from its frequency up to the next point's.
    const uint16_t detector = m_settings.detector;
    // The detector hook is called once with 0 and its last argument true, then once per bin with
    // false. A detector of 0 or a missing hook keeps the raw magnitudes, and when count equals
    // points the first bin skips the detector.
    const bool detect = detector != 0 && static_cast<bool>(hooks.applyDetector);
    if (hooks.applyDetector) hooks.applyDetector(detector, 0, points % 2 != 0, true);
    bool first = true;
    // x is the running frequency from the band's lower edge at -t / 2, so the first point sits at
    // t / 2 + start. When the step is narrower than a bin, one bin fills several points.
    double x = t / 2 + m_demod.demodSpecStart;
    double w = x + m_demod.demodSpecStep;
    int64_t point = 1;
    const int64_t m0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(x / bw)));
    double v = 0;
    for (int64_t m = m0; m < count; ++m) {
        if (StopRequested(hooks)) return EDemodRun::Stopped;
        x += bw;
        v = 2 * std::hypot(m_fftResult[2 * m], m_fftResult[2 * m + 1]);
        if (detect && !(m == m0 && count == points)) {
            v = hooks.applyDetector(detector, v, first, false);
            first = false;
        }
        w = std::min(w, t);
        while (x >= w && point < points) {
            m_pDemodSpectrum[point - 1] = v;
            ++point;
            w += m_demod.demodSpecStep;
            first = true;
        }
    }
    // Points the bins never reached take the last value, which is 0 when no bin was visited.
    for (; point <= points; ++point) m_pDemodSpectrum[point - 1] = v;
    return EDemodRun::Done;
}

// Refuses an empty, malformed or over-long path with DK_PARAMETER_INCORRECT. Saves the same
// centred h complex samples that ProcessData used; with no processed waveform the span is empty
// and WriteWaveformFile answers SE_NO_DATA. An empty dateText takes the current local time.
int16_t CAnalogDemodulation::WriteWaveform(std::span<const uint8_t> utf16Path, std::string_view receiverType,
                                           std::string_view dateText) const {
    const std::optional<std::string> path = Utf16LeToUtf8(utf16Path);
    if (!path || path->empty() || path->size() > kMaxWaveformPathBytes) return protocol::DK_PARAMETER_INCORRECT;
    std::span<const double> samples;
    const SDemodLengths& l = m_demodPlan.lengths;
    const int64_t o = (l.acqSamples - l.samples) / 2;
    if (m_waveformReady && static_cast<int64_t>(m_buffers.m_pSrcData.size()) >= 2 * (o + l.samples))
        samples = std::span<const double>(m_buffers.m_pSrcData)
                      .subspan(static_cast<std::size_t>(2 * o), static_cast<std::size_t>(2 * l.samples));
    SQwvHeader header;
    header.date = dateText.empty() ? LocalDateTimeText() : std::string(dateText);
    header.comment = std::string(receiverType);
    header.clockHz = m_settings.sampleRate;
    header.frequencyHz = m_plan.lastTuned;
    header.powerDbm = m_settings.referenceLevel;
    return WriteWaveformFile(*path, samples, header);
}

// An estimate in nanoseconds: 50 n log2 n per transform, doubled for a chirp, plus two transforms
// of acqLen for the filter. The last term is 8000 per run sample but at least 2e7; runSamples =
// 20625 gives 1.65e8.
double CAnalogDemodulation::ProcessingTimeNs(int nadc, bool bandUseFft) const {
    const SDemodLengths& l = m_demodPlan.lengths;
    const double f = static_cast<double>(l.fftLen);
    const double n = nadc;
    const double len = static_cast<double>(l.acqLen);
    return 50 * f * Log2OrZero(f) * (m_demodPlan.useFft ? 1 : 2) + 50 * n * Log2OrZero(n) * (bandUseFft ? 1 : 2) +
           2 * 50 * len * Log2OrZero(len) + std::max(8000.0 * static_cast<double>(l.runSamples), 2e7);
}

}  // namespace dsp
