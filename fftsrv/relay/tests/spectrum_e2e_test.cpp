// The host spectrum end to end: a "::SAM" session measures with a resolution
// bandwidth finer than the receiver sweeps itself, so the relay streams
// samples from rxsim and computes the trace; every level is checked against
// the tone or the noise density rxsim was configured with. Then the stop
// request: a clear or a new command ends a run at once and the session goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/Settings.h"
#include "relay/SessionSA.h"
#include "relay_fixture.h"
#include "sam_client.h"

namespace {

using namespace protocol;
using relay::testing::Bare;
using relay::testing::Client;
using relay::testing::RelayTest;
using relay::testing::Request;

constexpr double kCentreHz = 1000e6;
// RBW 300 Hz at 781250 samples/s: nadc 4883, nfft 8192, bins of Fs / 8192.
constexpr double kBinHz = 781250.0 / 8192.0;

enum class EPath { Fft, Chirp, ZeroSpan };

struct SToneCase {
    const char* name;
    int deviceMode;  // 17, 24 or 25: the mode rxsim is left to take
    bool inverted = false;
    bool packs = true;   // rxsim accepts the four-value P_CLK
    double vbwHz = 300;  // RBW 300 Hz: 300 one average, 100 three
    EPath path = EPath::Fft;
    double toneOffsetHz = 21 * kBinHz;  // from the centre
    double toneDbm = -30;
    double lowestDb = 0.1;  // the reading may lie this far below the tone
};

std::string PrintCase(const ::testing::TestParamInfo<SToneCase>& info) {
    return info.param.name;
}

// rxsim set up for a case: the device mode the relay ends in, the inversion,
// the IF centre of mode 24 on a bin (Fs / 4), so that a tone on a bin of the
// tuning stays on a bin of the samples.
sim::Scenario SceneFor(int deviceMode, bool inverted, bool packs) {
    sim::Scenario s;
    if (deviceMode == 24) s.refusedModes = {15, 25};
    if (deviceMode == 25) s.refusedModes = {15};
    s.stream.acceptsClockPacks = packs;
    s.stream.mode24.ifCentreHz = 781250.0 / 4;
    s.stream.mode17.inverted = s.stream.mode24.inverted = s.stream.mode25.inverted = inverted;
    return s;
}

// The SCPI set-up of one measurement around kCentreHz, then its trace [dBm].
std::vector<double> Measure(Client& client, double rbwHz, double vbwHz, double spanHz, int points,
                            const char* detector) {
    char line[256];
    client.Send(":CALC:PAR:DEF \"Power\",POW");
    std::snprintf(line, sizeof line, ":SENS:BAND %.0f", rbwHz);
    client.Send(line);
    std::snprintf(line, sizeof line, "SENS:FREQ:CENT %.3f;SPAN %.3f", kCentreHz, spanHz);
    client.Send(line);
    std::snprintf(line, sizeof line, "SENS:SWE:POIN %d", points);
    client.Send(line);
    std::snprintf(line, sizeof line, ":SENS:BAND:VID %.0f", vbwHz);
    client.Send(line);
    client.Send(std::string(":SENS:DET:FUNC ") + detector);
    client.Send("INIT:CONT OFF");
    EXPECT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
    client.Send(":INIT:IMM");
    EXPECT_EQ(client.Query("*OPC?"), "+1\n");
    client.Send(":CALC:PAR:SEL \"Power\"");
    client.Send(":CALC:FORM DBM");
    client.Send(":FORM REAL,64");
    return client.Block(":CALC:DATA? FDATA");
}

class SpectrumToneTest : public RelayTest, public ::testing::WithParamInterface<SToneCase> {};

TEST_P(SpectrumToneTest, TheToneReadsItsLevelAtItsPoint) {
    const SToneCase& c = GetParam();
    sim::Scenario scene = SceneFor(c.deviceMode, c.inverted, c.packs);
    scene.tones = {{kCentreHz + c.toneOffsetHz, c.toneDbm}};
    StartSimulator(scene);
    Client client(Resource("::SAM"));
    ASSERT_EQ(client.OpenStatus(), VI_SUCCESS);

    // FFT path: 17 points 500 Hz apart (step > RBW), one receiver band around
    // the centre. Chirp: 5 points 250 Hz apart (step <= RBW; a span the
    // receiver takes in whole hertz at the server's first 501 points). Zero
    // span: 3.
    double spanHz = 8000;
    int points = 17;
    if (c.path == EPath::Chirp) {
        spanHz = 1000;
        points = 5;
    } else if (c.path == EPath::ZeroSpan) {
        spanHz = 0;
        points = 3;
    }
    const std::vector<double> dbm = Measure(client, 300, c.vbwHz, spanHz, points, "POS");
    ASSERT_EQ(dbm.size(), static_cast<std::size_t>(points));
    const double stepHz = points > 1 ? spanHz / (points - 1) : 0;
    const double startHz = kCentreHz - spanHz / 2;
    int tonePoint = 0;
    if (stepHz > 0) tonePoint = static_cast<int>(std::lround((kCentreHz + c.toneOffsetHz - startHz) / stepHz));
    for (int i = 0; i < points; ++i) {
        if (c.path == EPath::ZeroSpan || i == tonePoint) {
            EXPECT_LE(dbm[i], c.toneDbm + 0.1) << "point " << i;
            EXPECT_GE(dbm[i], c.toneDbm - c.lowestDb) << "point " << i;
        } else if (std::abs(i - tonePoint) > 1) {
            // Beyond its neighbours (which its skirt reaches) the tone is gone.
            EXPECT_LT(dbm[i], c.toneDbm - 20) << "point " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SpectrumToneTest,
    ::testing::Values(
        SToneCase{.name = "fft_mode17_on_bin", .deviceMode = 17},
        SToneCase{.name = "fft_mode17_off_grid", .deviceMode = 17, .toneOffsetHz = 21.5 * kBinHz, .lowestDb = 0.9},
        SToneCase{.name = "fft_mode17_packed_averages", .deviceMode = 17, .vbwHz = 100},
        SToneCase{.name = "fft_mode17_unpacked_averages", .deviceMode = 17, .packs = false, .vbwHz = 100},
        SToneCase{.name = "fft_mode17_inverted", .deviceMode = 17, .inverted = true},
        SToneCase{.name = "fft_mode24_on_bin", .deviceMode = 24},
        SToneCase{.name = "fft_mode24_inverted_off_grid",
                  .deviceMode = 24,
                  .inverted = true,
                  .toneOffsetHz = -20.5 * kBinHz,
                  .lowestDb = 0.9},
        SToneCase{.name = "fft_mode25_plus40dBm", .deviceMode = 25, .toneDbm = 40},
        SToneCase{.name = "chirp_mode17", .deviceMode = 17, .path = EPath::Chirp, .toneOffsetHz = 250},
        SToneCase{.name = "chirp_mode24_inverted",
                  .deviceMode = 24,
                  .inverted = true,
                  .path = EPath::Chirp,
                  .toneOffsetHz = -250},
        SToneCase{.name = "chirp_mode25_plus40dBm",
                  .deviceMode = 25,
                  .path = EPath::Chirp,
                  .toneOffsetHz = 250,
                  .toneDbm = 40},
        SToneCase{.name = "zero_span_mode17", .deviceMode = 17, .path = EPath::ZeroSpan, .toneOffsetHz = 0},
        SToneCase{.name = "zero_span_mode24", .deviceMode = 24, .path = EPath::ZeroSpan, .toneOffsetHz = 0},
        SToneCase{.name = "zero_span_mode25_plus40dBm",
                  .deviceMode = 25,
                  .path = EPath::ZeroSpan,
                  .toneOffsetHz = 0,
                  .toneDbm = 40}),
    PrintCase);

struct SNoiseCase {
    const char* name;
    int deviceMode;
};

class SpectrumNoiseTest : public RelayTest, public ::testing::WithParamInterface<SNoiseCase> {};

// The sample detector shows one bin per point; 30 averages (RBW 300, VBW 10)
// and 17 points make the mean a close estimate of density x RBW.
TEST_P(SpectrumNoiseTest, TheFloorReadsDensityTimesRbw) {
    constexpr double kDensityDbmPerHz = -140;
    sim::Scenario scene = SceneFor(GetParam().deviceMode, false, true);
    scene.noiseFloorDbmPerHz = kDensityDbmPerHz;
    StartSimulator(scene);
    Client client(Resource("::SAM"));
    ASSERT_EQ(client.OpenStatus(), VI_SUCCESS);
    const std::vector<double> dbm = Measure(client, 300, 10, 8000, 17, "SAMP");
    ASSERT_EQ(dbm.size(), 17u);
    double meanMw = 0;
    for (double x : dbm) {
        ASSERT_TRUE(std::isfinite(x));
        meanMw += std::pow(10.0, x / 10) / static_cast<double>(dbm.size());
    }
    EXPECT_NEAR(10 * std::log10(meanMw), kDensityDbmPerHz + 10 * std::log10(300.0), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SpectrumNoiseTest,
                         ::testing::Values(SNoiseCase{"mode17", 17}, SNoiseCase{"mode24", 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stop requests, on the relay session itself (the client's view of a clear).

// A session that tells the test how each run ended.
class CWatchedSession : public relay::CSessionSA {
public:
    using CSessionSA::CSessionSA;
    ViStatus RunEngine(relay::SRunJob& job) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_started;
        }
        m_changed.notify_all();
        const ViStatus status = CSessionSA::RunEngine(job);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back(status);
        }
        m_changed.notify_all();
        return status;
    }
    void WaitStarted(int runs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started >= runs; });
    }
    std::vector<ViStatus> Results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    std::vector<ViStatus> m_results;
};

class SpectrumStopTest : public RelayTest {
protected:
    void SetUp() override {
        sim::Scenario scene;
        scene.tones = {{kCentreHz + 21 * kBinHz, -30}};
        // Every acquisition takes a while, so that a run is still going when
        // it is told to stop.
        scene.faults.runDelayMs = 100;
        StartSimulator(scene);
        ASSERT_EQ(OpenSession<CWatchedSession>(), VI_SUCCESS);
    }
    CWatchedSession& Watched() { return static_cast<CWatchedSession&>(Session()); }
    // Host mode 15 at RBW 300 Hz (device mode 17), 17 points over 8 kHz,
    // 30 averages (several acquisitions), positive peak.
    void PrepareSpectrum() {
        ASSERT_EQ(SetMode(15).header.status, 0);
        Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {300}));
        Transact(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {10}));
        Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {2}, 0x10));
        Transact(Request(DK_SET, P_RRS_FREQUENCY, {kCentreHz - 4000, 17, 500, kCentreHz + 4000}, 0x60));
        ASSERT_EQ(Session().Settings().deviceMode, 17);
    }
    // A run to its end: the tone at its point (12), within 0.1 dB.
    void ExpectAGoodRun() {
        const relay::testing::SAnswer a = Transact(Bare(DK_RUN));
        ASSERT_GE(a.status, VI_SUCCESS);
        EXPECT_EQ(a.header.status, 0);
        ASSERT_EQ(a.body.size(), 17u * 12 + 2);
        EXPECT_NEAR(10 * std::log10(DecodeC2(a.body, 12 * 12)), -30, 0.1);
    }
};

TEST_F(SpectrumStopTest, AClearEndsTheRunAndTheSessionMeasuresOn) {
    PrepareSpectrum();
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    Watched().WaitStarted(1);
    EXPECT_EQ(Session().Clear(), VI_SUCCESS);
    ASSERT_EQ(Watched().Results(), std::vector<ViStatus>{VI_ERROR_ABORT});
    // The answers the run had asked for were read off: the next exchanges
    // get their own answers.
    EXPECT_EQ(Transact(Request(DK_GET, P_IF_FILTER_BANDWIDTH, {0})).Value(0), 300);
    ExpectAGoodRun();
    EXPECT_EQ(Watched().Results().back(), VI_SUCCESS);
}

// Two passes: a type-2 receiver that answered P_IF_MODE is measured once in
// each IF path and the smaller power kept, so a spur of one path goes while
// the tone stays. Set up on the relay session itself: the analyser's
// personality has no IF-path command.
class SpectrumTwoPassTest : public RelayTest {};

TEST_F(SpectrumTwoPassTest, ASpurOfOneIfPathIsGoneAndTheToneStays) {
    sim::Scenario scene;
    scene.typeText = "Q9-Sim";
    scene.tones = {{kCentreHz + 21 * kBinHz, -30}};
    scene.stream.ifModeSpurs = {{.offsetHz = -20 * kBinHz, .powerDbm = -40, .ifMode = 1}};
    StartSimulator(scene);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_IF_MODE, {0, 0}, 0x60)).header.status, 0);
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {300}));
    Transact(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {300}));
    Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {2}, 0x10));
    Transact(Request(DK_SET, P_RRS_FREQUENCY, {kCentreHz - 4000, 17, 500, kCentreHz + 4000}, 0x60));
    ASSERT_EQ(Session().Settings().deviceType, 2);
    ASSERT_TRUE(Session().Settings().ifModeAck);
    TakeLog();
    const relay::testing::SAnswer a = Transact(Bare(DK_RUN));
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.status, 0);
    ASSERT_EQ(a.body.size(), 17u * 12 + 2);
    auto dbmAt = [&](std::size_t point) { return 10 * std::log10(DecodeC2(a.body, 12 * point)); };
    EXPECT_NEAR(dbmAt(12), -30, 0.1);  // the tone, 2 kHz above the centre
    EXPECT_LT(dbmAt(4), -100);         // the spur's point, 2 kHz below
    // Both IF paths were asked for.
    int ifModes = 0;
    for (const auto& line : TakeLog())
        if (line.contains("parameter") && line["parameter"] == "P_IF_MODE") ++ifModes;
    EXPECT_GE(ifModes, 2);
}

}  // namespace
