// Marker searches over one trace: the highest and lowest point, the first
// point that reaches a level, and the peaks that stand out of the trace by a
// peak excursion. Pure functions over spans, no device state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vinstr {

// No point answers the search.
inline constexpr std::size_t kNoPoint = SIZE_MAX;

// The points a search may return: first..last, both included.
struct SPointRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

// The whole trace of `count` points (count > 0).
inline SPointRange WholeTrace(std::size_t count) {
    return {.first = 0, .last = count - 1};
}

// The points of `frequencyHz` (ascending) within [startHz, stopHz]; an
// empty range (first > last) when none lies there.
SPointRange PointsWithin(std::span<const double> frequencyHz, double startHz, double stopHz);

// The point whose frequency lies nearest `hz` (the lower of two equally
// near); kNoPoint for an empty list.
std::size_t NearestPoint(std::span<const double> frequencyHz, double hz);

// The highest (lowest) point of the range, the first of equals; points that
// are not numbers are skipped; kNoPoint when none is a number or the range
// is empty or outside the trace.
std::size_t HighestPoint(std::span<const double> values, SPointRange range);
std::size_t LowestPoint(std::span<const double> values, SPointRange range);

// The first point of the range at which the trace reaches `level` coming
// from the side of the range's first point: the first point itself when it
// is at the level, else the first whose value lies at or beyond the level.
// kNoPoint when the trace never gets there.
std::size_t FirstCrossing(std::span<const double> values, SPointRange range, double level);

// The peaks of the range, ascending: a point higher than its left neighbour
// and not lower than its right one, that stands at least `excursionDb` above
// the lowest value on each side before the trace rises above it again (or
// the range ends). `levelsDb` are the trace's levels in dB; a point that is
// not a number is never a peak and passes for the lowest level. O(n).
std::vector<std::size_t> FindPeaks(std::span<const double> levelsDb, SPointRange range, double excursionDb);

// Of `peaks` (FindPeaks of `levelsDb`): the highest one below the level of
// point `current` (strictly), the nearest one left of it, the nearest one
// right of it; kNoPoint when there is none.
std::size_t NextPeakBelow(std::span<const double> levelsDb, std::span<const std::size_t> peaks, std::size_t current);
std::size_t NearestPeakLeft(std::span<const std::size_t> peaks, std::size_t current);
std::size_t NearestPeakRight(std::span<const std::size_t> peaks, std::size_t current);

}  // namespace vinstr
