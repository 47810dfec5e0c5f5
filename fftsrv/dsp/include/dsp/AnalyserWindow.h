// The window of the host analysers (demodulation and phase noise): the
// four-term Blackman-Nuttall window with a normalisation folded in, the same
// formula the band engines use. Each analyser owns its window arrays; an
// array is recomputed only when the length or scale it is asked for changes.
#pragma once

#include <span>
#include <vector>

namespace dsp {

// 0.5 * 0.3635819: half the window's first coefficient. A window scale of
// 1/n^2/kWindowPowerGain makes the n window values sum to exactly 1, so a
// complex tone of amplitude A reads |X| = A at its bin.
inline constexpr double kWindowPowerGain = 0.18179095;

// Fills w (n = w.size() values) with the window for `scale`: w[i] = k *
// (0.3635819 - 0.4891775 cos t + 0.1365995 cos 2t - 0.0106411 cos 3t),
// t = i * 6.283185306 / (n - 1), k = sqrt(scale * 0.18179095) / (sum / n).
// A single value is the window at t = 0.
void ComputeAnalyserWindow(std::span<double> w, double scale);

// A window array and the length and scale it was last computed for.
struct SAnalyserWindow {
    std::vector<double> values;
    std::size_t n = 0;  // 0: not computed
    double scale = 0;

    // Sizes the array for up to `capacity` values; a changed size marks it
    // not computed. Throws std::bad_alloc.
    void Resize(std::size_t capacity);
};

// Multiplies the first n complex values of `data` (interleaved, at least 2n
// doubles), both parts, by the window of length n and `scale`, computing
// the window first when it was computed for another n or scale. n must not
// exceed window.values.size().
void ApplyAnalyserWindow(std::span<double> data, SAnalyserWindow& window, std::size_t n, double scale);

}  // namespace dsp
