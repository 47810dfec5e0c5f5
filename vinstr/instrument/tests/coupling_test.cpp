// Coupled bandwidths through "::SAM": each row sets up, sends a line, and
// reads the answer; the simulated receiver's log shows the bandwidths it
// was sent.
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/Settings.h"
#include "instrument/tests/receiver_fixture.h"

namespace {

using namespace vinstr;
using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

// Each row runs on a fresh "::SAM" session already set to centre 1 GHz, span 10 MHz and RBW 10
// kHz, then its own setup lines. Only the row's line itself is checked.
struct SCouplingRow {
    const char* name;
    std::vector<std::string> setup;
    std::string line;
    std::string answer;
    std::vector<int> errors;
    // This is compared exactly with the last DK_SET of P_IF_FILTER_BANDWIDTH that the line caused.
    // Zero means none was sent, as in zero_span_keeps_rbw, where the RBW stays at 100 kHz.
    double lastRbwSentHz;  // the last RBW the line sent; 0: none sent
};

// gtest prints the row's name for a failing parameter, rather than its raw bytes.
void PrintTo(const SCouplingRow& row, std::ostream* os) {
    *os << row.name;
}

// The sweep starts at 995 .. 1005 MHz (10 MHz span), RBW 10 kHz, VBW coupled.
const SCouplingRow kCouplingRows[] = {
    {"rbw_auto_off_after_open", {}, ":BAND:AUTO?;:BAND:VID:AUTO?", "0;1\n", {}, 0},
    {"rbw_auto_on", {}, ":BAND:AUTO ON;:BAND?;:BAND:VID?", "100000;100000\n", {}, 100000},
    {"span_moves_rbw", {":BAND:AUTO ON"}, ":FREQ:SPAN 100MHZ;:BAND?", "1000000\n", {}, 1e6},
    {"rbw_on_the_1_3_10_steps", {":BAND:AUTO ON"}, ":FREQ:SPAN 2MHZ;:BAND?", "30000\n", {}, 30000},
    {"start_stop_move_rbw", {":BAND:AUTO ON"}, ":FREQ:STAR 1000MHZ;:FREQ:STOP 1001MHZ;:BAND?", "10000\n", {}, 10000},
    {"span_ratio", {":BAND:AUTO ON"}, ":FREQ:SPAN:BAND:RAT 10;:BAND?", "1000000\n", {}, 1e6},
    {"span_ratio_query", {}, ":FREQ:SPAN:BAND:RAT?", "100\n", {}, 0},
    {"span_ratio_out_of_range", {}, ":FREQ:SPAN:BAND:RAT 0.5", "", {kDataOutOfRange}, 0},
    {"zero_span_keeps_rbw", {":BAND:AUTO ON"}, ":FREQ 1GHZ;:BAND?", "100000\n", {}, 0},
    {"manual_rbw_ends_coupling",
     {":BAND:AUTO ON"},
     ":BAND 3000;:BAND:AUTO?;:FREQ:SPAN 100MHZ;:BAND?",
     "0;3000\n",
     {},
     3000},
    // RBW 100 Hz no longer runs with a VBW of 10 Hz left from before.
    {"vbw_follows_rbw", {}, ":BAND 100HZ;:BAND:VID?", "100\n", {}, 100},
    {"vbw_ratio", {}, ":BAND:VID:RAT 0.1;:BAND 1000;:BAND:VID?", "100\n", {}, 1000},
    {"vbw_ratio_query", {}, ":BAND:VID:RAT?", "1\n", {}, 0},
    {"manual_vbw_ends_coupling", {}, ":BAND:VID 10;:BAND:VID:AUTO?;:BAND 100;:BAND:VID?", "0;10\n", {}, 100},
    {"vbw_auto_on_again", {":BAND:VID 10"}, ":BAND:VID:AUTO ON;:BAND:VID?", "10000\n", {}, 0},
};

class CouplingTest : public ReceiverTest, public ::testing::WithParamInterface<SCouplingRow> {};

TEST_P(CouplingTest, AnswerAndRequests) {
    const SCouplingRow& row = GetParam();
    StartSimulator();
    m_clientRequestsOnly = true;
    ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
    Run(":FREQ:CENT 1GHZ;:FREQ:SPAN 10MHZ;:BAND 10KHZ");
    for (const std::string& line : row.setup) Run(line);
    ASSERT_EQ(Errors(), std::vector<int>{});
    // Empties the log, so the loop below sees only the requests of the row's line, not those of
    // the open or the setup.
    TakeLog();
    EXPECT_EQ(Run(row.line), row.answer);
    EXPECT_EQ(Errors(), row.errors);
    double lastRbwHz = 0;
    // Later matches overwrite earlier ones, so a line that sends the RBW more than once is judged
    // by its final value.
    for (const auto& request : TakeLog())
        if (request.value("parameter", "") == "P_IF_FILTER_BANDWIDTH" && request.value("command", "") == "DK_SET")
            lastRbwHz = ValuesOf(request).at(0);
    EXPECT_EQ(lastRbwHz, row.lastRbwSentHz);
}

// Test names come from the row names, so each name must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CouplingTest, ::testing::ValuesIn(kCouplingRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoupledBandwidth, StepsAndLimits) {
    EXPECT_EQ(CoupledResolutionBandwidthHz(10e6, 100), 100e3);
    // Span 2 MHz at ratio 100 gives 20 kHz. The log midpoint of 10 kHz and 30 kHz is sqrt(10e3 *
    // 30e3), about 17.3 kHz, so 20 kHz rounds up to 30 kHz and 15 kHz (the next line) down to 10
    // kHz.
    EXPECT_EQ(CoupledResolutionBandwidthHz(2e6, 100), 30e3);  // log-nearer 30 kHz than 10 kHz
    EXPECT_EQ(CoupledResolutionBandwidthHz(1.5e6, 100), 10e3);
    EXPECT_EQ(CoupledResolutionBandwidthHz(40e9, 100), 10e6);  // the widest
    EXPECT_EQ(CoupledResolutionBandwidthHz(50, 100), 1);       // the narrowest
    // The video bandwidth is the RBW times the ratio, kept within limits: 1000 * 0.3 = 300, but
    // 10e6 * 3 = 30e6 comes back as 10e6, and 3 * 0.001 as 1.
    EXPECT_EQ(CoupledVideoBandwidthHz(1000, 0.3), 300);
    EXPECT_EQ(CoupledVideoBandwidthHz(10e6, 3), 10e6);
    EXPECT_EQ(CoupledVideoBandwidthHz(3, 0.001), 1);
}

}  // namespace
