#include "dsp/AnalyserWindow.h"

#include <cassert>
#include <cmath>

namespace dsp {

void ComputeAnalyserWindow(std::span<double> w, double scale) {
    const std::size_t n = w.size();
    if (n == 0) return;
    // The constant is deliberately 6.283185306, as in the band engines.
    const double step = n > 1 ? 6.283185306 / static_cast<double>(n - 1) : 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * step;
        w[i] = 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2 * t) - 0.0106411 * std::cos(3 * t);
        sum += w[i];
    }
    const double k = std::sqrt(scale * 0.5 * 0.3635819) / (sum / static_cast<double>(n));
    for (double& v : w) v *= k;
}

void SAnalyserWindow::Resize(std::size_t capacity) {
    if (values.size() == capacity) return;
    values.assign(capacity, 0.0);
    n = 0;
}

void ApplyAnalyserWindow(std::span<double> data, SAnalyserWindow& window, std::size_t n, double scale) {
    assert(n <= window.values.size() && 2 * n <= data.size());
    if (window.n != n || window.scale != scale) {
        ComputeAnalyserWindow(std::span<double>(window.values).first(n), scale);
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
