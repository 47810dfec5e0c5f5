// The band engines of the host spectrum: each turns the streamed samples of
// one run into trace point records, written into the run answer through
// IAcquisition::WriteRecord, one record per point of the segment, in point
// order (the session reverses the order when the spectrum is inverted).
//
//   Run_BodyFFT          bands of nfft-point FFTs, bins mapped to points
//                        through the display detector (trace step > rbw)
//   Run_BodyChirp        every point evaluated at its own frequency with the
//                        chirp transform (trace step <= rbw, or detector 4)
//   Run_BodyFFTZeroSpan  one tuning per point, the windowed record summed
//
// Each engine returns VI_SUCCESS, VI_ERROR_ABORT when the stop flag was set,
// or the VISA error of a request or read. A receiver failure is not a return
// value: it stays in the session status (which the run answer carries) and
// the engine returns VI_SUCCESS at once; points not written keep the
// answer's initial contents. A plan whose buffers do not fit it sets
// SE_CANT_EXTRACT_MEMORY and sends nothing.
//
// Scaling: a complex tone of amplitude A [ADC units] centred on a bin (or on
// a chirp point, or at the zero-span frequency) reads kTonePowerFactor * A^2
// summed over the averages, times 10^(b / 655360) with b the band offset
// [dB * 65536] of the tuning.
//
// Spectrum inversion: the engines compute in the receiver's frequency order
// and, when spectrumInverted, tune every band to its mirror image within the
// segment (zero span: measure the points from the last to the first), so
// that writing the records backwards from the last point puts every value at
// its own frequency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/Acquisition.h"
#include "dsp/BandSpectrum.h"

namespace dsp {

enum class EBandEngine { None, Fft, Chirp, ZeroSpan };

// What the processing thread runs for the session's modes: host mode 15 with
// device mode 17, 24 or 25, and host mode 26, run a band engine (zeroSpan,
// else useFft, else the chirp); host mode 26 follows it with the
// demodulation when it returned VI_SUCCESS; host mode 30 runs the phase-noise
// analysis; anything else runs nothing.
struct SRunSelection {
    EBandEngine band = EBandEngine::None;
    bool demodulation = false;
    bool phaseNoise = false;
};
SRunSelection SelectRun(const SAcquisitionSettings& settings, const SPlan& plan);

// Runs the band engine SelectRun names (VI_SUCCESS when none).
ViStatus Run_BandSpectrum(IAcquisition& session);

ViStatus Run_BodyFFT(IAcquisition& session);
ViStatus Run_BodyChirp(IAcquisition& session);
ViStatus Run_BodyFFTZeroSpan(IAcquisition& session);

// Transforms one record of n complex samples in place (GetFFT, count 2n) and
// cuts `count` bins of the band tuned to tunedHz and spanning bandSpanHz out
// of it into dst, starting at the band's baseband start: BandStartOffset in
// device mode 24; otherwise ifCentre - bandSpan/2 (half rounded up unless
// fractionalFreq) when the usable bandwidth exceeds the span, else lowerEdge.
// With applyResponse, in device mode 24 or 17 with responseSupported, the
// bins are flattened against the response relative to bandOffset. Returns 0,
// or SE_OPERATION_CANCELED when the stop flag was set after the transform.
int16_t Get_BandFFT(IAcquisition& session, std::span<double> record, std::size_t n, std::span<double> dst,
                    std::size_t count, double tunedHz, double bandSpanHz, int32_t bandOffset, bool applyResponse,
                    SBandCut* cut = nullptr);

}  // namespace dsp
