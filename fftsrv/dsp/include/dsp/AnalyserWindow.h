// The window arrays of the host analysers (demodulation and phase noise),
// filled by ComputeWindow (dsp/Window.h) as the band engines' are. Each
// analyser owns its window arrays; an array is recomputed only when the
// length or scale it is asked for changes.
#pragma once

#include <span>
#include <vector>

#include "dsp/Window.h"

namespace dsp {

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
