// The window of every host transform (the band engines' records and the
// host analysers' records): a four-term Blackman-Nuttall window with the
// record's normalisation folded in, so that one multiplication both windows
// and scales.
//
// Scaling: with scale = averageScale * adcScale (1 / averages / nadc^2), the
// power |sum x[i] w[i]|^2 of a complex tone of amplitude A [ADC units] centred
// on a bin is kTonePowerFactor * A^2 / averages, so the sum over the averages
// is kTonePowerFactor * A^2. The window's equivalent noise bandwidth is
// kWindowNoiseBandwidthBins bins of sampleRate / nadc; with nadc =
// 1.875 * sampleRate / rbw that is about 1.054 * rbw, so white noise of
// density D [power / Hz] reads about 1.054 * D * rbw.
#pragma once

#include <cstddef>
#include <span>

#include "dsp/Settings.h"

namespace dsp {

// The window's coefficients. 6.283185306 is deliberately this decimal: the
// receiver's calibration was made with it.
inline constexpr double kWindowA0 = 0.3635819;
inline constexpr double kWindowA1 = 0.4891775;
inline constexpr double kWindowA2 = 0.1365995;
inline constexpr double kWindowA3 = 0.0106411;
inline constexpr double kWindowTwoPi = 6.283185306;
// 0.5 * kWindowA0 (0.18179095): record power per squared tone amplitude (see
// above). A window scale of 1/n^2/kTonePowerFactor makes the n window values
// sum to exactly 1, so a complex tone of amplitude A reads |X| = A at its bin.
inline constexpr double kTonePowerFactor = 0.5 * kWindowA0;
// The window's equivalent noise bandwidth [bins of sampleRate / n].
inline constexpr double kWindowNoiseBandwidthBins = 1.9761;

// Fills window[0 .. n-1] (n = window.size()) with
// w[i] = a0 - a1 cos t + a2 cos 2t - a3 cos 3t, t = i * (6.283185306 / (n - 1)),
// multiplied by k = sqrt(scale * 0.5 * a0) / (S / n), S the sum of the
// unscaled values. A window of one sample is that sample normalised (t = 0).
void ComputeWindow(std::span<double> window, double scale);

// Multiplies n complex samples of `data` (2n doubles, both parts) by the
// window, computing window[0 .. n-1] first unless `record` says it holds
// exactly this array, n and scale; `record` then says so. n is limited to
// what both spans hold, so nothing outside them is touched. Returns the
// number of samples windowed.
std::size_t ApplyWindow(std::span<double> data, std::span<double> window, std::size_t n, float scale,
                        SWindowRecord& record);

}  // namespace dsp
