// Sweeps folded into the held trace on their own: small sweeps of known
// powers whose average or hold is known by hand, each row naming its case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instrument/TraceAccumulator.h"

namespace {

using namespace vinstr;

constexpr double kNaN = NAN;

struct SAccumulateCase {
    const char* name;
    STraceMode mode;
    std::vector<std::vector<double>> sweeps;  // mW, oldest first
    std::vector<double> held;                 // the trace after the last sweep
    std::vector<uint32_t> counted;            // sweeps each point took in
};

void PrintTo(const SAccumulateCase& c, std::ostream* os) {
    *os << c.name;
}

class AccumulateSweepTest : public ::testing::TestWithParam<SAccumulateCase> {};

TEST_P(AccumulateSweepTest, HeldTraceAfterTheSweeps) {
    const SAccumulateCase& c = GetParam();
    const std::size_t points = c.held.size();
    std::vector<double> held(points, -1.0);  // whatever a previous trace left
    std::vector<uint32_t> sweeps(points, 0u);
    for (const std::vector<double>& sweep : c.sweeps) AccumulateSweep(held, sweeps, sweep, c.mode);
    for (std::size_t i = 0; i < points; ++i) {
        if (std::isnan(c.held[i])) {
            EXPECT_TRUE(std::isnan(held[i])) << "point " << i << " reads " << held[i];
        } else {
            EXPECT_DOUBLE_EQ(held[i], c.held[i]) << "point " << i;
        }
    }
    EXPECT_EQ(sweeps, c.counted);
}

constexpr STraceMode Mode(int32_t type, uint32_t count) {
    return STraceMode{.type = type, .averageCount = count};
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccumulateSweepTest,
    ::testing::Values(
        SAccumulateCase{"write_keeps_the_last_sweep", Mode(kTraceWrite, 16), {{1, 2}, {3, 4}}, {3, 4}, {1, 1}},
        SAccumulateCase{
            "write_of_an_unmeasured_point_reads_nan", Mode(kTraceWrite, 16), {{1, 2}, {3, kNaN}}, {3, kNaN}, {1, 0}},
        // The first sweep after a reset replaces whatever the trace held.
        SAccumulateCase{"average_of_one_sweep_is_the_sweep", Mode(kTraceAverage, 4), {{5}}, {5}, {1}},
        SAccumulateCase{"average_of_n_sweeps_is_their_mean", Mode(kTraceAverage, 4), {{1}, {2}, {3}, {6}}, {3}, {4}},
        // Power, not dB: 1 mW and 100 mW average to 50.5 mW (17.0 dBm), not 10 mW.
        SAccumulateCase{"average_is_of_power", Mode(kTraceAverage, 2), {{1}, {100}}, {50.5}, {2}},
        // Past n sweeps each new one weighs 1/n: mean(0, 4) = 2, then 2 + (8 - 2) / 2.
        SAccumulateCase{"average_past_n_is_exponential", Mode(kTraceAverage, 2), {{0}, {4}, {8}}, {5}, {3}},
        SAccumulateCase{"average_of_count_one_follows_each_sweep", Mode(kTraceAverage, 1), {{7}, {3}, {9}}, {9}, {3}},
        // A point a sweep did not measure keeps its average and its count.
        SAccumulateCase{
            "average_skips_an_unmeasured_point", Mode(kTraceAverage, 8), {{2, 1}, {kNaN, 1}, {4, 1}}, {3, 1}, {2, 3}},
        SAccumulateCase{
            "never_measured_point_reads_nan", Mode(kTraceAverage, 8), {{kNaN, 1}, {kNaN, 3}}, {kNaN, 2}, {0, 2}},
        SAccumulateCase{"max_hold_keeps_the_largest", Mode(kTraceMaxHold, 2), {{1, 9}, {5, 2}, {3, 4}}, {5, 9}, {3, 3}},
        SAccumulateCase{
            "min_hold_keeps_the_smallest", Mode(kTraceMinHold, 2), {{1, 9}, {5, 2}, {3, 4}}, {1, 2}, {3, 3}},
        SAccumulateCase{
            "max_hold_ignores_an_unmeasured_point", Mode(kTraceMaxHold, 2), {{1}, {kNaN}, {0.5}}, {1}, {2}}));

struct SSweepsCase {
    const char* name;
    STraceMode mode;
    uint32_t sweeps;
};

void PrintTo(const SSweepsCase& c, std::ostream* os) {
    *os << c.name;
}

class SweepsPerInitiateTest : public ::testing::TestWithParam<SSweepsCase> {};

TEST_P(SweepsPerInitiateTest, Sweeps) {
    EXPECT_EQ(SweepsPerInitiate(GetParam().mode), GetParam().sweeps);
}

INSTANTIATE_TEST_SUITE_P(Table, SweepsPerInitiateTest,
                         ::testing::Values(SSweepsCase{"write_takes_one", Mode(kTraceWrite, 16), 1},
                                           SSweepsCase{"average_takes_the_count", Mode(kTraceAverage, 16), 16},
                                           SSweepsCase{"max_hold_takes_the_count", Mode(kTraceMaxHold, 3), 3},
                                           SSweepsCase{"min_hold_takes_the_count", Mode(kTraceMinHold, 10000), 10000},
                                           SSweepsCase{"count_zero_takes_one", Mode(kTraceAverage, 0), 1}));

}  // namespace
