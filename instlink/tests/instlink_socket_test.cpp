// Socket resources of instlink against a raw peer on 127.0.0.1.
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "peer.h"
#include "platform/sync.h"

namespace {

using SocketTest = PeerTest;

TEST_F(SocketTest, ReadReturnsOnceTheCountHasArrivedEvenOverSeveralSegments) {
    PeerSends("0123");
    std::string got;
    // Two of the first segment's bytes stay in instlink's buffer: the next
    // read needs them and the second segment, which is sent only now.
    EXPECT_EQ(Read(m_vi, 2, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "01");
    std::thread late([&] { PeerSends("456789AB"); });
    EXPECT_EQ(Read(m_vi, 8, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "23456789");
    late.join();
    EXPECT_EQ(Read(m_vi, 2, &got), VI_SUCCESS_MAX_CNT);  // the rest stays for the next read
    EXPECT_EQ(got, "AB");
}

TEST_F(SocketTest, TimeOutHandsOverThePartialCount) {
    PeerSends("abc");
    std::string got;
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(Read(m_vi, 16, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, "abc");
    EXPECT_GE(platform::ElapsedMs(start), 150u);
}

TEST_F(SocketTest, PeerCloseIsConnectionLostForReadsAndWrites) {
    PeerSends("xy");
    m_peer.Close();
    std::string got;
    EXPECT_EQ(Read(m_vi, 8, &got), VI_ERROR_CONN_LOST);
    EXPECT_EQ(got, "xy");
    EXPECT_EQ(Read(m_vi, 8, &got), VI_ERROR_CONN_LOST);
    // The first write after the peer has gone may still be accepted by the
    // kernel; the peer's reset to it makes a later one fail. Written until
    // then (at most 10 s).
    ViStatus status = VI_SUCCESS;
    const uint32_t start = platform::TickMs();
    while (status == VI_SUCCESS && platform::ElapsedMs(start) < 10000) {
        ViUInt32 n = 0;
        status = viWrite(m_vi, reinterpret_cast<ViConstBuf>("ping\n"), 5, &n);
    }
    EXPECT_EQ(status, VI_ERROR_CONN_LOST);
}

TEST_F(SocketTest, ClearDropsStaleInput) {
    PeerSends("stale bytes");
    std::string got;
    // The read receives the whole segment; the part not handed out stays
    // buffered in instlink.
    EXPECT_EQ(Read(m_vi, 5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(viClear(m_vi), VI_SUCCESS);
    PeerSends("fresh");
    EXPECT_EQ(Read(m_vi, 5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "fresh");
}

// What the peer does around a viClear, and what the clear and the read after
// it must answer.
enum class PeerAtClear {
    RepliesToTheLastQuery,  // "SEND\n" is answered while the clear runs, or just before
    NeverFallsQuiet,        // streams until the clear has returned
    Leaves,                 // closes the connection
};

struct ClearCase {
    const char* name;
    PeerAtClear peer;
    ViStatus clear;                    // what viClear answers
    std::optional<ViStatus> readNext;  // a read after it, before the peer sends anything new
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearTest : public PeerTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTest, DiscardsInputUntilThePeerFallsQuiet) {
    const ClearCase& c = GetParam();
    std::atomic<bool> cleared{false};
    std::atomic<int> heard{0};  // the replying peer got the query (1) or not (-1)
    std::thread peer;
    switch (c.peer) {
        case PeerAtClear::RepliesToTheLastQuery:
            peer = std::thread([&] {
                const bool asked = PeerReceives(5) == "SEND\n";
                heard = asked ? 1 : -1;
                if (asked) PeerSends("stale reply\n");
            });
            break;
        case PeerAtClear::NeverFallsQuiet:
            peer = std::thread([&] {
                const std::string chunk(512, 'x');
                std::size_t sent = 0;
                while (!cleared.load()) m_peer.SendAll(chunk.data(), chunk.size(), 50, &sent);
            });
            break;
        case PeerAtClear::Leaves:
            m_peer.Close();
            break;
    }
    ViUInt32 n = 0;
    const ViStatus written = viWrite(m_vi, reinterpret_cast<ViConstBuf>("SEND\n"), 5, &n);
    if (c.peer != PeerAtClear::Leaves) {
        EXPECT_EQ(written, VI_SUCCESS);
    }
    // The clear begins once the peer is about to answer: the reply is sent
    // just before or while the clear runs.
    if (c.peer == PeerAtClear::RepliesToTheLastQuery) {
        while (heard.load() == 0) std::this_thread::yield();
        EXPECT_EQ(heard.load(), 1);
    }
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(viClear(m_vi), c.clear);
    const uint32_t clearMs = platform::ElapsedMs(start);
    cleared = true;
    if (peer.joinable()) peer.join();
    // However long the peer talks, the clear ends near the session's time-out (200 ms).
    EXPECT_LT(clearMs, 2000u);
    if (c.readNext) {
        std::string got;
        EXPECT_EQ(Read(m_vi, 64, &got), *c.readNext);
        EXPECT_EQ(got, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClearTest,
    ::testing::Values(ClearCase{"reply_in_flight", PeerAtClear::RepliesToTheLastQuery, VI_SUCCESS, VI_ERROR_TMO},
                      ClearCase{"never_quiet", PeerAtClear::NeverFallsQuiet, VI_ERROR_TMO, std::nullopt},
                      ClearCase{"peer_gone", PeerAtClear::Leaves, VI_ERROR_CONN_LOST, VI_ERROR_CONN_LOST}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketTest, TermCharEndsAReadOnlyWhenEnabled) {
    PeerSends("one;two;three");
    std::string got;
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(Read(m_vi, 64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "one;");
    EXPECT_EQ(Read(m_vi, 2, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "tw");
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    EXPECT_EQ(Read(m_vi, 6, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "o;thre");
    ViUInt8 term = 0;
    ViBoolean enabled = 1;
    ViUInt32 timeoutMs = 0;
    EXPECT_EQ(viGetAttribute(m_vi, VI_ATTR_TERMCHAR, &term), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, &enabled), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(m_vi, VI_ATTR_TMO_VALUE, &timeoutMs), VI_SUCCESS);
    EXPECT_EQ(term, ';');
    EXPECT_EQ(enabled, VI_FALSE);
    EXPECT_EQ(timeoutMs, 200u);
}

TEST_F(SocketTest, PrintfAndQueryfFormatWriteAndReadOneResponse) {
    ASSERT_EQ(viPrintf(m_vi, "SENS:FREQ:STAR %lfMHz;STOP %lfMHz\n", 200.0, 20000.0), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(41), "SENS:FREQ:STAR 200.000000MHz;STOP 20000.000000MHz\n");
    ASSERT_EQ(viPrintf(m_vi, ":CALC:PAR:DEF \"%s\",NOIS;:SENS:BAND %d\n", "Noise", 1000000), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(43), ":CALC:PAR:DEF \"Noise\",NOIS;:SENS:BAND 1000000\n");

    PeerSends("Velmar,VA7-Sim,0001\nnext\n");
    char answer[VI_QUERYF_BUFFER_BYTES];
    ASSERT_EQ(viQueryf(m_vi, "*IDN?\n", "%T", answer), VI_SUCCESS);
    EXPECT_STREQ(answer, "Velmar,VA7-Sim,0001\n");
    EXPECT_EQ(PeerReceives(6), "*IDN?\n");
    ASSERT_EQ(viQueryf(m_vi, "%s?\n", "%T", "SYST:ERR", answer), VI_SUCCESS);
    EXPECT_STREQ(answer, "next\n");
    EXPECT_EQ(viQueryf(m_vi, "*OPC?\n", "%T", answer), VI_ERROR_TMO);
}

TEST_F(SocketTest, BadArgumentsAreStatusesNotCrashes) {
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(m_vi, nullptr, 4, &n), VI_ERROR_USER_BUF);
    EXPECT_EQ(viWrite(m_vi, nullptr, 4, &n), VI_ERROR_USER_BUF);
    EXPECT_EQ(viGetAttribute(m_vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viGetAttribute(m_vi, 0x3FFF0199, &n), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, 0x1FF), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viPrintf(m_vi, "%p\n", nullptr), VI_ERROR_NSUP_FMT);
    EXPECT_EQ(viPrintf(m_vi, "%s\n", static_cast<const char*>(nullptr)), VI_ERROR_USER_BUF);
    EXPECT_EQ(viSetBuf(m_vi, VI_READ_BUF | VI_WRITE_BUF, 4000), VI_SUCCESS);
    // Writing zero bytes is fine; so is reading zero.
    EXPECT_EQ(viWrite(m_vi, nullptr, 0, &n), VI_SUCCESS);
    EXPECT_EQ(viRead(m_vi, nullptr, 0, &n), VI_SUCCESS);
}

TEST_F(SocketTest, ClosingTheResourceManagerClosesItsSessions) {
    ASSERT_EQ(viClose(m_rm), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(m_vi, reinterpret_cast<ViConstBuf>("x"), 1, &n), VI_ERROR_INV_OBJECT);
    char buffer[4];
    std::size_t got = 0;
    EXPECT_EQ(m_peer.RecvSome(buffer, sizeof buffer, 1000, &got), platform::NetStatus::Closed);
    EXPECT_EQ(viClose(m_rm), VI_ERROR_INV_OBJECT);
    m_rm = 0;
}

TEST_F(SocketTest, CloseWakesAReadBlockedOnAnotherThread) {
    ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    std::atomic<bool> reading{false};
    ViStatus status = VI_SUCCESS;
    std::thread reader([&] {
        char buffer[4];
        ViUInt32 n = 0;
        reading = true;
        status = viRead(m_vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &n);
    });
    // The close follows the reader into its call (nothing of a call in
    // progress shows outside instlink). A read waiting inside sees the
    // connection shut; one that the close overtook is refused by its handle.
    // Either way it returns: a read left waiting would hang the test.
    while (!reading.load()) std::this_thread::yield();
    EXPECT_EQ(viClose(m_vi), VI_SUCCESS);
    reader.join();
    EXPECT_TRUE(status == VI_ERROR_CONN_LOST || status == VI_ERROR_INV_OBJECT) << std::hex << status;
}

struct OpenCase {
    const char* name;
    std::string resource;  // "{port}" is the listening port, "{closed}" a port nobody listens on
    ViStatus expected;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, ResourceStringsAndPeers) {
    platform::TcpListener listener, closed;
    std::string error;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, &error));
    ASSERT_TRUE(closed.Listen("127.0.0.1", 0, &error));
    const uint16_t closedPort = closed.Port();
    closed.Close();
    std::string resource = GetParam().resource;
    auto replace = [&](const std::string& key, uint16_t port) {
        const auto at = resource.find(key);
        if (at != std::string::npos) resource.replace(at, key.size(), std::to_string(port));
    };
    replace("{port}", listener.Port());
    replace("{closed}", closedPort);

    ViSession rm = 0, vi = 0xABCD;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 500, &vi), GetParam().expected);
    if (GetParam().expected != VI_SUCCESS) {
        EXPECT_EQ(vi, 0xABCDu);
    }
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenTest,
    ::testing::Values(OpenCase{"plain", "TCPIP::127.0.0.1::{port}::SOCKET", VI_SUCCESS},
                      OpenCase{"board_and_case", "tcpip0::localhost::{port}::socket", VI_SUCCESS},
                      OpenCase{"refused", "TCPIP::127.0.0.1::{closed}::SOCKET", VI_ERROR_RSRC_NFOUND},
                      OpenCase{"unknown_host", "TCPIP::no-such-host.invalid::{port}::SOCKET", VI_ERROR_RSRC_NFOUND},
                      OpenCase{"no_socket_word", "TCPIP::127.0.0.1::{port}", VI_ERROR_RSRC_NFOUND},
                      OpenCase{"port_zero", "TCPIP::127.0.0.1::0::SOCKET", VI_ERROR_INV_RSRC_NAME},
                      OpenCase{"port_too_big", "TCPIP::127.0.0.1::70000::SOCKET", VI_ERROR_INV_RSRC_NAME},
                      OpenCase{"empty_host", "TCPIP::::{port}::SOCKET", VI_ERROR_INV_RSRC_NAME},
                      OpenCase{"gpib", "GPIB0::12::INSTR", VI_ERROR_RSRC_NFOUND},
                      OpenCase{"empty", "", VI_ERROR_INV_RSRC_NAME},
                      OpenCase{"unknown_extension", "TCPIP::127.0.0.1::{port}::SOCKET::XYZ", VI_ERROR_INV_RSRC_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Instlink, UnknownHandlesAndNullPointers) {
    ViUInt32 n = 0;
    char buffer[8];
    EXPECT_EQ(viRead(0x12345, reinterpret_cast<ViBuf>(buffer), 8, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWrite(0x12345, reinterpret_cast<ViConstBuf>(buffer), 8, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(0x12345), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClear(0x12345), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(0x12345, VI_ATTR_TMO_VALUE, 1), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viPrintf(0x12345, "x"), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_USER_BUF);
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, nullptr, 0, 100, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(viOpen(rm, "TCPIP::h::1::SOCKET", 0, 100, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viOpen(0x12345, "TCPIP::h::1::SOCKET", 0, 100, &vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

TEST(Instlink, StatusDescriptionsCoverEveryStatusOfTheSystem) {
    const ViStatus known[] = {
        VI_SUCCESS,          VI_SUCCESS_TERM_CHAR,     VI_SUCCESS_MAX_CNT,      VI_ERROR_SYSTEM_ERROR,
        VI_ERROR_INV_OBJECT, VI_ERROR_RSRC_NFOUND,     VI_ERROR_INV_RSRC_NAME,  VI_ERROR_TMO,
        VI_ERROR_NSUP_ATTR,  VI_ERROR_NSUP_ATTR_STATE, VI_ERROR_ABORT,          VI_ERROR_RAW_RD_PROT_VIOL,
        VI_ERROR_IO,         VI_ERROR_NIMPL_OPER,      VI_ERROR_LIBRARY_NFOUND, VI_ERROR_CONN_LOST};
    char text[256];
    for (ViStatus status : known) {
        EXPECT_EQ(viStatusDesc(0, status, text), VI_SUCCESS) << std::hex << status;
        EXPECT_GT(std::strlen(text), 10u);
    }
    EXPECT_EQ(viStatusDesc(0, VI_ERROR_TMO, text), VI_SUCCESS);
    EXPECT_STREQ(text, "Timeout expired before operation completed.");
    EXPECT_EQ(viStatusDesc(0, static_cast<ViStatus>(0xBFFF7777u), text), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(text, "Unknown status code 0xBFFF7777.");
    EXPECT_EQ(viStatusDesc(0, VI_SUCCESS, nullptr), VI_ERROR_USER_BUF);
}

}  // namespace
