// The panel's pure parts: which requests pass and what they become, the
// SCPI each control produces, and the JSON a page receives.
#include "panel/Request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace panel;

const std::vector<std::string> kHosts = AllowedHosts("127.0.0.1", 8080);

// Builds a request that passes every check: an allowed Host, the page header set and no body. Each
// refusal case changes one field of it, so exactly one rule is hit.
SHttpRequest Post(std::string path, std::vector<std::pair<std::string, std::string>> params) {
    return {.method = "POST",
            .path = std::move(path),
            .params = std::move(params),
            .host = "127.0.0.1:8080",
            .fromPage = true,
            .bodyBytes = 0};
}

// GETs carry no page header (fromPage false), and the page and events cases are still accepted. So
// only POSTs need that header, as the post_without_page_header case shows.
SHttpRequest Get(std::string path) {
    return {.method = "GET",
            .path = std::move(path),
            .params = {},
            .host = "localhost:8080",
            .fromPage = false,
            .bodyBytes = 0};
}

// A request and the SCPI it must become ("" for requests that send none),
// or the refusal it must get.
struct RequestCase {
    const char* name;
    // Selects which controls exist. A detector control is refused under Nfm as "unknown control".
    Personality personality;
    SHttpRequest request;
    std::string scpi;     // the control's set line, or the marker's lines joined
    std::string refusal;  // empty: accepted
};

// GoogleTest calls this to print a parameter. Printing the name alone keeps failure messages short
// instead of dumping the struct.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

// A set-control becomes its SetCommand line, and a marker becomes its MarkerCommands lines
// concatenated. The page, events and sweep requests give "", which is why the sweep cases expect
// no SCPI.
std::string ScpiOf(const SRequest& r) {
    if (const auto* c = std::get_if<SSetControl>(&r)) return SetCommand(c->value);
    if (const auto* m = std::get_if<SSetMarker>(&r)) {
        std::string lines;
        for (const char* line : MarkerCommands(m->action)) lines += line;
        return lines;
    }
    return "";
}

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, AcceptedOrRefused) {
    const RequestCase& c = GetParam();
    // The result is either the refusal text or an accepted SRequest. A case with a refusal must
    // get exactly that text.
    const auto parsed = ParseRequest(c.request, c.personality, kHosts);
    if (!c.refusal.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << "accepted: " << c.name;
        EXPECT_EQ(std::get<std::string>(parsed), c.refusal);
        return;
    }
    // On an unexpected refusal, the refusal text is printed as the failure message.
    ASSERT_TRUE(std::holds_alternative<SRequest>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(ScpiOf(std::get<SRequest>(parsed)), c.scpi);
}

constexpr auto kSam = Personality::Sam;
constexpr auto kNfm = Personality::Nfm;

// Each case's name becomes its test name. Values are reformatted, not passed through: "1000e6"
// becomes 1000000000, and "1234567890.123456" keeps twelve significant digits, giving
// 1234567890.12. Parameter order does not matter (span_fraction gives value first). Keywords match
// in any case and come out in their canonical spelling ("positive" becomes POSitive), but an
// abbreviation such as "POS" is refused. Anything beyond one plain decimal number is refused as
// "not a number", including separators, units, hex, nan, overflow and values over 32 characters.
INSTANTIATE_TEST_SUITE_P(
    Panel, RequestTest,
    ::testing::Values(
        RequestCase{"page", kSam, Get("/"), "", ""},
        RequestCase{"events", kNfm, Get("/events"), "", ""},
        RequestCase{"centre", kSam, Post("/control", {{"name", "center"}, {"value", "1000e6"}}),
                    ":SENSe:FREQuency:CENTer 1000000000\n", ""},
        RequestCase{"span_fraction", kSam, Post("/control", {{"value", "2.5e6"}, {"name", "span"}}),
                    ":SENSe:FREQuency:SPAN 2500000\n", ""},
        RequestCase{"twelve_digits", kSam, Post("/control", {{"name", "center"}, {"value", "1234567890.123456"}}),
                    ":SENSe:FREQuency:CENTer 1234567890.12\n", ""},
        RequestCase{"detector_any_case", kSam, Post("/control", {{"name", "detector"}, {"value", "positive"}}),
                    ":SENSe:DETector:FUNCtion POSitive\n", ""},
        RequestCase{"negative_reference", kSam, Post("/control", {{"name", "reflevel"}, {"value", "-20.5"}}),
                    ":SENSe:POWer:RLEVel -20.5\n", ""},
        RequestCase{"nfm_averages", kNfm, Post("/control", {{"name", "averages"}, {"value", "16"}}),
                    ":SENSe:NOISe:AVERage:COUNt 16\n", ""},
        RequestCase{"nfm_start", kNfm, Post("/control", {{"name", "start"}, {"value", "10e6"}}),
                    ":SENSe:FREQuency:STARt 10000000\n", ""},
        RequestCase{"peak", kSam, Post("/marker", {{"action", "peak"}}),
                    ":CALCulate:MARKer1:FUNCtion MAXimum\n:CALCulate:MARKer1:FUNCtion:TRACking ON\n", ""},
        RequestCase{"next_peak", kNfm, Post("/marker", {{"action", "next"}}),
                    ":CALCulate:MARKer1:FUNCtion:TRACking OFF\n:CALCulate:MARKer1:MAXimum:NEXT\n", ""},
        RequestCase{"single", kSam, Post("/sweep", {{"mode", "single"}}), "", ""},
        RequestCase{"continuous", kSam, Post("/sweep", {{"mode", "continuous"}}), "", ""},
        // Refused: what no page of the panel sends.
        RequestCase{"unknown_path", kSam, Get("/etc/passwd"), "", "unknown path"},
        RequestCase{"page_with_parameter", kSam, [] { auto r = Get("/"); r.params = {{"a", "1"}}; return r; }(), "",
                    "unknown parameter"},
        RequestCase{"post_without_page_header",
                    kSam, [] { auto r = Post("/sweep", {{"mode", "single"}}); r.fromPage = false; return r; }(), "",
                    "not from the panel's page"},
        RequestCase{"foreign_host", kSam, [] { auto r = Get("/"); r.host = "evil.example:8080"; return r; }(), "",
                    "unknown Host"},
        RequestCase{"other_port", kSam, [] { auto r = Get("/"); r.host = "127.0.0.1:8081"; return r; }(), "",
                    "unknown Host"},
        RequestCase{"body", kSam, [] { auto r = Post("/sweep", {{"mode", "single"}}); r.bodyBytes = 5; return r; }(),
                    "", "a body is not taken"},
        RequestCase{"put", kSam, [] { auto r = Post("/sweep", {{"mode", "single"}}); r.method = "PUT"; return r; }(),
                    "", "method not allowed"},
        RequestCase{"get_control", kSam, [] { auto r = Post("/control", {}); r.method = "GET"; return r; }(), "",
                    "unknown path"},
        RequestCase{"raw_scpi", kSam, Post("/control", {{"name", "center"}, {"value", "1e9;*RST"}}), "",
                    "not a number"},
        RequestCase{"line_feed", kSam, Post("/control", {{"name", "center"}, {"value", "1e9\n*RST"}}), "",
                    "not a number"},
        RequestCase{"unit", kSam, Post("/control", {{"name", "center"}, {"value", "1GHz"}}), "", "not a number"},
        RequestCase{"nan", kSam, Post("/control", {{"name", "center"}, {"value", "nan"}}), "", "not a number"},
        RequestCase{"infinity", kSam, Post("/control", {{"name", "center"}, {"value", "1e999"}}), "",
                    "not a number"},
        RequestCase{"hexadecimal", kSam, Post("/control", {{"name", "span"}, {"value", "0x10"}}), "",
                    "not a number"},
        RequestCase{"empty_value", kSam, Post("/control", {{"name", "span"}, {"value", ""}}), "", "not a number"},
        RequestCase{"long_value", kSam, Post("/control", {{"name", "span"}, {"value", std::string(33, '1')}}), "",
                    "not a number"},
        RequestCase{"two_numbers", kSam, Post("/control", {{"name", "span"}, {"value", "1e6-2"}}), "",
                    "not a number"},
        RequestCase{"above_range", kSam, Post("/control", {{"name", "center"}, {"value", "41e9"}}), "",
                    "out of range"},
        RequestCase{"negative_frequency", kNfm, Post("/control", {{"name", "stop"}, {"value", "-1"}}), "",
                    "out of range"},
        RequestCase{"fractional_points", kSam, Post("/control", {{"name", "points"}, {"value", "100.5"}}), "",
                    "not a whole number"},
        RequestCase{"too_many_points", kSam, Post("/control", {{"name", "points"}, {"value", "100002"}}), "",
                    "out of range"},
        RequestCase{"unknown_detector", kSam, Post("/control", {{"name", "detector"}, {"value", "PEAK"}}), "",
                    "not one of the keywords"},
        RequestCase{"keyword_prefix", kSam, Post("/control", {{"name", "detector"}, {"value", "POS"}}), "",
                    "not one of the keywords"},
        RequestCase{"other_personality", kNfm, Post("/control", {{"name", "detector"}, {"value", "NORMal"}}), "",
                    "unknown control"},
        RequestCase{"unknown_control", kSam, Post("/control", {{"name", "*RST"}, {"value", "1"}}), "",
                    "unknown control"},
        RequestCase{"missing_value", kSam, Post("/control", {{"name", "span"}}), "", "missing parameter"},
        RequestCase{"extra_parameter", kSam, Post("/control", {{"name", "span"}, {"value", "1e6"}, {"x", "1"}}), "",
                    "unknown parameter"},
        RequestCase{"parameter_twice", kSam, Post("/control", {{"name", "span"}, {"value", "1e6"}, {"value", "2"}}),
                    "", "parameter given twice"},
        RequestCase{"unknown_mode", kSam, Post("/sweep", {{"mode", "fast"}}), "", "unknown sweep mode"},
        RequestCase{"unknown_marker_action", kSam, Post("/marker", {{"action", "delta"}}), "",
                    "unknown marker action"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(Hosts, LoopbackNamesItsPortAndAllAddressesTakeAny) {
    EXPECT_EQ(AllowedHosts("127.0.0.1", 9000), (std::vector<std::string>{"127.0.0.1:9000", "localhost:9000"}));
    EXPECT_EQ(AllowedHosts("192.168.1.5", 80), (std::vector<std::string>{"192.168.1.5:80"}));
    EXPECT_TRUE(AllowedHosts("0.0.0.0", 8080).empty());
    // With an empty host list, any Host passes, even "anything".
    const auto open = ParseRequest({.method = "GET", .path = "/", .params = {}, .host = "anything"}, kSam, {});
    EXPECT_TRUE(std::holds_alternative<SRequest>(open));
}

TEST(Controls, EveryControlsNameIsUniqueAndItsRangeOrKeywordsAreUsable) {
    for (Personality p : {kSam, kNfm}) {
        const auto controls = ControlsOf(p);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const SControl& c = controls[i];
            // Pairwise comparison of every control with each later one, within each personality.
            for (std::size_t j = i + 1; j < controls.size(); ++j) EXPECT_STRNE(c.name, controls[j].name);
            // Every SCPI header is absolute, starting with ':'.
            EXPECT_EQ(c.header[0], ':') << c.name;
            if (c.kind == ValueKind::Keyword) {
                EXPECT_FALSE(c.keywords.empty()) << c.name;
            } else {
                // A numeric control needs a real range and no keywords, while a keyword control
                // needs at least one keyword.
                EXPECT_LT(c.minimum, c.maximum) << c.name;
                EXPECT_TRUE(c.keywords.empty()) << c.name;
            }
            // The query for a control is its header followed by "?\n".
            EXPECT_EQ(QueryCommand(c), std::string(c.header) + "?\n");
        }
    }
}

// Only the last "::" field selects the personality, matched in any case. A resource with no
// suffix, an unknown suffix or no "::" at all gives none.
TEST(Resource, SuffixSelectsThePersonality) {
    EXPECT_EQ(PersonalityOf("TCPIP::127.0.0.1::8888::SOCKET::SAM"), kSam);
    EXPECT_EQ(PersonalityOf("tcpip::host::5025::socket::nfm"), kNfm);
    EXPECT_FALSE(PersonalityOf("TCPIP::127.0.0.1::8888::SOCKET"));
    EXPECT_FALSE(PersonalityOf("TCPIP::127.0.0.1::8888::SOCKET::FFTSRV"));
    EXPECT_FALSE(PersonalityOf("SAM"));
}

// A trace with one curve whose values include NaN and infinity.
TEST(TraceJson, ValuesAxisMarkerAndNonFiniteAsNull) {
    STrace t{.sweep = 7,
             .sweepMs = 12.5,
             .startHz = 995e6,
             .stopHz = 1005e6,
             .curves = {{.name = "Power",
                         .unit = "dBm",
                         .values = {-20.0, std::nan(""), std::numeric_limits<double>::infinity(), -1e300}}},
             .marker = {.on = true, .frequencyHz = 997e6, .value = -20.0, .unit = "dBm"}};
    const auto j = nlohmann::json::parse(TraceJson(t));
    EXPECT_EQ(j["sweep"], 7);
    EXPECT_EQ(j["startHz"], 995e6);
    EXPECT_EQ(j["stopHz"], 1005e6);
    EXPECT_EQ(j["curves"][0]["name"], "Power");
    EXPECT_EQ(j["curves"][0]["unit"], "dBm");
    // NaN and infinity turn into JSON null so the text stays valid JSON. The finite -1e300 is kept
    // as a number.
    EXPECT_EQ(j["curves"][0]["values"], nlohmann::json::parse("[-20.0, null, null, -1e300]"));
    EXPECT_EQ(j["marker"]["frequencyHz"], 997e6);
    EXPECT_EQ(j["marker"]["value"], -20.0);
    t.marker.value = std::nan("");  // a marker without a value is no marker
    EXPECT_TRUE(nlohmann::json::parse(TraceJson(t))["marker"].is_null());
    // A default marker is also reported as null.
    t.marker = {};
    EXPECT_TRUE(nlohmann::json::parse(TraceJson(t))["marker"].is_null());
}

// The answer is a code and a quoted text. A '+' sign is taken, a trailing CR LF is stripped, and
// an unsigned positive code passes. An empty answer, a blank line, a non-numeric code or unquoted
// text gives nothing.
TEST(ErrorAnswer, CodeAndText) {
    EXPECT_EQ(ParseErrorAnswer("+0,\"No error\"\n"), std::make_pair(0, std::string("No error")));
    EXPECT_EQ(ParseErrorAnswer("-222,\"Data out of range\"\r\n"),
              std::make_pair(-222, std::string("Data out of range")));
    EXPECT_EQ(ParseErrorAnswer("226,\"Connection lost\"\n"), std::make_pair(226, std::string("Connection lost")));
    EXPECT_FALSE(ParseErrorAnswer(""));
    EXPECT_FALSE(ParseErrorAnswer("\n"));
    EXPECT_FALSE(ParseErrorAnswer("+x,\"a\""));
    EXPECT_FALSE(ParseErrorAnswer("5,no quotes"));
}

TEST(BlockHeader, CountAndLength) {
    // '#', then one digit giving how many length digits follow, then the length. So "#3808" is
    // 1+1+3 = 5 header bytes with 808 data bytes.
    const auto h = ParseBlockHeader("#3808");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->headerBytes, 5u);
    EXPECT_EQ(h->dataBytes, 808u);
    // Refused: a digit count of 0, a count of 3 with only one digit after it, a non-digit in the
    // length, and text without a leading '#'.
    EXPECT_FALSE(ParseBlockHeader("#0"));
    EXPECT_FALSE(ParseBlockHeader("#38"));
    EXPECT_FALSE(ParseBlockHeader("#2a8"));
    EXPECT_FALSE(ParseBlockHeader("808"));
}

TEST(FormatNumber, TwelveSignificantDigitsWithAPoint) {
    // Whole values print without an exponent: 1.5e10 gives all 11 digits.
    EXPECT_EQ(FormatNumber(997e6), "997000000");
    EXPECT_EQ(FormatNumber(-20.5), "-20.5");
    EXPECT_EQ(FormatNumber(1.5e10), "15000000000");
    EXPECT_EQ(FormatNumber(0.1), "0.1");
}

}  // namespace
