// Acquisition planning as pure functions over the session's settings: how
// many samples a record holds, how the records are packed, how the segment is
// cut into receiver bands, which engine measures it and how long the host
// works on one run. The relay session calls them while it relays the client's
// parameter answers (it also does the receiver I/O and sizes the buffers);
// they touch nothing but their arguments.
#pragma once

#include <cstdint>

#include "dsp/Settings.h"

namespace dsp {

// The readiness flags: which settings are known, in four sets. One bit number
// means the same setting in every set that has it.
inline constexpr uint32_t kBitFrequency = 1u << 0;       // spectrum, demodulation, phase noise: the frequency plan
inline constexpr uint32_t kBitRbw = 1u << 1;             // spectrum, bandwidth, demodulation
inline constexpr uint32_t kBitVbw = 1u << 2;             // bandwidth: the video bandwidth or the averaging
inline constexpr uint32_t kBitDetector = 1u << 3;        // spectrum, demodulation
inline constexpr uint32_t kBitSweepTime = 1u << 4;       // demodulation
inline constexpr uint32_t kBitBuffers = 1u << 5;         // spectrum, demodulation, phase noise: buffers ready
inline constexpr uint32_t kBitDemodFrequency = 1u << 6;  // demodulation: the modulation-spectrum frequencies
inline constexpr uint32_t kBitDemodRbw = 1u << 7;        // demodulation: the modulation-spectrum RBW
inline constexpr uint32_t kBitOffsets = 1u << 8;         // phase noise: the offset range

struct SReadiness {
    uint32_t spectrum = 0;
    uint32_t bandwidth = 0;
    uint32_t demodulation = 0;
    uint32_t phaseNoise = 0;

    static bool Has(uint32_t set, uint32_t bits) { return (set & bits) == bits; }
    void Clear() { spectrum = bandwidth = demodulation = phaseNoise = 0; }
};

// The largest record the host processes [complex samples]: a plan that needs
// more is refused (its buffers are never ready), as a transform of more
// samples is.
inline constexpr int kMaxRecordSamples = 8388608;
// Packed acquisitions: at most this many samples per request sequence.
inline constexpr int kMaxPackedSamples = 24564;

// Samples per record for a resolution bandwidth: 1.875 * Fs / RBW, rounded
// (40 * rbw and its half in integers). 0 when rbw or the rate is not positive;
// saturates at the int range.
int RecordSamples(double sampleRateHz, int rbwHz);

// The smallest power of two >= n (1 for n <= 1); 0 when it does not fit an int.
int PowerOfTwoAtLeast(int64_t n);

// Records fetched per acquisition request: min(24564 / nadc, averages) when
// packing is possible (device mode 17, the receiver accepts packs), averages
// >= 2 and nadc <= 24563; else 1.
int RecordsPerRequest(bool packingPossible, int averages, int nadc);

// The record part of a plan for `nadc` samples: nadc, nfft, lchirp, packs,
// adcScale, binWidth. `packingPossible` as for RecordsPerRequest.
void PlanRecord(const SAcquisitionSettings& s, int nadc, bool packingPossible, SPlan* plan);

// The band plan (segment cut into receiver bands, engine choice): useFft,
// zeroSpan, lastPointSeparate, binsPerBand, bandCount, bandCentre, bandStep,
// span, adjustedStop. Needs the record part (nfft) of `plan`.
void PlanBands(const SAcquisitionSettings& s, SPlan* plan);

// The host's work on one run of a spectrum plan [ns]: per band
// 50 N log2 N (twice on the chirp path) + max(8000 N, 2e7), or per point
// max(8000 N, 2e7) for zero span; N = nadc.
double ProcessingTimeNs(const SAcquisitionSettings& s, const SPlan& plan);

// Averages emulating the video bandwidth: rbw / vbw spectra, rounded, at least
// one; host mode 26 always averages once. Changes nothing unless both
// bandwidths are known and rbw < minSweepRbw.
struct SAverages {
    int averages = 1;
    float averageScale = 1.0f;
};
SAverages UpdateAverages(int16_t hostMode, const SReadiness& ready, int rbwHz, int vbwHz, int minSweepRbwHz,
                         SAverages current);

// P_MEASURE_TIME of a streaming device mode (24, 25): two records plus 0.2 s
// [ns].
double StreamMeasureTimeNs(int nadc, double sampleRateHz);

// P_OPTIMUM_POINTS outside host mode 30: the trace's points, at most 5459,
// and in zero span (segStep 0) at most max(1, 200 / (nadc * 0.014)).
int OptimumPoints(int64_t tracePoints, double segStepHz, int nadc);

}  // namespace dsp
