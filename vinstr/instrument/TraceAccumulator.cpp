/*
 * Applies each trace type point by point. SweepsPerInitiate gives WRITe one sweep and clamps the
 * averaging count n to 1..10000. AccumulateSweep reuses that n as the cap on its averaging
 * divisor. It keeps a per-point sweep count, so a NaN point neither counts nor disturbs what is
 * held.
 */
#include "instrument/TraceAccumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vinstr {

uint32_t SweepsPerInitiate(const STraceMode& mode) {
    return mode.type == kTraceWrite ? 1 : std::clamp(mode.averageCount, kMinAverageCount, kMaxAverageCount);
}

void AccumulateSweep(std::span<double> held, std::span<uint32_t> sweeps, std::span<const double> sweep,
                     const STraceMode& mode) {
    // Spans of unequal length are folded only up to the shortest one.
    const std::size_t n = std::min({held.size(), sweeps.size(), sweep.size()});
    const uint32_t weight = SweepsPerInitiate(mode);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = sweep[i];
        if (mode.type == kTraceWrite) {
            held[i] = s;
            sweeps[i] = std::isnan(s) ? 0 : 1;
            continue;
        }
        if (std::isnan(s)) {
            if (sweeps[i] == 0) held[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (sweeps[i] == 0) {
            held[i] = s;
        } else if (mode.type == kTraceAverage) {
            // The divisor is min(k + 1, n). With n = 10, the 3rd sweep (k = 2) adds (s - x) / 3,
            // and the 20th adds (s - x) / 10.
            held[i] += (s - held[i]) / static_cast<double>(std::min(sweeps[i] + 1, weight));
        } else if (mode.type == kTraceMaxHold) {
            held[i] = std::max(held[i], s);
        } else {
            held[i] = std::min(held[i], s);
        }
        if (sweeps[i] < UINT32_MAX) ++sweeps[i];
    }
}

}  // namespace vinstr
