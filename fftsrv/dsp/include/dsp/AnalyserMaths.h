// Maths shared by the host analysers: pure functions over spans. Complex
// arrays interleave real and imaginary parts (element k at 2k and 2k + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dsp {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

// Smallest power of two >= n (1 for n <= 1).
int64_t NextPowerOfTwo(int64_t n);

// The IF bandwidth for a span [Hz]: the span rounded up to the series 1, 3,
// 10, 30, 100, ... (a span within 1 Hz of a power of ten gives that power;
// 3e is taken only when the span does not exceed it). 0 for a span <= 0,
// which means "no bandwidth to set".
double RoundUpToBandwidthSeries(double spanHz);

// R(f) [dB]: linear interpolation in a receiver response table sorted by
// frequency; the end values hold outside it; an empty table gives 0.
double ResponseDb(std::span<const double> freqsHz, std::span<const double> gainsDb, double fHz);

// The windowed-sinc low-pass kernel of `length` complex values (imaginary
// parts 0) centred at c = length/2: for d = 0 ... c the value
// (2/q) sin(2 pi d/q)/(2 pi d/q) times the Blackman window
// 0.42 - 0.5 cos(2 pi (c + d)/length) + 0.08 cos(4 pi (c + d)/length), stored at
// c - d and, when c + d < length, at c + d. The cut-off is sampleRate/q;
// its gain at 0 Hz is about 1. A q that is not finite and positive (a
// cut-off of 0) gives all zeros. `kernel` holds 2 * length doubles.
void WindowedSincKernel(std::span<double> kernel, std::size_t length, double q);

// The phase [rad] of each complex sample of `samples`, unwrapped with a turn
// counter n: from the second sample on, n goes up by one when the raw phase
// fell by more than pi and down by one when it rose by more than pi; the
// result is 2 pi n + the raw phase. Sample k's phase goes to out[k * stride];
// `out` may be `samples` itself with stride 2 (each sample is read before
// its slot is written). out.size() >= (count - 1) * stride + 1.
void UnwrappedPhase(std::span<const double> samples, std::size_t count, std::span<double> out, std::size_t stride);

// Least-squares slope of values[k * stride] against k, over k = trunc(0.05 *
// count) while k < 0.95 * count (the ends of a record are left out). 0 when
// fewer than two values take part.
double TrimmedSlope(std::span<const double> values, std::size_t count, std::size_t stride);

// (max + min)/2 of values[k * stride], k < count (0 for count 0).
double MidRange(std::span<const double> values, std::size_t count, std::size_t stride);

}  // namespace dsp
