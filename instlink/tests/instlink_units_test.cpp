// The pure parts of instlink: resource strings and printf formatting.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "src/format.h"
#include "src/resource.h"
#include "src/resources_file.h"

namespace {

// The expected fields are compared only when valid is true.
struct ResourceCase {
    const char* text;
    bool valid;
    int board;
    const char* host;
    uint16_t port;
};

// The raw text, in quotes, names the case in failure messages.
void PrintTo(const ResourceCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

// The resource text with every character but letters and digits as "_".
std::string CaseName(const char* text) {
    // gtest names may not be empty, so "" becomes "empty". For example, "TCPIP::host::88x::SOCKET"
    // becomes "TCPIP__host__88x__SOCKET".
    std::string name = *text ? text : "empty";
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class ResourceTest : public ::testing::TestWithParam<ResourceCase> {};

// Only a parse that succeeds has its board, host and port compared.
TEST_P(ResourceTest, Parses) {
    const ResourceCase& c = GetParam();
    instlink::SocketResource r;
    // ParseSocketResource answers with a bool.
    ASSERT_EQ(instlink::ParseSocketResource(c.text, &r), c.valid) << c.text;
    if (!c.valid) return;
    EXPECT_EQ(r.board, c.board);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
}

// The table checks port bounds (65535 is accepted, 65536 and -1 are refused), case-insensitive
// keywords, and a numeric board. It also checks that names with a blank host, an INSTR class or a
// suffix after SOCKET are refused.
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
                         [](const auto& info) { return CaseName(info.param.text); });

// This wraps FormatWrite so that tests can pass printf-style arguments directly. The status comes
// back through the pointer and the text as the return value.
std::string Format(ViStatus* status, const char* format, ...) {
    instlink::VaArgs args;
    // args.ap is valid only between va_start and va_end, so FormatWrite has to be called between
    // them.
    va_start(args.ap, format);
    std::string out;
    *status = instlink::FormatWrite(format, args, &out);
    va_end(args.ap);
    return out;
}

TEST(Format, ConversionsAndLiterals) {
    ViStatus status = VI_ERROR_IO;
    // %lf prints six decimals, so 200.0 becomes "200.000000".
    EXPECT_EQ(Format(&status, "SENSe:FREQuency:STARt %lfMHz;STOP %lfMHz\n", 200.0, 20000.0),
              "SENSe:FREQuency:STARt 200.000000MHz;STOP 20000.000000MHz\n");
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(Format(&status, ":SENSe:BANDwidth %d\n", 1000000), ":SENSe:BANDwidth 1000000\n");
    // Flags, widths, zero padding, %%, precision with %g, and the l and ll length modifiers all
    // follow printf.
    EXPECT_EQ(Format(&status, "%s|%5s|%-3d|%03u|%x|%c|%%|%.3g|%ld|%lld", "ON", "ab", 7, 5u, 255u, 'Z', 3.14159, -5L,
                     1LL << 40),
              "ON|   ab|7  |005|ff|Z|%|3.14|-5|1099511627776");
    EXPECT_EQ(status, VI_SUCCESS);
    // The same 32-bit pattern prints as -1 under %d and as 4294967295 under %u.
    EXPECT_EQ(Format(&status, "%d %u", -1, 0xFFFFFFFFu), "-1 4294967295");
    // A 600-character result shows that the output grows to fit the width.
    const std::string wide = Format(&status, "%600d", 1);
    EXPECT_EQ(wide.size(), 600u);
    // Only the status is checked for these formats, and the returned text is ignored.
    Format(&status, "%n", nullptr);
    EXPECT_EQ(status, VI_ERROR_NSUP_FMT);
    // A width taken from the arguments is unsupported, which is a different error from a malformed
    // format.
    Format(&status, "%*d", 3, 4);
    EXPECT_EQ(status, VI_ERROR_NSUP_FMT);
    // A '%' with nothing after it is a malformed format.
    Format(&status, "abc %");
    EXPECT_EQ(status, VI_ERROR_INV_FMT);
}

// Each line is either "alias = resource" or a bare resource. Blanks, tabs and a trailing "\r" are
// trimmed, and lines starting with '#' and blank lines are skipped. Entries keep their order in
// the file.
TEST(ResourcesFile, LinesAliasesAndComments) {
    const auto entries = instlink::ParseResourcesText(
        "# the bench\n"
        "spectrum = TCPIP::10.0.0.5::8888::SOCKET::SAM\n"
        "\t meter=TCPIP::10.0.0.5::8888::SOCKET::NFM  \r\n"
        "TCPIP::10.0.0.6::5025::SOCKET\n"
        "\n"
        "two words = GPIB0::1::INSTR\n"  // an alias with a blank: skipped
        "a::b = GPIB0::2::INSTR\n"       // an alias with "::": skipped
        " = GPIB0::3::INSTR\n"           // no alias: skipped
        "empty =\n"                      // no resource: skipped
        "last = ASRL1::INSTR");          // no line end
    // Of the ten lines, four make entries.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].alias, "spectrum");
    EXPECT_EQ(entries[0].resource, "TCPIP::10.0.0.5::8888::SOCKET::SAM");
    EXPECT_EQ(entries[1].alias, "meter");
    EXPECT_EQ(entries[1].resource, "TCPIP::10.0.0.5::8888::SOCKET::NFM");
    // A line with no '=' gives an entry with an empty alias.
    EXPECT_EQ(entries[2].alias, "");
    EXPECT_EQ(entries[2].resource, "TCPIP::10.0.0.6::5025::SOCKET");
    EXPECT_EQ(entries[3].alias, "last");
    EXPECT_EQ(entries[3].resource, "ASRL1::INSTR");
}

struct PatternCase {
    const char* name;
    const char* pattern;
    ViStatus expected;
    // This is the whole expected result, in the order of kNames, and it is compared only on
    // success.
    std::vector<std::string> matches;
};

// The case name stands in for the struct in failure messages.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

// These are the candidates every pattern is matched against.
const std::vector<std::string> kNames = {"TCPIP0::10.0.0.5::8888::SOCKET::SAM",
                                         "TCPIP0::10.0.0.6::5025::SOCKET",
                                         "GPIB0::12::INSTR",
                                         "TCPIP1::10.0.0.7::inst0::INSTR",
                                         "ASRL1::INSTR",
                                         "USB0::0x1AB1::0x0588::DS1::INSTR"};

TEST_P(PatternTest, MatchesAsVisaDoes) {
    const PatternCase& c = GetParam();
    // The "stale" entry must be gone after a successful match, so the result replaces the list
    // rather than adding to it.
    std::vector<std::string> matches = {"stale"};
    ASSERT_EQ(instlink::MatchResourcePattern(c.pattern, kNames, &matches), c.expected);
    if (c.expected == VI_SUCCESS) {
        EXPECT_EQ(matches, c.matches);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PatternTest,
    ::testing::Values(
        PatternCase{"everything", "?*", VI_SUCCESS, kNames},
        PatternCase{"instruments", "?*::INSTR", VI_SUCCESS,
                    {"GPIB0::12::INSTR", "TCPIP1::10.0.0.7::inst0::INSTR", "ASRL1::INSTR",
                     "USB0::0x1AB1::0x0588::DS1::INSTR"}},
        PatternCase{"sockets", "TCPIP?*SOCKET", VI_SUCCESS, {"TCPIP0::10.0.0.6::5025::SOCKET"}},
        PatternCase{"any_case", "tcpip?*socket?*", VI_SUCCESS,
                    {"TCPIP0::10.0.0.5::8888::SOCKET::SAM", "TCPIP0::10.0.0.6::5025::SOCKET"}},
        PatternCase{"alternatives", "GPIB?*|ASRL?*", VI_SUCCESS, {"GPIB0::12::INSTR", "ASRL1::INSTR"}},
        PatternCase{"group_and_list", "(GPIB|USB)[0-9]::?*", VI_SUCCESS,
                    {"GPIB0::12::INSTR", "USB0::0x1AB1::0x0588::DS1::INSTR"}},
        PatternCase{"not_in_list", "[^GTU]?*", VI_SUCCESS, {"ASRL1::INSTR"}},
        PatternCase{"one_or_more", "TCPIP[0-9]+::?*::INSTR", VI_SUCCESS, {"TCPIP1::10.0.0.7::inst0::INSTR"}},
        PatternCase{"dot_is_literal", "TCPIP0::10.0.0.6::5025::SOCKET", VI_SUCCESS,
                    {"TCPIP0::10.0.0.6::5025::SOCKET"}},
        PatternCase{"dot_does_not_match_others", "TCPIP0::10.0.0.6::5025::SOCKE.", VI_SUCCESS, {}},
        PatternCase{"escaped_question_mark", "ASRL1::INSTR\\?", VI_SUCCESS, {}},
        PatternCase{"whole_name_only", "GPIB", VI_SUCCESS, {}},
        PatternCase{"empty", "", VI_ERROR_INV_EXPR, {}},
        PatternCase{"unclosed_list", "[GPIB?*", VI_ERROR_INV_EXPR, {}},
        PatternCase{"unbalanced_group", "(GPIB?*", VI_ERROR_INV_EXPR, {}},
        PatternCase{"nothing_to_repeat", "*::INSTR", VI_ERROR_INV_EXPR, {}},
        PatternCase{"attribute_expression", "?*{VI_ATTR_INTF_NUM==0}", VI_ERROR_INV_EXPR, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
