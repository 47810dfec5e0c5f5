// The band maths of the host spectrum: where a band starts in the baseband,
// cutting its bins out of a transformed record, flattening them against the
// receiver response, averaging powers and the two-pass minimum. Pure
// functions over spans; nothing is read or written outside the spans given.
//
// Frequencies: a baseband frequency b [Hz] of a band tuned to x [Hz] is the
// receiver frequency x + (b - ifCentre), or x - (b - ifCentre) when the
// spectrum is inverted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/AnalyserMaths.h"
#include "dsp/Settings.h"

namespace dsp {

// The band offset [dB * 65536] of a tuning read from the response table:
// trunc(-65536 * R(x)); and from a P_LOG_KOEF value v [dB]: trunc(65536 * v).
int32_t ResponseBandOffset(std::span<const double> freqs, std::span<const double> gains, double tunedHz);
int32_t LogCoefficientBandOffset(double logCoefficientDb);

// 10^(b / 655360) computed in single precision: the power factor of a band
// offset b [dB * 65536].
float BandGain(int32_t bandOffset);

// The amplitude factor 10^(0.5 v / 655360) (single precision) with
// v = -bandOffset - trunc(65536 R(f)): it makes a bin at receiver frequency f
// flat against the response, relative to the band offset.
float ResponseFlatteningFactor(double responseDb, int32_t bandOffset);

// Where the band tuned to x starts in the baseband [Hz], with `span` the
// range the band is to cover [Hz]. lo, hi are the usable edges, narrowed to
// ifCentre -/+ span/2 (half rounded up unless fractionalFreq) when the usable
// bandwidth exceeds the span. Not inverted: the start is lo, moved up so that
// the first bin never lies before traceStart. Inverted: lo, moved up so that
// the first bin never lies after traceStop.
double BandStartOffset(const SAcquisitionSettings& settings, double span, double tunedHz);

// The usable band lies on one side of zero (both edges negative, or
// lowerEdge >= 0 and upperEdge > 0): its bins are copied in one run.
bool UsableBandOneSided(const SAcquisitionSettings& settings);

struct SBandCut {
    std::size_t copied = 0;  // bins copied (the rest of dst is zeroed)
    double firstBinHz = 0;   // baseband frequency of dst bin 0 [Hz]; bin k lies k * sampleRate / n above it
};

// Cuts up to `count` bins from a transformed record of n complex bins
// (spectrum holds 2n doubles) into dst (complex), starting at the bin that
// holds baseband frequency startHz: first bin i0 = floor(n s / sampleRate)
// with s = startHz (+ sampleRate when negative). One-sided: bins i0, i0+1, ...
// up to bin n-1. Otherwise the copy continues from bin n-1 to bins 0, 1, ...
// (a band across zero). Elements of dst up to `count` that receive no bin are
// zeroed, so no bin of an earlier record looks fresh.
SBandCut CutBand(std::span<const double> spectrum, std::size_t n, double startHz, double sampleRate, bool oneSided,
                 std::span<double> dst, std::size_t count);

// Multiplies each complex bin k of `bins` (both parts) by the flattening
// factor at the receiver frequency of baseband firstBinHz + k * binHz of a band
// tuned to tunedHz (mirrored when settings.spectrumInverted).
void FlattenResponse(std::span<double> bins, double firstBinHz, double binHz, double tunedHz, int32_t bandOffset,
                     const SAcquisitionSettings& settings);

// acc[index + i] += re^2 + im^2 of bins[i] multiplied by scale (both parts,
// in place), for i < count; the average index 0 clears acc[index + i] first.
// The division by the number of averages is already in the window's scale.
void GetAverage(std::span<double> acc, std::size_t index, std::span<double> bins, std::size_t count, int averageIndex,
                double scale);

// Two-pass acquisition: after the second pass each value keeps the smaller
// of the two passes (acc[i] = min(acc[i], firstPass[i])).
void KeepSmaller(std::span<double> acc, std::span<const double> firstPass);

}  // namespace dsp

namespace dsp {

// Zero span in device mode 24 (real samples at the IF): the mixing vector
// e[i] = cos(i phi) + j sin(i phi), phi = ifCentre * 6.283185306 / sampleRate,
// for the e.size() / 2 complex elements of e.
void BuildMixingVector(std::span<double> e, double ifCentreHz, double sampleRate);

// |S|^2 with S the complex sum of the first n samples of `record`, each first
// multiplied by mixing[i] when `mixing` is not empty (n is limited to what
// the spans hold): the window-weighted power at the tuned frequency.
double RecordPower(std::span<const double> record, std::size_t n, std::span<const double> mixing);

}  // namespace dsp
