// Conversions of doubles to integers that stay inside the target's range:
// converting NaN, an infinity or a value whose integer part the target cannot
// hold is undefined behaviour, so every such conversion goes through these.
#pragma once

#include <cmath>
#include <limits>

namespace vinstr {

// True when x truncated toward zero is a value of T (false for NaN and the
// infinities).
template <typename T>
constexpr bool FitsAfterTruncation(double x) {
    constexpr double kBelow = static_cast<double>(std::numeric_limits<T>::min()) - 1.0;
    constexpr double kAbove = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    return x > kBelow && x < kAbove;
}

// x truncated toward zero and held to T's range; NaN gives 0. For numbers
// from the receiver, whose answers are not trusted to fit a setting.
template <typename T>
T SaturatingCast(double x) {
    constexpr double kLowest = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kAbove = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (std::isnan(x)) return 0;
    if (x <= kLowest) return std::numeric_limits<T>::min();
    if (x >= kAbove) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
}

}  // namespace vinstr
