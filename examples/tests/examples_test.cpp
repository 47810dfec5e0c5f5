// The console clients run as programs with their input piped, against a
// simulated receiver on a free port of 127.0.0.1, whose address they are
// given at their prompt as "127.0.0.1:<port>".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "sim/model.h"
#include "sim/server.h"

namespace {

// Runs `program` with `input` on its standard input; returns its output.
std::string RunProgram(const std::string& program, const std::string& input) {
    // Files of this test alone: ctest runs tests side by side.
    const std::string stem = ::testing::TempDir() + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(::getpid());
    const std::string in = stem + "_input.txt", out = stem + "_output.txt";
    std::ofstream(in) << input;
    const int rc = std::system((program + " < " + in + " > " + out + " 2>&1").c_str());
    EXPECT_EQ(rc, 0);
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rows of the printed table: the numbers of each line that starts with one.
std::vector<std::vector<double>> Rows(const std::string& output) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])))) continue;
        std::vector<double> values;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            if (field == "MHz" || field == "dB" || field == "dBm") continue;
            values.push_back(field == "nan" || field == "-nan" ? NAN : std::stod(field));
        }
        rows.push_back(values);
    }
    return rows;
}

class ExamplesTest : public ::testing::Test {
protected:
    // Each test has a port of its own, so that a receiver a user left
    // running on 127.0.0.1:8888 (the demo's) is never in the way.
    void Start(sim::Scenario s) {
        m_sim = std::make_unique<sim::Simulator>(std::move(s));
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
    }
    // The address line, then the key presses.
    std::string Input() const { return "127.0.0.1:" + std::to_string(m_sim->Port()) + "\n\n\n"; }
    std::unique_ptr<sim::Simulator> m_sim;
};

TEST_F(ExamplesTest, HotColdPrintsThePowersAndTheNoiseFigure) {
    sim::Scenario s;
    Start(s);
    const std::string output = RunProgram(HOTCOLD_PATH, Input());
    EXPECT_NE(output.find("IDN: Velmar,VA7-Sim,000001"), std::string::npos) << output;
    EXPECT_NE(output.find("F,MHz\tPow Hot,dBm\tPow Cold,dBm\tNF,dB"), std::string::npos) << output;
    const auto rows = Rows(output);
    ASSERT_EQ(rows.size(), 100u) << output;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 4u);
        const double f = 200e6 + k * 19800e6 / 99;
        EXPECT_NEAR(rows[k][0] * 1e6, f, 1e3);
        const sim::NoisePowers truth = sim::ChainNoise(s, f, 1e6);
        EXPECT_NEAR(rows[k][1], 10 * std::log10(truth.hotMw), 1e-3) << k;
        EXPECT_NEAR(rows[k][2], 10 * std::log10(truth.coldMw), 1e-3) << k;
        EXPECT_NEAR(rows[k][3], 3.0103, 0.05) << k;
    }
}

TEST_F(ExamplesTest, NfGainPrintsTheNoiseFigureOfEveryPoint) {
    sim::Scenario s;
    s.dutNoiseFigureDb = {{{5e9, 2.0}, {9e9, 4.0}}};
    Start(s);
    const std::string output = RunProgram(NFGAIN_PATH, Input());
    const auto rows = Rows(output);
    ASSERT_EQ(rows.size(), 41u) << output;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(rows[i][0], 5000 + i * 100.0, 1e-9);
        EXPECT_NEAR(rows[i][1], 2.0 + 2.0 * i / 40, 0.05) << i;
    }
}

TEST_F(ExamplesTest, AnErrorAfterInitiateStopsHotColdWithoutATable) {
    sim::Scenario s;
    s.refusesMode15 = true;  // the noise source cannot be switched by hand
    Start(s);
    const std::string output = RunProgram(HOTCOLD_PATH, Input());
    // The receiver refuses the mode with DK_PARAMETER_INCORRECT: the setting is
    // taken back and the refusal queued as "the receiver does not take that value".
    EXPECT_NE(output.find("Error: -222,\"Data out of range\""), std::string::npos) << output;
    EXPECT_EQ(output.find("F,MHz"), std::string::npos) << output;
    EXPECT_NE(output.find("Press any key to exit..."), std::string::npos);
}

TEST_F(ExamplesTest, ARunWithoutDataPrintsNoData) {
    sim::Scenario s;
    s.faults.errorCommand = 6;  // DK_RUN
    s.faults.errorStatus = -32766;
    Start(s);
    const std::string output = RunProgram(NFGAIN_PATH, Input());
    EXPECT_NE(output.find("Data ready"), std::string::npos) << output;
    EXPECT_NE(output.find("No data in selected measurement"), std::string::npos) << output;
    EXPECT_TRUE(Rows(output).empty());
}

TEST_F(ExamplesTest, ARunLongerThanTenSecondsIsATimeOut) {
    sim::Scenario s;
    s.faults.runDelayMs = 11000;
    Start(s);
    const std::string output = RunProgram(NFGAIN_PATH, Input());
    EXPECT_NE(output.find("Error = -1073807339"), std::string::npos) << output;
}

TEST_F(ExamplesTest, TheSpectrumDemoMeasuresThroughTheRelay) {
    // The receiver resolves the 10 kHz RBW itself (mode 15): the relay passes
    // the sweep, and the tone stands at the centre above the noise floor.
    sim::Scenario s;
    s.tones = {{1000e6, -30}};
    Start(s);
    const std::string output = RunProgram(SPECTRUM_PATH, Input());
    EXPECT_NE(output.find("IDN: Velmar,VA7-Sim,000001"), std::string::npos) << output;
    EXPECT_NE(output.find("Data ready"), std::string::npos) << output;
    const auto rows = Rows(output);
    ASSERT_EQ(rows.size(), 101u) << output;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 2u);
        const double f = 995e6 + 1e5 * static_cast<double>(i);
        EXPECT_NEAR(rows[i][0] * 1e6, f, 1e3);
        const double expected = i == 50 ? -30.0 : 10 * std::log10(sim::ChainNoise(s, f, 10000).coldMw);
        EXPECT_NEAR(rows[i][1], expected, 0.1) << i;
    }
}

TEST_F(ExamplesTest, TheSpectrumDemoShowsTheTonesOfItsScenarioComputedOnTheHost) {
    // The demo's scenario: the receiver sweeps no finer than 30 kHz, so the
    // relay streams samples for the 10 kHz RBW and computes the trace. Every
    // configured tone is the highest point near it, at its level.
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::LoadScenarioFile(SPECTRUM_SCENARIO, &s, &error)) << error;
    ASSERT_EQ(s.tones.size(), 3u);
    Start(s);
    const std::string output = RunProgram(SPECTRUM_PATH, Input());
    EXPECT_NE(output.find("Data ready"), std::string::npos) << output;
    const auto rows = Rows(output);
    ASSERT_EQ(rows.size(), 101u) << output;
    constexpr double kStepHz = 1e5;
    for (const sim::Tone& tone : s.tones) {
        // The highest point within two steps of the tone; the normal detector
        // may show a peak one point late (it carries an odd interval's maximum).
        std::size_t peak = 0;
        double peakDbm = -1e300;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 2u);
            if (std::abs(rows[i][0] * 1e6 - tone.frequencyHz) <= 2 * kStepHz && rows[i][1] > peakDbm) {
                peak = i;
                peakDbm = rows[i][1];
            }
        }
        EXPECT_LE(std::abs(rows[peak][0] * 1e6 - tone.frequencyHz), kStepHz) << tone.frequencyHz;
        EXPECT_NEAR(peakDbm, tone.powerDbm, 0.5) << tone.frequencyHz;
    }
}

// The address word: a host, or a host and a port.
struct AddressCase {
    const char* name;
    const char* word;
    const char* host;
    int port;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, SplitsIntoHostAndPort) {
    std::string host;
    int port = 0;
    console::SplitAddress(GetParam().word, &host, &port);
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressTest,
    ::testing::Values(AddressCase{"host_alone", "192.168.1.20", "192.168.1.20", 8888},
                      AddressCase{"name_alone", "receiver.lab", "receiver.lab", 8888},
                      AddressCase{"with_port", "127.0.0.1:5025", "127.0.0.1", 5025},
                      AddressCase{"highest_port", "h:65535", "h", 65535}, AddressCase{"port_zero", "h:0", "h:0", 8888},
                      AddressCase{"port_too_big", "h:65536", "h:65536", 8888},
                      AddressCase{"not_a_port", "h:80a", "h:80a", 8888}, AddressCase{"empty_port", "h:", "h:", 8888},
                      AddressCase{"no_host", ":5025", ":5025", 8888}, AddressCase{"ipv6", "fe80::1", "fe80::1", 8888}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
