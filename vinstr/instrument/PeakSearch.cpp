#include "instrument/PeakSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vinstr {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool Usable(std::span<const double> values, SPointRange range) {
    return range.first <= range.last && range.last < values.size();
}

// A level as the peak walk compares it: not-a-number is the lowest level.
double Level(double db) {
    return std::isnan(db) ? -kInfinity : db;
}

// For every point of the range, walking away from it in the direction
// `step` (+1 or -1) until the trace rises above it or the range ends: the
// lowest level passed (+inf when none: the next point is higher, or the
// point is the range's edge). One pass from the far side with a stack of
// the points not yet passed by a higher one, each with the lowest level
// between it and the entry below it (or the range's end).
std::vector<double> LowestOnTheWay(std::span<const double> levelsDb, SPointRange range, int step) {
    const std::size_t n = range.last - range.first + 1;
    std::vector<double> lowest(n, kInfinity);
    struct SEntry {
        double level;
        double lowestBeyond;
    };
    std::vector<SEntry> stack;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = step > 0 ? range.last - k : range.first + k;
        const double level = Level(levelsDb[i]);
        double passed = kInfinity;
        while (!stack.empty() && stack.back().level <= level) {
            passed = std::min({passed, stack.back().level, stack.back().lowestBeyond});
            stack.pop_back();
        }
        lowest[i - range.first] = passed;
        stack.push_back({.level = level, .lowestBeyond = passed});
    }
    return lowest;
}

}  // namespace

SPointRange PointsWithin(std::span<const double> frequencyHz, double startHz, double stopHz) {
    const auto first = std::lower_bound(frequencyHz.begin(), frequencyHz.end(), startHz);
    const auto end = std::upper_bound(frequencyHz.begin(), frequencyHz.end(), stopHz);
    if (first >= end) return {.first = 1, .last = 0};
    return {.first = static_cast<std::size_t>(first - frequencyHz.begin()),
            .last = static_cast<std::size_t>(end - frequencyHz.begin()) - 1};
}

std::size_t NearestPoint(std::span<const double> frequencyHz, double hz) {
    if (frequencyHz.empty()) return kNoPoint;
    const auto above = std::lower_bound(frequencyHz.begin(), frequencyHz.end(), hz);
    if (above == frequencyHz.begin()) return 0;
    if (above == frequencyHz.end()) return frequencyHz.size() - 1;
    const std::size_t upper = static_cast<std::size_t>(above - frequencyHz.begin());
    return hz - frequencyHz[upper - 1] <= *above - hz ? upper - 1 : upper;
}

std::size_t HighestPoint(std::span<const double> values, SPointRange range) {
    if (!Usable(values, range)) return kNoPoint;
    std::size_t best = kNoPoint;
    for (std::size_t i = range.first; i <= range.last; ++i)
        if (!std::isnan(values[i]) && (best == kNoPoint || values[i] > values[best])) best = i;
    return best;
}

std::size_t LowestPoint(std::span<const double> values, SPointRange range) {
    if (!Usable(values, range)) return kNoPoint;
    std::size_t best = kNoPoint;
    for (std::size_t i = range.first; i <= range.last; ++i)
        if (!std::isnan(values[i]) && (best == kNoPoint || values[i] < values[best])) best = i;
    return best;
}

std::size_t FirstCrossing(std::span<const double> values, SPointRange range, double level) {
    if (!Usable(values, range) || std::isnan(level)) return kNoPoint;
    std::size_t i = range.first;
    while (i <= range.last && std::isnan(values[i])) ++i;
    if (i > range.last) return kNoPoint;
    const bool fromBelow = values[i] < level;
    for (; i <= range.last; ++i) {
        if (std::isnan(values[i])) continue;
        if (fromBelow ? values[i] >= level : values[i] <= level) return i;
    }
    return kNoPoint;
}

std::vector<std::size_t> FindPeaks(std::span<const double> levelsDb, SPointRange range, double excursionDb) {
    std::vector<std::size_t> peaks;
    if (!Usable(levelsDb, range) || std::isnan(excursionDb)) return peaks;
    const std::vector<double> left = LowestOnTheWay(levelsDb, range, -1);
    const std::vector<double> right = LowestOnTheWay(levelsDb, range, +1);
    for (std::size_t i = range.first; i <= range.last; ++i) {
        const double level = levelsDb[i];
        if (std::isnan(level)) continue;
        const bool risesFromLeft = i == range.first || Level(levelsDb[i - 1]) < level;
        const bool notBelowRight = i == range.last || Level(levelsDb[i + 1]) <= level;
        if (!risesFromLeft || !notBelowRight) continue;
        const std::size_t k = i - range.first;
        // +inf on a side (the range's edge) fails the comparison: an edge is no peak.
        if (level - left[k] >= excursionDb && level - right[k] >= excursionDb) peaks.push_back(i);
    }
    return peaks;
}

std::size_t NextPeakBelow(std::span<const double> levelsDb, std::span<const std::size_t> peaks, std::size_t current) {
    if (current >= levelsDb.size() || std::isnan(levelsDb[current])) return kNoPoint;
    std::size_t best = kNoPoint;
    for (std::size_t p : peaks) {
        if (p >= levelsDb.size() || !(levelsDb[p] < levelsDb[current])) continue;
        if (best == kNoPoint || levelsDb[p] > levelsDb[best]) best = p;
    }
    return best;
}

std::size_t NearestPeakLeft(std::span<const std::size_t> peaks, std::size_t current) {
    const auto it = std::lower_bound(peaks.begin(), peaks.end(), current);
    return it == peaks.begin() ? kNoPoint : *(it - 1);
}

std::size_t NearestPeakRight(std::span<const std::size_t> peaks, std::size_t current) {
    const auto it = std::upper_bound(peaks.begin(), peaks.end(), current);
    return it == peaks.end() ? kNoPoint : *it;
}

}  // namespace vinstr
