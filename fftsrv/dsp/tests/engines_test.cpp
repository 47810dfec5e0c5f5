// The three band engines end to end against a synthetic receiver that tunes,
// answers the request pipeline in order, and streams phase-continuous
// samples of configured tones and noise in ADC units. Every level is checked
// against the truth the receiver was configured with: a tone on a bin (or on a
// chirp point, or at the zero-span frequency) reads its power within 0.1 dB at
// its own point; a tone off the grid reads its power less the window's
// response at its offset, never more than 0.9 dB low; noise reads its density
// times the window's noise bandwidth (1.054 x RBW).
#include "dsp/Engines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/Detector.h"
#include "dsp/PowerRecord.h"
#include "dsp/Window.h"
#include "dsp/testing/SyntheticReceiver.h"
#include "protocol/codes.h"

namespace dsp {
namespace {

using testing::CSyntheticReceiver;
using testing::SetTrace;
using testing::STone;

constexpr double kSampleRate = 781250;
constexpr double kStart = 100e6;
constexpr double kBin = kSampleRate / 2048;  // bin width at 1 kHz RBW (nfft 2048)

// The window's power response at offsetHz from a tone, relative to the
// tone on a bin [dB], for records of nadc samples.
double WindowLossDb(double offsetHz, std::size_t nadc) {
    std::vector<double> w(nadc);
    ComputeWindow(w, 1.0f);
    std::complex<double> sum = 0;
    double plain = 0;
    for (std::size_t i = 0; i < nadc; ++i) {
        sum += w[i] * std::polar(1.0, -2 * M_PI * offsetHz * static_cast<double>(i) / kSampleRate);
        plain += w[i];
    }
    return 10 * std::log10(std::norm(sum) / (plain * plain));
}

enum class EPath { Fft, FftPartialLastBand, FftSingleBand, Chirp, ChirpSeparate, ZeroSpanFixed, ZeroSpanStepped };

struct SExpectedTone {
    STone tone;
    uint32_t point;   // the point that shows it (0-based)
    double offsetHz;  // its distance from the nearest bin / point / tuned frequency
};

struct EngineCase {
    std::string name{};
    EPath path;
    int16_t deviceMode = kModeSamples;
    bool inverted = false;
    bool twoPass = false;
    bool packed = false;
    int averages = 1;
    bool response = false;

    friend void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }
};

// The receiver's setting for a case: 1 kHz RBW at 781250 Hz, positive-peak
// detector (each point shows the strongest bin within half a step of it).
void Configure(CSyntheticReceiver& rx, const EngineCase& c) {
    SAcquisitionSettings& s = rx.settings;
    s.hostMode = kModeSpectrum;
    s.deviceMode = c.deviceMode;
    s.sampleRate = kSampleRate;
    s.rbw = 1000;
    s.minSweepRbw = 10000000;
    s.detector = kDetectorPositive;
    s.averages = c.averages;
    s.averageScale = 1.0f / static_cast<float>(c.averages);
    s.spectrumInverted = c.inverted;
    s.deviceType = c.twoPass ? 2 : 0;
    s.ifModeAck = c.twoPass;
    s.packsSupported = c.packed ? ETriState::Yes : ETriState::No;
    if (c.deviceMode == kModeStreamReal) {
        // The IF on a bin of the 2048-point grid, so that tones on the grid stay on bins.
        s.ifCentre = 524 * kBin;
        s.lowerEdge = 194890;
        s.upperEdge = 204890;
    }
    if (c.response || c.deviceMode == kModeStreamReal) {
        s.responseSupported = ETriState::Yes;
        s.responseFreqs = {99.95e6, 100.25e6};
        s.responseGains = {80, 95};  // 5 dB per 100 kHz across the trace
    }
    switch (c.path) {
        case EPath::Fft:  // 26 points, 2 kHz apart: five bands of 10 kHz
            SetTrace(s, kStart, 26, 2000);
            break;
        case EPath::FftPartialLastBand:  // 24 points: four bands of 10 kHz and one of 6 kHz
            SetTrace(s, kStart, 24, 2000);
            break;
        case EPath::FftSingleBand:  // 5 points: one band narrower than the usable band
            SetTrace(s, kStart, 5, 2000);
            break;
        case EPath::Chirp:  // 101 points, 500 Hz apart: 21 per band, five bands
            SetTrace(s, kStart, 101, 500);
            break;
        case EPath::ChirpSeparate:  // 85 points with the stop off the grid: 4 x 21 and a zero-span point
            SetTrace(s, kStart, 85, 500, kStart + 84 * 500 + 200);
            break;
        case EPath::ZeroSpanFixed:
            SetTrace(s, kStart, 5, 0);
            break;
        case EPath::ZeroSpanStepped:  // 20 kHz apart, detector 4 (off the FFT path): a tuning per point
            SetTrace(s, kStart, 5, 20000);
            s.detector = kDetectorUser;
            break;
    }
    rx.model.noiseDbmPerHz = c.deviceMode == kModeStreamComplex ? std::nullopt : std::optional<double>(-140.0);
}

// The tones each path is checked with (levels in dBm).
std::vector<SExpectedTone> Tones(const EngineCase& c) {
    const double level = c.deviceMode == kModeStreamComplex ? 50.0 : -30.0;
    switch (c.path) {
        case EPath::Fft:
            // Band 2 is tuned to start + 15 kHz, band 3 to start + 25 kHz
            // (mirror images of each other's places when inverted).
            return {{{kStart + 15000 + 3 * kBin, level}, 8, 0},
                    {{kStart + 25000 + 3.5 * kBin, level - 7}, 13, 0.5 * kBin}};
        case EPath::FftPartialLastBand:
            // The last band is tuned to start + 43 kHz; inverted, the first
            // (the top one) to start + 41 kHz.
            if (c.inverted)
                return {{{kStart + 41000 - kBin, level}, 20, 0}, {{kStart + 41000 + 12 * kBin, level - 7}, 23, 0}};
            return {{{kStart + 43000 - 6 * kBin, level}, 20, 0}, {{kStart + 43000 + 7 * kBin, level - 7}, 23, 0}};
        case EPath::FftSingleBand:  // tuned to start + 4 kHz
            return {{{kStart + 4000 - 5 * kBin, level}, 1, 0}};
        case EPath::Chirp:
            return {{{kStart + 30 * 500, level}, 30, 0}, {{kStart + 70 * 500 + 200, level - 7}, 70, 200}};
        case EPath::ChirpSeparate:
            return {{{kStart + 10 * 500, level - 7}, 10, 0}, {{kStart + 84 * 500 + 200, level}, 84, 0}};
        case EPath::ZeroSpanFixed:
            return {{{kStart + 100, level}, 0, 100}};
        case EPath::ZeroSpanStepped:
            return {{{kStart + 2 * 20000, level}, 2, 0}, {{kStart + 4 * 20000 + 150, level - 7}, 4, 150}};
    }
    return {};
}

class Engines : public ::testing::TestWithParam<EngineCase> {};

TEST_P(Engines, ToneReadsItsPowerAtItsOwnPoint) {
    const EngineCase& c = GetParam();
    CSyntheticReceiver rx;
    Configure(rx, c);
    const auto tones = Tones(c);
    for (const auto& t : tones) rx.model.tones.push_back(t.tone);
    // Two passes: a spur in each pass alone (1 Hz from a point without a
    // tone), which the minimum removes.
    const double spurLevel = c.deviceMode == kModeStreamComplex ? 40.0 : -40.0;
    std::vector<uint32_t> spurPoints;
    if (c.twoPass) {
        spurPoints = c.path == EPath::Fft     ? std::vector<uint32_t>{11, 5}
                     : c.path == EPath::Chirp ? std::vector<uint32_t>{33, 27}
                                              : std::vector<uint32_t>{1, 3};
        auto at = [&](uint32_t point) { return kStart + point * rx.settings.traceStep + 1; };
        rx.model.spurFirstPass = STone{at(spurPoints[0]), spurLevel};
        rx.model.spurSecondPass = STone{at(spurPoints[1]), spurLevel};
    }
    ASSERT_TRUE(rx.Prepare());
    if (c.packed) {
        ASSERT_GT(rx.plan.packs, 1);
    }

    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    EXPECT_EQ(rx.SessionStatus(), 0);
    EXPECT_TRUE(rx.Violations().empty()) << rx.Violations().front();
    EXPECT_EQ(rx.Outstanding(), 0);
    ASSERT_EQ(rx.RecordsWritten(), static_cast<int>(rx.settings.segPoints));

    const std::vector<double> dbm = rx.PointsDbm();
    const std::size_t nadc = static_cast<std::size_t>(rx.plan.nadc);
    double strongest = -1e9;
    for (const auto& t : tones) {
        const double loss = WindowLossDb(t.offsetHz, nadc);
        ASSERT_GE(loss, -0.9);
        SCOPED_TRACE(t.tone.frequencyHz);
        EXPECT_NEAR(dbm[t.point], t.tone.powerDbm + loss, 0.1);
        // It is its own point's: the neighbours show less (zero span at one
        // frequency shows it at every point).
        if (c.path != EPath::ZeroSpanFixed) {
            if (t.point > 0) {
                EXPECT_LT(dbm[t.point - 1], dbm[t.point]);
            }
            if (t.point + 1 < dbm.size()) {
                EXPECT_LT(dbm[t.point + 1], dbm[t.point]);
            }
        } else {
            for (double x : dbm) EXPECT_NEAR(x, t.tone.powerDbm + loss, 0.1);
        }
        strongest = std::max(strongest, t.tone.powerDbm);
    }
    for (double x : dbm) EXPECT_LT(x, strongest + 0.1);
    // The points of the spurs show no spur.
    for (uint32_t point : spurPoints) EXPECT_LT(dbm[point], spurLevel - 20) << point;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Engines,
    ::testing::Values(
        EngineCase{.name = "fft", .path = EPath::Fft},
        EngineCase{.name = "fft_inverted", .path = EPath::Fft, .inverted = true},
        EngineCase{.name = "fft_two_pass", .path = EPath::Fft, .twoPass = true},
        EngineCase{.name = "fft_packed", .path = EPath::Fft, .packed = true, .averages = 10},
        EngineCase{.name = "fft_unpacked_averaged", .path = EPath::Fft, .averages = 10},
        EngineCase{.name = "fft_packed_inverted_two_pass",
                   .path = EPath::Fft,
                   .inverted = true,
                   .twoPass = true,
                   .packed = true,
                   .averages = 3},
        EngineCase{.name = "fft_response", .path = EPath::Fft, .response = true},
        EngineCase{.name = "fft_mode24", .path = EPath::Fft, .deviceMode = kModeStreamReal},
        EngineCase{.name = "fft_mode24_inverted", .path = EPath::Fft, .deviceMode = kModeStreamReal, .inverted = true},
        EngineCase{.name = "fft_mode25", .path = EPath::Fft, .deviceMode = kModeStreamComplex},
        EngineCase{.name = "fft_partial_last_band", .path = EPath::FftPartialLastBand},
        EngineCase{.name = "fft_partial_last_band_inverted", .path = EPath::FftPartialLastBand, .inverted = true},
        EngineCase{
            .name = "fft_partial_last_band_mode24", .path = EPath::FftPartialLastBand, .deviceMode = kModeStreamReal},
        EngineCase{.name = "fft_partial_last_band_mode24_inverted",
                   .path = EPath::FftPartialLastBand,
                   .deviceMode = kModeStreamReal,
                   .inverted = true},
        EngineCase{.name = "fft_single_band", .path = EPath::FftSingleBand},
        EngineCase{.name = "fft_single_band_mode24_inverted",
                   .path = EPath::FftSingleBand,
                   .deviceMode = kModeStreamReal,
                   .inverted = true},
        EngineCase{.name = "chirp", .path = EPath::Chirp},
        EngineCase{.name = "chirp_inverted", .path = EPath::Chirp, .inverted = true},
        EngineCase{.name = "chirp_two_pass", .path = EPath::Chirp, .twoPass = true},
        EngineCase{.name = "chirp_packed", .path = EPath::Chirp, .packed = true, .averages = 4},
        EngineCase{.name = "chirp_mode24", .path = EPath::Chirp, .deviceMode = kModeStreamReal},
        EngineCase{.name = "chirp_mode25", .path = EPath::Chirp, .deviceMode = kModeStreamComplex},
        EngineCase{.name = "chirp_separate_point", .path = EPath::ChirpSeparate},
        EngineCase{.name = "chirp_separate_point_inverted", .path = EPath::ChirpSeparate, .inverted = true},
        EngineCase{.name = "zero_span", .path = EPath::ZeroSpanFixed},
        EngineCase{.name = "zero_span_mode24", .path = EPath::ZeroSpanFixed, .deviceMode = kModeStreamReal},
        EngineCase{.name = "zero_span_stepped", .path = EPath::ZeroSpanStepped},
        EngineCase{.name = "zero_span_stepped_inverted", .path = EPath::ZeroSpanStepped, .inverted = true},
        EngineCase{.name = "zero_span_stepped_two_pass_packed",
                   .path = EPath::ZeroSpanStepped,
                   .twoPass = true,
                   .packed = true,
                   .averages = 3},
        EngineCase{.name = "zero_span_stepped_mode24", .path = EPath::ZeroSpanStepped, .deviceMode = kModeStreamReal}),
    [](const auto& info) { return info.param.name; });

// A band's first bin lies up to a bin below the band's start (here 340.6
// Hz: bin 2034 of 2048 for the lower edge -5000 Hz). The intervals are
// counted from the band start, so a tone 800 Hz above point 8 (its nearest
// bin 107 Hz below it) is still point 8's, not point 9's.
TEST(EnginesMapping, AToneNearTheUpperEdgeOfItsIntervalStaysAtItsPoint) {
    for (bool inverted : {false, true}) {
        CSyntheticReceiver rx;
        Configure(rx, EngineCase{.path = EPath::Fft, .inverted = inverted});
        rx.model.tones = {{kStart + 8 * 2000 + 800, -30}};
        ASSERT_TRUE(rx.Prepare());
        ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
        const auto dbm = rx.PointsDbm();
        EXPECT_EQ(std::max_element(dbm.begin(), dbm.end()) - dbm.begin(), 8) << inverted;
        EXPECT_NEAR(dbm[8], -30 + WindowLossDb(1800 - 5 * kBin, 1465), 0.1) << inverted;
    }
}

// The second segment of a trace (points 13 to 25 of 26): its first point's
// interval is a whole step centred on it, and its bands start half a step
// below it (the first is tuned to start + 30 kHz).
TEST(EnginesSegments, ALaterSegmentMeasuresAroundItsOwnPoints) {
    for (bool inverted : {false, true}) {
        CSyntheticReceiver rx;
        Configure(rx, EngineCase{.path = EPath::Fft, .inverted = inverted});
        SAcquisitionSettings& s = rx.settings;
        s.segStart = kStart + 13 * 2000;
        s.segPoints = 13;
        s.segStep = 2000;
        s.segStop = s.traceStop;
        ASSERT_FALSE(s.FirstSegment());
        const double u1 = kStart + 30000;
        rx.model.tones = {{u1 - 10 * kBin, -30}, {u1 + 2 * kBin, -35}};
        ASSERT_TRUE(rx.Prepare());
        ASSERT_EQ(rx.plan.bandCount, 3);
        ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
        EXPECT_TRUE(rx.Violations().empty());
        const auto dbm = rx.PointsDbm();
        ASSERT_EQ(dbm.size(), 13u);
        // Inverted, the bands lie elsewhere: the tones are 27 Hz off their bins there.
        EXPECT_NEAR(dbm[0], -30, 0.1) << inverted;
        EXPECT_NEAR(dbm[2], -35, 0.1) << inverted;
        EXPECT_LT(dbm[1], -36) << inverted;
        EXPECT_LT(dbm[3], dbm[2]) << inverted;  // 763 Hz above point 2: its skirt reaches point 3
    }
}

TEST(EnginesPlan, ThePathsAreTheOnesTheCasesMean) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::Fft});
    ASSERT_TRUE(rx.Prepare());
    EXPECT_EQ(rx.plan.nadc, 1465);
    EXPECT_EQ(rx.plan.nfft, 2048);
    EXPECT_EQ(rx.plan.lchirp, 8192);
    EXPECT_EQ(SelectRun(rx.settings, rx.plan).band, EBandEngine::Fft);
    EXPECT_EQ(rx.plan.bandCount, 5);
    Configure(rx, EngineCase{.path = EPath::Chirp});
    ASSERT_TRUE(rx.Prepare());
    EXPECT_EQ(SelectRun(rx.settings, rx.plan).band, EBandEngine::Chirp);
    EXPECT_EQ(rx.plan.binsPerBand, 21);
    EXPECT_EQ(rx.plan.bandCount, 5);
    Configure(rx, EngineCase{.path = EPath::ChirpSeparate});
    ASSERT_TRUE(rx.Prepare());
    EXPECT_TRUE(rx.plan.lastPointSeparate);
    EXPECT_EQ(rx.plan.bandCount, 4);
    Configure(rx, EngineCase{.path = EPath::ZeroSpanStepped});
    ASSERT_TRUE(rx.Prepare());
    EXPECT_EQ(SelectRun(rx.settings, rx.plan).band, EBandEngine::ZeroSpan);
    // Other modes: nothing for the band engines, or another engine.
    rx.settings.deviceMode = kModeSpectrum;
    EXPECT_EQ(SelectRun(rx.settings, rx.plan).band, EBandEngine::None);
    rx.settings.hostMode = kModeDemodulation;
    EXPECT_TRUE(SelectRun(rx.settings, rx.plan).demodulation);
    rx.settings.hostMode = kModePhaseNoise;
    EXPECT_TRUE(SelectRun(rx.settings, rx.plan).phaseNoise);
    EXPECT_EQ(SelectRun(rx.settings, rx.plan).band, EBandEngine::None);
}

// Noise alone with the sample detector: the mean over the trace is the
// density times the window's noise bandwidth, 1.054 x RBW (+0.23 dB).
TEST(EnginesNoise, FloorReadsDensityTimesRbw) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::Fft, .averages = 4});
    SetTrace(rx.settings, kStart, 101, 2000);
    rx.settings.detector = kDetectorSample;
    rx.model.noiseDbmPerHz = -130.0;
    rx.model.seed = 7;
    ASSERT_TRUE(rx.Prepare());
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    const auto values = rx.PointValues();
    double mean = 0;
    for (double x : values) mean += x;
    mean /= static_cast<double>(values.size());
    const double meanDbm = 10 * std::log10(mean);
    const double densityTimesRbw = -130 + 30;
    EXPECT_NEAR(meanDbm, densityTimesRbw, 1.0);
    EXPECT_NEAR(meanDbm, densityTimesRbw + 10 * std::log10(1.054), 0.4);
}

TEST(EnginesPipeline, PackedAcquisitionsAskForTheRecordsInChunksOfFour) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::FftSingleBand, .packed = true, .averages = 10});
    ASSERT_TRUE(rx.Prepare());
    ASSERT_EQ(rx.plan.packs, 10);
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    // 10 x 1465 = 14650 samples: 8188, then 6462 announced as 6464.
    EXPECT_EQ(rx.RunChunks(), (std::vector<int>{8188, 6464}));
    EXPECT_TRUE(rx.Violations().empty());
}

TEST(EnginesPipeline, SingleBandAtTheSameFrequencyIsNotTunedAgain) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::FftSingleBand});
    rx.model.tones = {{kStart + 4000, -30}};
    ASSERT_TRUE(rx.Prepare());
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    ASSERT_EQ(rx.Tunes().size(), 1u);
    const auto first = rx.PointsDbm();
    rx.PrepareAnswer();
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    EXPECT_EQ(rx.Tunes().size(), 1u);  // the band offset of the last tuning is used
    const auto second = rx.PointsDbm();
    EXPECT_NEAR(second[2], first[2], 0.01);
    EXPECT_TRUE(rx.Violations().empty());
}

// Stepping zero span leaves the receiver at the last point; the next run
// must tune its first point again.
TEST(EnginesPipeline, SteppedZeroSpanKeepsLastTunedTrue) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::ZeroSpanStepped});
    rx.model.tones = {{kStart, -30}};
    ASSERT_TRUE(rx.Prepare());
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    EXPECT_EQ(rx.plan.lastTuned, kStart + 4 * 20000);
    rx.PrepareAnswer();
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    ASSERT_EQ(rx.Tunes().size(), 10u);
    EXPECT_EQ(rx.Tunes()[5], kStart);
    EXPECT_NEAR(rx.PointsDbm()[0], -30, 0.1);
}

TEST(EnginesPipeline, ZeroSpanAtOneFrequencyTunesOnce) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::ZeroSpanFixed});
    ASSERT_TRUE(rx.Prepare());
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    EXPECT_EQ(rx.Tunes(), (std::vector<double>{kStart}));
    EXPECT_EQ(rx.RecordsWritten(), 5);
}

TEST(EnginesEdges, NoBandWritesZerosAndAsksForNothing) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::Fft});
    ASSERT_TRUE(rx.Prepare());
    rx.plan.bandCount = 0;
    ASSERT_EQ(Run_BodyFFT(rx), VI_SUCCESS);
    EXPECT_EQ(rx.RecordsWritten(), 26);
    EXPECT_TRUE(std::all_of(rx.Answer().begin(), rx.Answer().end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(rx.Tunes().empty());
    EXPECT_TRUE(rx.RunChunks().empty());
}

TEST(EnginesEdges, BuffersThatDoNotFitThePlanAreRefusedBeforeAnyRequest) {
    for (EPath path : {EPath::Fft, EPath::Chirp, EPath::ZeroSpanStepped}) {
        CSyntheticReceiver rx;
        Configure(rx, EngineCase{.path = path});
        ASSERT_TRUE(rx.Prepare());
        rx.buffers.m_pSrcData.resize(100);
        ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
        EXPECT_EQ(rx.SessionStatus(), protocol::SE_CANT_EXTRACT_MEMORY);
        EXPECT_TRUE(rx.Tunes().empty());
        EXPECT_EQ(rx.RecordsWritten(), 0);
    }
}

TEST(EnginesEdges, TwoPassesWithoutAPlannedTwoPassBufferStillFit) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::Fft});
    rx.model.tones = {{kStart + 15000 + 3 * kBin, -30}};
    ASSERT_TRUE(rx.Prepare());
    // P_IF_MODE was answered after the planning: two passes, no buffer yet.
    rx.settings.deviceType = 2;
    rx.settings.ifModeAck = true;
    ASSERT_TRUE(rx.buffers.pBuffer2Pass.empty());
    ASSERT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    EXPECT_NEAR(rx.PointsDbm()[8], -30, 0.1);
}

struct StopCase {
    std::string name;
    EPath path;
    int stopAt;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class EnginesStop : public ::testing::TestWithParam<StopCase> {};

// A stop request ends the run at the next check with VI_ERROR_ABORT: no
// further acquisition and not all points.
TEST_P(EnginesStop, ReturnsAbortPromptly) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = GetParam().path, .averages = 2});
    ASSERT_TRUE(rx.Prepare());
    rx.StopAtGetSamples(GetParam().stopAt);
    EXPECT_EQ(Run_BandSpectrum(rx), VI_ERROR_ABORT);
    EXPECT_EQ(rx.GetSamplesCalls(), GetParam().stopAt);
    EXPECT_LT(rx.RecordsWritten(), static_cast<int>(rx.settings.segPoints));
}

INSTANTIATE_TEST_SUITE_P(Cases, EnginesStop,
                         ::testing::Values(StopCase{"fft_first", EPath::Fft, 1}, StopCase{"fft_later", EPath::Fft, 4},
                                           StopCase{"chirp", EPath::Chirp, 3},
                                           StopCase{"zero_span", EPath::ZeroSpanStepped, 3}),
                         [](const auto& info) { return info.param.name; });

TEST(EnginesStop, AStopDuringTheTransformIsAnAbortToo) {
    // The flag set before the run: the first check after the first record.
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = EPath::Fft});
    ASSERT_TRUE(rx.Prepare());
    rx.RequestStop();
    EXPECT_EQ(Run_BodyFFT(rx), VI_ERROR_ABORT);
    EXPECT_EQ(rx.RecordsWritten(), 0);
}

const char* PathName(EPath path) {
    switch (path) {
        case EPath::Fft:
            return "fft";
        case EPath::FftPartialLastBand:
            return "fft_partial_last_band";
        case EPath::FftSingleBand:
            return "fft_single_band";
        case EPath::Chirp:
            return "chirp";
        case EPath::ChirpSeparate:
            return "chirp_separate";
        case EPath::ZeroSpanFixed:
            return "zero_span_fixed";
        case EPath::ZeroSpanStepped:
            return "zero_span_stepped";
    }
    return "unknown";
}

void PrintTo(EPath path, std::ostream* os) {
    *os << PathName(path);
}

class EnginesReceiverFailure : public ::testing::TestWithParam<EPath> {};

// A receiver failure ends the run with success: the status stays in the
// session for the answer, the points not reached keep the answer's contents.
TEST_P(EnginesReceiverFailure, EndsTheRunWithTheStatusLeftInTheSession) {
    CSyntheticReceiver rx;
    Configure(rx, EngineCase{.path = GetParam()});
    ASSERT_TRUE(rx.Prepare());
    rx.FailRunAnswer(2, protocol::DK_LO1_NO_PLL);
    EXPECT_EQ(Run_BandSpectrum(rx), VI_SUCCESS);
    EXPECT_EQ(rx.SessionStatus(), protocol::DK_LO1_NO_PLL);
    EXPECT_LT(rx.RecordsWritten(), static_cast<int>(rx.settings.segPoints));
    const auto values = rx.PointValues();
    EXPECT_TRUE(std::isnan(values.back()));
}

INSTANTIATE_TEST_SUITE_P(Paths, EnginesReceiverFailure,
                         ::testing::Values(EPath::Fft, EPath::Chirp, EPath::ZeroSpanStepped),
                         [](const auto& info) { return std::string(PathName(info.param)); });

}  // namespace
}  // namespace dsp
