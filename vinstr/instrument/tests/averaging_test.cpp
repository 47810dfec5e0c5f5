// Trace averaging and hold through the device against rxsim. The analyser's
// rows measure the spectrum demo's -140 dBm/Hz floor on the host path (RBW
// 1 kHz, VBW 1 kHz: one record per band, so each point of the sample
// detector is one FFT bin, whose noise power is exponentially distributed:
// its standard deviation equals its mean). Over n sweeps:
// - the power average's spread (standard deviation over points / mean)
//   falls to 1/sqrt(n);
// - the max hold's mean is H(n) = 1 + 1/2 + ... + 1/n times the floor (the
//   mean of the largest of n exponential draws), its spread
//   sqrt(sum 1/k^2) / H(n);
// - the min hold's mean is the floor / n (the least of n exponential draws
//   is exponential with mean 1/n), its spread 1.
// 1001 points over 500 kHz (one tuning, bins ~190 Hz apart) make the spread
// estimates good to ~5 %.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/tests/receiver_fixture.h"
#include "sim/scenario.h"

namespace {

using namespace vinstr;
using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

// The mean of the largest of n exponential draws of mean 1.
double MaxHoldExcess(int n) {
    double h = 0;
    for (int k = 1; k <= n; ++k) h += 1.0 / k;
    return h;
}

// Its standard deviation over that mean.
double MaxHoldSpread(int n) {
    double v = 0;
    for (int k = 1; k <= n; ++k) v += 1.0 / (double(k) * k);
    return std::sqrt(v) / MaxHoldExcess(n);
}

struct SFloor {
    double meanMw = NAN;
    double spread = NAN;  // standard deviation over points / mean
    std::size_t points = 0;
};

SFloor FloorOf(const std::vector<double>& mw) {
    SFloor f;
    f.points = mw.size();
    if (mw.empty()) return f;
    f.meanMw = std::accumulate(mw.begin(), mw.end(), 0.0) / double(mw.size());
    double ss = 0;
    for (double v : mw) ss += (v - f.meanMw) * (v - f.meanMw);
    f.spread = std::sqrt(ss / double(mw.size() - 1)) / f.meanMw;
    return f;
}

std::vector<double> ParseList(const std::string& answer) {
    std::vector<double> values;
    std::stringstream in(answer);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stod(item));
    return values;
}

class AveragingTest : public ReceiverTest {
protected:
    // The analyser on the spectrum demo's scenario, measuring 1009.75 to
    // 1010.25 MHz, far from its tones: the floor alone, in mW.
    void OpenAnalyser() {
        sim::Scenario scene;
        std::string error;
        ASSERT_TRUE(sim::LoadScenarioFile(SCENARIO_DIR "/spectrum.json", &scene, &error)) << error;
        StartSimulator(std::move(scene));
        ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
        Run(":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\";:CALC:FORM MW;:FORM ASC;:INIT:CONT OFF;"
            ":SENS:BAND 1000;:SENS:BAND:VID 1000;:SENS:FREQ:CENT 1010MHZ;SPAN 500KHZ;:SENS:SWE:POIN 1001;"
            ":SENS:DET SAMP");
        ASSERT_EQ(Errors(), std::vector<int>{});
    }
    // One INITiate, waited for, and the trace it left.
    SFloor Measure() {
        Run(":INIT");
        EXPECT_EQ(Run("*OPC?"), "+1\n");
        return FloorOf(ParseList(Run(":CALC:DATA? FDATA")));
    }
};

struct SFloorRow {
    const char* name;
    const char* line;      // sent before the INITiate
    double meanOfFloor;    // the trace's mean over the floor's (truth: -140 dBm/Hz in 1 kHz)
    double meanTolerance;  // relative
    double spread;         // standard deviation over points / mean
    double spreadTolerance;
};

// In order, on one session; each INITiate starts the trace afresh.
const SFloorRow kFloorRows[] = {
    {"write_one_sweep", ":TRAC WRIT", 1, 0.10, 1, 0.10},
    {"average_16", ":AVER:COUN 16;:AVER ON", 1, 0.05, 1.0 / 4, 0.20},
    {"average_4", ":SENS:AVER:COUN 4", 1, 0.05, 1.0 / 2, 0.20},
    // A second INITiate starts a new average: still the spread of 4 sweeps,
    // not of 8.
    {"average_4_again", "", 1, 0.05, 1.0 / 2, 0.20},
    {"max_hold_16", ":AVER:COUN 16;:TRAC:TYPE MAXH", MaxHoldExcess(16), 0.06, MaxHoldSpread(16), 0.15},
    {"min_hold_16", ":TRAC MINH", 1.0 / 16, 0.10, 1, 0.15},
    {"averaging_off_writes_again", ":TRAC AVER;:AVER OFF", 1, 0.10, 1, 0.10},
};

TEST_F(AveragingTest, FloorSpreadAndHoldAgainstTheirExpectation) {
    OpenAnalyser();
    const double floorMw = std::pow(10.0, (-140 + 30) / 10.0);  // -140 dBm/Hz in 1 kHz
    for (const SFloorRow& row : kFloorRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Run(row.line), "");
        const SFloor f = Measure();
        ASSERT_EQ(f.points, 1001u);
        EXPECT_NEAR(f.meanMw / floorMw, row.meanOfFloor, row.meanOfFloor * row.meanTolerance);
        EXPECT_NEAR(f.spread, row.spread, row.spread * row.spreadTolerance);
        EXPECT_EQ(Errors(), std::vector<int>{});
    }
}

// The brief's check in one ratio: 16 averaged sweeps spread a quarter as far
// as one sweep.
TEST_F(AveragingTest, SixteenSweepsQuarterTheSpread) {
    OpenAnalyser();
    const SFloor one = Measure();
    Run(":AVER:COUN 16;:AVER ON");
    const SFloor sixteen = Measure();
    EXPECT_NEAR(one.spread / sixteen.spread, 4, 4 * 0.20);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// The noise-figure meter averages its hot and cold powers: the hot power of
// a scattering receiver (relative standard deviation 1/sqrt(2^3 * 16) per
// point) spreads a quarter as far over 16 sweeps.
TEST_F(AveragingTest, NoiseFigureMeterAveragesItsPowers) {
    sim::Scenario scene;
    scene.scatter = true;
    scene.seed = 11;
    StartSimulator(std::move(scene));
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    Run(":CALC:PAR:DEF \"H\",POWH;:CALC:PAR:SEL \"H\";:CALC:FORM MLIN;:FORM ASC;:SENS:FREQ:STAR 1GHZ;STOP 2GHZ;"
        ":SENS:SWE:POIN 1001");
    ASSERT_EQ(Errors(), std::vector<int>{});
    const SFloor one = Measure();
    EXPECT_NEAR(one.spread, 1 / std::sqrt(128.0), 0.1 / std::sqrt(128.0));
    Run(":AVER:COUN 16;:AVER ON");
    const SFloor sixteen = Measure();
    EXPECT_NEAR(one.spread / sixteen.spread, 4, 4 * 0.20);
    EXPECT_NEAR(sixteen.meanMw / one.meanMw, 1, 0.01);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

struct SSettingRow {
    const char* name;
    const char* suffix;  // "::NFM" or "::SAM"
    const char* line;
    const char* answer;
    std::vector<int> errors;
    const char* then = "";  // a line after it (an error ends its own line)
    const char* thenAnswer = "";
};

void PrintTo(const SSettingRow& r, std::ostream* os) {
    *os << r.name;
}

class TraceSettingTest : public ReceiverTest, public ::testing::WithParamInterface<SSettingRow> {};

TEST_P(TraceSettingTest, AnswersAndErrors) {
    const SSettingRow& row = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenDevice(row.suffix), VI_SUCCESS);
    EXPECT_EQ(Run(row.line), row.answer);
    EXPECT_EQ(Errors(), row.errors);
    if (*row.then) {
        EXPECT_EQ(Run(row.then), row.thenAnswer);
        EXPECT_EQ(Errors(), std::vector<int>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceSettingTest,
    ::testing::Values(
        SSettingRow{"sam_writes_after_open", "::SAM", ":TRAC?;:TRAC:TYPE?;:AVER?", "WRITe;WRITe;0\n", {}},
        SSettingRow{"nfm_writes_after_open", "::NFM", ":TRAC:TYPE?;:SENS:AVER:STAT?", "WRITe;0\n", {}},
        SSettingRow{"count_after_open", "::SAM", ":AVER:COUN?", "10\n", {}},
        SSettingRow{"count_set", "::SAM", ":AVER:COUN 16;:AVER:COUN?", "16\n", {}},
        SSettingRow{"count_limits", "::SAM", ":AVER:COUN? MIN;:AVER:COUN? MAX;:AVER:COUN? DEF", "1;10000;10\n", {}},
        SSettingRow{"count_max", "::NFM", ":SENS:AVER:COUN MAX;:SENS:AVER:COUN?", "10000\n", {}},
        SSettingRow{"count_zero_refused", "::SAM", ":AVER:COUN 0", "", {kDataOutOfRange}, ":AVER:COUN?", "10\n"},
        SSettingRow{"count_above_refused", "::SAM", ":AVER:COUN 10001", "", {kDataOutOfRange}, ":AVER:COUN?", "10\n"},
        SSettingRow{"average_on_is_the_average_type", "::SAM", ":AVER ON;:TRAC?", "AVERage\n", {}},
        SSettingRow{"average_type_is_averaging_on", "::SAM", ":TRAC AVER;:AVER:STAT?", "1\n", {}},
        SSettingRow{"average_off_writes", "::SAM", ":TRAC AVER;:AVER OFF;:TRAC?", "WRITe\n", {}},
        SSettingRow{"average_off_keeps_a_hold", "::SAM", ":TRAC MAXH;:AVER OFF;:TRAC?", "MAXHold\n", {}},
        SSettingRow{"min_hold", "::SAM", ":TRACE:TYPE MINHOLD;:TRAC?", "MINHold\n", {}},
        SSettingRow{"nfm_averages", "::NFM", ":TRAC AVER;:TRAC?", "AVERage\n", {}},
        SSettingRow{"nfm_refuses_max_hold", "::NFM", ":TRAC MAXH", "", {kSettingsConflict}, ":TRAC?", "WRITe\n"},
        SSettingRow{"nfm_refuses_min_hold", "::NFM", ":TRAC MINH", "", {kSettingsConflict}},
        SSettingRow{"unknown_type", "::SAM", ":TRAC FOO", "", {kIllegalParameterValue}}));

}  // namespace
