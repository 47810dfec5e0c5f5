/*
 * Builds a four-term cosine-sum window whose mean is fixed by a scale, and multiplies interleaved
 * complex data by it. ApplyWindow recomputes the window only when the array, length or scale
 * differ from those stored in the caller's SWindowRecord.
 */
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>

namespace dsp {

void ComputeWindow(std::span<double> window, double scale) {
    const std::size_t n = window.size();
    if (n == 0) return;
    // The last point sits at theta = kWindowTwoPi; a single-point window uses theta 0.
    const double step = n > 1 ? kWindowTwoPi / static_cast<double>(n - 1) : 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double theta = static_cast<double>(i) * step;
        const double w =
            kWindowA0 - kWindowA1 * std::cos(theta) + kWindowA2 * std::cos(2 * theta) - kWindowA3 * std::cos(3 * theta);
        window[i] = w;
        sum += w;
    }
    // Scales so that the window's mean becomes sqrt(scale * 0.5 * kWindowA0).
    const double k = std::sqrt(scale * 0.5 * kWindowA0) / (sum / static_cast<double>(n));
    for (double& w : window) w *= k;
}

std::size_t ApplyWindow(std::span<double> data, std::span<double> window, std::size_t n, float scale,
                        SWindowRecord& record) {
    // n is cut to the window length and to the number of complex pairs in data.
    n = std::min({n, window.size(), data.size() / 2});
    if (n == 0) return 0;
    // The cache key is address, length and scale: reallocating the buffer or changing any of these
    // forces a recompute.
    if (record.array != window.data() || record.n != n || record.scale != scale) {
        ComputeWindow(window.first(n), scale);
        record = SWindowRecord{.array = window.data(), .n = n, .scale = scale};
    }
    for (std::size_t i = 0; i < n; ++i) {
        data[2 * i] *= window[i];
        data[2 * i + 1] *= window[i];
    }
    return n;
}

}  // namespace dsp
