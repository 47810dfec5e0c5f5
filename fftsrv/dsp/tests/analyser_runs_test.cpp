// The analysers' run engines over the synthetic receiver: the order of the
// requests and answers, the records written, and how a stop or a receiver
// failure ends a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/AnalyserRuns.h"
#include "dsp/testing/SyntheticReceiver.h"
#include "protocol/codes.h"

namespace {

using dsp::testing::CSyntheticReceiver;

// The carrier is both the segment start and the one expected tune; the test tone is placed 100 Hz
// above it at -20.
constexpr double kCarrierHz = 1000e6;

struct SRecordsCase {
    const char* name;
    double startHz, stopHz;
    // Each inner vector is the value list of one P_LO1_MODE request. In these cases, ranges
    // reaching down to 1000 Hz bring a {1, 0, 2} request, and ranges reaching up to 300000 Hz or
    // beyond bring {1, 0, 1}.
    std::vector<std::vector<int32_t>> lo1;  // the P_LO1_MODE values, in order
};

class PhaseNoiseRunTest : public ::testing::TestWithParam<SRecordsCase> {
protected:
    // CalcParams has to succeed before segPoints is set, because the answer length is taken from
    // Offsets(), which it fills. A one-offset plan, for example, gives segPoints 2, and the answer
    // is prepared after that.
    void Plan(double start, double stop) {
        rx.settings.hostMode = dsp::kModePhaseNoise;
        rx.settings.deviceMode = dsp::kModeSamples;
        rx.settings.sampleRate = 781250;
        rx.settings.segStart = kCarrierHz;
        rx.settings.segPoints = 1;
        rx.model.tones = {{kCarrierHz + 100, -20}};
        pn.pnStart = start;
        pn.pnStop = stop;
        analysis = std::make_unique<dsp::CPhaseNoiseAnalysis>(rx.settings, rx.plan, pn, rx.Transforms());
        ASSERT_EQ(analysis->CalcParams(), 0);
        // The answer: two doubles per offset.
        rx.settings.segPoints = static_cast<uint32_t>(2 * analysis->Offsets().size());
        rx.PrepareAnswer(0xEE);
    }

    CSyntheticReceiver rx;
    dsp::SPhaseNoiseSettings pn;
    std::unique_ptr<dsp::CPhaseNoiseAnalysis> analysis;
};

TEST_P(PhaseNoiseRunTest, TunesOnceAndAcquiresEachRecordAfterItsLo1Mode) {
    Plan(GetParam().startHz, GetParam().stopHz);
    ASSERT_EQ(dsp::Run_PhaseNoise(rx, *analysis), VI_SUCCESS);
    // The message after << is only evaluated when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(rx.Violations().empty()) << rx.Violations().front();
    EXPECT_EQ(rx.Outstanding(), 0);
    EXPECT_EQ(rx.Tunes(), std::vector<double>{kCarrierHz});
    EXPECT_EQ(rx.Lo1Modes(), GetParam().lo1);
    EXPECT_EQ(rx.SessionStatus(), 0);
    ASSERT_EQ(rx.RecordsWritten(), static_cast<int>(2 * analysis->Offsets().size()));
    const std::vector<double> values = rx.PointValues();
    for (double v : values) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0);
    }
    // A second run keeps the tuning.
    rx.PrepareAnswer(0xEE);
    ASSERT_EQ(dsp::Run_PhaseNoise(rx, *analysis), VI_SUCCESS);
    EXPECT_EQ(rx.Tunes().size(), 1u);
}

// The name field becomes the test name.
INSTANTIATE_TEST_SUITE_P(Records, PhaseNoiseRunTest,
                         ::testing::Values(SRecordsCase{"Both", 1000, 1000000, {{1, 0, 2}, {1, 0, 1}}},
                                           SRecordsCase{"SecondOnly", 200000, 300000, {{1, 0, 1}}},
                                           SRecordsCase{"FirstOnly", 1000, 50000, {{1, 0, 2}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhaseNoiseRunTest, StopEndsTheRunWithoutRecords) {
    Plan(1000, 50000);
    rx.StopAtGetSamples(1);
    // Stopping at the first GetSamples request makes the run return VI_ERROR_ABORT instead of
    // success.
    EXPECT_EQ(dsp::Run_PhaseNoise(rx, *analysis), VI_ERROR_ABORT);
    EXPECT_EQ(rx.RecordsWritten(), 0);
}

TEST_F(PhaseNoiseRunTest, ReceiverFailureStaysInTheStatusWithoutRecords) {
    Plan(1000, 50000);
    rx.FailRunAnswer(1, protocol::DK_ADC_ERROR);
    // A failed answer does not fail the call: the run returns VI_SUCCESS and the receiver's error
    // code stays in the session status.
    EXPECT_EQ(dsp::Run_PhaseNoise(rx, *analysis), VI_SUCCESS);
    EXPECT_EQ(rx.SessionStatus(), protocol::DK_ADC_ERROR);
    EXPECT_EQ(rx.RecordsWritten(), 0);
}

TEST_F(PhaseNoiseRunTest, NoPlanIsRefusedWithoutRequests) {
    Plan(1000, 50000);
    // The analysis sees this change to pn, so CalcParams now fails. The run still returns
    // VI_SUCCESS, reports the failure through the session status and never tunes.
    pn.pnStart = 0;  // a plan the analysis cannot make
    ASSERT_NE(analysis->CalcParams(), 0);
    EXPECT_EQ(dsp::Run_PhaseNoise(rx, *analysis), VI_SUCCESS);
    EXPECT_EQ(rx.SessionStatus(), protocol::SE_CANT_EXTRACT_MEMORY);
    EXPECT_TRUE(rx.Tunes().empty());
}

}  // namespace
