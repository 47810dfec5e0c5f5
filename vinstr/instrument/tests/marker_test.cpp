// Markers on the spectrum demo's scenario through "::SAM": three tones
// (-20 dBm at 997 MHz, -30 dBm at 1000 MHz, -50 dBm at 1002.4 MHz, each
// within 0.8 kHz of a point of 101 over 10 MHz) on a -140 dBm/Hz floor.
// Each row sends a line and reads a marker where rxsim put the tone.
#include <cmath>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/tests/receiver_fixture.h"
#include "sim/scenario.h"

namespace {

using namespace vinstr;
using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

class MarkerTest : public ReceiverTest {
protected:
    // Opens "::SAM" on the demo's scenario and takes one sweep of 101 points
    // over 1000 MHz +- 5 MHz at RBW 10 kHz (the host path).
    void OpenAndSweep() {
        Open();
        Sweep();
    }
    void Open() {
        sim::Scenario scene;
        std::string error;
        ASSERT_TRUE(sim::LoadScenarioFile(SCENARIO_DIR "/spectrum.json", &scene, &error)) << error;
        StartSimulator(std::move(scene));
        ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
        Run(":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\";:SENS:BAND 10000;:SENS:BAND:VID 3000;"
            ":SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ;:SENS:SWE:POIN 101;:SENS:DET SAMP");
        ASSERT_EQ(Errors(), std::vector<int>{});
    }
    void Sweep() {
        Run(":INIT");
        ASSERT_EQ(Run("*OPC?"), "+1\n");
        ASSERT_EQ(Errors(), std::vector<int>{});
    }
    double Query(const std::string& line) {
        const std::string answer = Run(line);
        return answer.empty() ? NAN : std::stod(answer);
    }
};

struct SMarkerRow {
    const char* name;
    const char* line;  // sent first
    int marker;        // read X? and Y? of this marker; 0: none
    double xHz;        // the point the marker stands on; 0: any
    double yDbm;
    double yToleranceDb;
    std::vector<int> errors;  // queued by the line and the reads
};

// In order, on one sweep. 0.2 dB at the -30 and -50 dBm tones: they lie
// between two bins of the host's spectrum (0.17 dB low in every detector).
const SMarkerRow kMarkerRows[] = {
    {"peak_search", ":CALC:MARK1:FUNC MAX", 1, 997e6, -20, 0.1, {}},
    {"next_peak", ":CALC:MARK1:MAX:NEXT", 1, 1000e6, -30, 0.2, {}},
    {"next_peak_again", ":CALC:MARK1:MAX:NEXT", 1, 1002.4e6, -50, 0.2, {}},
    // At 6 dB the floor's own peaks count: the nearest one right of the
    // -50 dBm tone stands on the floor.
    {"right_onto_the_floor", ":CALC:MARK1:MAX:RIGHT", 1, 0, -97, 8, {}},
    // 40 dB: only the tones stand out of the -100 dBm floor.
    {"peak_left", ":CALC:MARK:PEAK:EXC 40;:CALC:MARK1:MAX:LEFT", 1, 1002.4e6, -50, 0.2, {}},
    {"peak_left_again", ":CALC:MARK1:MAX:LEFT", 1, 1000e6, -30, 0.2, {}},
    {"peak_left_last", ":CALC:MARK1:MAX:LEFT", 1, 997e6, -20, 0.1, {}},
    {"no_peak_left", ":CALC:MARK1:MAX:LEFT", 1, 997e6, -20, 0.1, {kDataNotFound}},
    {"peak_right", ":CALC:MARK1:MAX:RIGHT", 1, 1000e6, -30, 0.2, {}},
    {"excursion_default", ":CALC:MARK:PEAK:EXC DEF;:CALC:MARK1:MAX", 1, 997e6, -20, 0.1, {}},
    {"user_domain",
     ":CALC:MARK2:FUNC:DOM:USER:STAR 999MHZ;:CALC:MARK2:FUNC:DOM:USER:STOP 1005MHZ;:CALC:MARK2:FUNC MAX",
     2,
     1000e6,
     -30,
     0.2,
     {}},
    {"user_domain_off", ":CALC:MARK2:FUNC:DOM:USER 0;:CALC:MARK2:FUNC MAX", 2, 997e6, -20, 0.1, {}},
    {"user_domain_empty",
     ":CALC:MARK2:FUNC:DOM:USER:STAR 999.91MHZ;:CALC:MARK2:FUNC:DOM:USER:STOP 999.99MHZ;:CALC:MARK2:FUNC MAX",
     2,
     997e6,
     -20,
     0.1,
     {kSettingsConflict}},
    // From the floor at the first point up to the first tone's level.
    {"target", ":CALC:MARK3:TARG -40;:CALC:MARK3:FUNC TARG", 3, 997e6, -20, 0.1, {}},
    {"x_snaps_down", ":CALC:MARK4:X 1000.04MHZ", 4, 1000e6, -30, 0.2, {}},
    {"x_snaps_up", ":CALC:MARK4:X 1002.36MHZ", 4, 1002.4e6, -50, 0.2, {}},
    // MARKer without a number is marker 1.
    {"marker_one_by_default", ":CALC:MARK:X 997.01MHZ", 1, 997e6, -20, 0.1, {}},
    // No peak stands 80 dB out of a -100 dBm floor: the marker stays.
    {"excursion_too_high", ":CALC:MARK:PEAK:EXC 80;:CALC:MARK1:MAX:NEXT", 1, 997e6, -20, 0.1, {kDataNotFound}},
    {"excursion_back", ":CALC:MARK:PEAK:EXC 6DB;:CALC:MARK1:MAX:NEXT", 1, 1000e6, -30, 0.2, {}},
    {"excursion_out_of_range", ":CALC:MARK:PEAK:EXC 201", 0, 0, 0, 0, {kDataOutOfRange}},
    {"marker_five", ":CALC:MARK5:X?", 0, 0, 0, 0, {kHeaderSuffixOutOfRange}},
    {"off_marker_has_no_y", ":CALC:MARK3:STAT OFF;:CALC:MARK3:Y?", 0, 0, 0, 0, {kSettingsConflict}},
    {"off_marker_has_no_x", ":CALC:MARK3:X?", 0, 0, 0, 0, {kSettingsConflict}},
    {"next_of_off_marker", ":CALC:MARK3:MAX:NEXT", 0, 0, 0, 0, {kSettingsConflict}},
    {"all_off", ":CALC:MARK:AOFF;:CALC:MARK1:Y?", 0, 0, 0, 0, {kSettingsConflict}},
};

TEST_F(MarkerTest, RowsOnTheDemoScenario) {
    OpenAndSweep();
    for (const SMarkerRow& row : kMarkerRows) {
        SCOPED_TRACE(row.name);
        const std::string answer = Run(row.line);
        if (row.errors.empty()) {
            EXPECT_EQ(answer, "");
        }
        if (row.marker > 0) {
            const std::string m = ":CALC:MARK" + std::to_string(row.marker);
            if (row.xHz > 0) {
                EXPECT_EQ(Query(m + ":X?"), row.xHz);
            }
            EXPECT_NEAR(Query(m + ":Y?"), row.yDbm, row.yToleranceDb);
        }
        EXPECT_EQ(Errors(), row.errors);
    }
}

// Y? reads in the measurement's format, at the point X? names.
TEST_F(MarkerTest, YReadsTheTraceInItsFormat) {
    OpenAndSweep();
    Run(":CALC:MARK1:FUNC MAX;:CALC:FORM MW");
    EXPECT_NEAR(Query(":CALC:MARK1:Y?"), 0.01, 0.01 * 0.025);  // 0.1 dB of 10 uW
    Run(":CALC:FORM DBUV");
    EXPECT_NEAR(Query(":CALC:MARK1:Y?"), 86.9897, 0.1);  // 10 uW into 50 ohm
    EXPECT_EQ(Run(":CALC:MARK1:FUNC?"), "MAXimum\n");
    EXPECT_EQ(Run(":CALC:MARK1?"), "1\n");
    EXPECT_EQ(Run(":CALC:MARK:PEAK:EXC?"), "6\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A tracking marker searches every new trace again; one that does not
// stays where NEXT put it.
TEST_F(MarkerTest, TrackingRepeatsTheSearchAfterEverySweep) {
    OpenAndSweep();
    Run(":CALC:MARK1:FUNC MAX;:CALC:MARK1:FUNC:TRAC ON;:CALC:MARK1:MAX:NEXT");
    Run(":CALC:MARK2:FUNC MAX;:CALC:MARK2:MAX:NEXT");
    EXPECT_EQ(Run(":CALC:MARK1:FUNC:TRAC?"), "1\n");
    EXPECT_EQ(Query(":CALC:MARK1:X?"), 1000e6);  // no new trace yet
    Sweep();
    EXPECT_EQ(Query(":CALC:MARK1:X?"), 997e6);
    EXPECT_EQ(Query(":CALC:MARK2:X?"), 1000e6);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// *WAI holds the marker's search until the sweep has its data; without it
// the search would find no trace yet.
TEST_F(MarkerTest, WaiOrdersTheSweepBeforeTheSearch) {
    Open();
    Run(":CALC:MARK1:FUNC MAX");
    EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
    Run(":INIT;*WAI;:CALC:MARK1:FUNC MAX");
    EXPECT_NEAR(Query(":CALC:MARK1:Y?"), -20, 0.1);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// Before any sweep: the searches have no trace; X still snaps to a point of
// the settings.
TEST_F(MarkerTest, BeforeTheFirstTrace) {
    sim::Scenario scene;
    StartSimulator(scene);
    ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
    Run(":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\";:SENS:FREQ:STAR 100MHZ;STOP 200MHZ;:SENS:SWE:POIN 11");
    ASSERT_EQ(Errors(), std::vector<int>{});
    Run(":CALC:MARK1:FUNC MAX");
    EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
    Run(":CALC:MARK2:X 123MHZ");
    EXPECT_EQ(Query(":CALC:MARK2:X?"), 120e6);
    Run(":CALC:MARK2:Y?");
    EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
}

// A relative header after ";" keeps the numeric suffixes of the header
// before it: the stop of marker 2's search range is marker 2's, not marker
// 1's (the suffix fell back to the default once).
TEST_F(MarkerTest, ARelativeHeaderKeepsTheSuffixesBeforeIt) {
    sim::Scenario scene;
    StartSimulator(scene);
    ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
    Run(":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\";:CALC:MARK2 ON");
    Run(":CALC:MARK2:FUNC:DOM:USER:STAR 999MHZ;STOP 1005MHZ");
    ASSERT_EQ(Errors(), std::vector<int>{});
    EXPECT_EQ(Query(":CALC:MARK2:FUNC:DOM:USER:STOP?"), 1005e6);
    EXPECT_EQ(Query(":CALC:MARK1:FUNC:DOM:USER:STOP?"), 0.0);
    EXPECT_EQ(Run(":CALC:MARK2:FUNC:DOM:USER:STAR?;STOP?"), "999000000;1005000000\n");
    EXPECT_EQ(Run(":CALC:MARK3:FUNC:DOM:USER:STAR?;STOP?"), "0;0\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

}  // namespace
