// Analog demodulation on the host (host mode 26): the acquired I/Q record is
// filtered in the frequency domain, demodulated (AM, FM or PM) into a
// waveform, and the waveform's modulation spectrum is computed. The session
// owns the settings and the sample buffer; the demodulator owns its plan,
// waveform, spectrum and work arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "dsp/AnalyserWindow.h"
#include "dsp/BaseSAExtension.h"

namespace dsp {

// Demodulation types (P_DEMODULATION).
inline constexpr int kDemodAm = 0;  // waveform in percent
inline constexpr int kDemodFm = 1;  // waveform in hertz
inline constexpr int kDemodPm = 2;  // waveform in radians

// The longest filter transform a run may need [complex samples]; a plan that
// needs more is refused.
inline constexpr int64_t kMaxDemodAcqLen = 8388608;

// The demodulation settings the session keeps beside its acquisition
// settings (the type, sweep time and bandwidth limit are in
// SAcquisitionSettings: demodulationType, sweepTime, bandwidthLimit).
struct SDemodSettings {
    double demodSpecStart = 0;     // first modulation-spectrum point [Hz]
    uint32_t demodSpecPoints = 0;  // modulation-spectrum points
    double demodSpecStep = 0;      // [Hz]
    double demodSpecStop = 0;      // [Hz]; also sets the IF filter's cut-off (1.25 x)
    int rbw = 3000000;             // demodRbw: modulation-spectrum resolution bandwidth [Hz]
    int freqCorrMode = 0;          // 0 none, 1 subtract freqCorrValue, 2 subtract the estimate
    double freqCorrValue = 0;      // [Hz]
    int lastIfBandwidth = 0;       // IF bandwidth last pushed to the receiver [Hz]
};

// The record lengths of host mode 26, which planning needs before the
// demodulator's own plan (it sizes the session's sample buffer with them).
struct SDemodLengths {
    int64_t fftLen = 0;      // demodFftLen: modulation-spectrum record [samples]
    int64_t samples = 0;     // demodSamples (H): waveform samples
    int64_t acqSamples = 0;  // demodAcqSamples (J): samples filtered and demodulated
    int64_t acqLen = 0;      // demodAcqLen (L): filter transform length, power of two >= J
    int64_t runSamples = 0;  // demodRunSamples: samples fetched per run, max(nadc, J)

    // Complex values the session's m_pSrcData must hold in host mode 26.
    int64_t SourceComplexCount() const { return runSamples > acqLen ? runSamples : acqLen; }
};

// demodFftLen = trunc((75 Fs + (40 rbw)/2)/(40 rbw)) (the record of 1.875
// Fs/rbw samples, rounded), at least 2 so that the FM spectrum's input and
// the window are never empty; H = max(demodFftLen, trunc(ceil(sweepTime *
// 1.05 * Fs) + 1)); J = trunc(1.1 H); L = power of two >= J; run samples =
// max(nadc, J). Zeros when the sample rate, rbw or sweep time make no record.
SDemodLengths DeriveDemodLengths(double sampleRate, int demodRbw, double sweepTime, int nadc);

// The demodulator's plan (CalcParams).
struct SDemodPlan {
    SDemodLengths lengths;
    int64_t nfft = 0;          // demodNfft: power of two >= demodFftLen
    double binWidth = 0;       // demodBinWidth = Fs/demodNfft [Hz]
    int64_t lchirp = 0;        // demodLchirp: power of two >= demodFftLen + 8185
    double windowScale = 0;    // demodWindowScale = 1/demodFftLen^2/kTonePowerFactor
    bool useFft = false;       // demodUseFft: the modulation spectrum is cut from one FFT
    bool zeroSpan = false;     // demodZeroSpan
    int64_t bins = 0;          // demodBins
    int64_t fftPathCount = 0;  // bins the FFT path cuts (sizes the result array with demodBins)
};

// What the modulation spectrum needs of the session while it runs.
struct SModulationHooks {
    // Polled between steps; the session's stop request. May be empty.
    std::function<bool()> stopRequested;
    // The session's display detector (its state survives runs): (type, value,
    // first, reset) -> value. Used by the FFT path unless the detector is 0;
    // when empty the bin value is taken as it is.
    std::function<double(uint16_t, double, bool, bool)> applyDetector;
};

enum class EDemodRun { Done, Stopped, Failed };

class CAnalogDemodulation : public CBaseSAExtension {
public:
    // `buffers.m_pSrcData` is the session's sample buffer (planning sizes it
    // with DeriveDemodLengths(...).SourceComplexCount() complex values);
    // ProcessData filters it in place.
    CAnalogDemodulation(SAcquisitionSettings& settings, SPlan& plan, SProcessingBuffers& buffers, SDemodSettings& demod,
                        const SFftEntryPoints& fft);

    // The lengths, the modulation-spectrum plan and every array; clears
    // waveformReady. 0, -1 when memory is exhausted, -2 when the settings
    // make no plan (no sample rate or rbw, or a filter beyond kMaxDemodAcqLen).
    int CalcParams() override;
    // Filters the session's record (when the receiver reports its response),
    // demodulates it into the waveform and stores the modulation spectrum's
    // input. 0, or -1 without a plan or when the session's buffer is smaller
    // than the plan.
    int ProcessData() override;
    // The IF bandwidth for the trace span (traceStop - traceStart), rounded
    // up to 1, 3, 10, 30, ...; 0 when the span is 0.
    virtual double IfBandwidthForSpan();

    // The PM waveform's frequency offset [Hz]: the least-squares slope of the
    // phase, low-pass filtered below the strongest modulation line first.
    double CalcDemodPMFreqOffset();

    // The run's host part after the band engine: ProcessData, then the
    // modulation spectrum. Stopped when the session asked to stop.
    EDemodRun Run(const SModulationHooks& hooks);
    // The modulation spectrum from the stored input (after ProcessData).
    EDemodRun ModulationSpectrum(const SModulationHooks& hooks);

    // The run clears the waveform when it starts acquiring into the
    // session's buffer, so that a failed run never leaves a file of new
    // samples beside an old waveform.
    void InvalidateWaveform() {
        m_waveformReady = false;
        m_spectrumReady = false;
    }

    // EXEC of P_DEMOD_DATA_TO_FILE: writes the filtered I/Q record of the last
    // run to the file the UTF-16 path names (".bin" or ".qwv"). Returns the
    // status for the answer. `receiverType` fills the ".qwv" COMMENT field
    // (omitted when empty); `dateText` its DATE field (empty: local now).
    int16_t WriteWaveform(std::span<const uint8_t> utf16Path, std::string_view receiverType,
                          std::string_view dateText = {}) const;

    // Estimated processing time of one run [ns], with the session's nadc and
    // band-engine path.
    double ProcessingTimeNs(int nadc, bool bandUseFft) const;

    const SDemodPlan& Plan() const { return m_demodPlan; }
    bool WaveformReady() const { return m_waveformReady; }
    // The last waveform (H values, H - 1 for FM): percent, hertz or radians.
    std::span<const double> Waveform() const;
    // The last modulation spectrum, demodSpecPoints amplitudes in the
    // waveform's unit; empty until a run has completed one.
    std::span<const double> Spectrum() const;
    double FreqOffsetEstimate() const { return m_freqOffsetEstimate; }
    // The waveform length for the current type (H, less 1 for FM).
    int64_t WaveformLength() const;
    // The modulation spectrum's input length N (demodFftLen, less 1 for FM).
    int64_t SpectrumInputLength() const;

private:
    void EnsureIfFilterResponse(double tunedHz);
    void StoreSpectrumInput();
    EDemodRun SpectrumChirp(const SModulationHooks& hooks, int64_t n);
    EDemodRun SpectrumFft(const SModulationHooks& hooks, int64_t n);

    SProcessingBuffers& m_buffers;
    SDemodSettings& m_demod;
    SDemodPlan m_demodPlan;
    bool m_planned = false;

    std::vector<double> m_pDemodSpectrum;     // demodSpecPoints
    std::vector<double> m_pDemodWaveform;     // H (FM uses H - 1)
    std::vector<double> m_pIFFilterResponse;  // complex, demodAcqLen
    bool m_responseValid = false;
    double m_responseTunedHz = 0;

    // DemodFFTArrays.
    SAnalyserWindow m_window;          // demodFftLen
    std::vector<double> m_sourceData;  // complex, demodLchirp
    std::vector<double> m_fftResult;   // complex, max(demodBins + 1, points, FFT-path count)

    int m_waveformType = kDemodAm;  // the type the stored waveform was demodulated with
    int64_t m_waveformLength = 0;
    bool m_waveformReady = false;
    bool m_spectrumReady = false;
    double m_freqOffsetEstimate = 0;  // [Hz]
};

}  // namespace dsp
