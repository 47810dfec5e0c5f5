// The pure parts of instlink: resource strings and printf formatting.
#include <gtest/gtest.h>

#include "src/format.h"
#include "src/resource.h"

namespace {

struct ResourceCase {
    const char* text;
    bool valid;
    int board;
    const char* host;
    uint16_t port;
};

class ResourceTest : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(ResourceTest, Parses) {
    const ResourceCase& c = GetParam();
    instlink::SocketResource r;
    ASSERT_EQ(instlink::ParseSocketResource(c.text, &r), c.valid) << c.text;
    if (!c.valid) return;
    EXPECT_EQ(r.board, c.board);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceTest,
                         ::testing::Values(ResourceCase{"TCPIP::192.168.1.5::8888::SOCKET", true, 0, "192.168.1.5",
                                                        8888},
                                           ResourceCase{"TCPIP3::rx.lab::5025::SOCKET", true, 3, "rx.lab", 5025},
                                           ResourceCase{"tcpip::localhost::1::Socket", true, 0, "localhost", 1},
                                           ResourceCase{"TCPIP::host::65535::SOCKET", true, 0, "host", 65535},
                                           ResourceCase{"TCPIP::host::65536::SOCKET", false, 0, "", 0},
                                           ResourceCase{"TCPIP::host::-1::SOCKET", false, 0, "", 0},
                                           ResourceCase{"TCPIP::host::88x::SOCKET", false, 0, "", 0},
                                           ResourceCase{"TCPIPx::host::88::SOCKET", false, 0, "", 0},
                                           ResourceCase{"TCPIP::ho st::88::SOCKET", false, 0, "", 0},
                                           ResourceCase{"TCPIP::host::88::INSTR", false, 0, "", 0},
                                           ResourceCase{"TCPIP::host::88::SOCKET::NFM", false, 0, "", 0},
                                           ResourceCase{"::::::", false, 0, "", 0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

std::string Format(ViStatus* status, const char* format, ...) {
    instlink::VaArgs args;
    va_start(args.ap, format);
    std::string out;
    *status = instlink::FormatWrite(format, args, &out);
    va_end(args.ap);
    return out;
}

TEST(Format, ConversionsAndLiterals) {
    ViStatus status = VI_ERROR_IO;
    EXPECT_EQ(Format(&status, "SENSe:FREQuency:STARt %lfMHz;STOP %lfMHz\n", 200.0, 20000.0),
              "SENSe:FREQuency:STARt 200.000000MHz;STOP 20000.000000MHz\n");
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(Format(&status, ":SENSe:BANDwidth %d\n", 1000000), ":SENSe:BANDwidth 1000000\n");
    EXPECT_EQ(Format(&status, "%s|%5s|%-3d|%03u|%x|%c|%%|%.3g|%ld|%lld", "ON", "ab", 7, 5u, 255u, 'Z', 3.14159, -5L,
                     1LL << 40),
              "ON|   ab|7  |005|ff|Z|%|3.14|-5|1099511627776");
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(Format(&status, "%d %u", -1, 0xFFFFFFFFu), "-1 4294967295");
    const std::string wide = Format(&status, "%600d", 1);
    EXPECT_EQ(wide.size(), 600u);
    Format(&status, "%n", nullptr);
    EXPECT_EQ(status, VI_ERROR_NSUP_FMT);
    Format(&status, "%*d", 3, 4);
    EXPECT_EQ(status, VI_ERROR_NSUP_FMT);
    Format(&status, "abc %");
    EXPECT_EQ(status, VI_ERROR_INV_FMT);
}

}  // namespace
