/*
 * Turns the page's HTTP requests into checked commands, and holds the tables they are checked
 * against: each personality's controls with their SCPI headers, ranges and keywords, the marker
 * actions with their command lines, and the sweep modes. ParseRequest checks Host, body, method,
 * the page header and the exact set of parameters. It then finds a control by name and validates
 * its text with CheckValue. SetCommand and QueryCommand build the lines for the instrument from
 * the same table entry. The rest renders a trace as JSON and parses the instrument's error answers
 * and block headers. Every function is stateless, and the control pointers it hands out point into
 * the static tables.
 */
#include "panel/Request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace panel {
namespace {

// Compares byte by byte with case folded, so "sample" matches "SAMPle". The length check comes
// first so std::equal never reads past the end of b. Casting to unsigned char keeps tolower
// defined for bytes above 127.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The size check keeps the substr offset from wrapping below zero. A resource ending in
// "::socket::sam" matches the tail "::SOCKET::SAM".
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

constexpr double kMaxFrequencyHz = 40e9;  // beyond any receiver the instrument drives
constexpr double kMaxPoints = 100001;     // the instrument's own limit

// SetCommand sends these exactly as spelled here, while the page may type them in any case.
// SControlValue keeps the index into this array, not the text.
constexpr std::array<const char*, 5> kDetectors{"SAMPle", "NORMal", "POSitive", "NEGative", "AVERage"};

// Both personalities sweep a number of points.
constexpr SControl kPoints{.name = "points",
                           .label = "Points",
                           .unit = "",
                           .header = ":SENSe:SWEep:POINts",
                           .kind = ValueKind::Whole,
                           .minimum = 2,
                           .maximum = kMaxPoints,
                           .keywords = {}};

// Each entry drives the whole path of one setting. Its name is what /control and --set accept. Its
// minimum and maximum bound CheckValue. Its header is both set (header, space, value) and queried
// (header, "?").
constexpr std::array<SControl, 7> kSamControls{{
    {.name = "center",
     .label = "Centre",
     .unit = "Hz",
     .header = ":SENSe:FREQuency:CENTer",
     .kind = ValueKind::Real,
     .minimum = 0,
     .maximum = kMaxFrequencyHz,
     .keywords = {}},
    {.name = "span",
     .label = "Span",
     .unit = "Hz",
     .header = ":SENSe:FREQuency:SPAN",
     .kind = ValueKind::Real,
     .minimum = 0,
     .maximum = kMaxFrequencyHz,
     .keywords = {}},
    {.name = "rbw",
     .label = "RBW",
     .unit = "Hz",
     .header = ":SENSe:BANDwidth:RESolution",
     .kind = ValueKind::Real,
     .minimum = 1,
     .maximum = 10e6,
     .keywords = {}},
    {.name = "vbw",
     .label = "VBW",
     .unit = "Hz",
     .header = ":SENSe:BANDwidth:VIDeo",
     .kind = ValueKind::Real,
     .minimum = 1,
     .maximum = 10e6,
     .keywords = {}},
    kPoints,
    {.name = "detector",
     .label = "Detector",
     .unit = "",
     .header = ":SENSe:DETector:FUNCtion",
     .kind = ValueKind::Keyword,
     .minimum = 0,
     .maximum = 0,
     .keywords = kDetectors},
    {.name = "reflevel",
     .label = "Ref level",
     .unit = "dBm",
     .header = ":SENSe:POWer:RLEVel",
     .kind = ValueKind::Real,
     .minimum = -150,
     .maximum = 30,
     .keywords = {}},
}};

// Shares kPoints and the RESolution header with the SAM table, but under the name "bandwidth".
constexpr std::array<SControl, 5> kNfmControls{{
    {.name = "start",
     .label = "Start",
     .unit = "Hz",
     .header = ":SENSe:FREQuency:STARt",
     .kind = ValueKind::Real,
     .minimum = 0,
     .maximum = kMaxFrequencyHz,
     .keywords = {}},
    {.name = "stop",
     .label = "Stop",
     .unit = "Hz",
     .header = ":SENSe:FREQuency:STOP",
     .kind = ValueKind::Real,
     .minimum = 0,
     .maximum = kMaxFrequencyHz,
     .keywords = {}},
    kPoints,
    {.name = "bandwidth",
     .label = "Bandwidth",
     .unit = "Hz",
     .header = ":SENSe:BANDwidth:RESolution",
     .kind = ValueKind::Real,
     .minimum = 1,
     .maximum = 10e6,
     .keywords = {}},
    {.name = "averages",
     .label = "Averages",
     .unit = "",
     .header = ":SENSe:NOISe:AVERage:COUNt",
     .kind = ValueKind::Whole,
     .minimum = 1,
     .maximum = 1000,
     .keywords = {}},
}};

// A marker action and its lines, in one row. Peak search tracks: the marker
// follows the highest point of every new trace. Next peak stops tracking so
// the marker stays on the peak it moved to.
struct SMarkerRow {
    MarkerAction action;
    // Matched exactly, with case, against the request's value.
    const char* param;  // the request's "action" value
    // Each line already ends in "\n", so it is written as it stands.
    std::array<const char*, 2> lines;
    // How many entries of lines are used. Off uses one, and MarkerCommands cuts the span at count,
    // so its nullptr slot is never handed out.
    std::size_t count;
};
// Within a row the order of lines matters: Peak moves to the maximum before turning tracking on,
// and Next turns tracking off before moving.
constexpr std::array<SMarkerRow, 3> kMarkerRows{{
    {.action = MarkerAction::Peak,
     .param = "peak",
     .lines = {":CALCulate:MARKer1:FUNCtion MAXimum\n", ":CALCulate:MARKer1:FUNCtion:TRACking ON\n"},
     .count = 2},
    {.action = MarkerAction::Next,
     .param = "next",
     .lines = {":CALCulate:MARKer1:FUNCtion:TRACking OFF\n", ":CALCulate:MARKer1:MAXimum:NEXT\n"},
     .count = 2},
    {.action = MarkerAction::Off, .param = "off", .lines = {":CALCulate:MARKer1:STATe OFF\n", nullptr}, .count = 1},
}};

struct SSweepRow {
    SweepMode mode;
    const char* param;
};
// Modes are matched exactly, with case, unlike detector keywords.
constexpr std::array<SSweepRow, 3> kSweepRows{{
    {.mode = SweepMode::Single, .param = "single"},
    {.mode = SweepMode::Continuous, .param = "continuous"},
    {.mode = SweepMode::Stop, .param = "stop"},
}};

// The longest number text taken: more is no number a user types.
constexpr std::size_t kMaxNumberChars = 32;

// The values of exactly the parameters `keys`, in their order; false with
// the reason when the request carries any other, misses one or repeats one.
bool OnlyParams(const SHttpRequest& r, std::span<const char* const> keys, std::vector<std::string_view>* values,
                std::string* error) {
    // One empty view per key, so values line up with keys by index. The views point into r.params
    // and are valid only while r lives.
    values->assign(keys.size(), {});
    std::vector<bool> seen(keys.size(), false);
    // Each parameter is looked up by exact name. With keys {"name","value"} and the request
    // name=span&value=1e6, v[0] is "span" and v[1] is "1e6", whatever order they came in.
    for (const auto& [key, value] : r.params) {
        const auto it = std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; });
        if (it == keys.end()) {
            *error = "unknown parameter";
            return false;
        }
        const auto i = static_cast<std::size_t>(it - keys.begin());
        // A repeated key is refused rather than letting the later value win.
        if (seen[i]) {
            *error = "parameter given twice";
            return false;
        }
        seen[i] = true;
        (*values)[i] = value;
    }
    // Any key never seen is missing. With no keys, as for GET, any parameter at all already failed
    // as unknown.
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
        *error = "missing parameter";
        return false;
    }
    return true;
}

}  // namespace

// Only the suffix picks the personality. Anything else gives nullopt, which main refuses with the
// usage text.
std::optional<Personality> PersonalityOf(std::string_view resource) {
    if (EndsWithNoCase(resource, "::SOCKET::SAM")) return Personality::Sam;
    if (EndsWithNoCase(resource, "::SOCKET::NFM")) return Personality::Nfm;
    return std::nullopt;
}

const char* PersonalityName(Personality p) {
    // Any value other than Sam reports "NFM".
    return p == Personality::Sam ? "SAM" : "NFM";
}

// The spans cover static arrays, so callers may keep them.
std::span<const SControl> ControlsOf(Personality p) {
    if (p == Personality::Sam) return kSamControls;
    return kNfmControls;
}

// A linear, case-sensitive search by name. nullptr for an unknown name, which ParseRequest and
// main both report as "unknown control".
const SControl* FindControl(Personality p, std::string_view name) {
    for (const SControl& c : ControlsOf(p))
        if (name == c.name) return &c;
    return nullptr;
}

std::optional<SControlValue> CheckValue(const SControl& control, std::string_view text, std::string* error) {
    // A keyword control yields the index of the first match in any case, with number left at 0.
    if (control.kind == ValueKind::Keyword) {
        for (std::size_t i = 0; i < control.keywords.size(); ++i)
            if (EqualNoCase(text, control.keywords[i]))
                return SControlValue{.control = &control, .number = 0, .keyword = i};
        *error = "not one of the keywords";
        return std::nullopt;
    }
    // Empty text, or text longer than 32 characters, is refused before any parsing.
    if (text.empty() || text.size() > kMaxNumberChars) {
        *error = "not a number";
        return std::nullopt;
    }
    // Decimal digits, sign, point and exponent only: from_chars would also
    // take "nan", "inf" and hexadecimal forms.
    if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
        *error = "not a number";
        return std::nullopt;
    }
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, number);
    // Requiring at == end refuses partly numeric text such as "1.2.3". A range error, as for
    // "1e400", sets ec.
    if (ec != std::errc{} || at != end || !std::isfinite(number)) {
        *error = "not a number";
        return std::nullopt;
    }
    // Tested on the parsed double, so "100.0" passes for points as 100, while "2.5" fails.
    if (control.kind == ValueKind::Whole && number != std::floor(number)) {
        *error = "not a whole number";
        return std::nullopt;
    }
    // Both bounds are inclusive: points takes 2 through 100001, so "1" fails. center "1e9" passes,
    // within 0..40e9.
    if (number < control.minimum || number > control.maximum) {
        *error = "out of range";
        return std::nullopt;
    }
    return SControlValue{.control = &control, .number = number, .keyword = 0};
}

// Uses 12 significant digits in general form. 1e9 gives "1000000000" and 1234567890123 gives
// "1.23456789012e+12". The 32-byte buffer holds either; "0" is returned if to_chars fails.
std::string FormatNumber(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12);
    return ec == std::errc{} ? std::string(text, end) : std::string("0");
}

// A centre of 1e9 gives ":SENSe:FREQuency:CENTer 1000000000\n". A detector typed "sample" is sent
// in the table's spelling, "SAMPle", through the index CheckValue stored.
std::string SetCommand(const SControlValue& value) {
    const SControl& c = *value.control;
    const std::string argument =
        c.kind == ValueKind::Keyword ? std::string(c.keywords[value.keyword]) : FormatNumber(value.number);
    return std::string(c.header) + " " + argument + "\n";
}

// For points this is ":SENSe:SWEep:POINts?\n".
std::string QueryCommand(const SControl& control) {
    return std::string(control.header) + "?\n";
}

// An action missing from kMarkerRows gives an empty span, so nothing is written.
std::span<const char* const> MarkerCommands(MarkerAction action) {
    for (const SMarkerRow& row : kMarkerRows)
        if (row.action == action) return std::span<const char* const>(row.lines.data(), row.count);
    return {};
}

std::vector<std::string> AllowedHosts(std::string_view bindAddress, int port) {
    // A wildcard bind yields no hosts, which ParseRequest takes as accepting any Host header.
    if (bindAddress == "0.0.0.0" || bindAddress == "::") return {};
    const std::string p = ":" + std::to_string(port);
    std::vector<std::string> hosts{std::string(bindAddress) + p};
    if (bindAddress == "127.0.0.1") hosts.push_back("localhost" + p);
    return hosts;
}

std::variant<SRequest, std::string> ParseRequest(const SHttpRequest& r, Personality personality,
                                                 std::span<const std::string> allowedHosts) {
    // Checks run in a fixed order: Host, body, method, then for POST the page header, path and
    // parameters. The first failure becomes the refusal text.
    if (!allowedHosts.empty() &&
        std::none_of(allowedHosts.begin(), allowedHosts.end(), [&](const std::string& h) { return r.host == h; }))
        return std::string("unknown Host");
    // Everything travels as query parameters, so any body at all is refused.
    if (r.bodyBytes != 0) return std::string("a body is not taken");
    std::string error;
    std::vector<std::string_view> v;
    if (r.method == "GET") {
        // GET takes no parameters, so a page or events request with any query is refused.
        if (!OnlyParams(r, {}, &v, &error)) return error;
        if (r.path == "/") return SRequest{SGetPage{}};
        if (r.path == "/events") return SRequest{SGetEvents{}};
        return std::string("unknown path");
    }
    if (r.method != "POST") return std::string("method not allowed");
    // fromPage comes from the caller; main sets it only when kPageHeader is "1".
    if (!r.fromPage) return std::string("not from the panel's page");
    if (r.path == "/control") {
        static constexpr std::array<const char*, 2> kKeys{"name", "value"};
        if (!OnlyParams(r, kKeys, &v, &error)) return error;
        // v[0] is name and v[1] is value, in kKeys order rather than request order.
        const SControl* control = FindControl(personality, v[0]);
        if (!control) return std::string("unknown control");
        const auto value = CheckValue(*control, v[1], &error);
        if (!value) return error;
        return SRequest{SSetControl{*value}};
    }
    if (r.path == "/sweep") {
        static constexpr std::array<const char*, 1> kKeys{"mode"};
        if (!OnlyParams(r, kKeys, &v, &error)) return error;
        for (const SSweepRow& row : kSweepRows)
            if (v[0] == row.param) return SRequest{SSetSweep{row.mode}};
        return std::string("unknown sweep mode");
    }
    if (r.path == "/marker") {
        static constexpr std::array<const char*, 1> kKeys{"action"};
        if (!OnlyParams(r, kKeys, &v, &error)) return error;
        for (const SMarkerRow& row : kMarkerRows)
            if (v[0] == row.param) return SRequest{SSetMarker{row.action}};
        return std::string("unknown marker action");
    }
    return std::string("unknown path");
}

std::string TraceJson(const STrace& t) {
    nlohmann::json curves = nlohmann::json::array();
    for (const STraceCurve& c : t.curves) {
        nlohmann::json values = nlohmann::json::array();
        // JSON has no NaN or infinity, so such samples go to the page as null.
        for (double v : c.values) values.push_back(std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr));
        curves.push_back({{"name", c.name}, {"unit", c.unit}, {"values", std::move(values)}});
    }
    nlohmann::json j{{"sweep", t.sweep},     {"sweepMs", t.sweepMs}, {"publishedMs", t.publishedMs},
                     {"startHz", t.startHz}, {"stopHz", t.stopHz},   {"curves", std::move(curves)}};
    const SMarkerReading& m = t.marker;
    // The marker is sent as null when it is off or either reading is not finite.
    if (m.on && std::isfinite(m.frequencyHz) && std::isfinite(m.value))
        j["marker"] = {{"frequencyHz", m.frequencyHz}, {"value", m.value}, {"unit", m.unit}};
    else
        j["marker"] = nullptr;
    return j.dump();
}

// An answer such as "+0,\"No error\"\r\n" gives (0, "No error"). Only the first comma splits, so
// commas inside the quoted text are kept.
std::optional<std::pair<int, std::string>> ParseErrorAnswer(std::string_view answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
    const std::size_t comma = answer.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view number = answer.substr(0, comma);
    // Only one leading '+' is dropped; from_chars itself takes a '-'.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    int code = 0;
    const auto [at, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
    if (ec != std::errc{} || at != number.data() + number.size() || number.empty()) return std::nullopt;
    std::string_view text = answer.substr(comma + 1);
    // The text must be quoted at both ends, and the quotes are stripped.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    return std::make_pair(code, std::string(text.substr(1, text.size() - 2)));
}

std::optional<SBlockHeader> ParseBlockHeader(std::string_view head) {
    // A definite-length block begins with '#', then one digit 1 to 9 giving how many length digits
    // follow. "#0" and short heads are refused.
    if (head.size() < 2 || head[0] != '#' || head[1] < '1' || head[1] > '9') return std::nullopt;
    const std::size_t digits = static_cast<std::size_t>(head[1] - '0');
    if (head.size() < 2 + digits) return std::nullopt;
    std::size_t bytes = 0;
    // "#42048" reads 4 digits, giving headerBytes 6 and dataBytes 2048. Nine digits at most keep
    // the count well inside size_t.
    for (char c : head.substr(2, digits)) {
        if (c < '0' || c > '9') return std::nullopt;
        bytes = bytes * 10 + static_cast<std::size_t>(c - '0');
    }
    return SBlockHeader{.headerBytes = 2 + digits, .dataBytes = bytes};
}

}  // namespace panel
