/*
 * Caches a window of n coefficients for one scale and multiplies interleaved complex samples by
 * it. The coefficients are recomputed only when n or the scale changes.
 */
#include "dsp/AnalyserWindow.h"

#include <cassert>
#include <cmath>

namespace dsp {

void SAnalyserWindow::Resize(std::size_t capacity) {
    if (values.size() == capacity) return;
    values.assign(capacity, 0.0);
    // Resetting n forces the next ApplyAnalyserWindow to recompute the window.
    n = 0;
}

void ApplyAnalyserWindow(std::span<double> data, SAnalyserWindow& window, std::size_t n, double scale) {
    assert(n <= window.values.size() && 2 * n <= data.size());
    if (window.n != n || window.scale != scale) {
        ComputeWindow(std::span<double>(window.values).first(n), scale);
        window.n = n;
        window.scale = scale;
    }
    const double* w = window.values.data();
    double* d = data.data();
    for (std::size_t i = 0; i < n; ++i) {
        d[2 * i] *= w[i];
        d[2 * i + 1] *= w[i];
    }
}

}  // namespace dsp
