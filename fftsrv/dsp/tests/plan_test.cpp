// Acquisition planning: record sizes, packing, averages, the band plan of
// each path and the processing-time estimate, against figures worked out by
// hand from the planning rules.
#include "dsp/Plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace dsp;

// At the default 781250 Hz a 1 kHz record gets 1465 samples, and the transform lengths are then
// derived from that count. Each expected field below is a hand-traced figure.
TEST(RecordPlan, RecordOfOneKilohertzAtTheDefaultRate) {
    SAcquisitionSettings s;  // 781250 Hz
    SPlan plan;
    // The final argument is passed as false in every PlanRecord call here.
    PlanRecord(s, RecordSamples(s.sampleRate, 1000), false, &plan);
    EXPECT_EQ(plan.nadc, 1465);  // 1.875 * 781250 / 1000 = 1464.84
    // The transform length is the power of two at or above 1465, which is 2048.
    EXPECT_EQ(plan.nfft, 2048);
    // The chirp length is the power of two at or above 1465 + 5458 = 6923, which is 8192.
    EXPECT_EQ(plan.lchirp, 8192);  // >= 1465 + 5458
    EXPECT_EQ(plan.packs, 1);
    // The ADC scale is one over the square of nadc.
    EXPECT_FLOAT_EQ(plan.adcScale, 1.0f / 1465.0f / 1465.0f);
    // A bin is the sample rate over nfft: 781250 / 2048 ≈ 381.47 Hz.
    EXPECT_DOUBLE_EQ(plan.binWidth, 781250.0 / 2048);
}

// Samples are 1.875 × rate / rbw, rounded to nearest: 488.28 goes down to 488 and 1464843.75 goes
// up to 1464844. A zero or negative rbw, a zero rate or a NaN rate all give 0 samples.
TEST(RecordPlan, RecordSamplesRoundsAndRefusesDegenerateInput) {
    EXPECT_EQ(RecordSamples(781250, 3000), 488);  // 488.28
    EXPECT_EQ(RecordSamples(781250, 1), 1464844);
    EXPECT_EQ(RecordSamples(781250, 0), 0);
    EXPECT_EQ(RecordSamples(781250, -10), 0);
    EXPECT_EQ(RecordSamples(0, 1000), 0);
    EXPECT_EQ(RecordSamples(std::numeric_limits<double>::quiet_NaN(), 1000), 0);
    // 1.875e300 saturates at the largest int rather than overflowing.
    EXPECT_EQ(RecordSamples(1e300, 1), std::numeric_limits<int>::max());
}

// Zero and one both map to 1.
TEST(RecordPlan, PowersOfTwoAtTheEdges) {
    EXPECT_EQ(PowerOfTwoAtLeast(0), 1);
    EXPECT_EQ(PowerOfTwoAtLeast(1), 1);
    EXPECT_EQ(PowerOfTwoAtLeast(2), 2);
    EXPECT_EQ(PowerOfTwoAtLeast(3), 4);
    EXPECT_EQ(PowerOfTwoAtLeast(1025), 2048);
    EXPECT_EQ(PowerOfTwoAtLeast(int64_t{1} << 30), 1 << 30);
    // 2^30 + 1 would need 2^31, which does not fit an int, so 0 is returned.
    EXPECT_EQ(PowerOfTwoAtLeast((int64_t{1} << 30) + 1), 0);  // beyond an int
}

// One row of the packing table: whether the receiver packs, the averages, the record length and
// the expected records per request.
struct PacksCase {
    const char* name;
    bool packing;
    int averages, nadc, packs;
};

class PacksTest : public ::testing::TestWithParam<PacksCase> {};

TEST_P(PacksTest, RecordsPerRequest) {
    const PacksCase& c = GetParam();
    EXPECT_EQ(RecordsPerRequest(c.packing, c.averages, c.nadc), c.packs);
}

// Each row's name becomes the test name, so names must stay unique identifiers of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PacksTest,
                         ::testing::Values(PacksCase{"ten_averages_fit", true, 10, 1465, 10},
                                           PacksCase{"capped_by_the_chunk", true, 100, 1465, 16},
                                           PacksCase{"one_record_fills_it", true, 10, 24564, 1},
                                           PacksCase{"just_below_the_limit", true, 10, 24563, 1},
                                           PacksCase{"single_average", true, 1, 1465, 1},
                                           PacksCase{"receiver_cannot_pack", false, 10, 1465, 1},
                                           PacksCase{"no_record", true, 10, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// hostMode and bandwidthBits pick the branch; rbw, vbw and minSweepRbw feed the count.
struct AveragesCase {
    const char* name;
    int16_t hostMode;
    uint32_t bandwidthBits;
    int rbw, vbw, minSweepRbw;
    int averages;
};

class AveragesTest : public ::testing::TestWithParam<AveragesCase> {};

TEST_P(AveragesTest, VideoBandwidthAsAverages) {
    const AveragesCase& c = GetParam();
    SReadiness ready;
    ready.bandwidth = c.bandwidthBits;
    // The incoming averages are 8 with scale 1/8, so rows expecting 8 show the input left as it
    // was.
    const SAverages a = UpdateAverages(c.hostMode, ready, c.rbw, c.vbw, c.minSweepRbw, SAverages{8, 0.125f});
    EXPECT_EQ(a.averages, c.averages);
    // Whatever count results, the scale is its reciprocal.
    EXPECT_FLOAT_EQ(a.averageScale, 1.0f / static_cast<float>(c.averages));
}

// rbw 1000 over vbw 300 gives 3.33, which yields 3 averages. A vbw of 1000 or 2001 gives 1.
// Demodulation forces 1 even with no bandwidth bits set.
INSTANTIATE_TEST_SUITE_P(
    Table, AveragesTest,
    ::testing::Values(AveragesCase{"rbw_1000_vbw_300", kModeSpectrum, kBitRbw | kBitVbw, 1000, 300, 1001, 3},
                      AveragesCase{"vbw_above_twice_rbw", kModeSpectrum, kBitRbw | kBitVbw, 1000, 2001, 1001, 1},
                      AveragesCase{"vbw_equal_rbw", kModeSpectrum, kBitRbw | kBitVbw, 1000, 1000, 1001, 1},
                      AveragesCase{"demodulation_averages_once", kModeDemodulation, 0, 1000, 10, 1001, 1},
                      // Unchanged (the 8 of P_AVERAGING stays) unless both bandwidths are known and the
                      // receiver cannot sweep this RBW itself.
                      AveragesCase{"vbw_unknown", kModeSpectrum, kBitRbw, 1000, 300, 1001, 8},
                      AveragesCase{"receiver_sweeps_it", kModeSpectrum, kBitRbw | kBitVbw, 1001, 300, 1001, 8},
                      AveragesCase{"minimum_unknown", kModeSpectrum, kBitRbw | kBitVbw, 1000, 300, -1, 8},
                      // P_AVERAGING sets vbw 0: the averages stay, the scale follows them.
                      AveragesCase{"averaging_keeps_count", kModeSpectrum, kBitRbw | kBitVbw, 1000, 0, 1001, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment that is a whole trace: points at start + i * step.
SAcquisitionSettings Segment(double start, uint32_t points, double step, double stop, int rbw, uint16_t detector) {
    // The segment and the trace get the same start, points, step and stop. minSweepRbw 1001 puts
    // the usual rbw of 1000 just below what the receiver sweeps itself.
    SAcquisitionSettings s;
    s.segStart = s.traceStart = start;
    s.segPoints = points;
    s.tracePoints = points;
    s.segStep = s.traceStep = step;
    s.segStop = s.traceStop = stop;
    s.rbw = rbw;
    s.minSweepRbw = 1001;
    s.detector = detector;
    return s;
}

struct BandsCase {
    const char* name;
    SAcquisitionSettings settings;
    bool useFft, zeroSpan, lastPointSeparate;
    int binsPerBand, bandCount;
    double bandCentre, bandStep, span, adjustedStop;
};

// gtest prints a failing parameter through this, so only the row name appears instead of the whole
// settings struct.
void PrintTo(const BandsCase& c, std::ostream* os) {
    *os << c.name;
}

class BandsTest : public ::testing::TestWithParam<BandsCase> {};

TEST_P(BandsTest, BandPlan) {
    const BandsCase& c = GetParam();
    SPlan plan;
    // The record is planned first because the band plan reads it. The FFT rows' 30 bins come from
    // the nfft of 2048 set here.
    PlanRecord(c.settings, RecordSamples(c.settings.sampleRate, c.settings.rbw), false, &plan);
    PlanBands(c.settings, &plan);
    EXPECT_EQ(plan.useFft, c.useFft);
    EXPECT_EQ(plan.zeroSpan, c.zeroSpan);
    EXPECT_EQ(plan.lastPointSeparate, c.lastPointSeparate);
    EXPECT_EQ(plan.binsPerBand, c.binsPerBand);
    EXPECT_EQ(plan.bandCount, c.bandCount);
    EXPECT_DOUBLE_EQ(plan.bandCentre, c.bandCentre);
    EXPECT_DOUBLE_EQ(plan.bandStep, c.bandStep);
    EXPECT_DOUBLE_EQ(plan.span, c.span);
    EXPECT_DOUBLE_EQ(plan.adjustedStop, c.adjustedStop);
}

// The only change from a plain segment is the fractional-frequency flag.
SAcquisitionSettings Fractional(SAcquisitionSettings s) {
    s.fractionalFreq = true;
    return s;
}

// The segment fields are kept while the trace around them is widened, so the segment sits inside a
// longer trace.
SAcquisitionSettings LaterSegment(SAcquisitionSettings s, double traceStart, int64_t tracePoints, double traceStop) {
    s.traceStart = traceStart;
    s.tracePoints = tracePoints;
    s.traceStop = traceStop;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BandsTest,
    ::testing::Values(
        // 10000 / 250 + 1 = 41 points per band; 101 = 2 * 41 + 19, and 19 > 1 makes a third band.
        BandsCase{"chirp_101_points", Segment(1e9, 101, 250, 1e9 + 25000, 1000, 1), false, false, false, 41, 3,
                  1e9 + 5000, 10250, 25000, 1e9 + 25000},
        // 42 = 41 + 1: one band, and the last point (off the step grid) by zero span.
        BandsCase{"chirp_42_points_separate_stop", Segment(1e9, 42, 250, 1e9 + 10300, 1000, 1), false, false, true, 41,
                  1, 1e9 + 5000, 10250, 10300, 1e9 + 10300},
        BandsCase{"chirp_42_points_on_grid", Segment(1e9, 42, 250, 1e9 + 10250, 1000, 1), false, false, false, 41, 1,
                  1e9 + 5000, 10250, 10250, 1e9 + 10250},
        BandsCase{"chirp_fractional_ceil", Fractional(Segment(1e9, 101, 300, 1e9 + 30000, 1000, 1)), false, false,
                  false, 34, 3, 1e9 + 5000, 10200, 30000, 1e9 + 30000},
        BandsCase{"zero_span_step_0", Segment(1e9, 11, 0, 1e9, 1000, 1), false, true, false, 1, 11, 1e9, 0, 0, 1e9},
        BandsCase{"zero_span_step_above_band", Segment(1e9, 3, 20000, 1e9 + 40000, 30000, 1), false, true, false, 1, 3,
                  1e9, 20000, 40000, 1e9 + 40000},
        // FFT path: 2048 * 10000 / 781250 = 26.2 -> 27 + 3 = 30 bins; bands of 10 kHz over a 10 MHz span.
        BandsCase{"fft_first_segment", Segment(1e9, 101, 1e5, 1.01e9, 1000, 1), true, false, false, 30, 1000,
                  1e9 + 5000, 10000, 1e7, 1.01e9},
        BandsCase{"detector_4_keeps_the_chirp", Segment(1e9, 101, 1e5, 1.01e9, 1000, 4), false, true, false, 1, 101,
                  1e9, 1e5, 1e7, 1.01e9},
        // A later segment of a longer trace: half a step below its first point, half a step above its last.
        BandsCase{"fft_middle_segment", LaterSegment(Segment(1.001e9, 10, 1e5, 1.0019e9, 1000, 1), 1e9, 101, 1.01e9),
                  true, false, false, 30, 100, 1.001e9 - 50000 + 5000, 10000, 1e6, 1.0019e9 + 50000},
        // The segment that ends at the trace's penultimate point reaches half way to the last.
        BandsCase{"fft_to_penultimate", LaterSegment(Segment(1.005e9, 50, 1e5, 1.0099e9, 1000, 1), 1e9, 101, 1.01e9),
                  true, false, false, 30, 500, 1.005e9 - 50000 + 5000, 10000, 5e6, 1.0099e9 + 50000}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero span costs 2e7 ns per point. Otherwise each band costs its transforms, 50 × n × log2 n
// apiece, plus 2e7.
TEST(ProcessingTime, PerBandAndPerPoint) {
    SAcquisitionSettings s = Segment(1e9, 10, 0, 1e9, 1000, 1);
    SPlan plan;
    plan.nadc = 1465;
    plan.zeroSpan = true;
    // Ten points at 2e7 each; the per-point cost is 2e7 since 8000 × 1465 falls below it.
    EXPECT_DOUBLE_EQ(ProcessingTimeNs(s, plan), 10 * 2e7);  // 8000 * 1465 < 2e7
    plan.zeroSpan = false;
    plan.useFft = true;
    plan.bandCount = 3;
    const double transform = 50.0 * 1465 * std::log2(1465.0);
    EXPECT_DOUBLE_EQ(ProcessingTimeNs(s, plan), (transform + 2e7) * 3);
    plan.useFft = false;  // the chirp costs two transforms
    EXPECT_DOUBLE_EQ(ProcessingTimeNs(s, plan), (2 * transform + 2e7) * 3);
    plan.nadc = 0;
    // With nadc 0 the transform term is 0; 0 × log2(0) is not evaluated.
    EXPECT_DOUBLE_EQ(ProcessingTimeNs(s, plan), 2e7 * 3);  // never NaN
}

TEST(LocalValues, MeasureTimeAndOptimumPoints) {
    // Two records of 1465 at 781250 Hz plus 0.2 s, in nanoseconds. A zero rate leaves only the 0.2
    // s.
    EXPECT_DOUBLE_EQ(StreamMeasureTimeNs(1465, 781250), (2930.0 / 781250 + 0.2) * 1e9);
    EXPECT_DOUBLE_EQ(StreamMeasureTimeNs(1465, 0), 0.2e9);
    // 501 points at a 1e5 step stay 501, while 100001 are cut to 5459.
    EXPECT_EQ(OptimumPoints(501, 1e5, 1465), 501);
    EXPECT_EQ(OptimumPoints(100001, 1e5, 1465), 5459);
    // With a zero step the count drops to 9 for 1465 samples and 1 for 1e6 samples. A negative
    // count gives 0.
    EXPECT_EQ(OptimumPoints(501, 0, 1465), 9);  // 200 / 20.51
    EXPECT_EQ(OptimumPoints(501, 0, 1000000), 1);
    EXPECT_EQ(OptimumPoints(-3, 0, 0), 0);
}

}  // namespace
