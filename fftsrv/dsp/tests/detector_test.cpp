// The display detector over known patterns, and the mapping of bins to
// trace points.
#include "dsp/Detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsp {
namespace {

// Runs intervals of values through the detector; returns each interval's
// shown value (the value after its last bin), as the mapping writes it.
std::vector<double> Intervals(uint16_t type, bool oddAtReset, const std::vector<std::vector<double>>& intervals,
                              SDetectorState* out = nullptr) {
    SDetectorState st;
    ApplyDetector(st, type, 0, oddAtReset, true);
    std::vector<double> shown;
    for (const auto& interval : intervals) {
        double g = 0;
        bool first = true;
        for (double x : interval) {
            g = ApplyDetector(st, type, x, first, false);
            first = false;
        }
        shown.push_back(g);
    }
    if (out) *out = st;
    return shown;
}

TEST(Detector, NormalShowsTheMaximumOfAnEvenIntervalThatRoseAndFell) {
    // Reset with odd = true: the first interval toggles it to even.
    EXPECT_EQ(Intervals(kDetectorNormal, true, {{1, 3, 2}}), (std::vector<double>{3}));
}

TEST(Detector, NormalShowsTheMinimumOfAnOddIntervalAndCarriesItsMaximum) {
    SDetectorState st;
    // Odd interval 1, 3, 2 shows 1; the next interval's first bin (2, not above
    // the carried 3) shows 3, and that interval (even) keeps 3 as its maximum.
    EXPECT_EQ(Intervals(kDetectorNormal, false, {{1, 3, 2}, {2, 2.5}}, &st), (std::vector<double>{1, 3}));
    EXPECT_FALSE(st.carried);
    // A next value above the carried maximum shows itself.
    EXPECT_EQ(Intervals(kDetectorNormal, false, {{1, 3, 2}, {4}}), (std::vector<double>{1, 4}));
    // Monotonic intervals show their maximum whatever the parity.
    EXPECT_EQ(Intervals(kDetectorNormal, false, {{1, 2, 3}, {3, 2, 1}}), (std::vector<double>{3, 3}));
}

struct PatternCase {
    std::string name;
    uint16_t type;
    std::vector<std::vector<double>> intervals;
    std::vector<double> shown;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class Detectors : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Detectors, ShowTheirValueOfEachInterval) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(Intervals(c.type, false, c.intervals), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Patterns, Detectors,
                         ::testing::Values(PatternCase{"positive", kDetectorPositive, {{1, 3, 2}, {5, 4}}, {3, 5}},
                                           PatternCase{"negative", kDetectorNegative, {{1, 3, 2}, {5, 4}}, {1, 4}},
                                           PatternCase{"average", kDetectorAverage, {{1, 3, 2}, {5, 4}}, {2, 4.5}},
                                           // Detector 4 and unknown types keep the interval's first value.
                                           PatternCase{"user", kDetectorUser, {{1, 3, 2}, {5, 4}}, {1, 5}},
                                           PatternCase{"unknown", 9, {{1, 3, 2}}, {1}}),
                         [](const auto& info) { return info.param.name; });

TEST(Detector, ResetReturnsZeroAndSetsOddFromFirst) {
    SDetectorState st;
    st.carried = true;
    EXPECT_EQ(ApplyDetector(st, kDetectorNormal, 5, true, true), 0);
    EXPECT_TRUE(st.odd);
    EXPECT_FALSE(st.carried);
    EXPECT_EQ(ApplyDetector(st, kDetectorNormal, 5, false, true), 0);
    EXPECT_FALSE(st.odd);
}

// Bins of 100 Hz from a band start, points every 300 Hz from 0 Hz (first
// segment: the first interval is the half step [0, 150)).
TEST(PointMapping, EachPointTakesTheBinsWithinHalfAStepOfIt) {
    std::vector<double> powers{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // bins at 0 .. 900 Hz
    SPointMapper mapper;
    mapper.w = 150;
    SDetectorState st;
    ApplyDetector(st, kDetectorPositive, 0, false, true);
    std::vector<double> points;
    const SBandBins band{.powers = powers, .gain = 1.0f, .binWidth = 100, .firstBinOffset = 0};
    MapBandToPoints(band, kDetectorPositive, 300, 4, mapper, st, points);
    // Point 0: bins 0, 100 -> 2; point 1 (150..450): 200, 300, 400 -> 5;
    // point 2 (450..750): 500, 600, 700 -> 8; the fourth (last) point is left to the run.
    EXPECT_EQ(points, (std::vector<double>{2, 5, 8}));
    EXPECT_EQ(mapper.point, 4u);
    EXPECT_EQ(mapper.g, 10);
}

TEST(PointMapping, TheFirstBinsOffsetMovesTheBinsNotTheIntervals) {
    // Bin 0 lies 60 Hz below the band start: bins at -60, 40, 140, 240, ...
    std::vector<double> powers{1, 2, 3, 4, 5, 6};
    SPointMapper mapper;
    mapper.w = 150;
    SDetectorState st;
    std::vector<double> points;
    const SBandBins band{.powers = powers, .gain = 1.0f, .binWidth = 100, .firstBinOffset = -60};
    MapBandToPoints(band, kDetectorPositive, 300, 9, mapper, st, points);
    // [.., 150): -60, 40, 140 -> 3; [150, 450): 240, 340, 440 -> 6.
    EXPECT_EQ(points, (std::vector<double>{3, 6}));
}

// The sample detector shows the bin nearest each point, never one half a
// step above it (a tone on a point would vanish from the trace).
struct SSampleCase {
    const char* name;
    double firstBinOffset;  // [Hz] where bin 0 lies
    double binWidth;        // [Hz]
    double traceStep;       // [Hz]
    std::vector<double> points;
};

class SampleDetectorTest : public ::testing::TestWithParam<SSampleCase> {};

TEST_P(SampleDetectorTest, EachPointShowsTheBinNearestIt) {
    const SSampleCase& c = GetParam();
    std::vector<double> powers{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SPointMapper mapper;
    mapper.w = c.traceStep / 2;  // a first segment: point 0 at 0 Hz
    SDetectorState st;
    std::vector<double> points;
    const SBandBins band{.powers = powers, .gain = 10.0f, .binWidth = c.binWidth, .firstBinOffset = c.firstBinOffset};
    MapBandToPoints(band, kDetectorSample, c.traceStep, 99, mapper, st, points);
    EXPECT_EQ(points, c.points);
}

INSTANTIATE_TEST_SUITE_P(
    PointMapping, SampleDetectorTest,
    ::testing::Values(
        // Points at 0, 300, 600 Hz on bins at 0, 100, ... 900: bins 0, 3, 6
        // (gain 10 applied); the interval's last bins would give 20, 50, 80.
        SSampleCase{"points_on_bins", 0, 100, 300, {10, 40, 70}},
        // Bin 0 60 Hz below the start: points 0, 300, 600 nearest 40, 340, 640.
        SSampleCase{"bins_off_the_points", -60, 100, 300, {20, 50, 80}},
        // A step finer than the bins: points 0, 40, 80, ... each take the
        // nearest bin, whichever side of the point it lies.
        SSampleCase{"step_finer_than_bins", 0, 100, 40, {10, 10, 20, 20, 30, 30, 30, 40, 40, 50, 50, 50, 60,
                                                         60, 70, 70, 70, 80, 80, 90, 90, 90, 100, 100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PointMapping, LastBandEndsItsIntervalsAtTheRemainingSpan) {
    std::vector<double> powers{1, 2, 3, 4};
    SPointMapper mapper;
    mapper.w = 1000;  // the next edge lies far beyond this short band
    SDetectorState st;
    std::vector<double> points;
    const SBandBins band{
        .powers = powers, .gain = 1.0f, .binWidth = 100, .firstBinOffset = 0, .lastBand = true, .remaining = 250};
    MapBandToPoints(band, kDetectorPositive, 300, 3, mapper, st, points);
    // Bins 0..200 close at 250 (-> 3); past the remaining span every further
    // bin closes a point until only the last is left to the run.
    EXPECT_EQ(points, (std::vector<double>{3, 4}));
    EXPECT_EQ(mapper.point, 3u);
}

}  // namespace
}  // namespace dsp
