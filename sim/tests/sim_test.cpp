// rxsim: its physics against the numbers it was configured with, and its
// protocol, faults and control over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/tcp.h"
#include "protocol/packet.h"
#include "sim/model.h"
#include "sim/server.h"

namespace {

using namespace protocol;

double Db(double x) {
    return 10 * std::log10(x);
}

// The server's Y-factor arithmetic: F = E * Pc / (Ph - Pc), G = (Ph - Pc) / (E B kT0).
struct YFactor {
    double noiseFactor;
    double gain;
};
YFactor Measure(const sim::NoisePowers& p, double enrDb, double rbwHz) {
    const double e = std::pow(10.0, enrDb / 10);
    return {e * p.coldMw / (p.hotMw - p.coldMw), (p.hotMw - p.coldMw) / (e * rbwHz * sim::kT0WattsPerHz * 1000)};
}

TEST(Model, YFactorGivesBackTheConfiguredNoiseFigureAndGain) {
    sim::Scenario s;  // DUT: noise factor 2, gain 20 dB, behind a 15 dB source; an ideal receiver
    for (double f : {10e6, 1e9, 17.3e9}) {
        for (double rbw : {1e3, 1e6}) {
            const YFactor y = Measure(sim::ChainNoise(s, f, rbw), 15.0, rbw);
            EXPECT_NEAR(y.noiseFactor, 2.0, 1e-12) << f;
            EXPECT_NEAR(Db(y.gain), 20.0, 1e-12) << f;
        }
    }
    // Frequency-dependent tables are interpolated linearly.
    s.dutNoiseFigureDb = {{{1e9, 2.0}, {3e9, 4.0}}};
    EXPECT_NEAR(Db(Measure(sim::ChainNoise(s, 2e9, 1e6), 15.0, 1e6).noiseFactor), 3.0, 1e-9);
    EXPECT_NEAR(Db(Measure(sim::ChainNoise(s, 5e9, 1e6), 15.0, 1e6).noiseFactor), 4.0, 1e-9);
}

TEST(Model, SystemNoiseFigureFollowsFriisAndACalibrationGivesTheReceiver) {
    sim::Scenario s;
    s.receiverNoiseFigureDb = 10;
    s.receiverGainDb = 7;
    const double rbw = 1e6;
    const YFactor system = Measure(sim::ChainNoise(s, 1e9, rbw), 15.0, rbw);
    EXPECT_NEAR(system.noiseFactor, 2.0 + (10.0 - 1.0) / 100.0, 1e-9);  // F1 + (F2 - 1) / G1
    s.dutIsThrough = true;
    const sim::NoisePowers through = sim::ChainNoise(s, 1e9, rbw);
    const double e = std::pow(10.0, 1.5);
    const double k = (through.hotMw - through.coldMw) / e;  // the receiver's gain factor
    const double n2 = through.coldMw - k;                   // and its own noise
    EXPECT_NEAR(Db(k / (rbw * sim::kT0WattsPerHz * 1000)), 7.0, 1e-9);
    EXPECT_NEAR(n2 / k, 10.0 - 1.0, 1e-9);  // Te / T0 = F - 1
}

TEST(Model, LossesAndConvertersFollowFriis) {
    sim::Scenario s;
    s.lossBeforeDb = {{{1e6, 3.0}}};
    s.lossAfterDb = {{{1e6, 6.0}}};
    const double u = std::pow(10.0, -0.3), v = std::pow(10.0, -0.6);
    const YFactor y = Measure(sim::ChainNoise(s, 1e9, 1e6), 15.0, 1e6);
    const double g = 100.0 * u * v;
    const double f = (2.0 + (1 / v - 1) / 100.0) / u;  // loss before multiplies F by 1/u, loss after adds (1/v-1)/G
    EXPECT_NEAR(y.gain, g, 1e-9);
    EXPECT_NEAR(y.noiseFactor, f, 1e-9);

    s.converter = {sim::Converter::Kind::Down, 3e9, false};
    EXPECT_DOUBLE_EQ(sim::RfFrequency(s, 1e9), 2e9);  // LSB: RF = LO - IF
    s.converter.upperSideband = true;
    EXPECT_DOUBLE_EQ(sim::RfFrequency(s, 1e9), 4e9);
    s.converter = {sim::Converter::Kind::Up, 1e9, true};
    EXPECT_DOUBLE_EQ(sim::RfFrequency(s, 3e9), 2e9);
}

TEST(Model, TonesThroughTheResolutionFilter) {
    sim::Scenario s;
    s.tones = {{1e9, -20.0}};
    EXPECT_NEAR(Db(sim::TonePowerMw(s, 1e9, 1e4)), -20.0, 1e-12);
    EXPECT_NEAR(Db(sim::TonePowerMw(s, 1e9 + 5e3, 1e4)), -23.0, 1e-12);
    EXPECT_EQ(sim::TonePowerMw(s, 1.1e9, 1e4), 0.0);
}

TEST(Scenario, ParsesAndRefusesNamingTheField) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(R"({"type": [194, 192, 55, 77], "enr_db": [[1e9, 14], [2e9, 16]],
        "unknown_parameters": ["P_RRS_FREQUENCY_LIST2"], "faults": {"delay_ms": 5}, "scatter": true})",
                                   &s, &error))
        << error;
    EXPECT_EQ(s.typeText, "\xC2\xC0\x37M");
    EXPECT_NEAR(s.enrDb.At(1.5e9), 15.0, 1e-12);
    EXPECT_EQ(s.unknownParameters.count(P_RRS_FREQUENCY_LIST2), 1u);
    EXPECT_EQ(s.faults.delayMs, 5u);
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
               {R"([1, 2])", "object"},
               {R"({"type": )", "JSON"}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(sim::ParseScenario(b.json, &s, &error)) << b.json;
        EXPECT_NE(error.find(b.field), std::string::npos) << error;
    }
}

// A client of the simulator speaking raw packets.
class Client {
public:
    explicit Client(uint16_t port) {
        EXPECT_EQ(platform::TcpConnection::Connect("127.0.0.1", port, 2000, &m_socket), platform::NetStatus::Ok);
    }
    void Send(const std::vector<uint8_t>& packet) {
        std::size_t sent = 0;
        ASSERT_EQ(m_socket.SendAll(packet.data(), packet.size(), 2000, &sent), platform::NetStatus::Ok);
    }
    // false on time-out or close.
    bool Receive(Header* header, std::vector<uint8_t>* body, uint32_t timeoutMs = 3000) {
        std::vector<uint8_t> head(kHeaderBytes);
        if (!ReadExact(head.data(), head.size(), timeoutMs)) return false;
        *header = PeekHeader(head);
        body->assign(header->bodylen, 0);
        return body->empty() || ReadExact(body->data(), body->size(), timeoutMs);
    }
    std::pair<Header, std::vector<uint8_t>> Exchange(const std::vector<uint8_t>& packet) {
        Send(packet);
        Header h;
        std::vector<uint8_t> body;
        EXPECT_TRUE(Receive(&h, &body));
        return {h, body};
    }
    platform::TcpConnection& Socket() { return m_socket; }

private:
    bool ReadExact(uint8_t* buffer, std::size_t length, uint32_t timeoutMs) {
        std::size_t have = 0;
        while (have < length) {
            std::size_t got = 0;
            if (m_socket.RecvSome(buffer + have, length - have, timeoutMs, &got) != platform::NetStatus::Ok)
                return false;
            have += got;
        }
        return true;
    }
    platform::TcpConnection m_socket;
};

std::vector<uint8_t> Set(uint16_t id, std::vector<double> values, std::size_t size, uint8_t encoding = 0,
                         uint16_t command = DK_SET) {
    return EncodeParameterPacket(command, id, values.size(), size, encoding, values, Padding::Even);
}

class SimulatorTest : public ::testing::Test {
protected:
    void StartWith(sim::Scenario s) {
        m_sim = std::make_unique<sim::Simulator>(std::move(s));
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, 0, &error)) << error;
    }
    void SetUp() override {
        sim::Scenario s;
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
    EXPECT_EQ(h1.status, DK_PARAMETER_CORRECTED);
    FileChunk chunk;
    ASSERT_TRUE(DecodeFileChunk(h1, b1, &chunk));
    EXPECT_EQ(chunk.length, 10u);
    EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), "0123456789");
    auto [h2, b2] = c.Exchange(EncodeFileRequest(10, kFileChunkBytes, "\\fram\\serial.txt"));
    EXPECT_EQ(h2.status, DK_PARAMETER_INCORRECT);
    // A chunk smaller than the file.
    auto [h3, b3] = c.Exchange(EncodeFileRequest(4, 3, "\\fram\\serial.txt"));
    EXPECT_EQ(h3.status, DK_NO_ERROR);
    ASSERT_TRUE(DecodeFileChunk(h3, b3, &chunk));
    EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), "456");
    auto [h4, b4] = c.Exchange(EncodeFileRequest(0, kFileChunkBytes, "\\fram\\nothing.txt"));
    EXPECT_EQ(h4.status, DKAPI_FILE_NOTFOUND);
}

struct EchoCase {
    const char* name;
    uint16_t id;
    std::vector<double> values;
    std::size_t size;
    uint8_t encoding;
    int16_t status;
    std::vector<double> applied;
};

class EchoTest : public SimulatorTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, AppliesTheReceiversLimits) {
    const EchoCase& e = GetParam();
    Client c(m_sim->Port());
    auto [h, body] = c.Exchange(Set(e.id, e.values, e.size, e.encoding));
    EXPECT_EQ(h.status, e.status);
    EXPECT_EQ(h.command, DK_SET);
    EXPECT_NE(h.mark, kRelayMark);
    for (std::size_t i = 0; i < e.applied.size(); ++i)
        EXPECT_DOUBLE_EQ(ParameterValue(h, body, i, true), e.applied[i]) << i;
}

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
        EchoCase{"bandwidth_step", P_IF_FILTER_BANDWIDTH, {900000}, 4, 0, DK_PARAMETER_CORRECTED, {1e6}},
        EchoCase{"bandwidth_exact", P_IF_FILTER_BANDWIDTH, {10000}, 4, 0, DK_NO_ERROR, {10000}},
        EchoCase{"averaging_range", P_AVERAGING, {40, 0}, 1, 0, DK_PARAMETER_CORRECTED, {15, 0}},
        EchoCase{"attenuation_steps", P_RRS_ATTENUATE, {17, 12}, 2, 1, DK_PARAMETER_CORRECTED, {15, 10}},
        EchoCase{"mode_15", P_MODE, {15}, 2, 0, DK_NO_ERROR, {15}},
        EchoCase{"mode_other", P_MODE, {3}, 2, 0, DK_PARAMETER_INCORRECT, {}},
        EchoCase{"plain_store", P_EXT_REF_GEN, {0, 10000000}, 4, 0, DK_NO_ERROR, {0, 10000000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, UnknownParametersAndRefusedModeAreConfigurable) {
    sim::Scenario s;
    s.unknownParameters = {P_RRS_FREQUENCY_LIST2, P_RRS_LOW_NOISE_AMPL};
    s.refusesMode15 = true;
    StartWith(s);
    Client c(m_sim->Port());
    EXPECT_EQ(c.Exchange(Set(P_RRS_LOW_NOISE_AMPL, {1}, 2)).first.status, DK_UNKNOWN_PARAMETER);
    EXPECT_EQ(c.Exchange(Set(P_MODE, {15}, 2)).first.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(c.Exchange(Set(P_MODE, {14}, 2)).first.status, DK_NO_ERROR);
    EXPECT_EQ(c.Exchange(Set(999, {1}, 2)).first.status, DK_UNKNOWN_PARAMETER);
}

// Runs one NORMal acquisition and computes noise factor and gain per point.
std::vector<YFactor> RunYFactor(Client& c, double rbw) {
    c.Exchange(Set(P_IF_FILTER_BANDWIDTH, {rbw}, 4));
    auto [h, body] = c.Exchange(EncodeBareRequest(DK_RUN));
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.format, kFormatC2);
    EXPECT_EQ(EffectiveRunStatus(h, body), 0);
    std::vector<YFactor> out;
    for (std::size_t p = 0; p < RunPointCount(h); ++p) {
        sim::NoisePowers powers{DecodeC2(body, p * 24), DecodeC2(body, p * 24 + 12)};
        out.push_back(Measure(powers, 15.0, rbw));
    }
    return out;
}

TEST_F(SimulatorTest, RunsAnswerTheModelAndAThroughCanBeSwappedIn) {
    Client c(m_sim->Port());
    c.Exchange(Set(P_RRS_FREQUENCY, {1e9, 11, 1e8, 2e9}, 6));
    auto dut = RunYFactor(c, 1e6);
    ASSERT_EQ(dut.size(), 11u);
    for (const auto& y : dut) {
        EXPECT_NEAR(Db(y.noiseFactor), 3.0103, 1e-6);
        EXPECT_NEAR(Db(y.gain), 20.0, 1e-6);
    }
    // The user swaps the DUT for a through while the connection stays open.
    platform::TcpConnection control;
    ASSERT_EQ(platform::TcpConnection::Connect("127.0.0.1", m_sim->ControlPort(), 1000, &control),
              platform::NetStatus::Ok);
    std::size_t sent = 0;
    control.SendAll("through on\n", 11, 1000, &sent);
    char reply[16] = {};
    std::size_t got = 0;
    ASSERT_EQ(control.RecvSome(reply, sizeof reply, 1000, &got), platform::NetStatus::Ok);
    EXPECT_EQ(std::string(reply, got), "ok\n");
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

TEST_F(SimulatorTest, FaultsCloseDelayCorruptFailAndSilence) {
    Client probe(m_sim->Port());
    sim::Faults f;
    f.closeAfterResponses = 2;
    m_sim->SetFaults(f);
    {
        Client c(m_sim->Port());
        Header h;
        std::vector<uint8_t> body;
        c.Send(EncodeBareRequest(DK_RESET));
        c.Send(EncodeBareRequest(DK_RESET));
        c.Send(EncodeBareRequest(DK_RESET));
        EXPECT_TRUE(c.Receive(&h, &body));
        EXPECT_TRUE(c.Receive(&h, &body));
        EXPECT_FALSE(c.Receive(&h, &body));  // closed after two
    }
    f = sim::Faults();
    f.badSignatureAt = 0;
    f.errorCommand = DK_SET;
    f.errorStatus = DK_CRITICAL_ERROR;
    m_sim->SetFaults(f);
    {
        Client c(m_sim->Port());
        c.Send(EncodeBareRequest(DK_RESET));
        Header h;
        std::vector<uint8_t> body;
        ASSERT_TRUE(c.Receive(&h, &body));
        EXPECT_NE(h.signature, kSignature);
        EXPECT_EQ(c.Exchange(Set(P_MODE, {14}, 2)).first.status, DK_CRITICAL_ERROR);
    }
    m_sim->Control("noerror");
    m_sim->Control("delay 200");
    {
        Client c(m_sim->Port());
        const uint32_t start = platform::TickMs();
        c.Exchange(EncodeBareRequest(DK_RESET));
        EXPECT_GE(platform::ElapsedMs(start), 190u);
    }
    m_sim->Control("delay 0");
    m_sim->Control("silent");
    {
        Client c(m_sim->Port());
        c.Send(EncodeBareRequest(DK_RESET));
        Header h;
        std::vector<uint8_t> body;
        EXPECT_FALSE(c.Receive(&h, &body, 300));
    }
    m_sim->Control("talk");
    EXPECT_EQ(m_sim->Control("reset-status 1"), "ok");
    EXPECT_EQ(probe.Exchange(EncodeBareRequest(DK_RESET)).first.status, 1);
    EXPECT_EQ(m_sim->Control("bogus"), "error: unknown command \"bogus\"");
}

TEST_F(SimulatorTest, MalformedInputNeverStopsTheOthers) {
    Client good(m_sim->Port());
    {
        Client bad(m_sim->Port());
        std::vector<uint8_t> garbage(100, 0x42);
        bad.Send(garbage);
        // A header that promises 65535 bytes and then goes away.
        auto header = EncodeBareRequest(DK_SET);
        header[6] = header[7] = 0xFF;
        bad.Send(header);
    }
    Client other(m_sim->Port());
    other.Send(std::vector<uint8_t>{0x00, 0x11, 0x22});  // out of step, then a good request
    platform::SleepMs(50);
    auto [h, body] = other.Exchange(Set(P_MODE, {14}, 2));
    EXPECT_EQ(h.status, DK_NO_ERROR);
    EXPECT_EQ(good.Exchange(EncodeBareRequest(DK_RESET)).first.status, 0);
}

TEST_F(SimulatorTest, LogsOneJsonLinePerRequest) {
    Client c(m_sim->Port());
    m_sim->ClearLog();
    c.Exchange(Set(P_IF_FILTER_BANDWIDTH, {900000}, 4));
    c.Exchange(EncodeFileRequest(0, kFileChunkBytes, "\\fram\\type.txt"));
    const auto lines = m_sim->LogLines();
    ASSERT_EQ(lines.size(), 2u);
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["command"], "DK_SET");
    EXPECT_EQ(first["parameter"], "P_IF_FILTER_BANDWIDTH");
    EXPECT_EQ(first["values"][0], 900000.0);
    EXPECT_EQ(first["applied"][0], 1e6);
    EXPECT_EQ(first["status"], 1);
    const auto second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(second["path"], "\\fram\\type.txt");
}

TEST(RxsimProgram, HelpAndABadScenario) {
    EXPECT_EQ(std::system(RXSIM_PATH " --help > /dev/null"), 0);
    const std::string path = ::testing::TempDir() + "/bad_scenario.json";
    std::ofstream(path) << R"({"dut_gain": 3})";
    const std::string out = ::testing::TempDir() + "/rxsim_err.txt";
    const int rc = std::system((std::string(RXSIM_PATH) + " --scenario " + path + " 2> " + out).c_str());
    EXPECT_NE(rc, 0);
    std::ifstream err(out);
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("dut_gain"), std::string::npos) << message;
}

}  // namespace
