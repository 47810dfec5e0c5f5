// rxsim: its physics against the numbers it was configured with, and its
// protocol, faults and control over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sync.h"
#include "platform/tcp.h"
#include "platform/test_support.h"
#include "protocol/packet.h"
#include "sim/model.h"
#include "sim/server.h"
#include "sim_client.h"

namespace {

using namespace protocol;

// Power ratio to decibels; std::log10 gives minus infinity for 0 and NaN below 0.
double Db(double x) {
    return 10 * std::log10(x);
}

// The server's Y-factor arithmetic: F = E * Pc / (Ph - Pc), G = (Ph - Pc) / (E B kT0).
struct YFactor {
    // Linear noise factor F, not dB.
    double noiseFactor;
    // Linear power gain G.
    double gain;
};
YFactor Measure(const sim::NoisePowers& p, double enrDb, double rbwHz) {
    // ENR in dB to a linear ratio: 15 dB gives 10^1.5, about 31.62.
    const double e = std::pow(10.0, enrDb / 10);
    // The 1000 turns the watts of B kT0 into milliwatts to match the powers. Example: hot 10, cold
    // 1, E 9 gives F = 9 * 1 / 9 = 1. Equal hot and cold powers divide by zero.
    return {e * p.coldMw / (p.hotMw - p.coldMw), (p.hotMw - p.coldMw) / (e * rbwHz * sim::kT0WattsPerHz * 1000)};
}

TEST(Model, YFactorGivesBackTheConfiguredNoiseFigureAndGain) {
    sim::Scenario s;  // DUT: noise factor 2, gain 20 dB, behind a 15 dB source; an ideal receiver
    // Three frequencies and two bandwidths show that neither F nor G depends on them.
    for (double f : {10e6, 1e9, 17.3e9}) {
        for (double rbw : {1e3, 1e6}) {
            // The 15 dB passed here matches the default scenario's source, so the arithmetic gives
            // back exactly what the model was configured with.
            const YFactor y = Measure(sim::ChainNoise(s, f, rbw), 15.0, rbw);
            EXPECT_NEAR(y.noiseFactor, 2.0, 1e-12) << f;
            EXPECT_NEAR(Db(y.gain), 20.0, 1e-12) << f;
        }
    }
    // Frequency-dependent tables are interpolated linearly.
    s.dutNoiseFigureDb = {{{1e9, 2.0}, {3e9, 4.0}}};
    // 2 GHz lies halfway between the 1 and 3 GHz rows, so 2 dB and 4 dB interpolate to 3 dB.
    EXPECT_NEAR(Db(Measure(sim::ChainNoise(s, 2e9, 1e6), 15.0, 1e6).noiseFactor), 3.0, 1e-9);
    // A frequency past the last row takes that row's 4 dB.
    EXPECT_NEAR(Db(Measure(sim::ChainNoise(s, 5e9, 1e6), 15.0, 1e6).noiseFactor), 4.0, 1e-9);
}

TEST(Model, SystemNoiseFigureFollowsFriisAndACalibrationGivesTheReceiver) {
    sim::Scenario s;
    s.receiverNoiseFigureDb = 10;
    s.receiverGainDb = 7;
    const double rbw = 1e6;
    const YFactor system = Measure(sim::ChainNoise(s, 1e9, rbw), 15.0, rbw);
    // 10 dB is a factor 10 and 20 dB a gain of 100, so the expected system F is 2 + 9 / 100 =
    // 2.09.
    EXPECT_NEAR(system.noiseFactor, 2.0 + (10.0 - 1.0) / 100.0, 1e-9);  // F1 + (F2 - 1) / G1
    // With the DUT made a through only the receiver remains, as in a calibration.
    s.dutIsThrough = true;
    const sim::NoisePowers through = sim::ChainNoise(s, 1e9, rbw);
    // The 15 dB ENR, linear.
    const double e = std::pow(10.0, 1.5);
    const double k = (through.hotMw - through.coldMw) / e;  // the receiver's gain factor
    // The cold source contributes k itself after the gain, so what is left of the cold power is
    // the receiver's added noise.
    const double n2 = through.coldMw - k;                   // and its own noise
    // Dividing k by B kT0 in milliwatts gives back the configured 7 dB receiver gain.
    EXPECT_NEAR(Db(k / (rbw * sim::kT0WattsPerHz * 1000)), 7.0, 1e-9);
    EXPECT_NEAR(n2 / k, 10.0 - 1.0, 1e-9);  // Te / T0 = F - 1
}

TEST(Model, LossesAndConvertersFollowFriis) {
    sim::Scenario s;
    // A one-row table; at 1 GHz, past its only row, it holds that row's value.
    s.lossBeforeDb = {{{1e6, 3.0}}};
    s.lossAfterDb = {{{1e6, 6.0}}};
    // 3 dB and 6 dB losses as linear gains below 1: u is about 0.501, v about 0.251.
    const double u = std::pow(10.0, -0.3), v = std::pow(10.0, -0.6);
    const YFactor y = Measure(sim::ChainNoise(s, 1e9, 1e6), 15.0, 1e6);
    // Loss, DUT of 100, loss in a row: about 100 * 0.501 * 0.251, roughly 12.6.
    const double g = 100.0 * u * v;
    const double f = (2.0 + (1 / v - 1) / 100.0) / u;  // loss before multiplies F by 1/u, loss after adds (1/v-1)/G
    EXPECT_NEAR(y.gain, g, 1e-9);
    EXPECT_NEAR(y.noiseFactor, f, 1e-9);

    // The third brace field is upperSideband, as the next assignment shows.
    s.converter = {sim::Converter::Kind::Down, 3e9, false};
    EXPECT_DOUBLE_EQ(sim::RfFrequency(s, 1e9), 2e9);  // LSB: RF = LO - IF
    s.converter.upperSideband = true;
    // Upper sideband: RF = LO + IF = 3 + 1 GHz.
    EXPECT_DOUBLE_EQ(sim::RfFrequency(s, 1e9), 4e9);
    s.converter = {sim::Converter::Kind::Up, 1e9, true};
    // For this up-converter RfFrequency maps 3 GHz to 3 - 1 = 2 GHz.
    EXPECT_DOUBLE_EQ(sim::RfFrequency(s, 3e9), 2e9);
}

TEST(Model, TonesThroughTheResolutionFilter) {
    sim::Scenario s;
    s.tones = {{1e9, -20.0}};
    // A tone at the centre of the filter keeps its full -20 dBm.
    EXPECT_NEAR(Db(sim::TonePowerMw(s, 1e9, 1e4)), -20.0, 1e-12);
    // 5 kHz off is half the 10 kHz bandwidth, where the filter takes 3 dB.
    EXPECT_NEAR(Db(sim::TonePowerMw(s, 1e9 + 5e3, 1e4)), -23.0, 1e-12);
    // 100 MHz off, far outside the filter, the tone adds exactly zero, not a small tail.
    EXPECT_EQ(sim::TonePowerMw(s, 1.1e9, 1e4), 0.0);
}

TEST(Scenario, ParsesAndRefusesNamingTheField) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(R"({"type": [194, 192, 55, 77], "enr_db": [[1e9, 14], [2e9, 16]],
        "unknown_parameters": ["P_RRS_FREQUENCY_LIST2"], "faults": {"delay_ms": 5}, "scatter": true})",
                                   &s, &error))
        << error;
    // Each number of the type array becomes one byte of typeText, in order.
    EXPECT_EQ(s.typeText, "\xC2\xC0\x37M");
    // 1.5 GHz is halfway between the 14 and 16 dB rows.
    EXPECT_NEAR(s.enrDb.At(1.5e9), 15.0, 1e-12);
    // The parameter's name in the JSON is resolved to its id.
    EXPECT_EQ(s.unknownParameters.count(P_RRS_FREQUENCY_LIST2), 1u);
    EXPECT_EQ(s.faults.delayMs, 5u);
    // Each row pairs a scenario the parser must refuse with text its error must contain: unknown
    // keys, rows out of frequency order (enr_db[1]), values out of range, missing fields, a
    // non-object top level and broken JSON.
    struct Bad {
        const char* json;
        const char* field;
    } bad[] = {{R"({"enr": 5})", "\"enr\""},
               {R"({"enr_db": [[2e9, 1], [1e9, 2]]})", "enr_db[1]"},
               {R"({"speed": "fast"})", "\"speed\""},
               {R"({"faults": {"delay": 3}})", "faults.delay"},
               {R"({"unknown_parameters": ["P_NOPE"]})", "P_NOPE"},
               {R"({"converter": {"kind": "sideways"}})", "converter.kind"},
               {R"({"tones": [{"frequency_hz": 1e9}]})", "tones[0]"},
               {R"({"refused_modes": [16]})", "refused_modes[0]"},
               {R"({"carriers": [{"power_dbm": 0}]})", "carriers[0]"},
               {R"({"carriers": [{"frequency_hz": 1e9, "power_dbm": 0, "am": {"rate_hz": 1e3, "depth": 1.5}}]})",
                "carriers[0].am.depth"},
               {R"({"carriers": [{"frequency_hz": 1e9, "power_dbm": 0, "fm": {"rate_hz": 1e3, "dev": 5}}]})",
                "carriers[0].fm.dev"},
               {R"({"carriers": [{"frequency_hz": 1e9, "power_dbm": 0, "pulse": {"width_s": 2, "period_s": 1}}]})",
                "carriers[0].pulse.width_s"},
               {R"({"carriers": [{"frequency_hz": 1e9, "power_dbm": 0, "phase_noise_dbc_hz": [[0, -80]]}]})",
                "carriers[0].phase_noise_dbc_hz[0]"},
               {R"({"carriers": [{"frequency_hz": 1e9, "power_dbm": 0, "spurs": [{"offset_hz": 5}]}]})",
                "carriers[0].spurs[0]"},
               {R"({"stream": {"sample_bytes": 3}})", "stream.sample_bytes"},
               {R"({"stream": {"mode24_block_samples": 20000}})", "stream.mode24_block_samples"},
               {R"({"stream": {"sampling": {"26": {}}}})", "stream.sampling.26"},
               {R"({"stream": {"sampling": {"17": {"values": 8}}}})", "stream.sampling.17.values"},
               {R"({"stream": {"sampling": {"24": {"sample_rate_hz": 0}}}})", "stream.sampling.24.sample_rate_hz"},
               {R"({"stream": {"if_mode_spurs": [{"offset_hz": 1, "power_dbm": 1, "if_mode": 2}]}})",
                "stream.if_mode_spurs[0].if_mode"},
               {R"({"stream": {"clock_packs": true}})", "stream.clock_packs"},
               {R"([1, 2])", "object"},
               {R"({"type": )", "JSON"}};
    // The same s is reused after each refusal; only the result and the error text are checked, not
    // what s holds afterwards.
    for (const Bad& b : bad) {
        EXPECT_FALSE(sim::ParseScenario(b.json, &s, &error)) << b.json;
        EXPECT_NE(error.find(b.field), std::string::npos) << error;
    }
}

using platform::testing::CountsOf;
using platform::testing::ProcessCounts;
using platform::testing::WaitUntil;
using sim::testing::Client;
using sim::testing::Set;

// Every test starts with a simulator on loopback whose serial text is ten bytes; tests that need
// another scenario call StartWith again.
class SimulatorTest : public ::testing::Test {
protected:
    void StartWith(sim::Scenario s) {
        // make_unique builds the new simulator before m_sim lets go of the old one, which is
        // destroyed on assignment.
        m_sim = std::make_unique<sim::Simulator>(std::move(s));
        std::string error;
        // Port 0 lets the system pick a free port, read back through Port(). ASSERT here ends only
        // StartWith, not the test.
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, 0, &error)) << error;
    }
    void SetUp() override {
        sim::Scenario s;
        // Read back as \fram\serial.txt by the file tests.
        s.serialText = "0123456789";
        StartWith(s);
    }
    std::unique_ptr<sim::Simulator> m_sim;
};

TEST_F(SimulatorTest, FilesInChunks) {
    Client c(m_sim->Port());
    // A 10-byte file: the first answer carries it all (short: corrected), the
    // read at offset 10 is past the end.
    auto [h1, b1] = c.Exchange(EncodeFileRequest(0, kFileChunkBytes, "\\fram\\serial.txt"));
    // Asked for kFileChunkBytes and given only the ten there are, so the status is corrected
    // rather than an error.
    EXPECT_EQ(h1.status, DK_PARAMETER_CORRECTED);
    FileChunk chunk;
    ASSERT_TRUE(DecodeFileChunk(h1, b1, &chunk));
    EXPECT_EQ(chunk.length, 10u);
    EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), "0123456789");
    // Offset 10 equals the file's length, so nothing is left to read.
    auto [h2, b2] = c.Exchange(EncodeFileRequest(10, kFileChunkBytes, "\\fram\\serial.txt"));
    EXPECT_EQ(h2.status, DK_PARAMETER_INCORRECT);
    // A chunk smaller than the file.
    auto [h3, b3] = c.Exchange(EncodeFileRequest(4, 3, "\\fram\\serial.txt"));
    // Offset 4 and 3 bytes end inside the file, so no correction is reported.
    EXPECT_EQ(h3.status, DK_NO_ERROR);
    ASSERT_TRUE(DecodeFileChunk(h3, b3, &chunk));
    EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), "456");
    auto [h4, b4] = c.Exchange(EncodeFileRequest(0, kFileChunkBytes, "\\fram\\nothing.txt"));
    // A path that does not exist gets its own status, not an empty chunk.
    EXPECT_EQ(h4.status, DKAPI_FILE_NOTFOUND);
    // A receiver that hands out at most 4 bytes per answer: full chunks are
    // not the end, the short one that reaches the end is.
    ASSERT_EQ(m_sim->Control("chunk 4"), "ok");
    for (const auto& [offset, text, status] : {std::tuple<uint32_t, std::string, int16_t>{0, "0123", DK_NO_ERROR},
                                               {4, "4567", DK_NO_ERROR},
                                               {8, "89", DK_PARAMETER_CORRECTED}}) {
        auto [h, b] = c.Exchange(EncodeFileRequest(offset, kFileChunkBytes, "\\fram\\serial.txt"));
        EXPECT_EQ(h.status, status) << offset;
        ASSERT_TRUE(DecodeFileChunk(h, b, &chunk)) << offset;
        EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), text) << offset;
    }
    // Without a byte count the control line is refused with its usage text.
    EXPECT_EQ(m_sim->Control("chunk"), "error: chunk <bytes>");
}

struct EchoCase {
    const char* name;
    // The parameter set.
    uint16_t id;
    std::vector<double> values;
    // Bytes per value in the request.
    std::size_t size;
    uint8_t encoding;
    // The status the answer must carry.
    int16_t status;
    // The values the answer must echo; empty means only the status is checked.
    std::vector<double> applied;
};

// gtest uses this PrintTo to show a case by its name instead of its raw bytes.
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class EchoTest : public SimulatorTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, AppliesTheReceiversLimits) {
    const EchoCase& e = GetParam();
    Client c(m_sim->Port());
    // The answer echoes the values the receiver applied, which may differ from those sent.
    auto [h, body] = c.Exchange(Set(e.id, e.values, e.size, e.encoding));
    EXPECT_EQ(h.status, e.status);
    EXPECT_EQ(h.command, DK_SET);
    EXPECT_NE(h.mark, kRelayMark);
    for (std::size_t i = 0; i < e.applied.size(); ++i)
        EXPECT_DOUBLE_EQ(ParameterValue(h, body, i, true), e.applied[i]) << i;
}

// Sweeps are start, points, step, stop: 1e9 + 100 * 1e7 reaches 2e9 exactly. In sweep_clamped the
// start rises to 10 MHz, the stop falls to 20 GHz and the step becomes (20e9 - 10e6) / 2 =
// 9995000000 for three points; in segment_clamped a stop off the grid moves to 1e9 + 1 * 1e7. Five
// values are refused while four or eight are taken. Averaging tops out at 15, attenuations land on
// multiples of 5.
INSTANTIATE_TEST_SUITE_P(
    Table, EchoTest,
    ::testing::Values(
        EchoCase{"probe_low", P_RRS_FREQUENCY, {0}, 6, 0, DK_PARAMETER_CORRECTED, {10e6}},
        EchoCase{"probe_high", P_RRS_FREQUENCY, {1e11}, 6, 0, DK_PARAMETER_CORRECTED, {20e9}},
        EchoCase{"fractional", P_RRS_FREQUENCY, {1e9}, 8, 2, DK_NO_ERROR, {1e9}},
        EchoCase{"sweep_in_range", P_RRS_FREQUENCY, {1e9, 101, 1e7, 2e9}, 6, 0, DK_NO_ERROR, {1e9, 101, 1e7, 2e9}},
        EchoCase{"sweep_clamped",
                 P_RRS_FREQUENCY,
                 {1e6, 3, 1.5e10, 3e10},
                 6,
                 0,
                 DK_PARAMETER_CORRECTED,
                 {10e6, 3, 9995000000, 20e9}},
        // One segment of a longer sweep, then the whole sweep it belongs to.
        EchoCase{"segment_of_sweep",
                 P_RRS_FREQUENCY,
                 {1.5e9, 51, 1e7, 2e9, 1e9, 101, 1e7, 2e9},
                 6,
                 0,
                 DK_NO_ERROR,
                 {1.5e9, 51, 1e7, 2e9, 1e9, 101, 1e7, 2e9}},
        EchoCase{"segment_clamped",
                 P_RRS_FREQUENCY,
                 {1e9, 2, 1e7, 1.001e9, 1e6, 3, 1.5e10, 3e10},
                 6,
                 0,
                 DK_PARAMETER_CORRECTED,
                 {1e9, 2, 1e7, 1.01e9, 10e6, 3, 9995000000, 20e9}},
        EchoCase{"five_values_refused", P_RRS_FREQUENCY, {1e9, 2, 1e7, 1.01e9, 0}, 6, 0, DK_PARAMETER_INCORRECT, {}},
        EchoCase{"bandwidth_step", P_IF_FILTER_BANDWIDTH, {900000}, 4, 0, DK_PARAMETER_CORRECTED, {1e6}},
        EchoCase{"bandwidth_exact", P_IF_FILTER_BANDWIDTH, {10000}, 4, 0, DK_NO_ERROR, {10000}},
        EchoCase{"averaging_range", P_AVERAGING, {40, 0}, 1, 0, DK_PARAMETER_CORRECTED, {15, 0}},
        EchoCase{"attenuation_steps", P_RRS_ATTENUATE, {17, 12}, 2, 1, DK_PARAMETER_CORRECTED, {15, 10}},
        EchoCase{"mode_15", P_MODE, {15}, 2, 0, DK_NO_ERROR, {15}},
        EchoCase{"mode_other", P_MODE, {3}, 2, 0, DK_PARAMETER_INCORRECT, {}},
        EchoCase{"plain_store", P_EXT_REF_GEN, {0, 10000000}, 4, 0, DK_NO_ERROR, {0, 10000000}},
        // Binary64 values: what no setting takes is refused before it becomes an integer.
        EchoCase{"not_a_number", P_MODE, {std::nan("")}, 8, 15, DK_PARAMETER_INCORRECT, {}},
        EchoCase{"infinite_points", P_STREAM_POINTS, {HUGE_VAL}, 8, 15, DK_PARAMETER_INCORRECT, {}},
        EchoCase{"mode_beyond_any_integer", P_MODE, {1e300}, 8, 15, DK_PARAMETER_INCORRECT, {}},
        EchoCase{
            "list_count_beyond_its_values", P_RRS_FREQUENCY_LIST2, {0, 1e300, 1e9}, 8, 15, DK_PARAMETER_INCORRECT, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, UnknownParametersAndRefusedModeAreConfigurable) {
    sim::Scenario s;
    s.unknownParameters = {P_RRS_FREQUENCY_LIST2, P_RRS_LOW_NOISE_AMPL};
    s.refusesMode15 = true;
    // Replaces the simulator from SetUp with one built from this scenario.
    StartWith(s);
    Client c(m_sim->Port());
    // A listed parameter answers as unknown although the simulator knows it otherwise.
    EXPECT_EQ(c.Exchange(Set(P_RRS_LOW_NOISE_AMPL, {1}, 2)).first.status, DK_UNKNOWN_PARAMETER);
    EXPECT_EQ(c.Exchange(Set(P_MODE, {15}, 2)).first.status, DK_PARAMETER_INCORRECT);
    // Only mode 15 is refused; mode 14 is still taken.
    EXPECT_EQ(c.Exchange(Set(P_MODE, {14}, 2)).first.status, DK_NO_ERROR);
    // An id the simulator does not know is unknown whatever the list holds.
    EXPECT_EQ(c.Exchange(Set(999, {1}, 2)).first.status, DK_UNKNOWN_PARAMETER);
}

// Runs one NORMal acquisition and computes noise factor and gain per point.
std::vector<YFactor> RunYFactor(Client& c, double rbw) {
    // Its answer is not checked, so rbw must be a bandwidth the receiver keeps as given, or
    // Measure divides by the wrong B.
    c.Exchange(Set(P_IF_FILTER_BANDWIDTH, {rbw}, 4));
    auto [h, body] = c.Exchange(EncodeBareRequest(DK_RUN));
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.format, kFormatC2);
    EXPECT_EQ(EffectiveRunStatus(h, body), 0);
    std::vector<YFactor> out;
    for (std::size_t p = 0; p < RunPointCount(h); ++p) {
        // Each point takes 24 bytes: two 12-byte C2 values, the first at p * 24 and the second 12
        // bytes on.
        sim::NoisePowers powers{DecodeC2(body, p * 24), DecodeC2(body, p * 24 + 12)};
        out.push_back(Measure(powers, 15.0, rbw));
    }
    return out;
}

TEST_F(SimulatorTest, RunsAnswerTheModelAndAThroughCanBeSwappedIn) {
    Client c(m_sim->Port());
    // Eleven points from 1 to 2 GHz in 100 MHz steps.
    c.Exchange(Set(P_RRS_FREQUENCY, {1e9, 11, 1e8, 2e9}, 6));
    auto dut = RunYFactor(c, 1e6);
    ASSERT_EQ(dut.size(), 11u);
    for (const auto& y : dut) {
        // 3.0103 dB is 10 log10 2, the default DUT's noise factor.
        EXPECT_NEAR(Db(y.noiseFactor), 3.0103, 1e-6);
        EXPECT_NEAR(Db(y.gain), 20.0, 1e-6);
    }
    // The user swaps the DUT for a through while the connection stays open.
    platform::TcpConnection control;
    ASSERT_EQ(platform::TcpConnection::Connect("127.0.0.1", m_sim->ControlPort(), 1000, &control),
              platform::NetStatus::Ok);
    std::size_t sent = 0;
    // 11 is the length of "through on\n"; only the reply is checked, not the send's status.
    control.SendAll("through on\n", 11, 1000, &sent);
    char reply[16] = {};
    std::size_t got = 0;
    // A single RecvSome is expected to bring the whole three-byte reply.
    ASSERT_EQ(control.RecvSome(reply, sizeof reply, 1000, &got), platform::NetStatus::Ok);
    EXPECT_EQ(std::string(reply, got), "ok\n");
    // A through passes the source straight to an ideal receiver, so F and G both come out as 1.
    for (const auto& y : RunYFactor(c, 1e6)) {
        EXPECT_NEAR(y.noiseFactor, 1.0, 1e-6);
        EXPECT_NEAR(y.gain, 1.0, 1e-6);
    }
    // Noise source on/off in mode 15: one value per point.
    c.Exchange(Set(P_MODE, {15}, 2));
    c.Exchange(Set(P_NOISE_GEN, {1}, 1));
    auto [h, body] = c.Exchange(EncodeBareRequest(DK_RUN));
    EXPECT_EQ(h.count, 1);
    EXPECT_EQ(RunPointCount(h), 11u);
}

TEST_F(SimulatorTest, ScatterIsSeededAndCentredOnTheTruth) {
    sim::Scenario s;
    s.scatter = true;
    s.seed = 7;
    StartWith(s);
    Client c(m_sim->Port());
    c.Exchange(Set(P_RRS_FREQUENCY, {1e9, 201, 5e6, 2e9}, 6));
    c.Exchange(Set(P_IF_FILTER_BANDWIDTH, {1e6}, 4));
    auto [h, body] = c.Exchange(EncodeBareRequest(DK_RUN));
    // StartWith takes the scenario by value, so s is still whole here for computing the truth
    // in-process.
    const sim::NoisePowers truth = sim::ChainNoise(s, 1e9, 1e6);
    const std::size_t n = RunPointCount(h);
    ASSERT_EQ(n, 201u);
    double hot = 0, cold = 0;
    for (std::size_t p = 0; p < n; ++p) {
        hot += DecodeC2(body, p * 24) / truth.hotMw;
        cold += DecodeC2(body, p * 24 + 12) / truth.coldMw;
    }
    // Sample detector, averaging 3: each power scatters by 1/sqrt(8 * 16).
    const double standardError = sim::ScatterSigma(s, 3) / std::sqrt(static_cast<double>(n));
    EXPECT_NEAR(hot / n, 1.0, 4 * standardError);
    EXPECT_NEAR(cold / n, 1.0, 4 * standardError);
    EXPECT_GT(std::abs(hot / n - 1.0), 1e-9);  // there is scatter
}

// What the client sees of one request under a fault.
struct Seen {
    // Status: an answer with the expected status; BadSignature: an answer whose signature is not
    // kSignature; Withheld: no answer at all; Closed: Receive fails.
    enum Kind { Status, BadSignature, Withheld, Closed } kind = Status;
    // Checked only for Status; the default lets {} stand for an ordinary good answer.
    int16_t status = DK_NO_ERROR;
};

struct FaultCase {
    const char* name = "";
    sim::Faults faults = {};                          // in force from the start
    std::vector<std::string> control = {};            // control lines applied before the requests
    std::vector<std::vector<uint8_t>> requests = {};  // written in one go
    std::vector<Seen> seen = {};                      // one per request, in order
    uint32_t minDelayMs = 0;                          // the first answer takes at least this long
};

// Each helper sets one fault and leaves the rest of Faults at their defaults.
sim::Faults CloseAfter(int n) {
    sim::Faults f;
    f.closeAfterResponses = n;
    return f;
}
// Counted from 0: BadSignatureAt(0) marks the very first answer.
sim::Faults BadSignatureAt(int n) {
    sim::Faults f;
    f.badSignatureAt = n;
    return f;
}
// Every request of this command is answered with this status.
sim::Faults ErrorFor(uint16_t command, int16_t status) {
    sim::Faults f;
    f.errorCommand = command;
    f.errorStatus = status;
    return f;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultTest : public SimulatorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ClientSeesTheFaultAndTheNextConnectionWorks) {
    const FaultCase& fc = GetParam();
    m_sim->SetFaults(fc.faults);
    for (const auto& line : fc.control) ASSERT_EQ(m_sim->Control(line), "ok") << line;
    // Cleared so that the wait for a withheld line sees only this case's requests.
    m_sim->ClearLog();
    {
        Client c(m_sim->Port());
        const uint32_t start = platform::TickMs();
        // All requests go out before any answer is read, so the server gets them back to back.
        for (const auto& request : fc.requests) c.Send(request);
        for (std::size_t i = 0; i < fc.seen.size(); ++i) {
            const Seen& expected = fc.seen[i];
            Header h;
            std::vector<uint8_t> body;
            switch (expected.kind) {
                case Seen::Status:
                case Seen::BadSignature:
                    ASSERT_TRUE(c.Receive(&h, &body)) << i;
                    if (i == 0) {
                        // Only the first answer's delay is measured, from just before the first
                        // send.
                        EXPECT_GE(platform::ElapsedMs(start), fc.minDelayMs);
                    }
                    if (expected.kind == Seen::BadSignature) {
                        // For a bad signature nothing else of the answer is checked.
                        EXPECT_NE(h.signature, kSignature) << i;
                    } else {
                        EXPECT_EQ(h.signature, kSignature) << i;
                        EXPECT_EQ(h.status, expected.status) << i;
                    }
                    break;
                case Seen::Withheld: {
                    // The server logs the request once it has decided to withhold the answer.
                    ASSERT_TRUE(m_sim->WaitForLogLine(
                        [](const std::string& l) { return l.find("\"withheld\":true") != std::string::npos; }, 3000));
                    char byte;
                    std::size_t got = 0;
                    // A time-out of 0 asks once: with the answer withheld no byte is waiting.
                    EXPECT_EQ(c.Socket().RecvSome(&byte, 1, 0, &got), platform::NetStatus::Timeout);
                    break;
                }
                case Seen::Closed:
                    // Receive returning false takes a close and a time-out alike.
                    EXPECT_FALSE(c.Receive(&h, &body)) << i;
                    break;
            }
        }
    }
    // The faults lifted, a new connection is served as usual.
    m_sim->SetFaults(sim::Faults());
    Client next(m_sim->Port());
    auto [h, body] = next.Exchange(Set(P_MODE, {14}, 2));
    EXPECT_EQ(h.signature, kSignature);
    EXPECT_EQ(h.status, DK_NO_ERROR);
}

// Built once and shared by the fault cases below.
const auto kReset = EncodeBareRequest(DK_RESET);
const auto kMode14 = Set(P_MODE, {14}, 2);

// close_after_two_answers answers two resets and the third sees the close. minDelayMs 190 against
// a 200 ms delay leaves 10 ms for clock slack. The 1 given to reset-status comes back as
// DK_PARAMETER_CORRECTED on the reset only; the set after it is answered as usual.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultTest,
    ::testing::Values(
        FaultCase{.name = "close_after_two_answers",
                  .faults = CloseAfter(2),
                  .requests = {kReset, kReset, kReset},
                  .seen = {{}, {}, {Seen::Closed}}},
        FaultCase{.name = "bad_signature_on_the_first_answer",
                  .faults = BadSignatureAt(0),
                  .requests = {kReset, kMode14},
                  .seen = {{Seen::BadSignature}, {}}},
        FaultCase{.name = "bad_signature_once_by_control",
                  .control = {"badsig"},
                  .requests = {kReset, kReset},
                  .seen = {{Seen::BadSignature}, {}}},
        FaultCase{.name = "error_status_for_every_set",
                  .faults = ErrorFor(DK_SET, DK_CRITICAL_ERROR),
                  .requests = {kMode14, kReset},
                  .seen = {{Seen::Status, DK_CRITICAL_ERROR}, {}}},
        FaultCase{
            .name = "delayed_answers", .control = {"delay 200"}, .requests = {kReset}, .seen = {{}}, .minDelayMs = 190},
        FaultCase{.name = "silent", .control = {"silent"}, .requests = {kReset}, .seen = {{Seen::Withheld}}},
        FaultCase{.name = "reset_status",
                  .control = {"reset-status 1"},
                  .requests = {kReset, kMode14},
                  .seen = {{Seen::Status, DK_PARAMETER_CORRECTED}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, ControlRefusesWhatItDoesNotKnow) {
    EXPECT_EQ(m_sim->Control("bogus"), "error: unknown command \"bogus\"");
    EXPECT_EQ(m_sim->Control("delay"), "error: delay <ms>");
    EXPECT_EQ(m_sim->Control("through sideways"), "error: through on|off");
}

TEST_F(SimulatorTest, MalformedInputNeverStopsTheOthers) {
    Client good(m_sim->Port());
    {
        Client bad(m_sim->Port());
        // Arbitrary bytes sent before any header.
        std::vector<uint8_t> garbage(100, 0x42);
        bad.Send(garbage);
        // A header that promises 65535 bytes and then goes away.
        auto header = EncodeBareRequest(DK_SET);
        // Bytes 6 and 7 are overwritten with 0xFF; the bad client then leaves the block without
        // sending the body.
        header[6] = header[7] = 0xFF;
        bad.Send(header);
    }
    // With the bad client gone mid-body, a new client must still be served.
    Client other(m_sim->Port());
    other.Send(std::vector<uint8_t>{0x00, 0x11, 0x22});  // out of step, then a good request
    auto [h, body] = other.Exchange(Set(P_MODE, {14}, 2));
    EXPECT_EQ(h.status, DK_NO_ERROR);
    // The connection opened before the bad one still answers.
    EXPECT_EQ(good.Exchange(EncodeBareRequest(DK_RESET)).first.status, 0);
}

TEST_F(SimulatorTest, LogsOneJsonLinePerRequest) {
    Client c(m_sim->Port());
    // Cleared after connecting, so the count starts with the first request below.
    m_sim->ClearLog();
    c.Exchange(Set(P_IF_FILTER_BANDWIDTH, {900000}, 4));
    c.Exchange(EncodeFileRequest(0, kFileChunkBytes, "\\fram\\type.txt"));
    c.Exchange(Set(P_RRS_FREQUENCY, {1e9, 11, 1e8, 2e9}, 6));
    c.Exchange(EncodeBareRequest(DK_RUN));
    c.Exchange(Set(P_MODE, {17}, 2));
    c.Exchange(Set(P_CLK, {0, 1000, 1}, 4));
    c.Exchange(EncodeBareRequest(DK_RUN));
    const auto lines = m_sim->LogLines();
    ASSERT_EQ(lines.size(), 7u);
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["command"], "DK_SET");
    EXPECT_EQ(first["parameter"], "P_IF_FILTER_BANDWIDTH");
    EXPECT_EQ(first["values"][0], 900000.0);
    // 900000 was applied as 1e6 with status 1, as in the bandwidth_step case.
    EXPECT_EQ(first["applied"][0], 1e6);
    EXPECT_EQ(first["status"], 1);
    const auto second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(second["path"], "\\fram\\type.txt");
    // Every run logs the points it answered: a sweep's, a stream's samples.
    const auto sweep = nlohmann::json::parse(lines[3]);
    EXPECT_EQ(sweep["command"], "DK_RUN");
    EXPECT_EQ(sweep["points"], 11);
    EXPECT_EQ(sweep["mode"], 14);
    const auto stream = nlohmann::json::parse(lines[6]);
    // 1000 matches the middle value given to P_CLK.
    EXPECT_EQ(stream["points"], 1000);
    EXPECT_EQ(stream["mode"], 17);
}

TEST_F(SimulatorTest, KeepsNoMoreLinesThanItIsTold) {
    Client c(m_sim->Port());
    m_sim->KeepLogLines(3);
    for (int i = 0; i < 5; ++i) c.Exchange(EncodeBareRequest(DK_RESET));
    // Five requests, only three lines kept.
    EXPECT_EQ(m_sim->LogLines().size(), 3u);
    // 0 keeps no lines at all, so even the next request leaves the log empty.
    m_sim->KeepLogLines(0);
    c.Exchange(EncodeBareRequest(DK_RESET));
    EXPECT_TRUE(m_sim->LogLines().empty());
}

// Opens `n` connections one after the other, each answered once, and closes them.
void ConnectAndLeave(uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
        // Each Client goes out of scope at the end of its iteration, so one connection is open at
        // a time. ASSERT ends the loop at the first failure.
        Client c(port);
        ASSERT_EQ(c.Exchange(EncodeBareRequest(DK_RESET)).first.status, DK_NO_ERROR) << i;
    }
}

TEST_F(SimulatorTest, ClosedConnectionsGiveBackTheirThreadsAndDescriptors) {
    // Counts of this test process, which hosts the simulator.
    const ProcessCounts before = CountsOf("self");
    ConnectAndLeave(m_sim->Port(), 1000);
    // The wait of up to 10 s gives the connections' threads and descriptors time to go after their
    // clients have left.
    EXPECT_TRUE(WaitUntil([&] { return CountsOf("self").SameHandles(before); }, 10000))
        << CountsOf("self") << "; at the start " << before;
    // And the next client is served as the first was.
    Client c(m_sim->Port());
    EXPECT_EQ(c.Exchange(EncodeBareRequest(DK_RESET)).first.status, DK_NO_ERROR);
}

TEST(Simulator, AcceptBackoffGrowsAndIsBounded) {
    // From one failure on the wait doubles from 10 ms: 7 gives 10 * 2^6 = 640, 8 would give 1280
    // and is held at 1000, as is any larger count.
    EXPECT_EQ(sim::AcceptBackoffMs(0), 0u);
    EXPECT_EQ(sim::AcceptBackoffMs(1), 10u);
    EXPECT_EQ(sim::AcceptBackoffMs(2), 20u);
    EXPECT_EQ(sim::AcceptBackoffMs(7), 640u);
    EXPECT_EQ(sim::AcceptBackoffMs(8), 1000u);
    EXPECT_EQ(sim::AcceptBackoffMs(1000000), 1000u);
}

std::string ReadFile(const std::string& path) {
    // A missing or unreadable file gives an empty string, which the port wait and Alive rely on.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// rxsim started as a process of its own (through the shell, with its
// options), ended by its id when the test ends.
class RxsimProcess {
public:
    explicit RxsimProcess(const std::string& name, const std::string& shellPrefix = "",
                          const std::string& options = "") {
        const std::string dir = ::testing::TempDir();
        m_out = dir + "/" + name + ".out";
        m_log = dir + "/" + name + ".log";
        const std::string pidFile = dir + "/" + name + ".pid";
        // Old output and log are removed so the wait below cannot find a previous run's marker.
        std::remove(m_out.c_str());
        std::remove(m_log.c_str());
        // The subshell runs in the background and $! is its id; exec makes rxsim replace the
        // subshell, so that id is rxsim's own and the kill reaches it. shellPrefix runs first in
        // the same subshell, so a ulimit there binds rxsim.
        const std::string command = "(" + shellPrefix + " exec " RXSIM_PATH " --port 0 --log " + m_log + " " + options +
                                    " > " + m_out + " 2>&1) & echo $! > " + pidFile;
        EXPECT_EQ(std::system(command.c_str()), 0);
        // A pid file that cannot be read gives 0, and then the destructor kills nothing.
        m_pid = std::atoi(ReadFile(pidFile).c_str());
        // It tells its port once it listens.
        const std::string marker = "listening on 127.0.0.1:";
        // With --port 0 rxsim picks its port, read after this marker.
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(m_out).find(marker) != std::string::npos; }, 10000))
            << ReadFile(m_out);
        const std::string out = ReadFile(m_out);
        const std::size_t at = out.find(marker);
        // If the marker never appears, m_port stays 0, which the tests check before going on.
        if (at != std::string::npos) m_port = static_cast<uint16_t>(std::atoi(out.c_str() + at + marker.size()));
    }
    ~RxsimProcess() {
        if (m_pid > 0) {
            // kill without a signal sends SIGTERM.
            std::system(("kill " + std::to_string(m_pid)).c_str());
            WaitUntil([&] { return !Alive(); }, 5000);
        }
    }
    bool Alive() const {
        // An empty status file means the process is gone; State Z is a zombie not yet reaped, also
        // counted as not alive.
        const std::string status = ReadFile("/proc/" + std::to_string(m_pid) + "/status");
        return !status.empty() && status.find("State:\tZ") == std::string::npos;
    }
    // Counts for rxsim's own process, not this test's.
    ProcessCounts Counts() const { return CountsOf(std::to_string(m_pid)); }
    uint16_t Port() const { return m_port; }
    std::string Log() const { return ReadFile(m_log); }

private:
    std::string m_out, m_log;
    int m_pid = -1;
    uint16_t m_port = 0;
};

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlaps count: "aa" in "aaa" counts 2.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RxsimProgram, ThousandConnectionsLeaveItsThreadsAndDescriptorsAsTheyWere) {
    RxsimProcess rxsim("rxsim_connections");
    ASSERT_NE(rxsim.Port(), 0);
    const ProcessCounts before = rxsim.Counts();
    ConnectAndLeave(rxsim.Port(), 1000);
    EXPECT_TRUE(WaitUntil([&] { return rxsim.Counts().SameHandles(before); }, 10000))
        << rxsim.Counts() << "; at the start " << before;
    // The request lines went to the file.
    EXPECT_EQ(CountOf(rxsim.Log(), "\"DK_RESET\""), 1000u);
}

TEST(RxsimProgram, OutOfDescriptorsItWaitsAndRecovers) {
    // Room for a handful of connections only.
    RxsimProcess rxsim("rxsim_descriptors", "ulimit -n 16;");
    ASSERT_NE(rxsim.Port(), 0);
    {
        std::vector<std::unique_ptr<Client>> holders;
        // Twenty held connections are more than a limit of 16 descriptors allows.
        for (int i = 0; i < 20; ++i) {
            holders.push_back(std::make_unique<Client>(rxsim.Port()));
            holders.back()->Send(EncodeBareRequest(DK_RESET));
        }
        // Accepting fails and is retried after growing waits.
        ASSERT_TRUE(WaitUntil([&] { return CountOf(rxsim.Log(), "\"accept_error\"") >= 3; }, 10000)) << rxsim.Log();
    }
    // The holders gone, the descriptors come back and a new client is served.
    Client c(rxsim.Port());
    Header h;
    std::vector<uint8_t> body;
    c.Send(EncodeBareRequest(DK_RESET));
    // 10 s leaves room for backoff waits of up to 1000 ms to pass.
    EXPECT_TRUE(c.Receive(&h, &body, 10000));
    EXPECT_EQ(h.status, DK_NO_ERROR);
    // A loop that spun would have failed thousands of times by now.
    EXPECT_LT(CountOf(rxsim.Log(), "\"accept_error\""), 50u);
}

TEST(Scenario, TheSignalsExampleLoadsWithEveryStreamingField) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::LoadScenarioFile(SIM_SCENARIO_DIR "/signals.json", &s, &error)) << error;
    // Mode 15 is the only one refused.
    EXPECT_EQ(s.refusedModes, std::set<int>{15});
    ASSERT_TRUE(s.noiseFloorDbmPerHz.has_value());
    EXPECT_EQ(*s.noiseFloorDbmPerHz, -150);
    ASSERT_EQ(s.carriers.size(), 5u);
    EXPECT_EQ(s.carriers[0].phaseNoiseDbcPerHz.rows.size(), 5u);
    EXPECT_EQ(s.carriers[0].spurs.at(0).dbc, -60);
    EXPECT_EQ(s.carriers[1].amDepth, 0.3);
    EXPECT_EQ(s.carriers[2].fmDeviationHz, 5e3);
    EXPECT_EQ(s.carriers[3].pmIndexRad, 0.8);
    EXPECT_EQ(s.carriers[4].pulsePeriodS, 1e-3);
    EXPECT_EQ(s.stream.mode24.ifCentreHz, 195000);
    EXPECT_EQ(s.stream.ifModeSpurs.at(0).ifMode, 1);
    EXPECT_NEAR(s.stream.responseRippleDb.At(1.05e9), 0.0, 1e-12);
    // amplifier.json only has to load.
    ASSERT_TRUE(sim::LoadScenarioFile(SIM_SCENARIO_DIR "/amplifier.json", &s, &error)) << error;
}

TEST_F(SimulatorTest, ASweepSeesCarriersAndTheGivenNoiseFloor) {
    sim::Scenario s;
    // -140 dBm/Hz is 1e-14 mW per hertz.
    s.noiseFloorDbmPerHz = -140;
    sim::Carrier c;
    c.frequencyHz = 1e9;
    c.powerDbm = -30;
    c.amRateHz = 1e3;
    c.amDepth = 0.5;
    c.spurs = {{.offsetHz = 5e6, .dbc = -20}};
    s.carriers = {c};
    StartWith(s);
    Client client(m_sim->Port());
    client.Exchange(Set(P_MODE, {15}, 2));
    client.Exchange(Set(P_IF_FILTER_BANDWIDTH, {1000}, 4));
    // Three points: 5 MHz below the carrier, on it, and 5 MHz above it, where its spur sits.
    client.Exchange(Set(P_RRS_FREQUENCY, {1e9 - 5e6, 3, 5e6, 1e9 + 5e6}, 6));
    auto [h, body] = client.Exchange(EncodeBareRequest(DK_RUN));
    ASSERT_EQ(RunPointCount(h), 3u);
    // 1 kHz is 30 dB above 1 Hz, so the floor reads -110 dBm.
    EXPECT_NEAR(Db(DecodeC2(body, 0)), -140 + 30, 1e-6);                // the floor in 1 kHz
    // -30 dBm is 1e-3 mW; the floor adds 1e-14 mW/Hz times 1e3 Hz.
    EXPECT_NEAR(Db(DecodeC2(body, 12)), Db(1e-3 + 1e-14 * 1e3), 1e-6);  // the carrier on the floor
    // 20 dB below -30 dBm is -50 dBm, 1e-5 mW, again on the floor.
    EXPECT_NEAR(Db(DecodeC2(body, 24)), Db(1e-5 + 1e-14 * 1e3), 1e-6);  // its spur
}

TEST(RxsimProgram, HelpAndABadScenario) {
    EXPECT_EQ(std::system(RXSIM_PATH " --help > /dev/null"), 0);
    const std::string path = ::testing::TempDir() + "/bad_scenario.json";
    // dut_gain is no scenario key, so loading must fail and name it.
    std::ofstream(path) << R"({"dut_gain": 3})";
    const std::string out = ::testing::TempDir() + "/rxsim_err.txt";
    // Standard error goes to a file so that the message can be checked.
    const int rc = std::system((std::string(RXSIM_PATH) + " --scenario " + path + " 2> " + out).c_str());
    EXPECT_NE(rc, 0);
    std::ifstream err(out);
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("dut_gain"), std::string::npos) << message;
}

}  // namespace
