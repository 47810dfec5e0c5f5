// Sessions of vinstr: the VISA calls through instlink as a client makes them,
// and the worker, handshakes and rings with a scripted device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SCPI_core/GenericDevice.h"
#include "SCPI_core/MessageRing.h"
#include "instlink/visa.h"
#include "platform/sync.h"
#include "platform/test_support.h"
#include "sim/model.h"
#include "sim/server.h"
#include "visa/IOBuffer.h"

namespace {

using namespace vinstr;

// Waits (up to 10 s, looking every millisecond) until `done` holds.
template <typename F>
bool WaitUntil(F done) {
    return platform::testing::WaitUntil(done, 10000, 1);
}

// Byte i of a scripted long answer: every value, line feeds among them.
char PatternByte(std::size_t i) {
    return static_cast<char>((i * 7919u) % 251u);
}

// How the log names a line: itself when short, else its length and hash.
std::string LogName(const std::string& line) {
    if (line.size() <= 256) return line;
    return std::to_string(line.size()) + " bytes #" + std::to_string(std::hash<std::string>()(line));
}

// A device whose lines are scripted: "ANSWER <text>" answers the text ("\\n"
// in it becomes a line feed), "BIG <n>" answers a definite-length block of n
// pattern bytes, "SLEEP <ms>" keeps the worker busy, "GATE" keeps it until
// the test opens the gate (or the session closes); every line and every
// error reported is recorded.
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
        Record(LogName(text));
        if (text.rfind("ANSWER ", 0) == 0) {
            std::string answer = text.substr(7, text.size() - 8);
            for (std::size_t at; (at = answer.find("\\n")) != std::string::npos;) answer.replace(at, 2, "\n");
            Write(answer.data(), answer.size());
            EndMessage();
        } else if (text.rfind("BIG ", 0) == 0) {
            const std::size_t bytes = std::stoul(text.substr(4));
            const std::string count = std::to_string(bytes);
            const std::string header = "#" + std::to_string(count.size()) + count;
            Write(header.data(), header.size());
            std::string piece;
            for (std::size_t at = 0; at < bytes; at += piece.size()) {
                piece.resize(std::min<std::size_t>(65536, bytes - at));
                for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = PatternByte(at + i);
                Write(piece.data(), piece.size());
            }
            EndMessage();
        } else if (text.rfind("SLEEP ", 0) == 0) {
            m_busy = true;
            platform::SleepMs(static_cast<uint32_t>(std::stoul(text.substr(6))));
            m_busy = false;
        } else if (text == "GATE\n") {
            Record("gate");
            platform::Event* events[] = {&m_gate, &ClosingEvent()};
            std::size_t which = 0;
            platform::WaitForAny(events, platform::kInfinite, &which);
        }
    }
    int ReportError(int code, const char*) override {
        Record("error " + std::to_string(code));
        return 0;
    }
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(what);
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    // Waits until `entry` has been recorded.
    bool WaitForLog(const std::string& entry) {
        return WaitUntil([&] {
            const auto log = Log();
            return std::find(log.begin(), log.end(), entry) != log.end();
        });
    }
    void OpenGate() { m_gate.Set(); }
    std::atomic<bool> m_busy{false};

private:
    uint32_t m_openDelayMs;
    ViStatus m_openStatus;
    platform::Event m_gate{platform::Event::Kind::ManualReset};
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
        Device().OpenGate();
        m_session.reset();
        sessions::Close(m_vi);
    }
    ViStatus Write(const std::string& text, ViUInt32* written = nullptr) {
        ViUInt32 n = 0;
        const ViStatus s =
            m_session->WriteInput(reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
        if (written) *written = n;
        return s;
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
    int32_t OutputStorage() {
        std::lock_guard<platform::CriticalSection> lock(Device().m_outputLock);
        return m_session->m_output.Storage();
    }

    ViSession m_vi = 0;
    std::shared_ptr<CIOBuffer> m_session;
    std::atomic<bool> m_lastCall{false};  // the call that is to wait has begun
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
    // Read back to back: each read waits for the answer still being produced.
    ASSERT_EQ(Write("ANSWER one\nANSWER two\nANSWER three\n"), VI_SUCCESS);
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

// An answer longer than the ring's storage: read whole in the pieces a VISA
// client asks for, and the storage shrinks back once it has been read.
TEST_F(SessionTest, AnAnswerLongerThanTheRingReachesTheClientWhole) {
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);  // long lines take a while
    const std::size_t bytes = 800008;                                          // a REAL,64 trace of 100001 points
    ASSERT_EQ(Write("BIG " + std::to_string(bytes) + "\n"), VI_SUCCESS);
    std::string answer, piece;
    ViStatus status = VI_SUCCESS_MAX_CNT;
    while (status == VI_SUCCESS_MAX_CNT) {
        status = Read(20480, &piece);
        answer += piece;
    }
    EXPECT_EQ(status, VI_SUCCESS_TERM_CHAR);
    ASSERT_EQ(answer.size(), 8 + bytes + 1);
    EXPECT_EQ(answer.substr(0, 8), "#6800008");
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes; ++i) wrong += answer[8 + i] != PatternByte(i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(answer.back(), '\n');
    EXPECT_EQ(OutputStorage(), CMessageRing::kCapacity);
    ASSERT_EQ(Write("ANSWER next\n"), VI_SUCCESS);
    EXPECT_EQ(Read(64, &piece), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(piece, "next\n");
}

// One that not even the largest ring holds is dropped whole with -350; the
// answers around it are untouched.
TEST_F(SessionTest, AnAnswerBeyondTheLargestRingIsDroppedWithQueueOverflow) {
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);  // long lines take a while
    ASSERT_EQ(Write("ANSWER before\nBIG " + std::to_string(CMessageRing::kMaxBytes) + "\nANSWER after\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "before\n");
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "after\n");
    const auto log = Device().Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "error -350"), 1);
    EXPECT_EQ(OutputStorage(), CMessageRing::kCapacity);
}

// What viWrite returns and stores: every byte or a status that says not.
TEST_F(SessionTest, WritesStoreEveryByteOrSaySoAndLongLinesAreRefusedWhole) {
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);  // long lines take a while
    // A 200000-byte line in two writes, as the fault showed it, and an
    // 800008-byte one in one.
    const std::string first = "X" + std::string(199998, 'a') + "\n";
    ViUInt32 written = 0;
    EXPECT_EQ(Write(first.substr(0, 100000), &written), VI_SUCCESS);
    EXPECT_EQ(written, 100000u);
    EXPECT_EQ(Write(first.substr(100000), &written), VI_SUCCESS);
    EXPECT_EQ(written, 100000u);
    std::string block = "LIST #6800008";
    for (std::size_t i = 0; i < 800008; ++i) block += PatternByte(i);
    block += "\n";
    EXPECT_EQ(Write(block, &written), VI_SUCCESS);
    EXPECT_EQ(written, block.size());
    // One byte beyond what a ring can hold: refused, whatever comes with it.
    const std::string tooLong = std::string(CMessageRing::kMaxBytes, 'z') + "\n";
    EXPECT_EQ(Write("ANSWER one\n" + tooLong + "ANSWER two\n", &written), VI_ERROR_IO);
    EXPECT_EQ(written, 11 + tooLong.size() + 11);
    // Refused over several writes: each write that drops bytes says so.
    const std::string longer = std::string(20000000, 'z') + "\n";
    EXPECT_EQ(Write(longer.substr(0, 10000000), &written), VI_SUCCESS);
    EXPECT_EQ(Write(longer.substr(10000000, 7000000), &written), VI_ERROR_IO);
    EXPECT_EQ(written, 7000000u);
    EXPECT_EQ(Write(longer.substr(17000000), &written), VI_ERROR_IO);
    EXPECT_EQ(written, 3000001u);
    std::string got;
    EXPECT_EQ(Write("ANSWER three\n"), VI_SUCCESS);
    for (const char* expected : {"one\n", "two\n", "three\n"}) {
        EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
        EXPECT_EQ(got, expected);
    }
    const std::vector<std::string> expected = {"open",       LogName(first), LogName(block), "ANSWER one\n",
                                               "error -360", "ANSWER two\n", "error -360",   "ANSWER three\n"};
    EXPECT_EQ(Device().Log(), expected);
}

// A ring full of lines the worker has not taken yet: the write stores what
// fits, waits for room up to the time-out, and its count says how far it got.
TEST_F(SessionTest, AWriteIntoAFullRingWaitsForRoomAndCountsWhatItStored) {
    ASSERT_EQ(Write("GATE\n"), VI_SUCCESS);
    ASSERT_TRUE(Device().WaitForLog("gate"));
    const std::string line = std::string(10 * 1024 * 1024 - 1, 'l') + "\n";
    ASSERT_EQ(Write(line), VI_SUCCESS);
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    ViUInt32 written = 0;
    EXPECT_EQ(Write(line, &written), VI_ERROR_TMO);
    EXPECT_EQ(written, static_cast<ViUInt32>(CMessageRing::kMaxBytes) - line.size());
    // Once the worker goes on, the rest finds room.
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    Device().OpenGate();
    ViUInt32 rest = 0;
    EXPECT_EQ(Write(line.substr(written), &rest), VI_SUCCESS);
    EXPECT_EQ(written + rest, line.size());
    ASSERT_EQ(Write("ANSWER done\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    const std::vector<std::string> expected = {"open", "GATE\n", "gate", LogName(line), LogName(line), "ANSWER done\n"};
    EXPECT_EQ(Device().Log(), expected);
}

// A read that overtakes an answer still being produced waits for it; one
// with nothing queued, executing or complete returns at once, even with an
// infinite time-out.
TEST_F(SessionTest, AReadWaitsForTheAnswerOfALineStillExecuting) {
    ASSERT_EQ(Write("ANSWER one\nGATE\nANSWER two\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    ASSERT_TRUE(Device().WaitForLog("gate"));
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ViStatus status = VI_SUCCESS;
    std::string second;
    std::thread reader([&] { status = Read(64, &second); });
    // The reader is waiting while the gate holds the worker.
    ASSERT_TRUE(WaitUntil([&] { return Device().m_callsInside.load() == 1; }));
    Device().OpenGate();
    reader.join();
    EXPECT_EQ(status, VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(second, "two\n");
    EXPECT_EQ(Read(64, &got), VI_ERROR_TMO);
}

// The scanner knows where the message ends: a count that ends on a line
// feed inside a block is a full count, not the termination character.
TEST_F(SessionTest, ALineFeedInsideABlockIsNotTheTerminationCharacter) {
    ASSERT_EQ(Write("ANSWER #15a\\nb\\nc\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(Read(5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "#15a\n");
    EXPECT_EQ(Read(4, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "b\nc\n");
}

// A close releases every call waiting on the session, whatever it waits for.
struct WaitCase {
    const char* name;
    // Brings the session into the state, then makes the call that waits.
    ViStatus (*wait)(SessionTest& test);
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseReleasesTest : public SessionTest, public ::testing::WithParamInterface<WaitCase> {
public:
    using SessionTest::Device;
    using SessionTest::m_lastCall;
    using SessionTest::Read;
    using SessionTest::Write;
};

TEST_P(CloseReleasesTest, TheWaitingCallReturnsInvalidObject) {
    ASSERT_EQ(m_session->SetAttribute(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ViStatus status = VI_SUCCESS;
    std::thread caller([&] { status = GetParam().wait(*this); });
    ASSERT_TRUE(WaitUntil([&] { return m_lastCall.load() && Device().m_callsInside.load() == 1; }));
    EXPECT_EQ(sessions::Close(m_vi), VI_SUCCESS);
    caller.join();
    EXPECT_EQ(status, VI_ERROR_INV_OBJECT);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseReleasesTest,
                         ::testing::Values(WaitCase{"read_with_nothing_asked",
                                                    [](SessionTest& t) -> ViStatus {
                                                        auto& test = static_cast<CloseReleasesTest&>(t);
                                                        std::string got;
                                                        test.m_lastCall = true;
                                                        return test.Read(64, &got);
                                                    }},
                                           WaitCase{"read_behind_a_line_in_progress",
                                                    [](SessionTest& t) -> ViStatus {
                                                        auto& test = static_cast<CloseReleasesTest&>(t);
                                                        std::string got;
                                                        if (test.Write("ANSWER one\nGATE\nANSWER two\n") != VI_SUCCESS)
                                                            return VI_ERROR_SYSTEM_ERROR;
                                                        if (test.Read(64, &got) != VI_SUCCESS_TERM_CHAR)
                                                            return VI_ERROR_SYSTEM_ERROR;
                                                        if (!test.Device().WaitForLog("gate"))
                                                            return VI_ERROR_SYSTEM_ERROR;
                                                        test.m_lastCall = true;
                                                        return test.Read(64, &got);
                                                    }},
                                           WaitCase{"write_into_a_full_ring",
                                                    [](SessionTest& t) -> ViStatus {
                                                        auto& test = static_cast<CloseReleasesTest&>(t);
                                                        if (test.Write("GATE\n") != VI_SUCCESS ||
                                                            !test.Device().WaitForLog("gate"))
                                                            return VI_ERROR_SYSTEM_ERROR;
                                                        const std::string lines =
                                                            std::string(CMessageRing::kMaxBytes / 2, 'l') + "\n" +
                                                            std::string(CMessageRing::kMaxBytes / 2, 'm') + "\n";
                                                        test.m_lastCall = true;
                                                        return test.Write(lines);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sessions, ALineWrittenBeforeTheOpenRunsAfterIt) {
    auto session = std::make_shared<CIOBuffer>();
    session->m_device = Scripted(150)(*session);
    auto& device = static_cast<ScriptedDevice&>(*session->m_device);
    device.m_openTimeoutMs = 2000;
    ASSERT_EQ(device.StartWorker(session), 0);
    ViUInt32 n = 0;
    ASSERT_EQ(session->WriteInput(reinterpret_cast<ViConstBuf>("EARLY\n"), 6, &n), VI_SUCCESS);
    ASSERT_EQ(device.RequestOpen(), VI_SUCCESS);
    ASSERT_TRUE(device.WaitForLog("EARLY\n"));
    // The open took 150 ms; the line, queued first, ran only after it.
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
    ASSERT_TRUE(WaitUntil([&] { return device.m_busy.load(); }));
    std::weak_ptr<CIOBuffer> watch = session;
    session.reset();
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(sessions::Close(vi), VI_SUCCESS);
    EXPECT_LT(platform::ElapsedMs(start), 300u + 1000u + 200u);
    // The abandoned worker still owns its session; it is freed when the
    // command ends and the worker returns.
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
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
        StartSimulator(m_scenario);
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    }
    void StartSimulator(const sim::Scenario& scenario) {
        m_scenario = scenario;
        if (m_sim) m_sim->Stop();
        m_sim = std::make_unique<sim::Simulator>(scenario);
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
        m_resource = "TCPIP::localhost::" + std::to_string(m_sim->Port()) + "::SOCKET::NFM";
    }
    void TearDown() override { viClose(m_rm); }
    // A session with the 10 s read time-out of the example clients.
    ViSession Open() {
        ViSession vi = 0;
        EXPECT_EQ(viOpen(m_rm, m_resource.c_str(), VI_NULL, 3000, &vi), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
        return vi;
    }
    static ViStatus WriteAll(ViSession vi, const std::string& bytes, ViUInt32* written = nullptr) {
        ViUInt32 n = 0;
        const ViStatus status =
            viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.data()), static_cast<ViUInt32>(bytes.size()), &n);
        if (written) *written = n;
        return status;
    }
    static std::string Query(ViSession vi, const std::string& line) {
        char answer[VI_QUERYF_BUFFER_BYTES] = "";
        EXPECT_EQ(viQueryf(vi, line.c_str(), "%T", answer), VI_SUCCESS) << line;
        return answer;
    }
    // One whole answer, read as common VISA clients read: 20480 bytes at a
    // time until a read ends with anything but a full count. Returns that
    // read's status.
    static ViStatus ReadAnswer(ViSession vi, std::string* answer, std::size_t pieceBytes = 20480) {
        answer->clear();
        std::vector<char> piece(pieceBytes);
        for (;;) {
            ViUInt32 n = 0;
            const ViStatus status =
                viRead(vi, reinterpret_cast<ViBuf>(piece.data()), static_cast<ViUInt32>(piece.size()), &n);
            answer->append(piece.data(), n);
            if (status != VI_SUCCESS_MAX_CNT) return status;
        }
    }
    // A single run of `points` points from 1 to 2 GHz, waited for.
    void Measure(ViSession vi, int points) {
        ASSERT_EQ(viPrintf(vi, ":CALC:PAR:DEF \"Hot\",POWHot;:CALC:PAR:SEL \"Hot\";:CALC:FORM MLOG\n"), VI_SUCCESS);
        ASSERT_EQ(viPrintf(vi, ":SENS:BAND 1000000;:SENS:FREQ:STAR 1GHz;STOP 2GHz;:SENS:SWE:POIN %d\n", points),
                  VI_SUCCESS);
        ASSERT_EQ(viPrintf(vi, ":INIT:CONT OFF;:INIT\n"), VI_SUCCESS);
        ASSERT_EQ(Query(vi, "*OPC?\n"), "+1\n");
    }
    static double PointHz(std::size_t i, int points) { return 1e9 + 1e9 * static_cast<double>(i) / (points - 1); }

    sim::Scenario m_scenario;  // ideal receiver, amplifier of 20 dB and 3.01 dB
    std::unique_ptr<sim::Simulator> m_sim;
    std::string m_resource;
    ViSession m_rm = 0;
};

// The values of a REAL,64 block answer ("#6800008..." and its line feed).
std::vector<double> BlockValues(const std::string& answer) {
    std::vector<double> values;
    if (answer.size() < 2 || answer[0] != '#') return values;
    const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
    const std::size_t bytes = std::stoul(answer.substr(2, digits));
    values.resize(bytes / 8);
    std::memcpy(values.data(), answer.data() + 2 + digits, values.size() * 8);
    return values;
}

// The values of an ASCii answer.
std::vector<double> AsciiValues(const std::string& answer) {
    std::vector<double> values;
    const char* at = answer.c_str();
    while (*at && *at != '\n') {
        char* end = nullptr;
        values.push_back(std::strtod(at, &end));
        if (end == at) break;
        at = *end == ',' ? end + 1 : end;
    }
    return values;
}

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

// The longest traces the instrument makes reach the client whole in both
// formats, and the session goes on.
TEST_F(InstlinkSessionTest, TracesOf100001PointsReachTheClientWholeInReal64AndAscii) {
    const ViSession vi = Open();
    const int points = 100001;
    Measure(vi, points);
    ASSERT_EQ(viPrintf(vi, ":FORMat REAL,64;:CALCulate:DATA? FDATA\n"), VI_SUCCESS);
    std::string block;
    EXPECT_EQ(ReadAnswer(vi, &block), VI_SUCCESS_TERM_CHAR);
    ASSERT_EQ(block.size(), 8u + 800008u + 1u);
    EXPECT_EQ(block.substr(0, 8), "#6800008");
    EXPECT_EQ(block.back(), '\n');
    const std::vector<double> binary = BlockValues(block);
    ASSERT_EQ(binary.size(), static_cast<std::size_t>(points));

    ASSERT_EQ(viPrintf(vi, ":FORMat ASCii;:CALCulate:DATA? FDATA\n"), VI_SUCCESS);
    std::string text;
    EXPECT_EQ(ReadAnswer(vi, &text), VI_SUCCESS_TERM_CHAR);
    EXPECT_GT(text.size(), static_cast<std::size_t>(CMessageRing::kCapacity));
    const std::vector<double> ascii = AsciiValues(text);
    ASSERT_EQ(ascii.size(), static_cast<std::size_t>(points));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        const bool same = std::isnan(binary[i]) ? std::isnan(ascii[i])
                                                : std::abs(ascii[i] - binary[i]) <= 1e-11 * std::abs(binary[i]);
        differ += !same;
    }
    EXPECT_EQ(differ, 0u);
    // The points of the first run answer are the simulated receiver's.
    for (std::size_t i = 0; i < 2730; i += 91) {
        const double truthDbm = 10 * std::log10(sim::ChainNoise(m_scenario, PointHz(i, points), 1e6).hotMw);
        EXPECT_NEAR(binary[i], truthDbm, 1e-3) << "point " << i;
    }
    EXPECT_EQ(Query(vi, "*IDN?\n"), "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// A frequency list of 100001 entries as one block is taken whole (the list
// handler then refuses a list longer than one request carries with -222, and
// the list in force stays); a line longer than the input ring can ever hold is
// refused with -360 and the next line works.
TEST_F(InstlinkSessionTest, LongLinesAreTakenWholeOrRefusedWhole) {
    const ViSession vi = Open();
    const std::string listInForce = Query(vi, "LIST:FREQ:POIN?\n");
    std::string line = "LIST:FREQ #6800008";
    for (int i = 0; i < 100001; ++i) {
        const double hz = 10e6 + 1000.0 * i;
        char raw[8];
        std::memcpy(raw, &hz, 8);
        line.append(raw, 8);
    }
    line += "\n";
    ViUInt32 written = 0;
    EXPECT_EQ(WriteAll(vi, line, &written), VI_SUCCESS);
    EXPECT_EQ(written, line.size());
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "-222,\"Data out of range\"\n");
    EXPECT_EQ(Query(vi, "LIST:FREQ:POIN?\n"), listInForce);
    // A 200 kB list in two writes of 100 kB arrives as one line.
    std::string list = "LIST:FREQ 10000000";
    int entries = 1;
    while (list.size() < 199990) list += "," + std::to_string(10000000 + 1000 * entries++);
    list += "\n";
    EXPECT_EQ(WriteAll(vi, list.substr(0, 100000), &written), VI_SUCCESS);
    EXPECT_EQ(written, 100000u);
    EXPECT_EQ(WriteAll(vi, list.substr(100000), &written), VI_SUCCESS);
    EXPECT_EQ(written, list.size() - 100000);
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "-222,\"Data out of range\"\n");
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "+0,\"No error\"\n");
    EXPECT_EQ(Query(vi, "LIST:FREQ:POIN?\n"), listInForce);

    const std::string tooLong = std::string(CMessageRing::kMaxBytes, ' ') + "*IDN?\n";
    EXPECT_EQ(WriteAll(vi, tooLong, &written), VI_ERROR_IO);
    EXPECT_EQ(written, tooLong.size());
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "-360,\"Communication error\"\n");
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "+0,\"No error\"\n");
    EXPECT_EQ(Query(vi, "*IDN?\n"), "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// Queries written at once and read back to back: each read waits for its
// answer; with nothing left to answer a read returns at once, even with no
// time-out at all.
TEST_F(InstlinkSessionTest, ReadsBackToBackWaitForAnswersStillBeingProduced) {
    const ViSession vi = Open();
    EXPECT_EQ(WriteAll(vi, "*IDN?\n*IDN?\n:SYST:ERR?\n"), VI_SUCCESS);
    std::string answer;
    EXPECT_EQ(ReadAnswer(vi, &answer), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(answer, "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(ReadAnswer(vi, &answer), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(answer, "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(ReadAnswer(vi, &answer), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(answer, "+0,\"No error\"\n");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    EXPECT_EQ(ReadAnswer(vi, &answer), VI_ERROR_TMO);
    EXPECT_EQ(Query(vi, "*IDN?\n"), "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// A read whose count ends on a line feed inside a block returns a full
// count; the termination character is the answer's own end only.
TEST_F(InstlinkSessionTest, ALineFeedInsideABlockEndsNoRead) {
    sim::Scenario scattered;
    scattered.scatter = true;  // values that differ, so that their bytes hold line feeds
    StartSimulator(scattered);
    const ViSession vi = Open();
    Measure(vi, 2001);
    ASSERT_EQ(viPrintf(vi, ":FORMat REAL,64;:CALCulate:DATA? FDATA\n"), VI_SUCCESS);
    std::string whole;
    ASSERT_EQ(ReadAnswer(vi, &whole), VI_SUCCESS_TERM_CHAR);
    const std::size_t lineFeed = whole.find('\n', 8);
    ASSERT_LT(lineFeed, whole.size() - 1) << "no line feed among the data";
    ASSERT_EQ(viPrintf(vi, ":CALCulate:DATA? FDATA\n"), VI_SUCCESS);
    std::string head(lineFeed + 1, '\0');
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(head.data()), static_cast<ViUInt32>(head.size()), &n),
              VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(n, head.size());
    std::string rest;
    EXPECT_EQ(ReadAnswer(vi, &rest), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(head + rest, whole);
    EXPECT_EQ(Query(vi, "*IDN?\n"), "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// viClose on one thread releases a read waiting without a time-out on
// another: for an answer nobody asked for, and behind an *OPC? that waits
// for a run the receiver holds back.
TEST_F(InstlinkSessionTest, CloseReleasesAReadWaitingWithoutATimeOut) {
    for (const bool opc : {false, true}) {
        SCOPED_TRACE(opc ? "behind *OPC?" : "nothing asked");
        const ViSession vi = Open();
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
        if (opc) {
            sim::Faults slow;
            slow.runDelayMs = 60000;
            m_sim->SetFaults(slow);
            ASSERT_EQ(viPrintf(vi, ":INIT:CONT OFF;:INIT;*OPC?\n"), VI_SUCCESS);
        }
        std::atomic<bool> reading{false};
        ViStatus status = VI_SUCCESS;
        std::thread reader([&] {
            char buffer[64];
            ViUInt32 n = 0;
            reading = true;
            status = viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &n);
        });
        // instlink shows no more than this of the call; a close that comes
        // first is refused to the read by its handle alike.
        ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        reader.join();
        EXPECT_EQ(status, VI_ERROR_INV_OBJECT);
        m_sim->SetFaults(sim::Faults());
    }
    const ViSession next = Open();
    EXPECT_EQ(Query(next, "*IDN?\n"), "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(next), VI_SUCCESS);
}

// The error queue keeps the oldest 99 errors and -350 in place of the rest.
TEST_F(InstlinkSessionTest, TheErrorQueueHoldsAHundredEntries) {
    const ViSession vi = Open();
    std::string lines;
    for (int i = 0; i < 150; ++i) lines += "FOO\n";
    ASSERT_EQ(WriteAll(vi, lines), VI_SUCCESS);
    EXPECT_EQ(Query(vi, "SYST:ERR:COUN?\n"), "100\n");
    for (int i = 0; i < 99; ++i) ASSERT_EQ(Query(vi, "SYST:ERR?\n"), "-113,\"Undefined header\"\n") << i;
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "-350,\"Queue overflow\"\n");
    EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "+0,\"No error\"\n");
    EXPECT_EQ(Query(vi, "*IDN?\n"), "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// viReadSTB reads "*STB?" and decodes its bit string, bit 0 first: the
// operation-complete bit of *OPC shows as bit 5, 32. "*STB?" itself keeps
// its eight characters.
TEST_F(InstlinkSessionTest, TheStatusByteReadIsTheNumberItsBitsSpell) {
    const ViSession vi = Open();
    ViUInt16 statusByte = 0xFFFF;
    EXPECT_EQ(viReadSTB(vi, &statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0);
    ASSERT_EQ(WriteAll(vi, "*OPC\n"), VI_SUCCESS);
    EXPECT_EQ(viReadSTB(vi, &statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 32);
    EXPECT_EQ(Query(vi, "*STB?\n"), "00000100\n");  // the event status register is still set
    EXPECT_EQ(Query(vi, "*ESR?\n"), "1\n");
    EXPECT_EQ(viReadSTB(vi, &statusByte), VI_SUCCESS);
    EXPECT_EQ(statusByte, 0);
    // An answer the client has begun to read is neither taken nor lost.
    ASSERT_EQ(WriteAll(vi, "*IDN?\n"), VI_SUCCESS);
    char buffer[64] = {};
    ViUInt32 n = 0;
    ASSERT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), 7, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(viReadSTB(vi, &statusByte), VI_ERROR_IO);
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer + 7), sizeof buffer - 8, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_STREQ(buffer, "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viReadSTB(vi, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viReadSTB(vi, &statusByte), VI_ERROR_INV_OBJECT);
}

TEST(StatusBits, DecodeTheAnswerOfStb) {
    const struct {
        const char* text;
        bool valid;
        int value;
    } rows[] = {{"00000000\n", true, 0},   {"00000100\n", true, 32}, {"10000000", true, 1},   {"11111111\n", true, 255},
                {"00000001\n", true, 128}, {"100\n", false, 0},      {"0000010\n", false, 0}, {"000001000\n", false, 0},
                {"0000x100\n", false, 0},  {"32\n", false, 0},       {"", false, 0}};
    for (const auto& row : rows) {
        uint8_t value = 0xAA;
        EXPECT_EQ(DecodeStatusBits(row.text, '\n', &value), row.valid) << row.text;
        if (row.valid) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

}  // namespace
