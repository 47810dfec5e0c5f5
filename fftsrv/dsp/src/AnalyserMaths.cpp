/*
 * Numeric helpers for the demodulation: transform sizing, bandwidth rounding, interpolation of a
 * gain table, a windowed-sinc kernel, phase unwrapping and two summaries of a trace. All are free
 * functions with no shared state; the kernel and phase helpers take complex values as interleaved
 * pairs, and the trace summaries read every stride-th value.
 */
#include "dsp/AnalyserMaths.h"

#include <algorithm>
#include <cmath>

namespace dsp {

// Smallest power of two not below n, and 1 for n ≤ 1; for example, 20625 gives 32768.
int64_t NextPowerOfTwo(int64_t n) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

double RoundUpToBandwidthSeries(double spanHz) {
    // A non-positive or non-finite span gives 0.
    if (!(spanHz > 0) || !std::isfinite(spanHz)) return 0;
    const double lg = std::log10(spanHz);
    const double d = std::trunc(std::pow(10.0, std::ceil(lg)));
    const double e = std::trunc(std::pow(10.0, std::floor(lg)));
    // Example: 250 kHz has e = 100 kHz, d = 1 MHz and f = 300 kHz, so it gives 300 kHz; 400 kHz
    // exceeds f and gives 1 MHz. Within 1 Hz of e, the decade itself is kept.
    if (std::fabs(spanHz - e) < 1) return e;
    const double f = 3 * e;
    return (spanHz <= f && d - spanHz > f - spanHz) ? f : d;
}

// Linear interpolation in dB over the shorter of the two tables, whose frequencies must ascend;
// outside the table it returns the end gains. An empty table gives 0 dB, and two equal frequencies
// give the lower entry's gain.
double ResponseDb(std::span<const double> freqsHz, std::span<const double> gainsDb, double fHz) {
    const std::size_t n = std::min(freqsHz.size(), gainsDb.size());
    if (n == 0) return 0;
    if (fHz <= freqsHz[0]) return gainsDb[0];
    if (fHz >= freqsHz[n - 1]) return gainsDb[n - 1];
    const auto it = std::upper_bound(freqsHz.begin(), freqsHz.begin() + static_cast<std::ptrdiff_t>(n), fHz);
    const std::size_t hi = static_cast<std::size_t>(it - freqsHz.begin());
    const std::size_t lo = hi - 1;
    const double df = freqsHz[hi] - freqsHz[lo];
    if (df <= 0) return gainsDb[lo];
    return gainsDb[lo] + (gainsDb[hi] - gainsDb[lo]) * (fHz - freqsHz[lo]) / df;
}

// Zeroes 2 * length doubles, then writes real parts only: the ideal low-pass (2 / q) sinc(2π d /
// q) with cutoff fs / q, tapered by a Blackman window and symmetric about element length / 2. A
// zero length or an invalid q leaves all zeros.
void WindowedSincKernel(std::span<double> kernel, std::size_t length, double q) {
    std::fill(kernel.begin(), kernel.begin() + static_cast<std::ptrdiff_t>(2 * length), 0.0);
    if (length == 0 || !(q > 0) || !std::isfinite(q)) return;
    const std::size_t c = length / 2;
    const double len = static_cast<double>(length);
    for (std::size_t d = 0; d <= c; ++d) {
        const double x = kTwoPi * static_cast<double>(d) / q;
        const double sinc = d == 0 ? 1.0 : std::sin(x) / x;
        const double cd = static_cast<double>(c + d);
        const double blackman = 0.42 - 0.5 * std::cos(kTwoPi * cd / len) + 0.08 * std::cos(2 * kTwoPi * cd / len);
        const double value = (2 / q) * sinc * blackman;
        kernel[2 * (c - d)] = value;
        if (c + d < length) kernel[2 * (c + d)] = value;
    }
}

void UnwrappedPhase(std::span<const double> samples, std::size_t count, std::span<double> out, std::size_t stride) {
    double turns = 0;
    double previous = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double raw = std::atan2(samples[2 * k + 1], samples[2 * k]);
        if (k > 0) {
            // A drop of more than π between consecutive raw phases counts as one turn forward: 3.1
            // followed by -3.1 becomes 2π - 3.1, about 3.18.
            const double fall = previous - raw;
            if (fall > kPi) {
                turns += 1;
            } else if (fall < -kPi) {
                turns -= 1;
            }
        }
        previous = raw;
        out[k * stride] = kTwoPi * turns + raw;
    }
}

double TrimmedSlope(std::span<const double> values, std::size_t count, std::size_t stride) {
    const double n = static_cast<double>(count);
    // Fits only the indices from floor(0.05 n) up to ceil(0.95 n), so n = 100 uses 5 to 94. Fewer
    // than two values give 0, and the slope is per index.
    const std::size_t first = static_cast<std::size_t>(0.05 * n);
    const std::size_t end = static_cast<std::size_t>(std::ceil(0.95 * n));  // k < 0.95 n
    if (end < first + 2) return 0;
    // Centred sums: the same least-squares line, without the cancellation
    // of the textbook formula on long records.
    const double m = static_cast<double>(end - first);
    const double kMean = static_cast<double>(first) + (m - 1) / 2;
    double yMean = 0;
    for (std::size_t k = first; k < end; ++k) yMean += values[k * stride];
    yMean /= m;
    double sxy = 0;
    double sxx = 0;
    for (std::size_t k = first; k < end; ++k) {
        const double dx = static_cast<double>(k) - kMean;
        sxy += dx * (values[k * stride] - yMean);
        sxx += dx * dx;
    }
    return sxx > 0 ? sxy / sxx : 0;
}

// (max + min) / 2 of the first count values, or 0 when there are none.
double MidRange(std::span<const double> values, std::size_t count, std::size_t stride) {
    if (count == 0) return 0;
    double lo = values[0];
    double hi = values[0];
    for (std::size_t k = 1; k < count; ++k) {
        const double v = values[k * stride];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (hi + lo) / 2;
}

}  // namespace dsp
