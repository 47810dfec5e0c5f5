// The host analysers end to end: a client of the receiver protocol opens
// "::FFTSRV" through instlink (as the server would, had it a reason to select
// host mode 26 or 30), sets the analyser's parameters and runs, against
// rxsim carriers whose modulation, noise, spurs and pulses are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "instlink/visa.h"
#include "relay_fixture.h"

namespace {

using namespace protocol;
using relay::testing::Bare;
using relay::testing::Request;
using relay::testing::SAnswer;

constexpr uint8_t kFixed = 0x82;  // signed 64-bit x 65536

// A client of the receiver protocol through instlink.
class CProtocolClient {
public:
    explicit CProtocolClient(const std::string& resource) {
        m_status = viOpenDefaultRM(&m_rm);
        if (m_status >= 0) m_status = viOpen(m_rm, resource.c_str(), VI_NULL, 5000, &m_vi);
        if (m_status >= 0) viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 20000);
    }
    ~CProtocolClient() {
        if (m_rm) viClose(m_rm);
    }
    ViStatus OpenStatus() const { return m_status; }

    SAnswer Transact(const std::vector<uint8_t>& packet) {
        SAnswer a;
        ViUInt32 n = 0;
        a.status = viWrite(m_vi, packet.data(), static_cast<ViUInt32>(packet.size()), &n);
        if (a.status < 0) return a;
        uint8_t header[kHeaderBytes];
        a.status = ReadExact(header, sizeof header);
        if (a.status < 0) return a;
        a.header = PeekHeader(header);
        a.body.resize(a.header.bodylen);
        a.status = ReadExact(a.body.data(), a.body.size());
        return a;
    }
    SAnswer Set(uint16_t parameter, std::vector<double> values, uint8_t format = 0x40) {
        return Transact(Request(DK_SET, parameter, std::move(values), format));
    }
    SAnswer Get(uint16_t parameter, std::vector<double> values = {}, uint8_t format = 0x40) {
        return Transact(Request(DK_GET, parameter, std::move(values), format));
    }
    // GET of P_DEMOD_SPECTRUM_DATA or P_DEMOD_WAVEFORM_DATA: first index and
    // count as doubles after no declared values.
    SAnswer GetData(uint16_t parameter, double first, double count) {
        std::vector<uint8_t> packet = Request(DK_GET, parameter, {}, kFormatDouble);
        packet.resize(kHeaderBytes + 2);
        for (double v : {first, count}) {
            uint8_t bytes[8];
            std::memcpy(bytes, &v, 8);
            packet.insert(packet.end(), bytes, bytes + 8);
        }
        Header h = PeekHeader(packet);
        h.bodylen = static_cast<uint16_t>(packet.size() - kHeaderBytes);
        EncodeHeader(h, packet);
        return Transact(packet);
    }
    // EXEC P_DEMOD_DATA_TO_FILE with the path in UTF-16.
    SAnswer SaveWaveform(const std::u16string& path) {
        std::vector<uint8_t> packet = EncodeBareRequest(DK_EXEC, 0);
        packet.push_back(static_cast<uint8_t>(P_DEMOD_DATA_TO_FILE & 0xFF));
        packet.push_back(static_cast<uint8_t>(P_DEMOD_DATA_TO_FILE >> 8));
        for (char16_t c : path) {
            packet.push_back(static_cast<uint8_t>(c & 0xFF));
            packet.push_back(static_cast<uint8_t>(c >> 8));
        }
        Header h = PeekHeader(packet);
        h.bodylen = static_cast<uint16_t>(packet.size() - kHeaderBytes);
        EncodeHeader(h, packet);
        return Transact(packet);
    }
    SAnswer Run() { return Transact(Bare(DK_RUN)); }

private:
    ViStatus ReadExact(uint8_t* out, std::size_t count) {
        std::size_t have = 0;
        while (have < count) {
            ViUInt32 got = 0;
            const ViStatus status = viRead(m_vi, out + have, static_cast<ViUInt32>(count - have), &got);
            have += got;
            if (status < 0) return status;
            if (got == 0) return VI_ERROR_IO;
        }
        return VI_SUCCESS;
    }
    ViSession m_rm = 0, m_vi = 0;
    ViStatus m_status = VI_SUCCESS;
};

// The doubles of an answer's body from value `first` on.
[[maybe_unused]] std::vector<double> Doubles(const SAnswer& a, std::size_t first = 0) {
    std::vector<double> v;
    for (std::size_t at = 2 + 8 * first; at + 8 <= a.body.size(); at += 8) {
        double x = 0;
        std::memcpy(&x, a.body.data() + at, 8);
        v.push_back(x);
    }
    return v;
}

class AnalyserTest : public relay::testing::RelayTest {
protected:
    static constexpr double kCarrierHz = 1000e6;

    void Start(sim::Carrier carrier) {
        sim::Scenario scenario;
        carrier.frequencyHz = kCarrierHz;
        carrier.powerDbm = -20;
        scenario.carriers = {carrier};
        scenario.noiseFloorDbmPerHz = -200;
        StartSimulator(std::move(scenario));
        m_client = std::make_unique<CProtocolClient>(Resource());
        ASSERT_EQ(m_client->OpenStatus(), VI_SUCCESS);
    }
    void TearDown() override {
        m_client.reset();
        RelayTest::TearDown();
    }
    CProtocolClient& Client() { return *m_client; }

    // Host mode 26 on the carrier: a 100 kHz span of 11 points around it,
    // the given waveform length and a modulation spectrum of 0..10 kHz.
    void EnterDemodulation(int type, double sweepTimeNs = 2e6, double spanHz = 100000) {
        ASSERT_EQ(Client().Set(P_MODE, {26}, 0x20).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DEMODULATION, {double(type)}, 0x20).header.status, DK_NO_ERROR);
        ASSERT_GE(Client().Set(P_RRS_FREQUENCY, {kCarrierHz - spanHz / 2, 11, spanHz / 10, kCarrierHz + spanHz / 2},
                               0x60)
                      .header.status,
                  DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_IF_FILTER_BANDWIDTH, {10000}).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DISPLAY_DETECTOR, {1}, 0x10).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_SWEEP_TIME, {sweepTimeNs}, 0x80).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 101, 100, 10000}, kFixed).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DEMOD_SPECTRUM_RBW, {100}).header.status, DK_NO_ERROR);
    }

    std::unique_ptr<CProtocolClient> m_client;
};

// ---------------------------------------------------------------------------
// Host mode 26: the parameters the library answers itself.

TEST_F(AnalyserTest, DemodulationParametersAreCheckedAndCorrected) {
    Start({});
    ASSERT_EQ(Client().Set(P_MODE, {26}, 0x20).header.status, DK_NO_ERROR);
    // Before the settings are complete nothing can be fetched.
    EXPECT_EQ(Client().GetData(P_DEMOD_WAVEFORM_DATA, 0, 10).header.status, DK_NO_PARAMETERS);
    EXPECT_EQ(Client().Get(P_DEMOD_WAVEFORM_TIME).header.status, DK_NO_PARAMETERS);

    SAnswer a = Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 11, 200000, 2000000}, kFixed);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(a.Value(1, true), 11);
    EXPECT_DOUBLE_EQ(a.Value(2, true), 150000);
    EXPECT_DOUBLE_EQ(a.Value(3, true), 1500000);
    a = Client().Get(P_DEMOD_SPECTRUM_FREQUENCY);
    EXPECT_DOUBLE_EQ(a.Value(3, true), 1500000);
    EXPECT_EQ(Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 11, 0, 1000}, kFixed).header.status,
              DK_PARAMETER_INCORRECT);

    struct SRbwCase {
        double asked, kept;
        int16_t status;
    };
    for (const SRbwCase& c : {SRbwCase{4000, 3000, DK_PARAMETER_CORRECTED}, SRbwCase{1, 1, DK_NO_ERROR},
                              SRbwCase{0, 1, DK_PARAMETER_CORRECTED}, SRbwCase{8000000, 3000000, DK_PARAMETER_CORRECTED}}) {
        SCOPED_TRACE(c.asked);
        a = Client().Set(P_DEMOD_SPECTRUM_RBW, {c.asked});
        EXPECT_EQ(a.header.status, c.status);
        EXPECT_DOUBLE_EQ(a.Value(0), c.kept);
        EXPECT_DOUBLE_EQ(Client().Get(P_DEMOD_SPECTRUM_RBW).Value(0), c.kept);
    }

    a = Client().Set(P_DEMODULATION, {7}, 0x20);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_DEMODULATION).Value(0), 2);
    a = Client().Set(P_SWEEP_TIME, {10}, 0x80);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_SWEEP_TIME).Value(0, true), 1000);
    a = Client().Set(P_DEMOD_FREQUENCY_CORR, {5, 250}, kFixed);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    a = Client().Get(P_DEMOD_FREQUENCY_CORR);
    EXPECT_DOUBLE_EQ(a.Value(0, true), 2);
    EXPECT_DOUBLE_EQ(a.Value(1, true), 250);
    EXPECT_EQ(Client().Set(P_DEMOD_WAVEFORM_TIME, {0}).header.status, DK_UNKNOWN_PARAMETER);
}

// The IF bandwidth the demodulator asks of the receiver follows the span,
// rounded up to 1, 3, 10, 30, ...
struct SIfCase {
    const char* name;
    double spanHz;
    double pushedHz;
};
class IfBandwidthTest : public AnalyserTest, public ::testing::WithParamInterface<SIfCase> {};

TEST_P(IfBandwidthTest, TheSpanSetsTheReceiverBandwidth) {
    Start({});
    EnterDemodulation(0, 1e6, GetParam().spanHz);
    double pushed = -1;
    for (const auto& line : TakeLog()) {
        if (line["command"] == "DK_SET" && line.value("parameter", "") == "P_IF_FILTER_BANDWIDTH" &&
            line["sequence"].get<int>() != 0)
            pushed = ValuesOf(line).at(0);
    }
    EXPECT_DOUBLE_EQ(pushed, GetParam().pushedHz);
}

INSTANTIATE_TEST_SUITE_P(Spans, IfBandwidthTest,
                         ::testing::Values(SIfCase{"Span25k", 25000, 30000}, SIfCase{"Span100", 100, 100},
                                           SIfCase{"Span150", 150, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Host mode 30: the parameters.

TEST_F(AnalyserTest, PhaseNoiseOffsetsMakeTheGrid) {
    Start({});
    ASSERT_EQ(Client().Set(P_MODE, {30}, 0x20).header.status, DK_NO_ERROR);
    ASSERT_EQ(Client().Set(P_RRS_FREQUENCY, {kCarrierHz}, 0x60).header.status, DK_NO_ERROR);
    SAnswer a = Client().Set(P_PHASE_NOISE_FREQ_OFFSETS, {5, 100000}, kFixed);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(a.Value(0, true), 10);
    EXPECT_EQ(Client().Set(P_PHASE_NOISE_FREQ_OFFSETS, {1000, 1000}, kFixed).header.status, DK_PARAMETER_INCORRECT);
    a = Client().Get(P_PHASE_NOISE_FREQ_OFFSETS);
    EXPECT_DOUBLE_EQ(a.Value(0, true), 10);
    EXPECT_DOUBLE_EQ(a.Value(1, true), 100000);

    a = Client().Get(P_PHASE_NOISE_FREQ_LIST);
    ASSERT_EQ(a.header.status, DK_NO_ERROR);
    const std::size_t count = static_cast<std::size_t>(a.Value(1, true));
    ASSERT_EQ(count + 2, a.header.count);
    std::vector<double> grid;
    for (std::size_t i = 0; i < count; ++i) grid.push_back(a.Value(2 + i, true));
    EXPECT_DOUBLE_EQ(grid.front(), 10);
    EXPECT_DOUBLE_EQ(grid.back(), 100000);
    for (double decade : {100.0, 1000.0, 10000.0}) EXPECT_NE(std::find(grid.begin(), grid.end(), decade), grid.end());
    for (std::size_t i = 1; i < grid.size(); ++i) EXPECT_GT(grid[i], grid[i - 1]);
    // About 16 offsets per octave between 1 kHz and 64 kHz.
    const auto inOctaves = std::count_if(grid.begin(), grid.end(), [](double f) { return f > 1000 && f <= 64000; });
    EXPECT_NEAR(static_cast<double>(inOctaves) / 6, 16, 2);
    EXPECT_DOUBLE_EQ(Client().Get(P_OPTIMUM_POINTS).Value(0), static_cast<double>(count));
    // 600 N log2 N + max(16000 L, 2e7) ns with L = 312500, N = 524288.
    EXPECT_NEAR(Client().Get(P_MEASURE_TIME).Value(0), 600.0 * 524288 * 19 + 16000.0 * 312500, 1);
    EXPECT_EQ(Client().Set(P_PHASE_NOISE_FREQ_LIST, {0}, kFixed).header.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(Client().Set(P_HARMONICS_FREQUENCY_LIST, {0}, 0x60).header.status, DK_PARAMETER_INCORRECT);
    a = Client().Set(P_HARMONICS_PROC_MODE, {3}, 0x20);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_HARMONICS_PROC_MODE).Value(0), 0);
    a = Client().Set(P_PULSE_MODE, {4}, 0x20);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_PULSE_MODE).Value(0), 1);
    EXPECT_EQ(Client().Set(P_PULSE_PARAM, {0, 0}).header.status, DK_UNKNOWN_PARAMETER);
}

}  // namespace
