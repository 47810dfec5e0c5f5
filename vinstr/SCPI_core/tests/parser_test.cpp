// Lines through the executor: the answer bytes and the error queue.
#include "SCPI_core/Parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "SCPI_core/Render.h"
#include "SCPI_core/tests/scpi_fixture.h"
#include "instrument/Vocabulary.h"

namespace {

using namespace vinstr::scpi;

// A line case: the setup lines run first, then line must produce exactly answer, and the queue
// must hold errors, including those from the setup.
struct LineCase {
    const char* name;
    std::vector<std::string> setup;  // lines run first
    std::string line;
    std::string answer;
    std::vector<int> errors;
};

// Lets gtest name a failing case by its command line.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.line;
}

class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, AnswerAndErrorQueue) {
    const LineCase& c = GetParam();
    vinstr::testing::ScpiBench bench;
    for (const auto& s : c.setup) bench.Run(s);  // their errors stay queued
    // Run returns the answer bytes the line produced.
    EXPECT_EQ(bench.Run(c.line), c.answer) << c.line;
    EXPECT_EQ(bench.Errors(), c.errors) << c.line;
}

const char kIdn[] = "Velmar,,,0.0.1";

// A line's answers are joined by ";" and closed by one line feed. A line of set commands answers
// nothing, while one that queried before failing still gets its line feed ("0;\n"). An error stops
// the rest of the line. The width starts at 32; a refused width (16, 40, -32, or 4444444444, above
// INT32_MAX of 2147483647) leaves the width as it was, while NaN, infinity and 1E400 give
// kDataOutOfRange.
INSTANTIATE_TEST_SUITE_P(
    Engine, LineTest,
    ::testing::Values(
        LineCase{"idn", {}, "*IDN?", std::string(kIdn) + "\n", {}},
        LineCase{"idn_without_asterisk", {}, "IDN?", std::string(kIdn) + "\n", {}},
        LineCase{"idn_then_esr", {}, "*IDN?;*ESR?", std::string(kIdn) + ";0\n", {}},
        LineCase{"fresh_error_queue", {}, "SYST:ERR?", "+0,\"No error\"\n", {}},
        LineCase{"undefined_header", {}, "FOO?", "\n", {kUndefinedHeader}},
        LineCase{"common_with_more_keywords", {}, "*SYST:ERR?", "\n", {kUndefinedHeader}},
        LineCase{"parameter_not_allowed", {}, "*IDN? 5", "\n", {kParameterNotAllowed}},
        LineCase{"query_mark_after_parameters", {}, "FORM REAL,64?", "\n", {kUndefinedHeader}},
        LineCase{"empty_token", {}, "SYST::ERR?", "\n", {kUndefinedHeader}},
        LineCase{"node_without_handler", {}, ":SYSTem:ACTive", "", {kUndefinedHeader}},
        LineCase{"node_without_handler_query", {}, ":SYSTem:ACTive?", "\n", {kUndefinedHeader}},
        LineCase{"set_form_not_allowed", {}, "*IDN", "", {kUndefinedHeader}},
        LineCase{"query_form_not_allowed", {}, "*CLS?", "\n", {kUndefinedHeader}},
        LineCase{"missing_parameter", {}, "FORM", "", {kMissingParameter}},
        LineCase{"keyword_not_in_list", {}, "FORM BINARY", "", {kIllegalParameterValue}},
        LineCase{"keyword_for_width_refused", {}, "FORM REAL,MAX", "", {kIllegalParameterValue}},
        LineCase{"suffix_not_allowed", {}, "FORM REAL,64HZ", "", {kSuffixNotAllowed}},
        LineCase{"too_many_parameters", {}, "FORM REAL,64,1", "", {kParameterNotAllowed}},
        LineCase{"format_query_after_open", {}, ":FORMat?", "real, 32\n", {}},
        LineCase{"format_real64", {":FORMat REAL,64"}, ":FORMat:DATA?", "real, 64\n", {}},
        LineCase{"format_real_space_64", {"FORMat REAL, 64"}, "FORM?", "real, 64\n", {}},
        LineCase{"format_ascii", {":FORMat ASCii"}, ":FORMat?", "asc, 32\n", {}},
        LineCase{"format_ascii_with_width", {}, "FORM ASC,32", "", {kSettingsConflict}},
        LineCase{"format_real16_keeps_width", {"FORM ASC"}, "FORM REAL,16;FORM?", "", {kIllegalParameterValue}},
        LineCase{
            "format_real16_then_query", {"FORM ASC", "FORM REAL,16"}, "FORM?", "real, 32\n", {kIllegalParameterValue}},
        LineCase{"format_real_alone", {}, "FORM REAL", "", {kMissingParameter}},
        LineCase{"opc_then_esr", {"*OPC"}, "*ESR?;*ESR?", "1;0\n", {}},
        LineCase{"stb_after_opc", {"*OPC"}, "*STB?", "00000100\n", {}},
        LineCase{"stb_after_opc_keeps_esr", {"*OPC", "*STB?"}, "*ESR?", "1\n", {}},
        LineCase{"stb_after_esr", {"*OPC", "*ESR?"}, "*STB?", "00000000\n", {}},
        LineCase{"opc_query_without_run", {}, "*OPC?", "+1\n", {}},
        LineCase{"error_texts",
                 {"FOO", "FORM BINARY"},
                 "SYST:ERR?;:SYST:ERR:NEXT?;SYST:ERR?",
                 "-113,\"Undefined header\";-224,\"Illegal parameter value\";+0,\"No error\"\n",
                 {}},
        LineCase{"error_count", {"FOO", "BAR"}, "SYST:ERR:COUN?", "2\n", {kUndefinedHeader, kUndefinedHeader}},
        LineCase{"cls_empties_queue", {"FOO"}, "*CLS;SYST:ERR?", "+0,\"No error\"\n", {}},
        LineCase{"error_ends_the_line", {}, "FORM REAL,64;BOGUS;*IDN?", "", {kUndefinedHeader}},
        LineCase{"answers_before_an_error_stay", {}, "*ESR?;BOGUS?", "0;\n", {kUndefinedHeader}},
        LineCase{"instrument_catalog", {}, "INST:CAT?", "nfigure,sa\n", {}},
        LineCase{"instrument_select_own", {}, "INST NFIG;INST?", "NFIG\n", {}},
        LineCase{"instrument_select_other", {}, "INST SA", "", {kSettingsConflict}},
        LineCase{"display_not_implemented", {}, "DISP:VIS ON", "", {kUndefinedHeader}},
        LineCase{"one_character_line", {}, "X", "", {}},
        LineCase{"blank_command_stops_the_line", {}, "*IDN?;   ;*ESR?", std::string(kIdn) + ";\n", {}},
        LineCase{"invalid_unit", {}, "FREQ:STAR 5 XHZ", "", {kInvalidSuffix}},
        LineCase{"unit_where_none_allowed", {}, "SWE:POIN 5HZ", "", {kSuffixNotAllowed}},
        LineCase{"keyword_outside_list", {}, "DET:FUNC FOO", "", {kIllegalParameterValue}},
        LineCase{"boolean_missing", {}, "INIT:CONT", "", {kMissingParameter}},
        LineCase{"block_where_not_allowed", {}, "FREQ:STAR #15abcde", "", {kBlockDataNotAllowed}},
        LineCase{"block_required", {}, "CALC:DATA FDATA,5", "", {kInvalidBlockData}},
        LineCase{"set_found_from_root_answers_nothing", {}, ":FORM ASC;:CALC:PAR:CAT?;:FORM REAL,64", "\"\";\n", {}},
        LineCase{"open_answer_closed_by_a_set", {}, "*ESR?;*CLS", "0;\n", {}},
        LineCase{"data_without_a_receiver",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:SEL \"A\""},
                 "CALC:DATA? FDATA",
                 "\n",
                 {kSystemError}},
        LineCase{"siblings_after_semicolon", {}, "FORM:DATA REAL,64;:FORM?", "real, 64\n", {}},
        LineCase{"width_not_a_number", {}, "FORM REAL,NAN;FORM?", "", {kDataOutOfRange}},
        LineCase{"width_infinite", {}, "FORM REAL,-INF", "", {kDataOutOfRange}},
        LineCase{"width_overflowing", {}, "FORM REAL,1E400", "", {kDataOutOfRange}},
        LineCase{
            "width_beyond_an_integer", {"FORM REAL,64"}, "FORM REAL,4444444444;FORM?", "", {kIllegalParameterValue}},
        LineCase{"width_kept_after_a_huge_one",
                 {"FORM REAL,64", "FORM REAL,4444444444"},
                 "FORM?",
                 "real, 64\n",
                 {kIllegalParameterValue}},
        LineCase{"width_just_above", {}, "FORM REAL,40", "", {kIllegalParameterValue}},
        LineCase{"width_truncated", {}, "FORM REAL,71.5;FORM?", "real, 64\n", {}},
        LineCase{"width_negative", {}, "FORM REAL,-32", "", {kIllegalParameterValue}}),
    [](const auto& info) { return std::string(info.param.name); });

// Splits at ";" outside quotes and blocks. The ";" in "a;b" stays in its string, and block "#14"
// (one digit, 4 bytes) holds ";;\n\x01" whole. The last part keeps its "\r\n".
TEST(Parser, SplitRespectsQuotesAndBlocks) {
    const std::string line = "CALC:PAR:DEF \"a;b\",NOIS;LIST:FREQ #14;;\n\x01;*IDN?\r\n";
    const auto parts = SplitLine(line.data(), line.size());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "CALC:PAR:DEF \"a;b\",NOIS");
    EXPECT_EQ(parts[1], "LIST:FREQ #14;;\n\x01");
    EXPECT_EQ(parts[2], "*IDN?\r\n");
}

struct NormalCase {
    const char* in;
    const char* out;
};

// Leading and trailing whitespace and the line end go, and a space before a unit goes ("1 GHZ"
// becomes "1GHZ"). Spaces around a comma go, except one after a quoted string. Runs of spaces
// shrink to one, and quoted text stays untouched.
TEST(Parser, NormalisationDropsOnlyMeaninglessSpaces) {
    const NormalCase cases[] = {
        {"  :FREQ:STAR 1 GHZ \r\n", ":FREQ:STAR 1GHZ"},
        {"FREQ:STAR 1 ghz", "FREQ:STAR 1ghz"},
        {"FORMat REAL, 64", "FORMat REAL,64"},
        {"FORMat REAL ,64", "FORMat REAL,64"},
        {"FREQ:STAR    100", "FREQ:STAR 100"},
        {"*IDN? 5", "*IDN? 5"},
        {"CALC:PAR:DEF \"a  b\" , NOIS", "CALC:PAR:DEF \"a  b\" ,NOIS"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(NormalizeCommand(c.in, &out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    // A command reduced to the single letter x is reported as false.
    EXPECT_FALSE(NormalizeCommand(" x \n", &out));
}

TEST(Parser, TokensSuffixesAndQueryMark) {
    // Three header tokens and one parameter. Token 1, "AUX2", has keyword length 3 and suffix 2,
    // and the "?" makes it a query.
    const sCommand cmd = BuildCommand(":TRIG:AUX2:DUR? MAX");
    EXPECT_EQ(cmd.prefix, ':');
    EXPECT_TRUE(cmd.query);
    EXPECT_EQ(cmd.headerCount, 3);
    EXPECT_EQ(cmd.parameterCount, 1);
    ASSERT_EQ(cmd.tokens.size(), 4u);
    EXPECT_EQ(cmd.tokens[1].suffix, 2);
    EXPECT_EQ(cmd.tokens[1].keywordLength, 3);
    EXPECT_EQ(cmd.error, 0);
    const sCommand quoted = BuildCommand("CALC:PAR:DEF \"a,b\",NOIS");
    ASSERT_EQ(quoted.tokens.size(), 5u);
    EXPECT_EQ(quoted.text.substr(static_cast<std::size_t>(quoted.tokens[3].start),
                                 static_cast<std::size_t>(quoted.tokens[3].length)),
              "\"a,b\"");
    // Twenty digits after STAR make BuildCommand report kUndefinedHeader.
    EXPECT_EQ(BuildCommand("FREQ:STAR" + std::string(20, '7')).error, kUndefinedHeader);
    // A suffix beyond the 32-bit range is held to it, not overflowed.
    EXPECT_EQ(BuildCommand("TRIG:AUX9999999999999999999:DUR?").tokens[1].suffix, INT32_MAX);
}

// Only the header decides whether a command is a query: a "?" inside a
// quoted string is text.
TEST(Parser, AQueryMarkInsideQuotesIsText) {
    // The "?" inside the quotes leaves this a set command with its text unchanged.
    const sCommand define = BuildCommand("CALC:PAR:DEF \"what?\",NOIS");
    EXPECT_FALSE(define.query);
    EXPECT_EQ(define.error, 0);
    EXPECT_EQ(define.text, "CALC:PAR:DEF \"what?\",NOIS");
    // Here the header's "?" makes a query and is removed from text, while the doubled apostrophe
    // and the quoted "?" stay.
    const sCommand select = BuildCommand("CALC:PAR:SEL? 'it''s?'");
    EXPECT_TRUE(select.query);
    EXPECT_EQ(select.text, "CALC:PAR:SEL 'it''s?'");
    EXPECT_EQ(BuildCommand("FORM REAL,64?").error, kUndefinedHeader);  // a mark after the parameters
}

// How a normalised command falls apart into tokens: ":" separates while
// one remains, then a space, then ","; quotes and blocks hide all three.
struct SplitCase {
    // One tokenizer case: the command, its tokens in order, how many belong to the header, and the
    // expected error (0 for none).
    const char* name;
    std::string command;
    std::vector<std::string> tokens;  // header keywords first
    int32_t headerCount;
    int32_t error;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.command;
}

class TokenSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TokenSplitTest, TokensInOrder) {
    const SplitCase& c = GetParam();
    const sCommand cmd = BuildCommand(c.command);
    EXPECT_EQ(cmd.error, c.error);
    EXPECT_EQ(cmd.headerCount, c.headerCount);
    std::vector<std::string> tokens;
    // Tokens are cut out of cmd.text by start and length, so the test checks positions rather than
    // copies.
    for (const sSubString& t : cmd.tokens)
        tokens.push_back(cmd.text.substr(static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.length)));
    EXPECT_EQ(tokens, c.tokens);
}

// A long list in the form a client writes it: entry i is i + 1 MHz.
std::string LongList(std::size_t entries) {
    std::string command = "LIST:FREQ ";
    for (std::size_t i = 0; i < entries; ++i) command += (i ? "," : "") + std::to_string(i + 1) + "MHZ";
    return command;
}

std::vector<std::string> LongListTokens(std::size_t entries) {
    std::vector<std::string> tokens = {"LIST", "FREQ"};
    for (std::size_t i = 0; i < entries; ++i) tokens.push_back(std::to_string(i + 1) + "MHZ");
    return tokens;
}

// Colons split first: in "FREQ:STAR 1,2:3 4,5", "STAR 1,2" stays one header token and headerCount
// is 3. "#13a:b" hides its 3 bytes "a:b", so only the later ":" splits. An empty token, from " ,"
// or a trailing ",", gives kUndefinedHeader. A quote closes only at its own mark, and an unclosed
// one runs to the end.
INSTANTIATE_TEST_SUITE_P(
    Parser, TokenSplitTest,
    ::testing::Values(
        SplitCase{"list", "LIST:FREQ 1,2GHZ,3", {"LIST", "FREQ", "1", "2GHZ", "3"}, 2, 0},
        SplitCase{"no_colon", "FORM REAL,64", {"FORM", "REAL", "64"}, 1, 0}, SplitCase{"prefix", "*IDN", {"IDN"}, 1, 0},
        SplitCase{"colon_among_parameters", "FREQ:STAR 1,2:3 4,5", {"FREQ", "STAR 1,2", "3", "4", "5"}, 3, 0},
        SplitCase{"space_before_comma_leaves_an_empty_token",
                  "CALC:PAR:DEF \"a b\" ,NOIS",
                  {"CALC", "PAR", "DEF", "\"a b\"", "", "NOIS"},
                  3,
                  kUndefinedHeader},
        SplitCase{"trailing_comma", "LIST:FREQ 1,", {"LIST", "FREQ", "1", ""}, 2, kUndefinedHeader},
        SplitCase{"quotes_hide_separators",
                  "MMEM:LOAD:ENR \"C:\\a b,c.enr\"",
                  {"MMEM", "LOAD", "ENR", "\"C:\\a b,c.enr\""},
                  3,
                  0},
        SplitCase{"apostrophe_inside_double_quotes",
                  "CALC:PAR:DEF \"it's\",NOIS",
                  {"CALC", "PAR", "DEF", "\"it's\"", "NOIS"},
                  3,
                  0},
        SplitCase{"double_quotes_inside_single_quotes",
                  "CALC:PAR:DEF 'say \"a,b\"',NOIS",
                  {"CALC", "PAR", "DEF", "'say \"a,b\"'", "NOIS"},
                  3,
                  0},
        SplitCase{
            "only_the_opening_quote_closes", "CALC:PAR:DEF \"a,b',NOIS", {"CALC", "PAR", "DEF", "\"a,b',NOIS"}, 3, 0},
        SplitCase{"unterminated_quote", "CALC:PAR:DEF \"a:b,c", {"CALC", "PAR", "DEF", "\"a:b,c"}, 3, 0},
        SplitCase{"block_hides_separators", "LIST:FREQ #18a:b ,c;d,5", {"LIST", "FREQ", "#18a:b ,c;d", "5"}, 2, 0},
        SplitCase{"block_then_colon", "CALC:DATA FMEM,#13a:b:c", {"CALC", "DATA FMEM,#13a:b", "c"}, 3, 0},
        SplitCase{"long_list", LongList(5000), LongListTokens(5000), 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Large whole values print without an exponent and tiny ones with one, and 3.0102999566398 keeps
// 12 significant digits. BlockHeader writes "#", the digit count and then the length: 4008 gives
// "#44008", and 0 gives "#10".
TEST(Render, RealsKeywordsAndBlocks) {
    EXPECT_EQ(FormatReal(1e9), "1000000000");
    EXPECT_EQ(FormatReal(0.5), "0.5");
    EXPECT_EQ(FormatReal(1e-9), "1e-09");
    EXPECT_EQ(FormatReal(3.0102999566398), "3.01029995664");
    EXPECT_EQ(BlockHeader(4008), "#44008");
    EXPECT_EQ(BlockHeader(2004), "#42004");
    EXPECT_EQ(BlockHeader(0), "#10");
    vinstr::testing::ScpiBench bench;
    // 501 values of 8 bytes make 4008 payload bytes; with the 6 header bytes and the closing line
    // feed the block is 4015 bytes long.
    std::vector<double> values(501, 1.5);
    WriteBlock(bench.Device(), values, 8);
    bench.Device().EndMessage();
    const std::string block = bench.Drain();
    EXPECT_EQ(block.substr(0, 6), "#44008");
    EXPECT_EQ(block.size(), 6u + 4008u + 1u);
    // The first eight payload bytes hold the first value, 1.5.
    EXPECT_EQ(block.substr(6, 8), std::string("\0\0\0\0\0\0\xF8\x3F", 8));
    // The trace-format list: position 2 is MLOGarithmic.
    bench.Run("CALC:FORM?");
    bench.Errors();
    const sTreeNode* node = nullptr;
    // Picks the level-1 node with keyword "format" that has a parent, keeping the last match if
    // there are several.
    for (std::size_t i = 0; i < Levels()[1].count; ++i)
        if (std::string(Levels()[1].nodes[i].keyword) == "format" && Levels()[1].nodes[i].parentId != 0)
            node = &Levels()[1].nodes[i];
    ASSERT_NE(node, nullptr);
    // Position 2 writes the keyword in its mixed-case form and returns 0. Position 99 returns
    // kSystemError and, as the drain shows, writes nothing.
    EXPECT_EQ(WriteKeyword(bench.Device(), node, 2), 0);
    EXPECT_EQ(WriteKeyword(bench.Device(), node, 99), kSystemError);
    bench.Device().EndMessage();
    EXPECT_EQ(bench.Drain(), "MLOGarithmic\n");
}

}  // namespace
