// The panel's pure parts: its vocabulary of controls, the checking of every
// HTTP request it serves, the SCPI each control produces and the JSON of a
// trace. Nothing here does I/O; the server and the instrument loop call it.
//
// Safety contract: a request that passes ParseRequest names a row of a
// constexpr table and carries a checked number or a keyword of that row's
// table. The SCPI sent to the instrument is built from the row and the
// number alone, never from text that came over the network.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace panel {

enum class Personality { Sam, Nfm };

// The personality the resource string's suffix selects
// ("TCPIP::host::port::SOCKET::SAM" or "::NFM", any case); none for others.
std::optional<Personality> PersonalityOf(std::string_view resource);
const char* PersonalityName(Personality p);

enum class ValueKind {
    Real,     // any finite number within [minimum, maximum]
    Whole,    // a whole number within [minimum, maximum]
    Keyword,  // one of `keywords`, any case; sent in the table's spelling
};

// One control of the page: the setting it changes and how it is checked.
struct SControl {
    const char* name;    // the request's "name" parameter and the page's id
    const char* label;   // shown beside the control
    const char* unit;    // shown after the value ("" for keywords and counts)
    const char* header;  // SCPI header; the set form appends " <value>", the query form "?"
    ValueKind kind;
    double minimum;  // [unit] for Real and Whole
    double maximum;
    std::span<const char* const> keywords;  // Keyword only, in SCPI capitalisation
};

// The controls of a personality, in the order the page shows them.
std::span<const SControl> ControlsOf(Personality p);
const SControl* FindControl(Personality p, std::string_view name);

// A control's checked value: the number, or the index of the keyword.
struct SControlValue {
    const SControl* control;
    double number;        // Real and Whole
    std::size_t keyword;  // Keyword: index into control->keywords
};

// Checks `text` against the control: a plain decimal number (no unit, no
// NaN or infinity, at most 32 characters) within the range, or a keyword of
// its table. The error names what is wrong.
std::optional<SControlValue> CheckValue(const SControl& control, std::string_view text, std::string* error);

// The SCPI line that sets the control ("\n" ended), and the query that reads
// back what the instrument took.
std::string SetCommand(const SControlValue& value);
std::string QueryCommand(const SControl& control);

// What the sweep buttons and marker buttons ask for.
enum class SweepMode { Single, Continuous, Stop };
enum class MarkerAction { Peak, Next, Off };

// The SCPI lines of a marker action on marker 1.
std::span<const char* const> MarkerCommands(MarkerAction action);

// The requests the panel serves. Anything else is refused with 400.
struct SGetPage {};
struct SGetEvents {};
struct SSetControl {
    SControlValue value;
};
struct SSetSweep {
    SweepMode mode;
};
struct SSetMarker {
    MarkerAction action;
};
using SRequest = std::variant<SGetPage, SGetEvents, SSetControl, SSetSweep, SSetMarker>;

// A request as the HTTP layer hands it over, before any checking.
struct SHttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;  // query string, in order, duplicates kept
    std::string host;                                         // the Host header
    bool fromPage = false;                                    // carries the page's own header (kPageHeader)
    std::size_t bodyBytes = 0;
};

// The header the page sets on every POST. A form or link on another site
// cannot add a header of its own without the browser first asking the
// panel's permission (which it never gives), so a POST without it is refused.
inline constexpr const char* kPageHeader = "X-Velmar-Panel";

// Checks a request: the method and path of one of the panel's requests,
// exactly its parameters (no more, none twice), each value checked, an empty
// body, a POST from the page, and a Host header naming one of
// `allowedHosts` (so a page on another name that resolves to 127.0.0.1
// cannot talk to the panel). Any failure is a refusal with its reason.
std::variant<SRequest, std::string> ParseRequest(const SHttpRequest& request, Personality personality,
                                                 std::span<const std::string> allowedHosts);

// The Host header values a browser sends for a panel bound to `bindAddress`
// and listening on `port`; empty (any host) when it is bound to all
// addresses, where the user has chosen to serve other machines.
std::vector<std::string> AllowedHosts(std::string_view bindAddress, int port);

// One measured trace as the page receives it.
struct STraceCurve {
    std::string name;            // measurement name ("Power", "Noise", "Gain")
    std::string unit;            // "dBm", "dB"
    std::vector<double> values;  // one per point; NaN or infinity go out as null
};

struct SMarkerReading {
    bool on = false;
    double frequencyHz = 0;
    double value = 0;
    std::string unit;
};

struct STrace {
    long long sweep = 0;     // sweep counter since the panel started, from 1
    double sweepMs = 0;      // INITiate to operation complete
    double publishedMs = 0;  // when the trace was published [ms since 1970], for the page's delay
    double startHz = 0;      // point i lies at start + i * (stop - start) / (points - 1)
    double stopHz = 0;
    std::vector<STraceCurve> curves;
    SMarkerReading marker;
};

std::string TraceJson(const STrace& trace);

// Parses an answer of SYSTem:ERRor? ('-222,"Data out of range"'): the code
// and the text; nullopt for an answer of any other form.
std::optional<std::pair<int, std::string>> ParseErrorAnswer(std::string_view answer);

// The byte count of a definite-length block header ("#<n><count>") at the
// start of `head`, with the header's own length; nullopt when malformed.
struct SBlockHeader {
    std::size_t headerBytes;
    std::size_t dataBytes;
};
std::optional<SBlockHeader> ParseBlockHeader(std::string_view head);

// Formats a number for SCPI: "%.12g" in the "C" locale.
std::string FormatNumber(double value);

}  // namespace panel
