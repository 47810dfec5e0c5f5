#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp {

namespace {

// One complex sample, both parts in one register: the window's value scales
// the pair in one multiplication. GCC's -O2 leaves the plain two-part loop
// scalar (it may not assume that the record and the window are apart), which
// made the window a fifth of a record's time at RBW 1 kHz.
using ComplexPair = double __attribute__((vector_size(2 * sizeof(double))));

// data[2i] and data[2i + 1] times w[i] for i < n: each part gets exactly the
// product a scalar multiplication gives. data need not be aligned to the pair.
void ScaleComplexByReal(double* data, const double* w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        ComplexPair z;
        std::memcpy(&z, data + 2 * i, sizeof z);
        z *= w[i];
        std::memcpy(data + 2 * i, &z, sizeof z);
    }
}

}  // namespace

void ComputeWindow(std::span<double> window, float scale) {
    const std::size_t n = window.size();
    if (n == 0) return;
    const double step = n > 1 ? kWindowTwoPi / static_cast<double>(n - 1) : 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double theta = static_cast<double>(i) * step;
        const double w =
            kWindowA0 - kWindowA1 * std::cos(theta) + kWindowA2 * std::cos(2 * theta) - kWindowA3 * std::cos(3 * theta);
        window[i] = w;
        sum += w;
    }
    const double k = std::sqrt(static_cast<double>(scale) * 0.5 * kWindowA0) / (sum / static_cast<double>(n));
    for (double& w : window) w *= k;
}

std::size_t ApplyWindow(std::span<double> data, std::span<double> window, std::size_t n, float scale,
                        SWindowRecord& record) {
    n = std::min({n, window.size(), data.size() / 2});
    if (n == 0) return 0;
    if (record.array != window.data() || record.n != n || record.scale != scale) {
        ComputeWindow(window.first(n), scale);
        record = SWindowRecord{.array = window.data(), .n = n, .scale = scale};
    }
    ScaleComplexByReal(data.data(), window.data(), n);
    return n;
}

}  // namespace dsp
