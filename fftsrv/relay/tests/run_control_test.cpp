// Run control: a run handed to the processing thread, read while it is
// processed and after it ended, stopped by a write or a close, and a thread
// that has to be abandoned. The engine here is held on a gate that the test
// opens, so every ordering is decided by events, never by sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "relay/ThreadDataLoader.h"
#include "relay/Trace.h"
#include "relay_fixture.h"

namespace {

using namespace protocol;
using namespace relay;
using relay::testing::Bare;
using relay::testing::RelayTest;
using relay::testing::Request;
using relay::testing::SAnswer;

// What the gated engine does; shared with the test, so it outlives the session.
struct SGate {
    platform::Event open{platform::Event::Kind::ManualReset};
    platform::Event entered{platform::Event::Kind::ManualReset};
    platform::Event destroyed{platform::Event::Kind::ManualReset};
    std::atomic<bool> honourStop{true};
    std::atomic<bool> sawStop{false};
    std::atomic<ViStatus> result{VI_SUCCESS};
    std::atomic<int> runs{0};
};

// A session whose engine waits for the gate (or a stop request), then ends as
// the library's engine does, with the result the test chose.
class CGatedSession : public CSessionSA {
public:
    explicit CGatedSession(SLinks links) : CSessionSA(std::move(links)) {}
    ~CGatedSession() override { m_gate->destroyed.Set(); }
    std::shared_ptr<SGate> Gate() const { return m_gate; }

    ViStatus RunEngine(SRunJob& job) override {
        const std::shared_ptr<SGate> gate = m_gate;
        ++gate->runs;
        gate->entered.Set();
        while (platform::WaitForEvent(gate->open, 1) != platform::kWaitSignalled) {
            if (gate->honourStop && ProcessingStopRequested()) {
                gate->sawStop = true;
                return VI_ERROR_ABORT;
            }
        }
        const ViStatus status = CSessionSA::RunEngine(job);
        return gate->result == VI_SUCCESS ? status : gate->result.load();
    }

private:
    std::shared_ptr<SGate> m_gate = std::make_shared<SGate>();
};

// Collects the trace while installed.
struct STraceLog {
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Sink(const char* tag, const std::string& text) {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(std::string(tag) + ": " + text);
    }
    static bool Has(const std::string& line) {
        std::lock_guard<std::mutex> lock(Mutex());
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }
    STraceLog() {
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().clear();
        SetTraceSink(&Sink);
    }
    ~STraceLog() { SetTraceSink(nullptr); }
};

class RunControlTest : public RelayTest {
protected:
    void SetUp() override {
        StartSimulator();
        ASSERT_EQ(OpenSession<CGatedSession>(), VI_SUCCESS);
        m_gate = static_cast<CGatedSession&>(Session()).Gate();
    }
    void TearDown() override {
        m_gate->open.Set();  // never leave a thread waiting
        RelayTest::TearDown();
    }
    // Host mode 26 (device mode 17) with every setting a run needs.
    void PrepareDemodulationRun() {
        SetMode(26);
        Transact(Request(DK_SET, P_RRS_FREQUENCY, {999.5e6, 11, 1e5, 1000.5e6}, 0x60));
        Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {10000}));
        Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {1}, 0x10));
        Transact(Request(DK_SET, P_SWEEP_TIME, {1000000}, 0x60));
        Transact(Request(DK_SET, P_DEMOD_SPECTRUM_FREQUENCY, {0, 11, 1000, 10000}, 0x60));
        Transact(Request(DK_SET, P_DEMOD_SPECTRUM_RBW, {1000}));
        ASSERT_TRUE(Session().Readiness().spectrum & dsp::kBitBuffers);
        ASSERT_TRUE(Session().Readiness().demodulation & dsp::kBitBuffers);
        TakeLog();
    }
    std::shared_ptr<SGate> m_gate;
};

TEST_F(RunControlTest, ARunThatOutlivesTheTimeOutIsDeliveredByALaterRead) {
    PrepareDemodulationRun();
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    EXPECT_TRUE(TakeLog().empty());  // the run is the host's
    ASSERT_EQ(Session().SetAttribute(VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
    uint8_t header[16];
    ViUInt32 got = 99;
    EXPECT_EQ(Session().Read(header, 16, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, 0u);
    // Meanwhile another run is refused as still processing.
    const auto run = Bare(DK_RUN);
    got = 99;
    EXPECT_EQ(Session().Write(run.data(), 16, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m_gate->runs, 1);

    m_gate->open.Set();
    ASSERT_EQ(Session().SetAttribute(VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    const SAnswer a = Receive();
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.command, DK_RUN);
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.header.count, 1);
    EXPECT_EQ(a.header.format, kFormatDouble);
    EXPECT_EQ(a.header.bodylen, 11 * 8 + 2);  // a double per point and the run result
    // The band spectrum and the demodulation have measured.
    EXPECT_EQ(a.header.status, DK_NO_ERROR);
    EXPECT_EQ(a.body[a.body.size() - 2], 0);
    EXPECT_EQ(a.body[a.body.size() - 1], 0);
    // The answer is gone; a new run starts.
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    EXPECT_EQ(Receive().header.status, DK_NO_ERROR);
    EXPECT_EQ(m_gate->runs, 2);
}

TEST_F(RunControlTest, AWriteDuringARunOutsideMode15StopsIt) {
    STraceLog trace;
    PrepareDemodulationRun();
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    ASSERT_EQ(platform::WaitForEvent(m_gate->entered, 10000), platform::kWaitSignalled);
    const SAnswer a = Transact(Request(DK_SET, P_DEMODULATION, {1}, 0x20));
    EXPECT_TRUE(m_gate->sawStop);
    EXPECT_TRUE(STraceLog::Has("Write: ThreadStop by DK_SET command while run processing"));
    // The run's answer was dropped with the thread; the client reads its
    // request's answer.
    EXPECT_EQ(a.header.command, DK_SET);
    EXPECT_EQ(a.header.status, 0);
    EXPECT_EQ(a.Value(0), 1);
}

TEST_F(RunControlTest, AWriteDuringARunInMode15IsATimeOut) {
    // Needs host mode 15 on a streaming receiver.
    m_sim->Stop();
    sim::Scenario s;
    s.refusedModes = {15};  // the session streams in mode 25
    StartSimulator(s);
    ASSERT_EQ(OpenSession<CGatedSession>(), VI_SUCCESS);
    m_gate = static_cast<CGatedSession&>(Session()).Gate();
    ASSERT_EQ(SetMode(15).header.status, 0);
    STraceLog trace;
    Transact(Request(DK_SET, P_RRS_FREQUENCY, {999.5e6, 11, 1e5, 1000.5e6}, 0x60));
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {100}));
    Transact(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {100}));
    Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {1}, 0x10));
    ASSERT_TRUE(Session().Readiness().spectrum & dsp::kBitBuffers);
    TakeLog();
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    ASSERT_EQ(platform::WaitForEvent(m_gate->entered, 10000), platform::kWaitSignalled);
    const auto set = Request(DK_SET, P_AVERAGING, {2, 0}, 0x20);
    ViUInt32 n = 99;
    EXPECT_EQ(Session().Write(set.data(), static_cast<ViUInt32>(set.size()), &n), VI_ERROR_TMO);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(TakeLog().empty());  // nothing written
    EXPECT_TRUE(STraceLog::Has("Write: Sending TIMEOUT with DK_SET command while run processing"));
    m_gate->open.Set();
    const SAnswer a = Receive();
    EXPECT_EQ(a.header.command, DK_RUN);
    EXPECT_EQ(a.header.format, kFormatC2);
    EXPECT_EQ(a.header.bodylen, 11 * 12 + 2);
}

TEST_F(RunControlTest, ProcessingThatTimedOutAnswersReadTimeout) {
    STraceLog trace;
    PrepareDemodulationRun();
    m_gate->result = VI_ERROR_TMO;
    m_gate->open.Set();
    const SAnswer a = Transact(Bare(DK_RUN));
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.status, SE_READ_TIMEOUT);
    ASSERT_EQ(a.body.size(), 2u);
    EXPECT_EQ(static_cast<int16_t>(a.body[0] | a.body[1] << 8), SE_READ_TIMEOUT);
    EXPECT_TRUE(STraceLog::Has("Read: DK_RUN SE_READ_TIMEOUT error (VI_ERROR_TMO while processing)"));
}

TEST_F(RunControlTest, AnEngineFailureIsTheReadsStatus) {
    PrepareDemodulationRun();
    m_gate->result = VI_ERROR_CONN_LOST;
    m_gate->open.Set();
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    uint8_t header[16];
    ViUInt32 got = 99;
    EXPECT_EQ(Session().Read(header, 16, &got), VI_ERROR_CONN_LOST);
    EXPECT_EQ(got, 0u);
    // The client clears; the session relays again.
    EXPECT_EQ(Session().Clear(), VI_SUCCESS);
    EXPECT_EQ(Transact(Bare(DK_RESET)).header.command, DK_RESET);
}

TEST_F(RunControlTest, ACloseDuringARunStopsTheThreadFirst) {
    PrepareDemodulationRun();
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    ASSERT_EQ(platform::WaitForEvent(m_gate->entered, 10000), platform::kWaitSignalled);
    const auto gate = m_gate;
    EXPECT_EQ(Session().Close(), VI_SUCCESS);
    EXPECT_TRUE(gate->sawStop);
    m_session.reset();
    EXPECT_TRUE(gate->destroyed.IsSet());  // freed right away: the thread has let go
}

TEST_F(RunControlTest, AThreadThatIgnoresTheStopIsAbandonedSafely) {
    PrepareDemodulationRun();
    m_gate->honourStop = false;
    Session().SetThreadStopWaitMs(20);
    ASSERT_EQ(Send(Bare(DK_RUN)), VI_SUCCESS);
    ASSERT_EQ(platform::WaitForEvent(m_gate->entered, 10000), platform::kWaitSignalled);
    EXPECT_EQ(Session().Clear(), VI_SUCCESS);  // gives up on the thread after 20 ms
    // The session starts afresh: what it learnt is gone, the modes stay.
    EXPECT_EQ(Session().Readiness().demodulation, 0u);
    EXPECT_EQ(Session().Settings().hostMode, 26);
    EXPECT_TRUE(Session().HasProcessingThread());
    EXPECT_EQ(Transact(Bare(DK_RESET)).header.command, DK_RESET);
    EXPECT_EQ(Transact(Bare(DK_RUN)).header.status, DK_NO_PARAMETERS);

    const auto gate = m_gate;
    Session().Close();
    m_session.reset();
    EXPECT_FALSE(gate->destroyed.IsSet());  // the abandoned thread still holds it
    gate->open.Set();
    EXPECT_EQ(platform::WaitForEvent(gate->destroyed, 10000), platform::kWaitSignalled);
}

}  // namespace
