/*
 * Checks host parameters and returns each value with a status: DK_NO_ERROR when kept,
 * DK_PARAMETER_CORRECTED when moved into range, DK_PARAMETER_INCORRECT when refused. A few helpers
 * convert times and build list answers.
 */
#include "dsp/AnalyserParameters.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "protocol/codes.h"

namespace dsp {
namespace {

// Ascending RBW choices; CheckDemodRbw picks the nearest one within the limit.
constexpr int kRbwSeries[] = {1,   2,   3,   5,    7,    10,   20,    30,    50,     70,     100,     140,    200,
                              300, 500, 700, 1000, 3000, 6366, 10000, 30000, 100000, 300000, 1000000, 3000000};

template <typename T>
SChecked<T> Keep(T value, bool corrected) {
    return {value, static_cast<int16_t>(corrected ? protocol::DK_PARAMETER_CORRECTED : protocol::DK_NO_ERROR)};
}

template <typename T>
SChecked<T> Refuse(T value) {
    return {value, protocol::DK_PARAMETER_INCORRECT};
}

}  // namespace

SChecked<int> CheckDemodulationType(uint16_t value) {
    return Keep<int>(value > 2 ? 2 : value, value > 2);
}

// Anything below 1 µs, negatives included, becomes 1 µs and is flagged as corrected.
SChecked<double> CheckSweepTime(int64_t ns) {
    const double seconds = static_cast<double>(ns) * 1e-9;
    if (seconds < 1e-6) return Keep(1e-6, true);
    return Keep(seconds, false);
}

// Rounds to the nearest nanosecond.
int64_t SweepTimeNs(double sweepTimeS) {
    return std::llround(sweepTimeS * 1e9);
}

SChecked<SDemodSpectrumFrequency> CheckDemodSpectrumFrequency(SDemodSpectrumFrequency f) {
    bool corrected = false;
    // Refuses a point count below 1, non-integral, above the uint32_t range or NaN, and a negative
    // or NaN step.
    if (!(f.points >= 1) || f.points > std::numeric_limits<uint32_t>::max() || f.points != std::trunc(f.points) ||
        !(f.step >= 0))
        return Refuse(f);
    if (f.start > kMaxDemodSpectrumHz) {
        f.start = 0;
        corrected = true;
    }
    // Clipping the stop spreads the points evenly again: 11 points from 0 get a step of
    // kMaxDemodSpectrumHz / 10.
    if (f.stop > kMaxDemodSpectrumHz) {
        f.stop = kMaxDemodSpectrumHz;
        if (f.points > 1) f.step = (kMaxDemodSpectrumHz - f.start) / (f.points - 1);
        corrected = true;
    }
    // Refuses a zero step, or a stop short of the second-to-last point.
    if (f.step == 0 || f.stop < (f.points - 2) * f.step + f.start) return Refuse(f);
    return Keep(f, corrected);
}

SChecked<int> CheckDemodRbw(int64_t value, int bandwidthLimit) {
    const int64_t limit = bandwidthLimit == 0 ? kDefaultBandwidthLimit : bandwidthLimit;
    int64_t r = value;
    // The value is clamped into 1 to limit (a limit of 0 means kDefaultBandwidthLimit), then moved
    // to the nearest series entry, with ties going to the larger. Example: 4 lies 1 from both 3
    // and 5, so it gives 5, flagged as corrected.
    if (r < 1) r = 1;
    if (r > limit) r = limit;
    int64_t before = 0;
    int64_t first = -1;  // the first candidate not below r
    for (const int c : kRbwSeries) {
        if (c >= r) {
            first = c;
            break;
        }
        before = c;
    }
    // An entry above the limit, or no entry at all, falls back to the entry below.
    if (first < 0 || first > limit) first = before;
    int64_t result = first;
    if (before > 0 && std::llabs(before - r) < std::llabs(first - r)) result = before;
    if (result < 1) result = r;  // a limit below the series keeps the value itself
    return Keep(static_cast<int>(result), result != value);
}

SChecked<SDataRange> CheckDataRequest(double first, double count, std::size_t available) {
    // No data gives SE_NO_DATA. With 100 values, a first index of 150 becomes 99 and a count of 10
    // becomes 1, both flagged; counts are also capped at kMaxDemodDataValues.
    if (available == 0) return {{}, protocol::SE_NO_DATA};
    const int64_t size = static_cast<int64_t>(available);
    bool corrected = false;
    int64_t f = 0;
    if (!(first >= 0)) {
        corrected = first != 0;  // also a NaN
    } else if (first >= static_cast<double>(size)) {
        f = size - 1;
        corrected = true;
    } else {
        f = static_cast<int64_t>(first);
        corrected = static_cast<double>(f) != first;
    }
    int64_t n = 0;
    if (!(count >= 0)) {
        corrected = corrected || count != 0;
    } else {
        const double capped = std::min(count, static_cast<double>(size));
        n = static_cast<int64_t>(capped);
        corrected = corrected || static_cast<double>(n) != count;
    }
    if (n > size - f) {
        n = size - f;
        corrected = true;
    }
    if (n > kMaxDemodDataValues) {
        n = kMaxDemodDataValues;
        corrected = true;
    }
    return Keep(SDataRange{f, n}, corrected);
}

// Returns {0, length, sample period, time of the last sample} in ns: 10 MHz and 18750 values give
// 100 and 1874900. A non-positive rate gives zero times.
std::array<int64_t, 4> WaveformTimeNs(int64_t length, double sampleRate) {
    if (!(sampleRate > 0)) return {0, length, 0, 0};
    return {0, length, std::llround(1e9 / sampleRate),
            std::llround(static_cast<double>(length > 0 ? length - 1 : 0) * 1e9 / sampleRate)};
}

SChecked<SFrequencyCorrection> CheckFrequencyCorrection(double mode, double value) {
    SFrequencyCorrection c{0, value};
    bool corrected = false;
    // A mode above 2 becomes 2, a negative or NaN mode becomes 0, and a fraction is truncated and
    // flagged. The value always passes unchanged.
    if (mode > 2) {
        c.mode = 2;
        corrected = true;
    } else if (!(mode >= 0)) {
        corrected = true;
    } else {
        c.mode = static_cast<int>(mode);
        corrected = static_cast<double>(c.mode) != mode;
    }
    return Keep(c, corrected);
}

SChecked<SPhaseNoiseOffsets> CheckPhaseNoiseOffsets(SPhaseNoiseOffsets offsets, int& bandwidthLimit) {
    // Writes the default limit back into the caller's bandwidthLimit when it is 0. The stop is
    // capped at half the limit and the start raised to 10; the offsets are refused unless the stop
    // still exceeds the start.
    if (bandwidthLimit == 0) bandwidthLimit = kDefaultBandwidthLimit;
    bool corrected = false;
    const double maxStop = bandwidthLimit / 2.0;
    if (offsets.stop > maxStop) {
        offsets.stop = maxStop;
        corrected = true;
    }
    if (offsets.start < 10) {
        offsets.start = 10;
        corrected = true;
    }
    if (!(offsets.stop > offsets.start)) return Refuse(offsets);
    return Keep(offsets, corrected);
}

SChecked<bool> CheckPulseMode(uint16_t value) {
    // Any nonzero value enables pulse mode; only values above 1 are flagged.
    return Keep(value != 0, value > 1);
}

SChecked<int> CheckSpurMode(uint16_t value) {
    // Values of 3 and above become 0 and are flagged.
    return Keep<int>(value >= 3 ? 0 : value, value >= 3);
}

// Prefixes the values with 0 and their count: {a, b} becomes {0, 2, a, b}.
std::vector<double> ListAnswer(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size() + 2);
    out.push_back(0);
    out.push_back(static_cast<double>(values.size()));
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

}  // namespace dsp
