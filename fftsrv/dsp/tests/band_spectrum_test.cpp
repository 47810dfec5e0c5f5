// Band maths: the response R(f), the band start, cutting bins out of a
// transformed record, flattening, averaging, the two-pass minimum, and the
// zero-span mixing and sum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/BandSpectrum.h"

namespace dsp {
namespace {

TEST(Response, InterpolatesLinearlyAndHoldsTheEnds) {
    const std::vector<double> f{1e6, 2e6, 4e6};
    const std::vector<double> g{10, 20, 0};
    EXPECT_DOUBLE_EQ(ResponseDb(f, g, 1.5e6), 15);
    EXPECT_DOUBLE_EQ(ResponseDb(f, g, 3e6), 10);
    EXPECT_DOUBLE_EQ(ResponseDb(f, g, 2e6), 20);
    EXPECT_DOUBLE_EQ(ResponseDb(f, g, 0), 10);
    EXPECT_DOUBLE_EQ(ResponseDb(f, g, 9e6), 0);
    EXPECT_DOUBLE_EQ(ResponseDb({}, {}, 5e6), 0);
    EXPECT_DOUBLE_EQ(ResponseDb(std::vector<double>{3e6}, std::vector<double>{-4}, 1), -4);
    // Repeated frequencies do not divide by zero.
    const std::vector<double> twice{1e6, 1e6, 2e6};
    EXPECT_TRUE(std::isfinite(ResponseDb(twice, std::vector<double>{1, 2, 3}, 1e6)));
}

TEST(Response, BandOffsetsAndGains) {
    const std::vector<double> f{1e6, 2e6};
    const std::vector<double> g{10.5, 20.5};
    EXPECT_EQ(ResponseBandOffset(f, g, 1.5e6), -65536 * 15 - 65536 / 2);
    EXPECT_EQ(LogCoefficientBandOffset(-90.25), -5914624);
    EXPECT_EQ(LogCoefficientBandOffset(1e30), 2147483647);
    EXPECT_NEAR(BandGain(655360), 10.0f, 1e-5f);
    EXPECT_NEAR(BandGain(-65536 * 30), 1e-3f, 1e-9f);
    // Flat response: the factor undoes the band offset only where R differs.
    EXPECT_NEAR(ResponseFlatteningFactor(15.5, ResponseBandOffset(f, g, 1.5e6)), 1.0f, 1e-6f);
    EXPECT_NEAR(ResponseFlatteningFactor(20.0, -65536 * 10), std::pow(10.0f, -0.5f), 1e-6f);
}

struct StartCase {
    std::string name;
    bool inverted;
    double span;
    double tuned;
    double expected;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class BandStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(BandStart, FirstBinNeverOutsideTheTrace) {
    const StartCase& c = GetParam();
    SAcquisitionSettings s;
    s.ifCentre = 200000;
    s.lowerEdge = 195000;
    s.upperEdge = 205000;
    s.usableBandwidth = 10000;
    s.traceStart = 100e6;
    s.traceStop = 100.1e6;
    s.spectrumInverted = c.inverted;
    EXPECT_DOUBLE_EQ(BandStartOffset(s, c.span, c.tuned), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BandStart,
                         ::testing::Values(
                             // A full band inside the trace starts at the lower edge.
                             StartCase{"inside", false, 1e5, 100.05e6, 195000},
                             // A band reaching below the trace start starts at the trace start.
                             StartCase{"below_start", false, 1e5, 100.002e6, 200000 - 2000},
                             // A narrow band (span 3001 < 10000): half rounded up, ifCentre - 1501.
                             StartCase{"narrow", false, 3001, 100.05e6, 200000 - 1501},
                             StartCase{"inverted_inside", true, 1e5, 100.05e6, 195000},
                             // Inverted, a band reaching above the trace stop starts where its
                             // first bin lies at the trace stop: 205000 + 195000 - 200000 + 3000.
                             StartCase{"inverted_above_stop", true, 1e5, 100.098e6, 198000}),
                         [](const auto& info) { return info.param.name; });

// A spectrum whose bin i holds (i, -i), to see which bins were copied.
std::vector<double> Ramp(std::size_t n) {
    std::vector<double> v(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        v[2 * i] = static_cast<double>(i);
        v[2 * i + 1] = -static_cast<double>(i);
    }
    return v;
}

struct CutCase {
    std::string name;
    double start;
    bool oneSided;
    std::size_t count;
    std::vector<int> bins;  // expected bin numbers, -1 for a zeroed element
    double firstBinHz;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cut, CopiesTheBandsBinsAndZeroesTheRest) {
    const CutCase& c = GetParam();
    constexpr std::size_t n = 16;
    constexpr double fs = 1600;  // 100 Hz bins
    const auto spectrum = Ramp(n);
    std::vector<double> dst(2 * c.count + 2, 99.0);  // a guard element after count
    const SBandCut cut = CutBand(spectrum, n, c.start, fs, c.oneSided, dst, c.count);
    std::size_t copied = 0;
    for (std::size_t k = 0; k < c.count; ++k) {
        const int bin = c.bins[k];
        if (bin >= 0) ++copied;
        EXPECT_EQ(dst[2 * k], bin >= 0 ? bin : 0) << "k=" << k;
        EXPECT_EQ(dst[2 * k + 1], bin >= 0 ? -bin : 0) << "k=" << k;
    }
    EXPECT_EQ(cut.copied, copied);
    EXPECT_DOUBLE_EQ(cut.firstBinHz, c.firstBinHz);
    EXPECT_EQ(dst[2 * c.count], 99.0);
    EXPECT_EQ(dst[2 * c.count + 1], 99.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cut,
                         ::testing::Values(
                             // Across zero: from bin 13 (-300 Hz) through 15 to 0, 1, 2.
                             CutCase{"split", -300, false, 6, {13, 14, 15, 0, 1, 2}, -300},
                             // Start between bins: floor.
                             CutCase{"split_floor", -250, false, 3, {13, 14, 15}, -300},
                             // One side above zero: bins 2.. up to bin 15 only, the rest zeroed.
                             CutCase{"one_sided_runs_out", 1250, true, 6, {12, 13, 14, 15, -1, -1}, 1200},
                             // One side below zero (both edges negative): wrapped start.
                             CutCase{"one_sided_negative", -500, true, 3, {11, 12, 13}, -500},
                             // Split, but the first run reaches the end: continues from bin 0 to bin 15 at most.
                             CutCase{"split_long", -100, false, 4, {15, 0, 1, 2}, -100},
                             // A start beyond the record gives no bins on one side.
                             CutCase{"beyond", 1700, true, 2, {-1, -1}, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(Cut, NeverReadsBeyondTheSpectrumGiven) {
    const auto spectrum = Ramp(4);
    std::vector<double> dst(20, 5.0);
    // n claims 16 bins, the span holds 4: only those are read.
    const SBandCut cut = CutBand(spectrum, 16, 0, 1600, true, dst, 10);
    EXPECT_EQ(cut.copied, 4u);
}

TEST(Flatten, MakesAToneFlatAgainstTheResponseAtItsOwnFrequency) {
    SAcquisitionSettings s;
    s.responseFreqs = {99e6, 101e6};
    s.responseGains = {10, 30};  // 10 dB per MHz
    s.ifCentre = 0;
    const double tuned = 100e6;
    const int32_t b = ResponseBandOffset(s.responseFreqs, s.responseGains, tuned);  // R = 20 dB
    // Bins at -0.5 MHz and +0.5 MHz: R = 15 and 25 dB; amplitudes 1.
    std::vector<double> bins{1, 1, 1, 1};
    FlattenResponse(bins, -0.5e6, 1e6, tuned, b, s);
    // Power factor 10^((R(x) - R(f))/10): +5 dB below, -5 dB above.
    EXPECT_NEAR(10 * std::log10(bins[0] * bins[0]), 5.0, 1e-4);
    EXPECT_NEAR(10 * std::log10(bins[2] * bins[2] + 0), -5.0, 1e-4);
    // Inverted: the baseband above lies below in frequency.
    s.spectrumInverted = true;
    std::vector<double> mirrored{1, 1, 1, 1};
    FlattenResponse(mirrored, -0.5e6, 1e6, tuned, b, s);
    EXPECT_NEAR(10 * std::log10(mirrored[0] * mirrored[0]), -5.0, 1e-4);
    // The baseband is counted from the IF centre.
    s.spectrumInverted = false;
    s.ifCentre = 0.5e6;
    std::vector<double> atIf{1, 1};
    FlattenResponse(atIf, 0.5e6, 1e6, tuned, b, s);
    EXPECT_NEAR(atIf[0], 1.0, 1e-6);
}

TEST(Average, ClearsAtTheFirstAverageThenAddsPowers) {
    std::vector<double> acc(5, 42.0);
    std::vector<double> bins{3, 4, 1, 0};
    GetAverage(acc, 1, bins, 2, 0, 1.0);
    EXPECT_EQ(acc, (std::vector<double>{42, 25, 1, 42, 42}));
    std::vector<double> more{0, 1, 2, 0};
    GetAverage(acc, 1, more, 2, 1, 2.0);
    EXPECT_EQ(acc, (std::vector<double>{42, 29, 17, 42, 42}));
    EXPECT_EQ(more, (std::vector<double>{0, 2, 4, 0}));  // scaled in place
    // Never beyond the accumulator.
    GetAverage(acc, 4, bins, 2, 0, 1.0);
    EXPECT_EQ(acc[4], 25);
    GetAverage(acc, 9, bins, 2, 0, 1.0);
}

TEST(TwoPass, KeepsTheSmallerValueBinByBin) {
    std::vector<double> acc{1, 5, 3};
    KeepSmaller(acc, std::vector<double>{2, 4, 3});
    EXPECT_EQ(acc, (std::vector<double>{1, 4, 3}));
}

TEST(ZeroSpan, MixingMovesTheIfToZeroAndTheSumIsTheWindowedPower) {
    constexpr std::size_t n = 64;
    const double fs = 6400, ifCentre = 500;
    std::vector<double> e(2 * n);
    BuildMixingVector(e, ifCentre, fs);
    EXPECT_DOUBLE_EQ(e[0], 1.0);
    EXPECT_NEAR(e[2 * 3], std::cos(3 * ifCentre * 6.283185306 / fs), 1e-15);
    EXPECT_NEAR(e[2 * 3 + 1], std::sin(3 * ifCentre * 6.283185306 / fs), 1e-15);
    // A complex tone at -ifCentre is moved to zero: |sum| = n * amplitude.
    std::vector<double> record(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = -2 * M_PI * ifCentre * static_cast<double>(i) / fs;
        record[2 * i] = 2 * std::cos(a);
        record[2 * i + 1] = 2 * std::sin(a);
    }
    EXPECT_NEAR(RecordPower(record, n, e), 4.0 * n * n, 1e-3);
    // Without mixing: the plain complex sum.
    std::vector<double> dc(2 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) dc[2 * i] = 1;
    EXPECT_DOUBLE_EQ(RecordPower(dc, n, {}), static_cast<double>(n * n));
    EXPECT_DOUBLE_EQ(RecordPower(dc, 1000, {}), static_cast<double>(n * n));
}

}  // namespace
}  // namespace dsp
