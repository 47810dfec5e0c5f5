// The phase-noise analyser against synthetic carriers with a known phase-
// and amplitude-noise profile, spurs and pulses; the offset grid, the record
// plan and the host-mode-30 parameter checks.
//
// What the densities are: the phase record is windowed with the
// Blackman-Nuttall window scaled to a coherent gain of 1 (its values sum to
// 1) and each group's mean power is divided by beta = Fs/L. For a phase with
// two-sided spectral density S(f) [rad^2/Hz] the expected power of a bin is
// S(f) * Fs * sum(w^2) = S(f) * beta * ENBW, ENBW = L sum(w^2)/(sum w)^2 =
// 1.9761 bins. The two-sided density of the phase is the carrier's
// single-sideband phase noise, so the reported value is
//     PN(f) = ENBW * L(f)   (L(f) + 2.96 dB),
// and the amplitude-noise value likewise ENBW times the single-sideband AM
// noise density of the relative amplitude. The tests derive ENBW from the
// window itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "AnalyserTestSupport.h"
#include "dsp/AnalyserMaths.h"
#include "dsp/AnalyserParameters.h"
#include "dsp/AnalyserWindow.h"
#include "dsp/PhaseNoiseAnalysis.h"
#include "dsp/testing/PulseImages.h"
#include "protocol/codes.h"

namespace {

using analyser_test::CoreEntryPoints;
using dsp::kTwoPi;

constexpr double kFs = 781250;
constexpr double kCarrier = 1e9;

// The configured profiles: single-sideband phase noise L(f) (-80 dBc/Hz at
// 1 kHz falling 20 dB per decade onto a -130 dBc/Hz floor) and AM noise M(f)
// (-120 dBc/Hz at 1 kHz falling 10 dB per decade onto -140 dBc/Hz), both held
// below 20 Hz.
double PhaseNoiseProfile(double f) {
    f = std::max(f, 20.0);
    return 1e-8 * (1000 / f) * (1000 / f) + 1e-13;
}
double AmNoiseProfile(double f) {
    f = std::max(f, 20.0);
    return 1e-12 * (1000 / f) + 1e-14;
}

// The window's equivalent noise bandwidth in bins.
double Enbw(std::size_t n) {
    std::vector<double> w(n);
    dsp::ComputeWindow(w, 1.0);
    double s = 0, s2 = 0;
    for (const double v : w) {
        s += v;
        s2 += v * v;
    }
    return static_cast<double>(n) * s2 / (s * s);
}

// 10 log10 of the mean of measured/expected over the offsets in [lo, hi):
// the mean of the ratios, so that the scatter of single offsets averages out
// without the bias a mean of decibels has.
double DecadeErrorDb(std::span<const double> offsets, std::span<const double> measured,
                     const std::function<double(double)>& expected, double lo, double hi) {
    double sum = 0;
    int n = 0;
    for (std::size_t j = 1; j < offsets.size(); ++j) {
        if (offsets[j] < lo || offsets[j] >= hi) continue;
        sum += measured[j] / expected(offsets[j]);
        ++n;
    }
    EXPECT_GT(n, 10) << "offsets in [" << lo << ", " << hi << ")";
    return 10 * std::log10(sum / n);
}

constexpr double kDecades[][2] = {{100, 1000}, {1000, 10000}, {10000, 100000}};

class PhaseNoiseTest : public ::testing::Test {
protected:
    void Plan(double start, double stop, double fs = kFs) {
        settings.sampleRate = fs;
        settings.segStart = kCarrier;
        plan.lastTuned = kCarrier;
        pn.pnStart = start;
        pn.pnStop = stop;
        analyser = std::make_unique<dsp::CPhaseNoiseAnalysis>(settings, plan, pn, CoreEntryPoints());
        ASSERT_EQ(analyser->CalcParams(), 0);
    }

    // A carrier of the configured profiles, offset by offsetHz from the
    // tuned frequency, into `record` (L samples). `extraPhase` adds to the
    // phase (a spur), `envelope` multiplies the amplitude (pulses).
    std::vector<double> Carrier(unsigned seed, double offsetHz,
                                const std::function<double(std::size_t)>& extraPhase = nullptr,
                                const std::function<double(std::size_t)>& envelope = nullptr) {
        const std::size_t len = static_cast<std::size_t>(analyser->Plan().recordLen);
        const double fs = settings.sampleRate;
        const std::vector<double> phi = analyser_test::ColouredNoise(len, fs, PhaseNoiseProfile, seed);
        const std::vector<double> eps = analyser_test::ColouredNoise(len, fs, AmNoiseProfile, seed + 1000);
        std::vector<double> iq(2 * len);
        analyser_test::Synthesize(
            iq, len, [&](std::size_t n) { return 0.8 * (1 + eps[n]) * (envelope ? envelope(n) : 1.0); },
            [&](std::size_t n) {
                return 0.4 + phi[n] + kTwoPi * offsetHz * static_cast<double>(n) / fs +
                       (extraPhase ? extraPhase(n) : 0);
            });
        return iq;
    }

    void Load(int record, const std::vector<double>& iq) {
        const std::span<double> r = analyser->Record(record);
        ASSERT_GE(r.size(), iq.size());
        std::copy(iq.begin(), iq.end(), r.begin());
    }

    // The offset of the grid nearest to f.
    std::size_t OffsetIndex(double f) const {
        const auto offsets = analyser->Offsets();
        std::size_t best = 0;
        for (std::size_t j = 0; j < offsets.size(); ++j)
            if (std::fabs(offsets[j] - f) < std::fabs(offsets[best] - f)) best = j;
        return best;
    }

    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SPhaseNoiseSettings pn;
    std::unique_ptr<dsp::CPhaseNoiseAnalysis> analyser;
};

// ---- plan ----

struct SRecordRow {
    const char* name;
    double start, stop, fs;
    int64_t recordLen, fftLen;
    bool record0, record1;
};

void PrintTo(const SRecordRow& c, std::ostream* os) {
    *os << c.name;
}

class PhaseNoisePlanTest : public PhaseNoiseTest, public ::testing::WithParamInterface<SRecordRow> {};

TEST_P(PhaseNoisePlanTest, RecordLengthsAndWhichRecordsExist) {
    const SRecordRow& r = GetParam();
    Plan(r.start, r.stop, r.fs);
    EXPECT_EQ(analyser->Plan().recordLen, r.recordLen);
    EXPECT_EQ(analyser->Plan().fftLen, r.fftLen);
    EXPECT_EQ(analyser->HasRecord(0), r.record0);
    EXPECT_EQ(analyser->HasRecord(1), r.record1);
    EXPECT_EQ(analyser->Record(0).size(), r.record0 ? static_cast<std::size_t>(2 * r.fftLen) : 0u);
    EXPECT_EQ(analyser->Record(1).size(), r.record1 ? static_cast<std::size_t>(2 * r.fftLen) : 0u);
    EXPECT_EQ(analyser->SpectrumPN().size(), analyser->Offsets().size());
    EXPECT_EQ(analyser->SpectrumAN().size(), analyser->Offsets().size());
}

INSTANTIATE_TEST_SUITE_P(Rows, PhaseNoisePlanTest,
                         ::testing::Values(SRecordRow{"start10_stop1M", 10, 1e6, kFs, 312500, 524288, true, true},
                                           SRecordRow{"start200k", 200000, 1e6, kFs, 15, 16, false, true},
                                           SRecordRow{"stop50k", 10, 50000, kFs, 312500, 524288, true, false},
                                           SRecordRow{"start1k", 1000, 50000, kFs, 3125, 4096, true, false},
                                           SRecordRow{"stopAtSplit", 10, 100000, kFs, 312500, 524288, true, false},
                                           SRecordRow{"startAtSplit", 100000, 150000, kFs, 31, 32, false, true},
                                           SRecordRow{"capped", 10, 50000, 10e6, 2097152, 2097152, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhaseNoiseTest, PlanSetsTheSessionToOneRecordOfTheCarrier) {
    settings.averages = 8;
    settings.averageScale = 0.125f;
    plan.packs = 4;
    plan.bandStep = 10000;
    Plan(10, 1e6);
    EXPECT_EQ(settings.averages, 1);
    EXPECT_EQ(settings.averageScale, 1.0f);
    EXPECT_EQ(plan.packs, 1);
    EXPECT_EQ(plan.bandCentre, kCarrier);
    EXPECT_EQ(plan.bandStep, 0);
    // 600 N log2 N + 16000 L: about 11 s at 10 Hz.
    EXPECT_DOUBLE_EQ(analyser->Plan().processingTimeNs, 600.0 * 524288 * 19 + 16000.0 * 312500);
    EXPECT_EQ(plan.processingTime, analyser->Plan().processingTimeNs);
    EXPECT_DOUBLE_EQ(analyser->Plan().windowScale, 1.0 / 312500 / 312500 / dsp::kTonePowerFactor);
    EXPECT_EQ(dsp::CPhaseNoiseAnalysis::Lo1ModeValues(0), (std::array<int32_t, 3>{1, 0, 2}));
    EXPECT_EQ(dsp::CPhaseNoiseAnalysis::Lo1ModeValues(1), (std::array<int32_t, 3>{1, 0, 1}));
}

TEST_F(PhaseNoiseTest, PlanRefusesMissingSettings) {
    Plan(10, 1000);
    pn.pnStop = 10;
    EXPECT_EQ(analyser->CalcParams(), -2);
    EXPECT_EQ(analyser->ProcessData(), -1);
    EXPECT_FALSE(analyser->HasRecord(0));
    pn.pnStop = 1000;
    settings.sampleRate = 0;
    EXPECT_EQ(analyser->CalcParams(), -2);
}

TEST_F(PhaseNoiseTest, IfBandwidthForTwiceTheStopOffset) {
    Plan(10, 12500);
    EXPECT_EQ(analyser->IfBandwidthForSpan(), 30000);
    pn.pnStop = 50;
    EXPECT_EQ(analyser->IfBandwidthForSpan(), 100);
    pn.pnStop = 75;
    EXPECT_EQ(analyser->IfBandwidthForSpan(), 300);
}

// ---- grid ----

struct SGridRow {
    const char* name;
    double start, stop, fs;
    std::vector<double> decades;  // the powers of ten strictly between start and stop
};

void PrintTo(const SGridRow& c, std::ostream* os) {
    *os << c.name;
}

class OffsetGridTest : public PhaseNoiseTest, public ::testing::WithParamInterface<SGridRow> {};

TEST_P(OffsetGridTest, FromStartToStopWithTheDecadesAndSixteenPerOctave) {
    const SGridRow& r = GetParam();
    Plan(r.start, r.stop, r.fs);
    const auto offsets = analyser->Offsets();
    const auto& bins = analyser->Plan().offsetBins;
    const double bw = analyser->Plan().binWidth;
    ASSERT_GE(offsets.size(), 2u);
    EXPECT_EQ(offsets.front(), r.start);
    EXPECT_EQ(offsets.back(), r.stop);
    EXPECT_EQ(bins.front(), std::max<int64_t>(1, std::llround(r.start / bw)));
    EXPECT_EQ(bins.back(), static_cast<int64_t>(std::ceil(r.stop / bw)));
    for (std::size_t j = 1; j < offsets.size(); ++j) {
        EXPECT_GT(offsets[j], offsets[j - 1]) << j;
        if (j + 1 < offsets.size()) {
            EXPECT_NEAR(offsets[j], static_cast<double>(bins[j]) * bw, bw / 2) << j;
        }
    }
    for (double decade = 1; decade <= 1e7; decade *= 10) {
        const bool inside = decade >= r.start && decade <= r.stop;
        const bool present = std::find(offsets.begin(), offsets.end(), decade) != offsets.end();
        EXPECT_EQ(present, inside) << decade;
    }
    // Every octave of bins [2^a, 2^(a+1)) inside the range, with at least 16
    // bins, holds 16 offsets (17 with a decade).
    for (int64_t lo = 16; 2 * lo <= analyser->Plan().fftLen; lo *= 2) {
        if (static_cast<double>(lo) * bw <= r.start || static_cast<double>(2 * lo) * bw >= r.stop) continue;
        const auto count =
            std::count_if(bins.begin() + 1, bins.end() - 1, [&](int64_t b) { return b >= lo && b < 2 * lo; });
        const bool decade = std::any_of(r.decades.begin(), r.decades.end(), [&](double d) {
            const int64_t b = std::llround(d / bw);
            return b >= lo && b < 2 * lo;
        });
        EXPECT_GE(count, 16) << "octave from bin " << lo;
        EXPECT_LE(count, decade ? 17 : 16) << "octave from bin " << lo;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OffsetGridTest,
                         ::testing::Values(SGridRow{"start10_stop1M", 10, 1e6, kFs, {100, 1000, 10000, 100000}},
                                           SGridRow{"start150", 150, 50000, kFs, {1000, 10000}},
                                           SGridRow{"start1k", 1000, 300000, kFs, {10000, 100000}},
                                           SGridRow{"oddRate", 37, 99999, 1e6, {100, 1000, 10000}},
                                           // A bin width of 2 Hz: the octave ending at bin 512 has
                                           // its last offset at 992 Hz, below the decade.
                                           SGridRow{"decadeAtOctaveEnd", 10, 5000, 524288, {100, 1000}},
                                           SGridRow{"narrow", 10, 20, kFs, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- densities ----

TEST_F(PhaseNoiseTest, DensitiesFollowTheConfiguredProfilesWithOneRecord) {
    // A single offset of a noise density scatters by several dB: the check
    // averages each decade of offsets over three runs.
    Plan(10, 100000);
    ASSERT_TRUE(analyser->HasRecord(0));
    ASSERT_FALSE(analyser->HasRecord(1));
    constexpr double kOffset = 25.3;  // [Hz]: the carrier is off the tuned frequency
    constexpr int kRuns = 3;
    const std::size_t count = analyser->Offsets().size();
    std::vector<double> pnSum(count, 0.0), anSum(count, 0.0);
    for (int run = 0; run < kRuns; ++run) {
        Load(0, Carrier(static_cast<unsigned>(run + 1), kOffset));
        ASSERT_EQ(analyser->ProcessData(), 0);
        EXPECT_NEAR(analyser->FreqOffsetEstimate(), kOffset, 0.05);
        EXPECT_TRUE(analyser->SpurList().empty());
        for (std::size_t j = 0; j < count; ++j) {
            pnSum[j] += analyser->SpectrumPN()[j] / kRuns;
            anSum[j] += analyser->SpectrumAN()[j] / kRuns;
        }
    }
    const double enbw = Enbw(static_cast<std::size_t>(analyser->Plan().recordLen));
    EXPECT_NEAR(enbw, 1.9761, 1e-3);
    const auto pnExpected = [&](double f) { return enbw * PhaseNoiseProfile(f); };
    const auto anExpected = [&](double f) { return enbw * AmNoiseProfile(f); };
    for (const auto& d : kDecades) {
        SCOPED_TRACE(d[0]);
        const double pnDb = DecadeErrorDb(analyser->Offsets(), pnSum, pnExpected, d[0], d[1]);
        const double anDb = DecadeErrorDb(analyser->Offsets(), anSum, anExpected, d[0], d[1]);
        std::printf("one record, offsets %g to %g Hz: phase noise %+.2f dB, amplitude noise %+.2f dB\n", d[0], d[1],
                    pnDb, anDb);
        EXPECT_NEAR(pnDb, 0, 1.0);
        EXPECT_NEAR(anDb, 0, 1.0);
    }
}

TEST_F(PhaseNoiseTest, TwoRecordsKeepTheLowerBinAndReadAboutThreeDecibelsLow) {
    // Two records of the same noise level: the bin-wise minimum of two
    // independent exponential powers has half their mean.
    Plan(10, 200000);
    ASSERT_TRUE(analyser->HasRecord(0) && analyser->HasRecord(1));
    Load(0, Carrier(11, 0));
    Load(1, Carrier(12, 0));
    ASSERT_EQ(analyser->ProcessData(), 0);
    const double enbw = Enbw(static_cast<std::size_t>(analyser->Plan().recordLen));
    const auto pnExpected = [&](double f) { return enbw * PhaseNoiseProfile(f); };
    for (const auto& d : kDecades) {
        const double db = DecadeErrorDb(analyser->Offsets(), analyser->SpectrumPN(), pnExpected, d[0], d[1]);
        std::printf("two records, offsets %g to %g Hz: %+.2f dB against one record's expectation\n", d[0], d[1], db);
        EXPECT_NEAR(db, -3.0, 1.0) << d[0];
    }
}

TEST_F(PhaseNoiseTest, SpurIsListedInModeOneAndRemovedInModeTwo) {
    Plan(10, 100000);
    // A phase modulation of 2e-3 rad peak: two lines of -60 dBc, the upper
    // one at a grid offset (bin 20480).
    const double spurHz = 20480 * analyser->Plan().binWidth;
    constexpr double kPeak = 2e-3;
    const auto iq =
        Carrier(21, 0, [&](std::size_t n) { return kPeak * std::cos(kTwoPi * spurHz * static_cast<double>(n) / kFs); });
    const std::size_t j = OffsetIndex(spurHz);
    ASSERT_EQ(analyser->Offsets()[j], spurHz);
    const double enbw = Enbw(static_cast<std::size_t>(analyser->Plan().recordLen));
    const double density = enbw * PhaseNoiseProfile(spurHz);
    const double linePower = kPeak * kPeak / 4;

    settings.harmonicsMode = 0;
    Load(0, iq);
    ASSERT_EQ(analyser->ProcessData(), 0);
    EXPECT_TRUE(analyser->SpurList().empty());
    EXPECT_GT(10 * std::log10(analyser->SpectrumPN()[j] / density), 10);  // the line is averaged into the density

    settings.harmonicsMode = 1;
    Load(0, iq);
    ASSERT_EQ(analyser->ProcessData(), 0);
    ASSERT_EQ(analyser->SpurList().size(), 1u);
    EXPECT_EQ(analyser->SpurList()[0], spurHz);
    EXPECT_NEAR(10 * std::log10(analyser->SpectrumPN()[j] / linePower), 0, 1.0);  // the line's power, not a density
    EXPECT_NEAR(10 * std::log10(analyser->SpectrumPN()[j + 3] / (enbw * PhaseNoiseProfile(analyser->Offsets()[j + 3]))),
                0, 1.5);

    settings.harmonicsMode = 2;
    Load(0, iq);
    ASSERT_EQ(analyser->ProcessData(), 0);
    EXPECT_NEAR(10 * std::log10(analyser->SpectrumPN()[j] / density), 0, 1.0);
}

TEST_F(PhaseNoiseTest, PulsedCarrierWidthAndPeriodToTenNanoseconds) {
    Plan(10, 100000);
    settings.pulseMode = true;
    constexpr double kPeriodNs = 999930, kWidthNs = 123450, kDelayNs = 400000;
    // The envelope as the receiver's sampling sees it: each sample holds the
    // fraction of its interval that lies inside a pulse.
    const double period = kPeriodNs * 1e-9 * kFs, width = kWidthNs * 1e-9 * kFs, delay = kDelayNs * 1e-9 * kFs;
    const auto envelope = [&](std::size_t n) {
        const double t = static_cast<double>(n);
        const double k = std::floor((t - delay) / period);
        double inside = 0;
        for (double p = k - 1; p <= k + 1; ++p) {
            const double begin = delay + p * period, end = begin + width;
            inside += std::max(0.0, std::min(t + 0.5, end) - std::max(t - 0.5, begin));
        }
        return inside;
    };
    Load(0, Carrier(31, 0, nullptr, envelope));
    ASSERT_EQ(analyser->ProcessData(), 0);
    EXPECT_NEAR(analyser->PulseWidthNs(), kWidthNs, 10);
    EXPECT_NEAR(analyser->PulsePeriodNs(), kPeriodNs, 10);
    EXPECT_EQ(analyser->PulseWidthNs() % 10, 0);
    // Offsets past half the repetition frequency are not measured.
    const double halfRate = 0.5e9 / kPeriodNs;
    const auto offsets = analyser->Offsets();
    for (std::size_t j = 0; j < offsets.size(); ++j) {
        ASSERT_TRUE(std::isfinite(analyser->SpectrumPN()[j]) && std::isfinite(analyser->SpectrumAN()[j])) << j;
        if (offsets[j] > halfRate + 2 * analyser->Plan().binWidth) {
            EXPECT_EQ(analyser->SpectrumPN()[j], 0) << offsets[j];
        } else if (offsets[j] < halfRate) {
            EXPECT_GT(analyser->SpectrumPN()[j], 0) << offsets[j];
        }
    }

    // An envelope without a pulse (it only rises) reports no pulse rather
    // than the last record's.
    const std::size_t len = static_cast<std::size_t>(analyser->Plan().recordLen);
    std::vector<double> ramp(2 * len);
    analyser_test::Synthesize(
        ramp, len, [&](std::size_t n) { return 0.5 + 0.5 * static_cast<double>(n) / static_cast<double>(len); },
        [](std::size_t) { return 0.3; });
    Load(0, ramp);
    ASSERT_EQ(analyser->ProcessData(), 0);
    EXPECT_EQ(analyser->PulseWidthNs(), 0);
    EXPECT_EQ(analyser->PulsePeriodNs(), 0);
}

// ---- pulsed carriers: the noise the repetition images fold in ----

// The end-to-end tests' profile: -80, -95, -105 and -115 dBc/Hz at 100 Hz,
// 1, 10 and 100 kHz, linear in log10(offset) between, the end values held.
double SteppedProfile(double f) {
    constexpr std::pair<double, double> kRows[] = {{100, -80}, {1000, -95}, {10000, -105}, {100000, -115}};
    f = std::fabs(f);
    if (f <= kRows[0].first) return std::pow(10.0, kRows[0].second / 10);
    for (std::size_t i = 1; i < std::size(kRows); ++i)
        if (f <= kRows[i].first) {
            const double x = std::log10(f / kRows[i - 1].first) / std::log10(kRows[i].first / kRows[i - 1].first);
            return std::pow(10.0, (kRows[i - 1].second + x * (kRows[i].second - kRows[i - 1].second)) / 10);
        }
    return std::pow(10.0, kRows[std::size(kRows) - 1].second / 10);
}

// A carrier pulsed 10 in 100 samples (7.8 kHz) straight into the analyser:
// the pulse filter keeps everything below 2/3 of the repetition frequency,
// and there each repetition image of the carrier brings its own noise
// (dsp::testing::PulseImageNoiseGain). Below a quarter of the repetition
// frequency the densities read the profile times that sum: +0.9, +2.5 and
// +4.0 dB over the bands below for this profile (fftsrv/README.md, "Pulsed
// carriers"). Sixteen records: one scatters by about 1 dB in a band.
TEST_F(PhaseNoiseTest, PulsedCarrierReadsItsImagesNoise) {
    Plan(100, 100000);
    settings.pulseMode = true;
    // The samples on either edge hold half the carrier.
    std::vector<double> gate(100, 0.0);
    for (std::size_t n = 0; n <= 10; ++n) gate[n] = n == 0 || n == 10 ? 0.5 : 1.0;
    const std::size_t len = static_cast<std::size_t>(analyser->Plan().recordLen);
    const std::size_t count = analyser->Offsets().size();
    constexpr int kRuns = 16;
    std::vector<double> pnSum(count, 0.0);
    for (int run = 0; run < kRuns; ++run) {
        const std::vector<double> phi =
            analyser_test::ColouredNoise(len, kFs, SteppedProfile, static_cast<unsigned>(500 + run));
        std::vector<double> iq(2 * len);
        analyser_test::Synthesize(
            iq, len, [&](std::size_t n) { return 0.8 * gate[n % gate.size()]; },
            [&](std::size_t n) { return 0.4 + phi[n]; });
        Load(0, iq);
        ASSERT_EQ(analyser->ProcessData(), 0);
        EXPECT_EQ(analyser->PulsePeriodNs(), 128000);
        for (std::size_t j = 0; j < count; ++j) pnSum[j] += analyser->SpectrumPN()[j] / kRuns;
    }
    const double enbw = Enbw(len);
    const auto continuous = [&](double f) { return enbw * SteppedProfile(f); };
    const auto withImages = [&](double f) {
        return enbw * SteppedProfile(f) * dsp::testing::PulseImageNoiseGain(gate, kFs, SteppedProfile, f);
    };
    constexpr struct {
        double loHz, hiHz, imagesDb;
    } kBands[] = {{100, 1000, 0.9}, {1000, 2000, 2.5}, {2000, 3900, 4.0}};
    for (const auto& band : kBands) {
        SCOPED_TRACE(band.loHz);
        const double aboveDb = DecadeErrorDb(analyser->Offsets(), pnSum, continuous, band.loHz, band.hiHz);
        const double unexplainedDb = DecadeErrorDb(analyser->Offsets(), pnSum, withImages, band.loHz, band.hiHz);
        std::printf("pulsed, offsets %g to %g Hz: %+.2f dB above the profile, %+.2f dB beside the images' sum\n",
                    band.loHz, band.hiHz, aboveDb, unexplainedDb);
        // Measured: +0.72, +2.42 and +3.83 dB; -0.09, +0.14 and -0.19 dB.
        EXPECT_NEAR(unexplainedDb, 0, 0.5);
        EXPECT_NEAR(aboveDb, band.imagesDb, 0.5);
    }
}

TEST_F(PhaseNoiseTest, OffsetsBeyondHalfTheSampleRateReadZero) {
    // 1 MHz cannot be measured at 781250 samples/s: those offsets read 0,
    // every other a finite density.
    Plan(10, 1e6);
    Load(0, Carrier(41, 0));
    Load(1, Carrier(42, 0));
    ASSERT_EQ(analyser->ProcessData(), 0);
    const auto offsets = analyser->Offsets();
    for (std::size_t j = 0; j < offsets.size(); ++j) {
        ASSERT_TRUE(std::isfinite(analyser->SpectrumPN()[j])) << offsets[j];
        if (offsets[j] > kFs / 2) {
            EXPECT_EQ(analyser->SpectrumPN()[j], 0) << offsets[j];
            EXPECT_EQ(analyser->SpectrumAN()[j], 0) << offsets[j];
        } else {
            EXPECT_GT(analyser->SpectrumPN()[j], 0) << offsets[j];
        }
    }
}

// ---- pure pieces ----

struct SGroupRow {
    const char* name;
    std::vector<double> powers;
    int mode;
    double value;
    bool spur;
};

void PrintTo(const SGroupRow& c, std::ostream* os) {
    *os << c.name;
}

class GroupValueTest : public ::testing::TestWithParam<SGroupRow> {};

TEST_P(GroupValueTest, MeanSpurOrSpurFreeMean) {
    std::vector<double> powers = GetParam().powers;
    const dsp::SGroupValue g = dsp::GroupValue(powers, GetParam().mode);
    EXPECT_DOUBLE_EQ(g.value, GetParam().value);
    EXPECT_EQ(g.spur, GetParam().spur);
}

std::vector<double> Ramp(int n, double line = 0) {
    std::vector<double> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    if (line > 0) v[n / 2] = line;
    return v;
}

INSTANTIATE_TEST_SUITE_P(Rows, GroupValueTest,
                         ::testing::Values(SGroupRow{"mode0Mean", Ramp(16, 1000), 0, (136.0 - 9 + 1000) / 16, false},
                                           SGroupRow{
                                               "sevenIsTooFewForSpurs", {1, 1, 1, 1, 1, 1, 100}, 1, 106.0 / 7, false},
                                           // 16 powers: q1 = p[4], q3 = p[11]; t = 30 log10(16) (q3 - q1) + q1.
                                           SGroupRow{"mode1Line", Ramp(16, 1000), 1, 1000, true},
                                           SGroupRow{"mode1NoLine", Ramp(16), 1, 8.5, false},
                                           SGroupRow{"mode2LineLeftOut", Ramp(16, 1000), 2, (136.0 - 9) / 15, true},
                                           SGroupRow{"allEqualIsNoSpur", std::vector<double>(16, 2.0), 1, 2.0, false},
                                           SGroupRow{"allEqualMode2", std::vector<double>(16, 2.0), 2, 2.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SPulseRow {
    const char* name;
    std::vector<double> envelope;
    int pulses, periods;
    double width, period;
};

void PrintTo(const SPulseRow& c, std::ostream* os) {
    *os << c.name;
}

class PulseEdgesTest : public ::testing::TestWithParam<SPulseRow> {};

TEST_P(PulseEdgesTest, WidthAndPeriodInSamples) {
    const dsp::SPulseEdges e = dsp::MeasurePulseEdges(GetParam().envelope);
    EXPECT_EQ(e.pulses, GetParam().pulses);
    EXPECT_EQ(e.periods, GetParam().periods);
    EXPECT_DOUBLE_EQ(e.width, GetParam().width);
    EXPECT_DOUBLE_EQ(e.period, GetParam().period);
}

INSTANTIATE_TEST_SUITE_P(Rows, PulseEdgesTest,
                         ::testing::Values(
                             // Starts inside a pulse: its end is not a width.
                             SPulseRow{"startsHigh", {1, 1, -1, -1, 1, 1, -1, -1, 1}, 1, 1, 2, 4},
                             // Ends between a pulse and the next: two pulses, one period.
                             SPulseRow{"endsLow", {-1, 1, 1, -1, -1, 1, 1, -1, -1}, 2, 1, 2, 4},
                             // The edge goes to the sample nearer to the crossing.
                             SPulseRow{"nearerSample", {-1, -0.1, 0.9, 1, 0.2, -0.9, -1, 1, 1, 1, -1}, 2, 1, 3, 6},
                             SPulseRow{"noPulse", {1, 2, 3}, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- host-mode-30 parameters ----

struct SOffsetsRow {
    const char* name;
    double start, stop;
    int limit;
    int16_t status;
    double outStart, outStop;
    int outLimit;
};

void PrintTo(const SOffsetsRow& c, std::ostream* os) {
    *os << c.name;
}

class PhaseNoiseOffsetsTest : public ::testing::TestWithParam<SOffsetsRow> {};

TEST_P(PhaseNoiseOffsetsTest, CorrectsOrRefuses) {
    const SOffsetsRow& r = GetParam();
    int limit = r.limit;
    const auto c = dsp::CheckPhaseNoiseOffsets({r.start, r.stop}, limit);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(limit, r.outLimit);
    if (c.status != protocol::DK_PARAMETER_INCORRECT) {
        EXPECT_EQ(c.value.start, r.outStart);
        EXPECT_EQ(c.value.stop, r.outStop);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PhaseNoiseOffsetsTest,
    ::testing::Values(
        SOffsetsRow{"plain", 100, 1000, 3000000, protocol::DK_NO_ERROR, 100, 1000, 3000000},
        SOffsetsRow{"start5", 5, 1000000, 0, protocol::DK_PARAMETER_CORRECTED, 10, 1000000, 3000000},
        SOffsetsRow{"stopAboveHalfLimit", 10, 2000000, 0, protocol::DK_PARAMETER_CORRECTED, 10, 1500000, 3000000},
        SOffsetsRow{"ownLimit", 10, 1000000, 1000000, protocol::DK_PARAMETER_CORRECTED, 10, 500000, 1000000},
        SOffsetsRow{"stopEqualsStart", 1000, 1000, 0, protocol::DK_PARAMETER_INCORRECT, 0, 0, 3000000},
        SOffsetsRow{"bothBelowTen", 5, 5, 0, protocol::DK_PARAMETER_INCORRECT, 0, 0, 3000000},
        SOffsetsRow{"stopBelowStart", 1000, 100, 0, protocol::DK_PARAMETER_INCORRECT, 0, 0, 3000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhaseNoiseParameters, PulseAndSpurModesAndLists) {
    EXPECT_EQ(dsp::CheckPulseMode(2).value, true);
    EXPECT_EQ(dsp::CheckPulseMode(2).status, protocol::DK_PARAMETER_CORRECTED);
    EXPECT_EQ(dsp::CheckPulseMode(1).status, protocol::DK_NO_ERROR);
    EXPECT_EQ(dsp::CheckPulseMode(0).value, false);
    EXPECT_EQ(dsp::CheckSpurMode(3).value, 0);
    EXPECT_EQ(dsp::CheckSpurMode(3).status, protocol::DK_PARAMETER_CORRECTED);
    EXPECT_EQ(dsp::CheckSpurMode(2).value, 2);
    EXPECT_EQ(dsp::CheckSpurMode(2).status, protocol::DK_NO_ERROR);
    const std::vector<double> spurs = {1500, 30517.5};
    EXPECT_EQ(dsp::ListAnswer(spurs), (std::vector<double>{0, 2, 1500, 30517.5}));
    EXPECT_EQ(dsp::ListAnswer({}), (std::vector<double>{0, 0}));
}

}  // namespace
