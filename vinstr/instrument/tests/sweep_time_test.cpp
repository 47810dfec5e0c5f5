// The sweep-time model on its own: rows whose tunings, run requests and
// seconds follow by hand from the relay's plan (records of 1.875 Fs / RBW
// samples, RBW / VBW records per band, run requests of at most 8188 samples
// each paced by 20 ms, bands of the usable width over the span; each record
// processed in 50 ns x N log2 N).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/SweepTime.h"
#include "instrument/tests/receiver_fixture.h"
#include "sim/scenario.h"

namespace {

using namespace vinstr;

struct SSweepTimeCase {
    const char* name;
    SSweepTimeInputs in;
    uint32_t tunings;
    uint32_t runRequests;
    uint32_t recordSamples;
    uint32_t averages;
    double seconds;
};

void PrintTo(const SSweepTimeCase& c, std::ostream* os) {
    *os << c.name;
}

// The spectrum demo's streaming receiver: 781250 samples/s, +-300 kHz usable.
constexpr SSweepTimeInputs Host(double spanHz, uint32_t points, uint32_t rbwHz, uint32_t vbwHz, bool packs = false,
                                double sampleRateHz = 781250) {
    return SSweepTimeInputs{.hostPath = true,
                            .spanHz = spanHz,
                            .points = points,
                            .rbwHz = rbwHz,
                            .vbwHz = vbwHz,
                            .sampleRateHz = sampleRateHz,
                            .usableBandwidthHz = 600000,
                            .packsSupported = packs};
}

// The processing of one record of n samples [s].
double Proc(double n) {
    return 50e-9 * n * std::log2(n);
}

class PredictSweepTimeTest : public ::testing::TestWithParam<SSweepTimeCase> {};

TEST_P(PredictSweepTimeTest, Prediction) {
    const SSweepTimeCase& c = GetParam();
    const SSweepTimePrediction p = PredictSweepTime(c.in);
    EXPECT_EQ(p.tunings, c.tunings);
    EXPECT_EQ(p.runRequests, c.runRequests);
    EXPECT_EQ(p.recordSamples, c.recordSamples);
    EXPECT_EQ(p.averages, c.averages);
    EXPECT_NEAR(p.seconds, c.seconds, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PredictSweepTimeTest,
    ::testing::Values(
        // The receiver sweeps by itself: its own figure.
        SSweepTimeCase{"receiver_path", {.hostPath = false, .receiverAcquisitionS = 0.3288}, 0, 0, 0, 0, 0.3288},
        // 146 samples per record; 10 MHz + half a 25 kHz step over 600 kHz: 17 bands of one request.
        SSweepTimeCase{"rbw_10k_span_10M", Host(10e6, 401, 10000, 10000), 17, 17, 146, 1, 17 * (0.020 + Proc(146))},
        // 100 MHz + 125 kHz: 167 bands.
        SSweepTimeCase{"rbw_10k_span_100M", Host(100e6, 401, 10000, 10000), 167, 167, 146, 1,
                       167 * (0.020 + Proc(146))},
        SSweepTimeCase{"rbw_1k_one_band", Host(500e3, 1001, 1000, 1000), 1, 1, 1465, 1, 0.020 + Proc(1465)},
        // 14648 samples: two requests (8188 + 6460) per band.
        SSweepTimeCase{"rbw_100_two_requests", Host(10e6, 401, 100, 100), 17, 34, 14648, 1,
                       17 * (2 * 0.020 + Proc(14648))},
        // 146484 samples: 18 requests per band, each paced by the pause (8188
        // samples stream in 10.5 ms).
        SSweepTimeCase{"rbw_10_eighteen_requests", Host(10e6, 401, 10, 10), 17, 306, 146484, 1,
                       17 * (18 * 0.020 + Proc(146484))},
        // VBW 300 Hz at RBW 1 kHz: (1000 + 150) / 300 = 3 records per band,
        // one request each, or one request for all three when packed.
        SSweepTimeCase{"vbw_averages_three_records", Host(500e3, 101, 1000, 300), 1, 3, 1465, 3,
                       3 * (0.020 + Proc(1465))},
        SSweepTimeCase{"packed_records_one_request", Host(500e3, 101, 1000, 300, true), 1, 1, 1465, 3,
                       0.020 + 3 * Proc(1465)},
        // A receiver streaming 100000 samples/s takes longer than the pause:
        // 18750 samples at RBW 10 Hz in three requests of 8188, 8188 and 2374 samples (23.7 ms: longer than the pause
        // too).
        SSweepTimeCase{"slow_stream", Host(500e3, 11, 10, 10, false, 100000), 1, 3, 18750, 1,
                       0.08188 + 0.08188 + 0.02374 + Proc(18750)}));

TEST(PredictSweepTime, InputsThatMakeNoSweepGiveNan) {
    EXPECT_TRUE(std::isnan(PredictSweepTime(Host(10e6, 401, 0, 0)).seconds));
    EXPECT_TRUE(std::isnan(PredictSweepTime(Host(10e6, 401, 1000, 1000, false, 0)).seconds));
    SSweepTimeInputs noBand = Host(10e6, 401, 1000, 1000);
    noBand.usableBandwidthHz = 0;
    EXPECT_TRUE(std::isnan(PredictSweepTime(noBand).seconds));
}

// SWE:TIME? through the device against rxsim, whose receiver reports its
// own acquisition as points * 2^averaging * 10 / RBW + 20 us per point
// (averaging 3 after open) and streams the spectrum demo's 781250 samples/s
// over +-300 kHz below RBW 30 kHz.
struct SSweepTimeRow {
    const char* name;
    const char* suffix;
    const char* line;  // sent before the query
    double seconds;
    bool acceptsClockPacks = true;  // the receiver takes several records per run request
};

void PrintTo(const SSweepTimeRow& r, std::ostream* os) {
    *os << r.name;
}

class SweepTimeQueryTest : public vinstr::testing::ReceiverTest, public ::testing::WithParamInterface<SSweepTimeRow> {};

TEST_P(SweepTimeQueryTest, AnswersThePrediction) {
    const SSweepTimeRow& row = GetParam();
    sim::Scenario scene;
    std::string error;
    ASSERT_TRUE(sim::LoadScenarioFile(SCENARIO_DIR "/spectrum.json", &scene, &error)) << error;
    scene.stream.acceptsClockPacks = row.acceptsClockPacks;
    StartSimulator(std::move(scene));
    ASSERT_EQ(OpenDevice(row.suffix), VI_SUCCESS);
    Run(row.line);
    ASSERT_EQ(Errors(), std::vector<int>{});
    const std::string answer = Run(":SENS:SWE:TIME?");
    ASSERT_FALSE(answer.empty());
    EXPECT_NEAR(std::stod(answer), row.seconds, 1e-9);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SweepTimeQueryTest,
    ::testing::Values(
        SSweepTimeRow{"receiver_sweeps_100k", "::SAM",
                      ":SENS:BAND 100000;:SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ;:SENS:SWE:POIN 401",
                      401 * 8 * 10 / 100e3 + 401 * 20e-6},
        SSweepTimeRow{"host_10k_17_bands", "::SAM",
                      ":SENS:BAND 10000;:SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ;:SENS:SWE:POIN 401",
                      17 * (0.020 + Proc(146))},
        SSweepTimeRow{"host_100_two_requests_a_band", "::SAM",
                      ":SENS:BAND 100;:SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ;:SENS:SWE:POIN 401",
                      17 * (2 * 0.020 + Proc(14648))},
        // VBW 300 Hz at RBW 1 kHz: three records a band, in one
        // run request when the receiver takes them packed, else
        // one request each.
        SSweepTimeRow{"host_vbw_three_records_packed", "::SAM",
                      ":SENS:BAND 1000;:SENS:BAND:VID 300;:SENS:FREQ:CENT 1000MHZ;SPAN 500KHZ;:SENS:SWE:POIN 101",
                      0.020 + 3 * Proc(1465)},
        SSweepTimeRow{"host_vbw_three_records_unpacked", "::SAM",
                      ":SENS:BAND 1000;:SENS:BAND:VID 300;:SENS:FREQ:CENT 1000MHZ;SPAN 500KHZ;:SENS:SWE:POIN 101",
                      3 * (0.020 + Proc(1465)), false},
        SSweepTimeRow{"noise_figure_meter", "::NFM", ":SENS:FREQ:STAR 1GHZ;STOP 2GHZ;:SENS:SWE:POIN 101",
                      101 * 8 * 10 / 1e6 + 101 * 20e-6}));

// SWE:TIME? during an INIT's average pauses the run to ask the receiver; the
// run goes on and completes.
TEST_F(SweepTimeQueryTest, QueryDuringARunLetsItComplete) {
    StartSimulator();
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    Run(":SENS:FREQ:STAR 1GHZ;STOP 2GHZ;:SENS:SWE:POIN 11;:AVER:COUN 3;:AVER ON;:INIT");
    EXPECT_FALSE(Run(":SENS:SWE:TIME?").empty());
    EXPECT_EQ(Run("*OPC?"), "+1\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

}  // namespace
