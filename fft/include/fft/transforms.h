// The transforms behind libfft.so's exports (see fft.h for the contract).
#pragma once

#include <cstddef>

namespace fft {

// Where a transform gets its FFTW plan. Both give the same plan for the same
// problem (FFTW_ESTIMATE, the same array placement and alignment), so their
// results are bit-identical; they differ only in time.
enum class EPlanning {
    Kept,   // the process-wide set of kept plans: planned on first use, then
            // executed on the caller's arrays with FFTW's new-array execute
    Fresh,  // per call: fresh work arrays, the same plan made, run once and
            // destroyed (the library's former behaviour, but for the in-place
            // plans from 2^16 points; a reference for tests and benchmarks)
};

// The bound on the kept plans of one precision. When a new plan would exceed
// it, the least recently used plans go (a plan in use by another thread is
// destroyed when that thread is done with it). A plan longer than the bound
// by itself is made for its call only. The bound holds the relay's largest
// session: a 2^21-point record transformed out of place, or zoomed with two
// in-place plans of 2^21.
struct SKeptPlanLimits {
    std::size_t plans;   // number of kept plans
    std::size_t points;  // sum of their lengths [complex values]; each kept plan
                         // also keeps one work array of its length
};
inline constexpr SKeptPlanLimits kKeptPlanLimits{.plans = 16, .points = std::size_t{1} << 22};

// The kept plans of one precision, for tests and benchmarks.
struct SKeptPlanStats {
    std::size_t plans;      // kept now
    std::size_t points;     // their summed lengths [complex values]
    std::size_t plansMade;  // plans made since the library was loaded
};
template <typename Real>
SKeptPlanStats KeptPlanStats();

// sign: FFTW_FORWARD (-1) or FFTW_BACKWARD (+1). Rejects count < 2 or a null
// array without touching it. Throws std::bad_alloc when FFTW cannot allocate.
template <typename Real>
void Transform(Real* data, int count, int sign, EPlanning planning = EPlanning::Kept);

// Rejects M < 1, N < 1 or null arrays without touching them.
template <typename Real>
void Chirp(const Real* input, double start, double step, int outCount, int inCount, Real* output,
           EPlanning planning = EPlanning::Kept);

// The chirp transform's work length: the smallest power of two not below
// M + N - 1 (1 when M + N - 1 <= 1).
long ChirpWorkLength(int outCount, int inCount);

}  // namespace fft
