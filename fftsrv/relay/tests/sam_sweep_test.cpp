// Long traces through "::SAM": a sweep of more points than one run answer
// carries (5461) is measured in segments on both paths, the receiver's own
// sweep and the host processing through the relay, and read back whole: every
// point a number, each tone at its own point with its level, the floor where
// the noise density puts it. Then settings changed during a sweep: the sweep
// in flight stops within the receiver exchange under way, the setting is
// applied and the sweep starts again; ABORt stops it likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "sam_client.h"

namespace {

using relay::testing::Client;
using relay::testing::RelayTest;

constexpr double kNoiseDbmPerHz = -140;
constexpr double kStartHz = 950e6;
constexpr std::size_t kPointsPerAnswer = 5461;  // of one value each

struct STone {
    std::size_t point;  // the trace point the tone sits on
    double dbm;
};

struct SLongCase {
    const char* name;
    double rbwHz;     // at or above the receiver's 30 kHz: it sweeps; below: the host measures
    double stepHz;    // between trace points
    int points;       // of the trace
    double floorTol;  // |a segment's mean floor - (density + 10 log RBW)| [dB]
};

// Tones on points inside segments and on the last and the first point of a
// segment (5460 ends the first, 10922 starts the third), far enough apart
// that none lies in another's filter.
const STone kTones[] = {{5460, -20}, {10922, -30}, {50000, -50}, {99990, -40}};

std::string PrintCase(const ::testing::TestParamInfo<SLongCase>& info) {
    return info.param.name;
}

sim::Scenario SceneFor(const SLongCase& c) {
    sim::Scenario s;
    s.noiseFloorDbmPerHz = kNoiseDbmPerHz;
    for (const STone& t : kTones) s.tones.push_back({kStartHz + t.point * c.stepHz, t.dbm});
    s.stream.minSweepRbwHz = 30000;
    s.stream.mode17 = {.rateHz = 781250, .ifCentreHz = 0, .lowerEdgeHz = -300000, .upperEdgeHz = 300000};
    return s;
}

class SamLongTraceTest : public RelayTest, public ::testing::WithParamInterface<SLongCase> {};

TEST_P(SamLongTraceTest, EveryPointIsMeasuredAndTheTonesSitOnTheirPoints) {
    const SLongCase& c = GetParam();
    StartSimulator(SceneFor(c));
    Client client(Resource("::SAM"));
    ASSERT_EQ(client.OpenStatus(), VI_SUCCESS);
    char line[256];
    std::snprintf(line, sizeof line, ":SENS:BAND %.0f;:SENS:BAND:VID %.0f", c.rbwHz, c.rbwHz);
    client.Send(line);
    std::snprintf(line, sizeof line, ":SENS:FREQ:STAR %.0f;STOP %.0f;:SENS:SWE:POIN %d", kStartHz,
                  kStartHz + (c.points - 1) * c.stepHz, c.points);
    client.Send(line);
    client.Send(":SENS:DET:FUNC POS;:CALC:PAR:DEF \"Power\",POW;:CALC:PAR:SEL \"Power\"");
    client.Send(":CALC:FORM DBM;:FORM REAL,64;:INIT:CONT OFF");
    ASSERT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
    client.Send(":INIT");
    ASSERT_EQ(client.Query("*OPC?"), "+1\n");
    const std::vector<double> trace = client.Block(":CALC:DATA? FDATA");
    EXPECT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
    ASSERT_EQ(trace.size(), static_cast<std::size_t>(c.points));

    // Every point a number; the floor read in every segment (the mean power
    // of its points away from the tones), so that no segment is missing,
    // shifted or left over from another.
    const double floorDbm = kNoiseDbmPerHz + 10 * std::log10(c.rbwHz);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](double x) { return !std::isfinite(x); }), 0);
    for (std::size_t first = 0; first < trace.size(); first += kPointsPerAnswer) {
        double sumMw = 0;
        std::size_t n = 0;
        for (std::size_t i = first; i < std::min(trace.size(), first + kPointsPerAnswer); ++i) {
            const bool nearTone = std::any_of(std::begin(kTones), std::end(kTones), [&](const STone& t) {
                return std::fabs((static_cast<double>(i) - static_cast<double>(t.point)) * c.stepHz) < 3 * c.rbwHz;
            });
            if (nearTone || !std::isfinite(trace[i])) continue;
            sumMw += std::pow(10.0, trace[i] / 10);
            ++n;
        }
        ASSERT_GT(n, 0u);
        EXPECT_NEAR(10 * std::log10(sumMw / static_cast<double>(n)), floorDbm, c.floorTol) << "segment at " << first;
    }
    for (const STone& t : kTones) {
        EXPECT_NEAR(trace[t.point], t.dbm, 0.1) << "tone at point " << t.point;
        // The neighbours one RBW away read the filter's slope, not the tone.
        const auto away = static_cast<std::size_t>(std::ceil(c.rbwHz / c.stepHz));
        if (t.point + away < trace.size()) {
            EXPECT_LT(trace[t.point + away], t.dbm - 3) << "above " << t.point;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SamLongTraceTest,
    ::testing::Values(
        // The receiver sweeps 19 segments of at most 5461 points.
        SLongCase{.name = "receiver_swept_100001", .rbwHz = 100000, .stepHz = 1000, .points = 100001, .floorTol = 0.01},
        // The relay streams samples and computes each segment.
        SLongCase{.name = "host_processed_100001", .rbwHz = 10000, .stepHz = 1000, .points = 100001, .floorTol = 1.0}),
    PrintCase);

// ---------------------------------------------------------------------------
// Settings and ABORt during a sweep.

struct SMidSweepCase {
    const char* name;
    double rbwHz;
    double spanHz;
    int points;
    double speed;  // rxsim's time scale: a sweep of many exchanges, each a few tens of ms
};

std::string PrintMidSweep(const ::testing::TestParamInfo<SMidSweepCase>& info) {
    return info.param.name;
}

class SamMidSweepTest : public RelayTest, public ::testing::WithParamInterface<SMidSweepCase> {
protected:
    static constexpr double kCentreHz = 1000e6;
    static constexpr double kToneHz = kCentreHz + 120e3;
    static constexpr double kToneDbm = -30;
    static constexpr double kShiftHz = 1.2e6;  // the new centre's distance from the first

    // Receiver acquisitions logged so far: the relay's stream runs, or the
    // receiver's own sweeps.
    std::size_t Acquisitions() {
        std::size_t n = 0;
        for (const auto& line : m_sim->LogLines()) n += line.find("\"command\":\"DK_RUN\"") != std::string::npos;
        return n;
    }
    // Acquisitions logged before the receiver was sent a sweep starting at startHz.
    std::size_t AcquisitionsBeforeSweepAt(double startHz) {
        std::size_t n = 0;
        for (const auto& text : m_sim->LogLines()) {
            const auto line = nlohmann::json::parse(text);
            if (line["command"] == "DK_RUN") ++n;
            if (line.value("parameter", "") == "P_RRS_FREQUENCY") {
                const std::vector<double> v = ValuesOf(line);
                if (v.size() >= 4 && v[0] == startHz) return n;
            }
        }
        ADD_FAILURE() << "no sweep starting at " << startHz;
        return n;
    }
    // Waits until the sweep is under way: an acquisition answered, and the
    // frequency of the next one sent (so that it is in flight); the log then
    // starts from that frequency.
    void WaitForAcquisitionInFlight() {
        m_sim->ClearLog();
        ASSERT_TRUE(m_sim->WaitForLogLine(
            [](const std::string& l) { return l.find("\"command\":\"DK_RUN\"") != std::string::npos; }, 20000));
        m_sim->ClearLog();
        ASSERT_TRUE(m_sim->WaitForLogLine(
            [](const std::string& l) { return l.find("\"parameter\":\"P_RRS_FREQUENCY\"") != std::string::npos; },
            20000));
    }
    // The point of the trace nearest to `hz` for a sweep centred on centreHz.
    std::size_t PointOf(double hz, double centreHz) const {
        const SMidSweepCase& c = GetParam();
        return static_cast<std::size_t>(std::lround((hz - (centreHz - c.spanHz / 2)) / (c.spanHz / (c.points - 1))));
    }
};

TEST_P(SamMidSweepTest, ASettingStopsTheSweepInFlightAndTheSweepRestartsWithIt) {
    const SMidSweepCase& c = GetParam();
    sim::Scenario scene;
    scene.speed = c.speed;
    scene.prefilterCalibrationMs = 0;
    scene.tones = {{kToneHz, kToneDbm}};
    scene.stream.minSweepRbwHz = 30000;
    scene.stream.mode17 = {.rateHz = 781250, .ifCentreHz = 0, .lowerEdgeHz = -300000, .upperEdgeHz = 300000};
    StartSimulator(scene);
    Client client(Resource("::SAM"));
    ASSERT_EQ(client.OpenStatus(), VI_SUCCESS);
    char line[256];
    std::snprintf(line, sizeof line, ":SENS:BAND %.0f;:SENS:BAND:VID %.0f", c.rbwHz, c.rbwHz);
    client.Send(line);
    std::snprintf(line, sizeof line, ":SENS:FREQ:CENT %.0f;SPAN %.0f;:SENS:SWE:POIN %d", kCentreHz, c.spanHz, c.points);
    client.Send(line);
    client.Send(":SENS:DET:FUNC POS;:CALC:PAR:DEF \"Power\",POW;:CALC:PAR:SEL \"Power\"");
    client.Send(":CALC:FORM DBM;:FORM REAL,64;:INIT:CONT OFF");
    ASSERT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");

    // One whole sweep: how many acquisitions it takes.
    m_sim->ClearLog();
    client.Send(":INIT");
    ASSERT_EQ(client.Query("*OPC?"), "+1\n");
    const std::size_t whole = Acquisitions();
    ASSERT_GE(whole, 10u);

    // Continuous; once the sweep is under way the centre moves. The setting
    // is in force when the next line is answered.
    client.Send(":INIT:CONT ON");
    WaitForAcquisitionInFlight();
    const std::size_t before = Acquisitions();
    const double newCentreHz = kCentreHz - kShiftHz;
    std::snprintf(line, sizeof line, ":SENS:FREQ:CENT %.0f", newCentreHz);
    client.Send(line);
    ASSERT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
    // The sweep ended with the exchange under way when the setting came (and
    // the next, at most, when that one ended as the setting arrived), far
    // short of its end.
    EXPECT_LE(AcquisitionsBeforeSweepAt(newCentreHz - c.spanHz / 2), before + 2) << "of " << whole;
    // *OPC? reports the sweep with the new centre: the tone at its new point.
    ASSERT_EQ(client.Query("*OPC?"), "+1\n");
    const std::vector<double> trace = client.Block(":CALC:DATA? FDATA");
    ASSERT_EQ(trace.size(), static_cast<std::size_t>(c.points));
    const auto peak = static_cast<std::size_t>(std::max_element(trace.begin(), trace.end()) - trace.begin());
    EXPECT_EQ(peak, PointOf(kToneHz, newCentreHz));
    EXPECT_NEAR(trace[peak], kToneDbm, 1.0);

    // ABORt stops the continuous sweep likewise, and nothing restarts it.
    WaitForAcquisitionInFlight();
    const std::size_t beforeAbort = Acquisitions();
    client.Send(":ABOR");
    ASSERT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
    ASSERT_EQ(client.Query("*OPC?"), "+1\n");
    EXPECT_LE(Acquisitions(), beforeAbort + 2) << "of " << whole;
    EXPECT_EQ(client.Query(":INIT:CONT?"), "on\n");
    client.Send(":INIT:CONT OFF");
    EXPECT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SamMidSweepTest,
    ::testing::Values(
        // 19 segments of the receiver's own sweep, about 30 ms each.
        SMidSweepCase{.name = "receiver_swept", .rbwHz = 30000, .spanHz = 100e6, .points = 100001, .speed = 500},
        // 20 bands of 14648 samples in real time, about 20 ms each.
        SMidSweepCase{.name = "host_processed", .rbwHz = 100, .spanHz = 12e6, .points = 1001, .speed = 1}),
    PrintMidSweep);

}  // namespace
