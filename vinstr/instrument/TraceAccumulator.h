// Sweep-to-sweep trace processing: averaging and max/min hold of the
// acquired powers. Pure functions over spans, no device state; the run
// thread folds every sweep in as it arrives.
#pragma once

#include <cstdint>
#include <span>

namespace vinstr {

// The trace types, as the TRACe[:TYPE] keywords code them.
enum TraceType : int32_t { kTraceWrite = 0, kTraceAverage = 1, kTraceMaxHold = 2, kTraceMinHold = 3 };

// AVERage:COUNt limits and the count after open.
inline constexpr uint32_t kMinAverageCount = 1;
inline constexpr uint32_t kMaxAverageCount = 10000;
inline constexpr uint32_t kDefaultAverageCount = 10;

// How sweeps combine: the trace type and the averaging count n.
struct STraceMode {
    int32_t type = kTraceWrite;  // TraceType
    uint32_t averageCount = kDefaultAverageCount;
};

// The sweeps a single INITiate takes: n for averaging and the holds (the
// trace then shows the average, or the hold, of n sweeps), 1 for WRITe.
uint32_t SweepsPerInitiate(const STraceMode& mode);

// Folds one sweep into the held trace, point by point. `held` and `sweeps`
// (the sweeps each point has taken in since the last reset; all 0 after a
// reset) have the sweep's size. Values are linear powers (mW), so that an
// average is an average of power, never of dB.
// - WRITe: the sweep replaces the trace.
// - AVERage: the running mean of the first n sweeps, then an exponential
//   average with weight 1/n for each new sweep: x += (s - x) / min(k, n)
//   for the k-th sweep.
// - MAXHold / MINHold: the largest / smallest value seen.
// A NaN (a point a sweep did not measure) leaves the point as it was and
// does not count; a point no sweep has measured stays NaN.
void AccumulateSweep(std::span<double> held, std::span<uint32_t> sweeps, std::span<const double> sweep,
                     const STraceMode& mode);

}  // namespace vinstr
