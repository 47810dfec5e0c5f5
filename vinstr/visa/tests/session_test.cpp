// Sessions of vinstr: the VISA calls through instlink as a client makes them,
// and the worker, handshakes and rings with a scripted device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SCPI_core/GenericDevice.h"
#include "instlink/visa.h"
#include "platform/sync.h"
#include "sim/server.h"
#include "visa/IOBuffer.h"

namespace {

using namespace vinstr;

// A device whose lines are scripted: "ANSWER <text>" answers the text,
// "SLEEP <ms>" keeps the worker busy, anything else is only recorded.
class ScriptedDevice : public CGenericDevice {
public:
    ScriptedDevice(CIOBuffer& session, uint32_t openDelayMs, ViStatus openStatus)
        : CGenericDevice(session.m_input, session.m_output), m_openDelayMs(openDelayMs), m_openStatus(openStatus) {}
    ViStatus Open(const char*, uint32_t) override {
        platform::SleepMs(m_openDelayMs);
        Record("open");
        return m_openStatus;
    }
    void ExecuteLine(const char* line, std::size_t length) override {
        std::string text(line, length);
        Record(text);
        if (text.rfind("ANSWER ", 0) == 0) {
            std::string answer = text.substr(7, text.size() - 8);
            for (std::size_t at; (at = answer.find("\\n")) != std::string::npos;) answer.replace(at, 2, "\n");
            Write(answer.data(), answer.size());
            EndMessage();
        } else if (text.rfind("SLEEP ", 0) == 0) {
            m_busy = true;
            platform::SleepMs(static_cast<uint32_t>(std::stoul(text.substr(6))));
            m_busy = false;
        }
    }
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(what);
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    std::atomic<bool> m_busy{false};

private:
    uint32_t m_openDelayMs;
    ViStatus m_openStatus;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

DeviceFactory Scripted(uint32_t openDelayMs = 0, ViStatus openStatus = VI_SUCCESS) {
    return [=](CIOBuffer& s) { return std::make_unique<ScriptedDevice>(s, openDelayMs, openStatus); };
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sessions::Open("TCPIP::localhost::8888::SOCKET::NFM", 1000, &m_vi, Scripted()), VI_SUCCESS);
        m_session = sessions::Find(m_vi);
        ASSERT_NE(m_session, nullptr);
    }
    void TearDown() override {
        m_session.reset();
        sessions::Close(m_vi);
    }
    ViStatus Write(const std::string& text) {
        ViUInt32 n = 0;
        return m_session->WriteInput(reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
    }
    ViStatus Read(std::size_t count, std::string* out) {
        std::string buffer(count, '\0');
        ViUInt32 n = 0xDEAD;
        const ViStatus s =
            m_session->ReadOutput(reinterpret_cast<ViBuf>(buffer.data()), static_cast<ViUInt32>(count), &n);
        buffer.resize(n == 0xDEAD ? 0 : n);
        *out = buffer;
        return s;
    }
    ScriptedDevice& Device() { return static_cast<ScriptedDevice&>(*m_session->m_device); }

    ViSession m_vi = 0;
    std::shared_ptr<CIOBuffer> m_session;
};

TEST_F(SessionTest, ReadCountsAndStatuses) {
    ASSERT_EQ(Write("ANSWER 0123456789abcdefghijklmnopqrs\n"), VI_SUCCESS);  // 29 characters + LF
    std::string got;
    EXPECT_EQ(Read(0, &got), VI_ERROR_TMO);  // count 0 leaves the answer in place
    EXPECT_EQ(Read(10, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(Read(10, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(Read(10, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "klmnopqrs\n");
    // The answer-ready event is still set but nothing is pending: at once.
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(Read(10, &got), VI_ERROR_TMO);
    EXPECT_LT(platform::ElapsedMs(start), 200u);
    // A line without an answer: the read waits its whole time-out.
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    ASSERT_EQ(Write("NOTHING\n"), VI_SUCCESS);
    const uint32_t start2 = platform::TickMs();
    EXPECT_EQ(Read(10, &got), VI_ERROR_TMO);
    EXPECT_GE(platform::ElapsedMs(start2), 280u);
}

TEST_F(SessionTest, ChangedTerminationCharacter) {
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    // The answer ends in ';' but only a line feed completes a message.
    ASSERT_EQ(Write("ANSWER abc\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(Read(64, &got), VI_ERROR_TMO);
    // An answer holding a line feed: returned up to it, as an I/O error.
    ASSERT_EQ(Write("ANSWER x\\ny\n"), VI_SUCCESS);
    EXPECT_EQ(Read(64, &got), VI_ERROR_IO);
    EXPECT_EQ(got, "abc;x\n");
    int32_t term = 0;
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TERMCHAR, 0x1FF), VI_SUCCESS);  // low 8 bits
    EXPECT_EQ(m_session->GetAttribute(VI_ATTR_TERMCHAR, &term), VI_SUCCESS);
    EXPECT_EQ(term, -1);  // read as a signed 8-bit number
}

TEST_F(SessionTest, LinesRunInOrderEachInItsOwnPass) {
    ASSERT_EQ(Write("ANSWER one\nANSWER two\nANSWER three\n"), VI_SUCCESS);
    // The answer-ready event stays set from the first answer, so a read
    // issued before the worker queued the next answer would return at once.
    for (int i = 0; i < 200 && Device().Log().size() < 4; ++i) platform::SleepMs(5);
    std::string got;
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "one\n");
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "two\n");
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "three\n");
    const std::vector<std::string> expected = {"open", "ANSWER one\n", "ANSWER two\n", "ANSWER three\n"};
    EXPECT_EQ(Device().Log(), expected);
}

TEST_F(SessionTest, AttributesAndTheirErrors) {
    uint32_t value = 0;
    EXPECT_EQ(m_session->GetAttribute(VI_ATTR_TMO_VALUE, &value), VI_SUCCESS);
    EXPECT_EQ(value, 1000u);
    EXPECT_EQ(m_session->GetAttribute(VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(m_session->GetAttribute(0x3FFF0199, nullptr), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(m_session->GetAttribute(0x3FFF0199, &value), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(m_session->SetAttribute(VI_ATTR_TERMCHAR_EN, 1), VI_ERROR_NSUP_ATTR);
}

TEST(Sessions, ALineWrittenBeforeTheOpenRunsAfterIt) {
    auto session = std::make_shared<CIOBuffer>();
    session->m_device = Scripted(150)(*session);
    auto& device = static_cast<ScriptedDevice&>(*session->m_device);
    device.m_openTimeoutMs = 2000;
    ASSERT_EQ(device.StartWorker(session), 0);
    ViUInt32 n = 0;
    ASSERT_EQ(session->WriteInput(reinterpret_cast<ViConstBuf>("EARLY\n"), 6, &n), VI_SUCCESS);
    platform::SleepMs(50);
    EXPECT_TRUE(device.Log().empty());  // not opened yet: the line waits
    ASSERT_EQ(device.RequestOpen(), VI_SUCCESS);
    for (int i = 0; i < 100 && device.Log().size() < 2; ++i) platform::SleepMs(5);
    const std::vector<std::string> expected = {"open", "EARLY\n"};
    EXPECT_EQ(device.Log(), expected);
    session->Shutdown(false);
}

TEST(Sessions, AFailedOpenLeavesNoSessionAndNoWorker) {
    const std::size_t before = sessions::Count();
    ViSession vi = 0xABCD;
    EXPECT_EQ(sessions::Open("TCPIP::nowhere::8888::SOCKET::NFM", 1000, &vi, Scripted(0, VI_ERROR_RSRC_NFOUND)),
              VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, 0xABCDu);
    EXPECT_EQ(sessions::Count(), before);
    // An open that does not finish within the open time-out.
    EXPECT_EQ(sessions::Open("TCPIP::slow::8888::SOCKET::NFM", 100, &vi, Scripted(400)), VI_ERROR_TMO);
    EXPECT_EQ(sessions::Count(), before);
    // The successful open afterwards is the only session in the list.
    ASSERT_EQ(sessions::Open("TCPIP::ok::8888::SOCKET::NFM", 1000, &vi, Scripted()), VI_SUCCESS);
    EXPECT_EQ(sessions::Count(), before + 1);
    EXPECT_NE(sessions::Find(vi), nullptr);
    EXPECT_EQ(sessions::Close(vi), VI_SUCCESS);
    EXPECT_EQ(sessions::Close(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(sessions::Open(std::string(256, 'x').c_str(), 1000, &vi, Scripted()), VI_ERROR_INV_RSRC_NAME);
}

TEST(Sessions, CloseDuringALongCommandReturnsWithinTheOpenTimeoutPlusOneSecond) {
    ViSession vi = 0;
    ASSERT_EQ(sessions::Open("TCPIP::x::8888::SOCKET::NFM", 300, &vi, Scripted()), VI_SUCCESS);
    auto session = sessions::Find(vi);
    auto& device = static_cast<ScriptedDevice&>(*session->m_device);
    ViUInt32 n = 0;
    ASSERT_EQ(session->WriteInput(reinterpret_cast<ViConstBuf>("SLEEP 2500\n"), 11, &n), VI_SUCCESS);
    for (int i = 0; i < 200 && !device.m_busy; ++i) platform::SleepMs(5);
    ASSERT_TRUE(device.m_busy);
    std::weak_ptr<CIOBuffer> watch = session;
    session.reset();
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(sessions::Close(vi), VI_SUCCESS);
    EXPECT_LT(platform::ElapsedMs(start), 300u + 1000u + 200u);
    // The abandoned worker still owns its session; it is freed when the
    // command ends and the worker returns.
    EXPECT_FALSE(watch.expired());
    for (int i = 0; i < 400 && !watch.expired(); ++i) platform::SleepMs(10);
    EXPECT_TRUE(watch.expired());
}

TEST(Sessions, ConcurrentOpensClosesAndCallsNeverRace) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                ViSession vi = 0;
                if (sessions::Open("TCPIP::x::8888::SOCKET::NFM", 1000, &vi, Scripted()) != VI_SUCCESS) {
                    ++failures;
                    continue;
                }
                auto s = sessions::Find(vi);
                ViUInt32 n = 0;
                std::string answer(16, '\0');
                if (!s || s->WriteInput(reinterpret_cast<ViConstBuf>("ANSWER hi\n"), 10, &n) != VI_SUCCESS ||
                    s->ReadOutput(reinterpret_cast<ViBuf>(answer.data()), 16, &n) != VI_SUCCESS_TERM_CHAR)
                    ++failures;
                s.reset();
                if (sessions::Close(vi) != VI_SUCCESS) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Through instlink, as a client reaches the extension, with a simulated
// receiver behind it.
class InstlinkSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sim = std::make_unique<sim::Simulator>(sim::Scenario());
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
        m_resource = "TCPIP::localhost::" + std::to_string(m_sim->Port()) + "::SOCKET::NFM";
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void TearDown() override { viClose(m_rm); }
    std::unique_ptr<sim::Simulator> m_sim;
    std::string m_resource;
    ViSession m_rm = 0;
};

TEST_F(InstlinkSessionTest, OpenAttributesAndUnknownHandles) {
    ViSession vi = 0;
    ASSERT_EQ(viOpen(m_rm, m_resource.c_str(), VI_NULL, 3000, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    uint32_t timeoutMs = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeoutMs), VI_SUCCESS);
    EXPECT_EQ(timeoutMs, 10000u);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_NSUP_ATTR_STATE);
    // The extension knows no enable of the termination character; instlink keeps it for the client.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);
    ViBoolean enabled = VI_FALSE;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_TRUE);
    EXPECT_EQ(viClear(vi), VI_ERROR_INV_OBJECT);    // the extension's stub
    EXPECT_EQ(viPrintf(vi, "*CLS\n"), VI_SUCCESS);  // instlink formats, the extension takes the bytes
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    ViUInt32 n = 0;
    char buffer[4];
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), 4, &n), VI_ERROR_INV_OBJECT);
    const std::string longName = "TCPIP::" + std::string(250, 'h') + "::8888::SOCKET::NFM";
    EXPECT_EQ(viOpen(m_rm, longName.c_str(), VI_NULL, 3000, &vi), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(InstlinkSessionTest, CommandLinesAndAnswersEndToEnd) {
    ViSession vi = 0;
    ASSERT_EQ(viOpen(m_rm, m_resource.c_str(), VI_NULL, 3000, &vi), VI_SUCCESS);
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
    EXPECT_EQ(n, 6u);
    char buffer[64] = {};
    // "Velmar,VA7-Sim,000001\n" is 22 bytes: 10, 10, then the 2 that end with the line feed.
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), 10, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer + 10), 10, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer + 20), 10, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(buffer, "Velmar,VA7-Sim,000001\n");
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), 10, &n), VI_ERROR_TMO);
    EXPECT_LT(platform::ElapsedMs(start), 200u);
    // Errors queue up and are read back through the same session.
    char answer[VI_QUERYF_BUFFER_BYTES];
    ASSERT_EQ(viPrintf(vi, "FOO\n"), VI_SUCCESS);
    ASSERT_EQ(viQueryf(vi, "SYST:ERR?\n", "%T", answer), VI_SUCCESS);
    EXPECT_STREQ(answer, "-113,\"Undefined header\"\n");
    ASSERT_EQ(viQueryf(vi, ":FORMat REAL,64;:FORMat?\n", "%T", answer), VI_SUCCESS);
    EXPECT_STREQ(answer, "real, 64\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

}  // namespace
