// Phase-noise analysis on the host (host mode 30): one or two I/Q records of
// a carrier become, on a roughly logarithmic grid of offsets, the
// phase-noise and the amplitude-noise density, with optional pulse handling
// and spur marking.
//
// What the densities mean: the records are windowed with the analysers'
// Blackman-Nuttall window scaled to a coherent gain of 1 and the grouped
// powers are divided by beta = sampleRate/L, not by the window's noise
// bandwidth. So for a carrier whose single-sideband phase noise is L(f)
// [1/Hz] the phase-noise value at offset f is ENBW * L(f), ENBW = 1.9761 bins
// the window's equivalent noise bandwidth: L(f) + 2.96 dB. The amplitude-noise
// value is likewise 1.9761 times the single-sideband AM noise density. A
// spur value (spur mode 1) is the line's power relative to the carrier
// (m^2/4 for a phase modulation of m rad peak), not a density.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/AnalyserWindow.h"
#include "dsp/BaseSAExtension.h"

namespace dsp {

inline constexpr int64_t kMaxPnRecordLen = 2097152;  // [samples]
// Record 0 measures the offsets below this, record 1 those above [Hz].
inline constexpr double kPnRecordSplitHz = 100000;

// The session's phase-noise settings (pulse and spur modes are in
// SAcquisitionSettings: pulseMode, harmonicsMode).
struct SPhaseNoiseSettings {
    double pnStart = 0;         // smallest offset [Hz], >= 10
    double pnStop = 0;          // largest offset [Hz], > pnStart
    int lastPnIfBandwidth = 0;  // IF bandwidth last pushed to the receiver [Hz]
};

struct SPhaseNoisePlan {
    int64_t recordLen = 0;   // L = trunc(4 Fs/pnStart), at most kMaxPnRecordLen [samples]
    int64_t fftLen = 0;      // N: power of two >= L
    double binWidth = 0;     // Fs/N [Hz]
    double windowScale = 0;  // 1/L^2/kTonePowerFactor
    std::array<bool, 2> hasRecord{};
    std::vector<double> offsets;      // the grid [Hz], increasing
    std::vector<int64_t> offsetBins;  // the FFT bin of each offset
    double processingTimeNs = 0;      // estimate: 600 N log2 N + max(16000 L, 2e7)
};

// The offset grid: pnStart first, then about 16 offsets per octave of bins
// (bins strictly between floor(pnStart/binWidth) and ceil(pnStop/binWidth)),
// every power of ten strictly between pnStart and pnStop as an offset of its
// own, and pnStop last. pnStart's bin is the nearest bin (at least 1).
void BuildOffsetGrid(double pnStart, double pnStop, double binWidth, int64_t fftLen, std::vector<double>& offsets,
                     std::vector<int64_t>& bins);

// The value of a group of bin powers for a spur mode (the powers are
// reordered): mode 0, or 7 powers or fewer, the mean; otherwise with the
// quartiles q1, q3 the threshold t = 30 log10(n) (q3 - q1) + q1; a spur
// when the largest power reaches t and lies above q3; mode 1: a spur is
// valued at its largest power, else the mean; mode 2: the mean of the powers
// below t (all of them when none is).
struct SGroupValue {
    double value = 0;
    bool spur = false;
};
SGroupValue GroupValue(std::span<double> powers, int spurMode);

// Pulse edges of an envelope (mid-range already subtracted): the mean pulse
// width and repetition period in samples, over the pulses that begin inside
// the record. An edge is placed at the sample nearer to the crossing.
struct SPulseEdges {
    int pulses = 0;     // pulses that ended after the first rising edge
    int periods = 0;    // rising edges after the first
    double width = 0;   // [samples]; 0 without pulses
    double period = 0;  // [samples]; 0 without a second rising edge
};
SPulseEdges MeasurePulseEdges(std::span<const double> envelope);

class CPhaseNoiseAnalysis : public CBaseSAExtension {
public:
    CPhaseNoiseAnalysis(SAcquisitionSettings& settings, SPlan& plan, SPhaseNoiseSettings& pn,
                        const SFftEntryPoints& fft);

    // Record lengths, grid and arrays; also sets the session's averages and
    // packs to 1 and its band to the carrier. 0, -1 when memory is
    // exhausted, -2 when the settings make no plan.
    int CalcParams() override;
    // The densities, spur list and pulse parameters from the acquired
    // records. 0, or -1 without a plan or when memory is exhausted.
    int ProcessData() override;
    // The IF bandwidth for 2 pnStop, rounded up to 1, 3, 10, 30, ...
    virtual double IfBandwidthForSpan();

    // The three P_LO1_MODE values that precede the acquisition of a record.
    static std::array<int32_t, 3> Lo1ModeValues(int record) { return {1, 0, record == 0 ? 2 : 1}; }

    bool HasRecord(int record) const;
    // The record the acquisition fills: N complex values, of which the
    // first L are acquired. Empty when the record does not exist.
    std::span<double> Record(int record);

    const SPhaseNoisePlan& Plan() const { return m_pnPlan; }
    std::span<const double> Offsets() const { return m_pnPlan.offsets; }
    std::span<const double> SpectrumPN() const { return m_pSpectrumPN; }
    std::span<const double> SpectrumAN() const { return m_pSpectrumAN; }
    std::span<const double> SpurList() const { return m_spurList; }  // [Hz]
    int32_t PulseWidthNs() const { return m_pulseWidthNs; }
    int32_t PulsePeriodNs() const { return m_pulsePeriodNs; }
    double FreqOffsetEstimate() const { return m_freqOffsetEstimate; }

private:
    int PulseFilter(int primary);
    void EnsureIfFilterResponse(double tunedHz);
    void PhaseSpectrum(std::vector<double>& record, bool estimate);
    void Densities(int64_t pulseLimitBin);

    SPhaseNoiseSettings& m_pn;
    SPhaseNoisePlan m_pnPlan;
    bool m_planned = false;

    std::array<std::vector<double>, 2> m_pDataPN;  // complex, N each, when the record exists
    std::vector<double> m_pDataAN;                 // complex, N
    SAnalyserWindow m_window;                      // L
    std::vector<double> m_pSpectrumPN;             // one per offset
    std::vector<double> m_pSpectrumAN;
    std::vector<double> m_pIFFilterResponse;  // complex, N
    bool m_responseValid = false;
    double m_responseTunedHz = 0;
    std::vector<double> m_scratch;  // envelope, group powers

    std::vector<double> m_spurList;  // [Hz]
    int32_t m_pulseWidthNs = 0;
    int32_t m_pulsePeriodNs = 0;
    double m_pulsePeriodS = 0;
    double m_freqOffsetEstimate = 0;  // [Hz]
};

}  // namespace dsp
