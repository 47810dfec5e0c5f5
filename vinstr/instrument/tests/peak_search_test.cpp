// The marker searches on their own: small traces whose answers are known by
// eye, each row naming the case it pins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instrument/PeakSearch.h"

namespace {

using namespace vinstr;

constexpr double kNaN = NAN;

struct SPeakCase {
    const char* name;
    std::vector<double> levelsDb;
    double excursionDb;
    std::vector<std::size_t> peaks;
};

void PrintTo(const SPeakCase& c, std::ostream* os) {
    *os << c.name;
}

class FindPeaksTest : public ::testing::TestWithParam<SPeakCase> {};

TEST_P(FindPeaksTest, PeaksOfTheTrace) {
    const SPeakCase& c = GetParam();
    EXPECT_EQ(FindPeaks(c.levelsDb, WholeTrace(c.levelsDb.size()), c.excursionDb), c.peaks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindPeaksTest,
    ::testing::Values(SPeakCase{"single_point", {0}, 6, {}},
                      SPeakCase{"three_tones", {-100, -20, -100, -30, -100, -50, -100}, 6, {1, 3, 5}},
                      // 5.9 dB above the dip between: the lower one is no peak; the higher
                      // one walks past the lower to the trace's other side.
                      SPeakCase{"shoulder_below_excursion", {-100, -20, -30, -24.1, -100}, 6, {1}},
                      SPeakCase{"shoulder_at_excursion", {-100, -20, -30, -24, -100}, 6, {1, 3}},
                      // Edges are no peaks: the trace falls on one side only.
                      SPeakCase{"rising_to_the_edge", {-100, -90, -80, -70}, 6, {}},
                      SPeakCase{"falling_from_the_edge", {-70, -80, -90}, 6, {}},
                      // A flat top counts once, at its first point.
                      SPeakCase{"plateau", {-100, -20, -20, -20, -100}, 6, {1}},
                      // A point no run measured is never a peak, and passes for the floor.
                      SPeakCase{"nan_is_no_peak", {-100, kNaN, -100, -30, kNaN}, 6, {3}},
                      SPeakCase{"zero_excursion_every_local_maximum", {0, 1, 0, 2, 1, 3, 3, 0}, 0, {1, 3, 5}},
                      // Higher peaks on both sides: the dip to either of them decides.
                      SPeakCase{"between_higher_ones", {-100, -10, -40, -30, -40, -10, -100}, 6, {1, 3, 5}},
                      SPeakCase{"between_higher_ones_shallow", {-100, -10, -33, -30, -33, -10, -100}, 6, {1, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeakSearch, FindPeaksKeepsToTheRange) {
    const std::vector<double> db = {-100, -20, -100, -30, -100, -50, -100};
    EXPECT_EQ(FindPeaks(db, {.first = 2, .last = 6}, 6), (std::vector<std::size_t>{3, 5}));
    // Point 3 at the range's edge is no peak there.
    EXPECT_EQ(FindPeaks(db, {.first = 3, .last = 6}, 6), std::vector<std::size_t>{5});
    EXPECT_EQ(FindPeaks(db, {.first = 4, .last = 2}, 6), std::vector<std::size_t>{});
    EXPECT_EQ(FindPeaks(db, {.first = 0, .last = 7}, 6), std::vector<std::size_t>{});
}

// MAX:NEXT from the highest tone walks down the tones; LEFT and RIGHT step
// to the neighbours and stop at the last.
TEST(PeakSearch, NextLeftRightWalkThePeaks) {
    const std::vector<double> db = {-100, -30, -100, -20, -100, -50, -100, -25, -100};
    const std::vector<std::size_t> peaks = FindPeaks(db, WholeTrace(db.size()), 6);
    ASSERT_EQ(peaks, (std::vector<std::size_t>{1, 3, 5, 7}));
    std::vector<double> walked;
    for (std::size_t at = HighestPoint(db, WholeTrace(db.size())); at != kNoPoint; at = NextPeakBelow(db, peaks, at))
        walked.push_back(db[at]);
    EXPECT_EQ(walked, (std::vector<double>{-20, -25, -30, -50}));
    EXPECT_EQ(NearestPeakLeft(peaks, 3), 1u);
    EXPECT_EQ(NearestPeakLeft(peaks, 1), kNoPoint);
    EXPECT_EQ(NearestPeakLeft(peaks, 4), 3u);  // from between two peaks
    EXPECT_EQ(NearestPeakRight(peaks, 3), 5u);
    EXPECT_EQ(NearestPeakRight(peaks, 7), kNoPoint);
    EXPECT_EQ(NearestPeakRight(peaks, 0), 1u);
}

TEST(PeakSearch, HighestLowestAndTarget) {
    const std::vector<double> v = {kNaN, -50, -20, -20, -70, -30, kNaN};
    const SPointRange all = WholeTrace(v.size());
    EXPECT_EQ(HighestPoint(v, all), 2u);  // the first of equals
    EXPECT_EQ(LowestPoint(v, all), 4u);
    EXPECT_EQ(HighestPoint(v, {.first = 4, .last = 6}), 5u);
    EXPECT_EQ(HighestPoint(v, {.first = 6, .last = 6}), kNoPoint);
    EXPECT_EQ(FirstCrossing(v, all, -25), 2u);                      // upwards from -50
    EXPECT_EQ(FirstCrossing(v, {.first = 3, .last = 6}, -60), 4u);  // downwards from -20
    EXPECT_EQ(FirstCrossing(v, all, -50), 1u);                      // the first point is at the level
    EXPECT_EQ(FirstCrossing(v, all, -10), kNoPoint);
    EXPECT_EQ(FirstCrossing(v, all, kNaN), kNoPoint);
}

TEST(PeakSearch, PointsOfFrequencies) {
    const std::vector<double> hz = {100, 200, 300, 400};
    EXPECT_EQ(NearestPoint(hz, 149), 0u);
    EXPECT_EQ(NearestPoint(hz, 150), 0u);  // the lower of two equally near
    EXPECT_EQ(NearestPoint(hz, 151), 1u);
    EXPECT_EQ(NearestPoint(hz, -1e9), 0u);
    EXPECT_EQ(NearestPoint(hz, 1e9), 3u);
    EXPECT_EQ(NearestPoint({}, 1), kNoPoint);
    const SPointRange r = PointsWithin(hz, 150, 300);
    EXPECT_EQ(r.first, 1u);
    EXPECT_EQ(r.last, 2u);
    const SPointRange none = PointsWithin(hz, 210, 290);
    EXPECT_GT(none.first, none.last);
}

// A long noisy trace: the one-pass search agrees with walking from every
// point, and stays linear (100001 points, many local maxima).
TEST(PeakSearch, OnePassAgreesWithTheWalk) {
    std::vector<double> db(100001);
    uint32_t state = 12345;
    for (double& x : db) {
        state = state * 1664525u + 1013904223u;
        x = -100 + 20.0 * (state >> 8) / (1u << 24);
    }
    const SPointRange all = WholeTrace(db.size());
    const std::vector<std::size_t> peaks = FindPeaks(db, all, 6);
    ASSERT_FALSE(peaks.empty());
    // The walk, for the first 2000 points.
    std::vector<std::size_t> walked;
    for (std::size_t i = 1; i + 1 < 2000; ++i) {
        if (!(db[i - 1] < db[i] && db[i + 1] <= db[i])) continue;
        double lowLeft = INFINITY, lowRight = INFINITY;
        for (std::size_t j = i; j-- > 0 && db[j] <= db[i];) lowLeft = std::min(lowLeft, db[j]);
        for (std::size_t j = i + 1; j < db.size() && db[j] <= db[i]; ++j) lowRight = std::min(lowRight, db[j]);
        if (db[i] - lowLeft >= 6 && db[i] - lowRight >= 6) walked.push_back(i);
    }
    std::vector<std::size_t> found;
    for (std::size_t p : peaks)
        if (p < 1999) found.push_back(p);
    EXPECT_EQ(found, walked);
}

}  // namespace
