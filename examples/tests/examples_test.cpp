// The console clients run as programs with their input piped, against a
// simulated receiver on port 8888 of a loopback address of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    // Each test has a loopback address of its own, so that a receiver on
    // 127.0.0.1:8888 (the demo's) is never in the way.
    void Start(sim::Scenario s, const std::string& address) {
        m_address = address;
        m_sim = std::make_unique<sim::Simulator>(std::move(s));
        std::string error;
        ASSERT_TRUE(m_sim->Start(address, 8888, -1, &error)) << error;
    }
    std::string Input() const { return m_address + "\n\n\n"; }
    std::unique_ptr<sim::Simulator> m_sim;
    std::string m_address;
};

TEST_F(ExamplesTest, HotColdPrintsThePowersAndTheNoiseFigure) {
    sim::Scenario s;
    Start(s, "127.0.0.2");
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
    Start(s, "127.0.0.3");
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
    Start(s, "127.0.0.4");
    const std::string output = RunProgram(HOTCOLD_PATH, Input());
    EXPECT_NE(output.find("Error: 226,\"Connection lost\""), std::string::npos) << output;
    EXPECT_EQ(output.find("F,MHz"), std::string::npos) << output;
    EXPECT_NE(output.find("Press any key to exit..."), std::string::npos);
}

TEST_F(ExamplesTest, ARunWithoutDataPrintsNoData) {
    sim::Scenario s;
    s.faults.errorCommand = 6;  // DK_RUN
    s.faults.errorStatus = -32766;
    Start(s, "127.0.0.5");
    const std::string output = RunProgram(NFGAIN_PATH, Input());
    EXPECT_NE(output.find("Data ready"), std::string::npos) << output;
    EXPECT_NE(output.find("No data in selected measurement"), std::string::npos) << output;
    EXPECT_TRUE(Rows(output).empty());
}

TEST_F(ExamplesTest, ARunLongerThanTenSecondsIsATimeOut) {
    sim::Scenario s;
    s.faults.runDelayMs = 11000;
    Start(s, "127.0.0.6");
    const std::string output = RunProgram(NFGAIN_PATH, Input());
    EXPECT_NE(output.find("Error = -1073807339"), std::string::npos) << output;
}

TEST_F(ExamplesTest, TheSpectrumDemoMeasuresThroughTheRelay) {
    // The receiver resolves the 10 kHz RBW itself (mode 15): the relay passes
    // the sweep, and the tone stands at the centre above the noise floor.
    sim::Scenario s;
    s.tones = {{1000e6, -30}};
    Start(s, "127.0.0.7");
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
    Start(s, "127.0.0.8");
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

}  // namespace
