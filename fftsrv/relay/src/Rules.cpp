/*
 * Holds standalone rules: snapping a requested resolution bandwidth to a ladder of fixed steps,
 * classifying a device identification string while rewriting its spelling in place, and checking a
 * frequency plan against a bandwidth limit. The functions share no state. The step tables and the
 * round-up limit are file constants, read only by SnapRbw.
 */
#include "relay/Rules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "protocol/codes.h"

namespace relay {
namespace {

// This is the ladder used when c.streamReal is set. Both ladders must stay sorted ascending,
// because SnapRbw searches them with lower_bound.
constexpr int kStreamSteps[] = {1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000, 3000000};
constexpr int kHostSteps[] = {1,   2,   3,   5,    7,    10,   20,    30,    50,     70,     100,     140,    200,
                              300, 500, 700, 1000, 3000, 6366, 10000, 30000, 100000, 300000, 1000000, 3000000};
// The largest step the rule rounds up to in device mode 24.
constexpr int kStreamRoundUpLimitHz = 100000;

// Replaces every occurrence of from with to. The search resumes after the inserted text, so a to
// that contains from is not replaced again.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

}  // namespace

// Clamps the request, finds the ladder steps on either side of it, and returns the nearer one.
// Example with neither flag set (host ladder): 8 Hz lies between 7 and 10, and 7 is 1 away against
// 2, so 7 is returned.
int SnapRbw(int requestedHz, const SRbwRuleContext& c) {
    int r = std::max(requestedHz, 1);
    if (c.streamReal) {
        if (c.minSweepRbwHz > 0 && r > c.minSweepRbwHz) r = c.minSweepRbwHz;
    } else if (c.hostAnalyser) {
        if (r > c.bandwidthLimitHz) r = c.bandwidthLimitHz;
    }
    const std::span<const int> steps =
        c.streamReal ? std::span<const int>(kStreamSteps) : std::span<const int>(kHostSteps);
    if (c.streamReal && r > c.spanHz) r = c.spanHz >= 1 ? static_cast<int>(c.spanHz) : 1;

    // lower_bound gives the first step not below r, so an exact match becomes d and is returned at
    // distance 0.
    const auto above = std::lower_bound(steps.begin(), steps.end(), r);
    int d = 0, cBelow = 0;
    if (above == steps.end()) {
        d = cBelow = steps.back();  // beyond the last step: the last step
    } else {
        d = *above;
        cBelow = above == steps.begin() ? 0 : *std::prev(above);
    }
    // A step above the mode's limit gives way to the step below. When r is at or under the first
    // step, cBelow is 0, d becomes 0 and the final max returns 1.
    if (c.streamReal && d > kStreamRoundUpLimitHz) d = cBelow;
    if (c.hostAnalyser && d > c.bandwidthLimitHz) d = cBelow;
    // cBelow wins only when it is strictly nearer, so ties go to the step above.
    int result = (cBelow > 0 && std::abs(cBelow - r) < std::abs(d - r)) ? cBelow : d;
    // In stream mode the result may not exceed the span, so the step below is taken instead.
    if (c.streamReal && result == d && d > c.spanHz) result = cBelow;
    return std::max(result, 1);
}

// Returns 1 for an exact match of kVa7m101, 0 for text holding either VA7 spelling, 2 for either
// Q9 spelling and -1 otherwise, rewriting matched forms to Latin letters in place. The exact test
// must come first, since the substring test would also claim that string with 0.
int ClassifyDeviceType(std::string* text) {
    // Windows-1251: "В" C2, "А" C0, "М" CC, "Ж" C6.
    static const std::string kVa7m101 =
        "\xC2\xC0"
        "7\xCC-101";
    static const std::string kCyrillicVa7 =
        "\xC2\xC0"
        "7";
    static const std::string kCyrillicVa7m =
        "\xC2\xC0"
        "7\xCC";
    static const std::string kCyrillicZh9 =
        "\xC6"
        "9";
    static const std::string kCyrillicM = "\xCC";
    if (*text == kVa7m101) {
        ReplaceAll(text, kCyrillicVa7m, "VA7M");
        return 1;
    }
    if (text->find(kCyrillicVa7) != std::string::npos || text->find("VA7") != std::string::npos) {
        ReplaceAll(text, kCyrillicVa7m, "VA7M");
        return 0;
    }
    if (text->find(kCyrillicZh9) != std::string::npos || text->find("Q9") != std::string::npos) {
        ReplaceAll(text, kCyrillicZh9, "Q9");
        // Every kCyrillicM in the text is rewritten, not only the one that follows the 9.
        ReplaceAll(text, kCyrillicM, "M");
        return 2;
    }
    return -1;
}

// Returns a protocol status for a plan of 3, 4 or 8 values. A point count under 2 or a zero step
// is incorrect. A 4-value plan wider than the limit is recentred to the limit and corrected in
// place.
int16_t CheckSpan(std::span<double> values, int bandwidthLimitHz, bool fractionalFreq) {
    const double limit = bandwidthLimitHz;
    const double half = bandwidthLimitHz / 2;
    // One plan of start, points, step, stop.
    auto check = [&](double* v) -> int16_t {
        const double points = v[1];
        if (points < 2 || v[2] == 0) return protocol::DK_PARAMETER_INCORRECT;
        // Example with limit 1000 and no fractional frequencies: start 0, points 11, stop 3000
        // gives centre 1500, start 1000, stop 2000 and step 1000/10 = 100.
        if (v[3] - v[0] > limit) {
            const double centre = v[0] + (v[3] - v[0]) / 2;
            v[0] = centre - half;
            v[3] = centre + half;
            v[2] = limit / (points - 1);
            if (!fractionalFreq) v[2] = std::floor(v[2]);
            return protocol::DK_PARAMETER_CORRECTED;
        }
        return protocol::DK_NO_ERROR;
    };
    switch (values.size()) {
        case 3:
            return (values[1] < 2 || values[2] == 0) ? protocol::DK_PARAMETER_INCORRECT : protocol::DK_NO_ERROR;
        case 4:
            return check(values.data());
        case 8: {
            // With 8 values only the second plan is checked. When it is corrected, it is copied
            // over the first four values.
            const int16_t status = check(values.data() + 4);
            if (status == protocol::DK_PARAMETER_CORRECTED) std::copy(values.begin() + 4, values.end(), values.begin());
            return status;
        }
        default:
            return protocol::DK_PARAMETER_INCORRECT;
    }
}

}  // namespace relay
