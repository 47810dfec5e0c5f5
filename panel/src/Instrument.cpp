#include "Instrument.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace panel {
namespace {

// The measurements the panel defines and reads, one row each; the first is
// the one marker 1 reads.
struct SMeasurement {
    const char* name;
    const char* define;  // the DEFine line
    const char* format;  // the CALCulate:FORMat line (after SELect)
    const char* unit;    // of the values in that format
};
constexpr std::array<SMeasurement, 1> kSamMeasurements{{
    {.name = "Power",
     .define = ":CALCulate:PARameter:DEFine \"Power\",POWer\n",
     .format = ":CALCulate:FORMat DBM\n",
     .unit = "dBm"},
}};
constexpr std::array<SMeasurement, 2> kNfmMeasurements{{
    {.name = "Noise figure",
     .define = ":CALCulate:PARameter:DEFine \"Noise figure\",NOISe\n",
     .format = ":CALCulate:FORMat MLOGarithmic\n",
     .unit = "dB"},
    {.name = "Gain",
     .define = ":CALCulate:PARameter:DEFine \"Gain\",TRANsmit\n",
     .format = ":CALCulate:FORMat MLOGarithmic\n",
     .unit = "dB"},
}};

std::span<const SMeasurement> MeasurementsOf(Personality p) {
    if (p == Personality::Sam) return kSamMeasurements;
    return kNfmMeasurements;
}

std::string SelectLine(const SMeasurement& m) {
    return std::string(":CALCulate:PARameter:SELect \"") + m.name + "\"\n";
}

// The instrument's limits on what the panel reads: a trace of more points
// than the instrument sweeps, or an answer line longer than this, is a fault.
constexpr std::size_t kMaxTracePoints = 100001;
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// The read time-out of the session: longer than any sweep the panel's
// controls can ask for on the simulated receiver, short enough that a
// receiver gone silent is noticed.
constexpr ViUInt32 kReadTimeoutMs = 10000;
constexpr unsigned kOpenTimeoutMs = 3000;
// The errors the page lists (the newest).
constexpr std::size_t kShownErrors = 20;
// The host's code for a lost connection to the receiver: the instrument
// cannot measure again, so the panel ends.
constexpr int kConnectionLost = 226;
// How long the loop waits for a command while not sweeping before it looks
// at the stop flag again.
constexpr int kIdleWaitMs = 200;

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The keyword the instrument answered, in the control's spelling: the answer
// is the short form (the capitals) or the whole keyword, in any case.
std::string KeywordOf(const SControl& c, const std::string& answer) {
    for (const char* k : c.keywords) {
        std::string shortForm;
        for (const char* p = k; *p; ++p)
            if (std::isupper(static_cast<unsigned char>(*p))) shortForm += *p;
        std::string upper = answer;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string full = k;
        for (char& ch : full) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper == shortForm || upper == full) return k;
    }
    return answer;
}

// Text from the instrument (identity, error texts) need not be UTF-8: bytes
// that are not become U+FFFD rather than an exception.
std::string Dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CVisaSession::~CVisaSession() {
    if (m_vi) viClose(m_vi);
    if (m_rm) viClose(m_rm);
}

bool CVisaSession::Open(const std::string& resource, unsigned timeoutMs, std::string* error) {
    ViStatus status = viOpenDefaultRM(&m_rm);
    if (status < VI_SUCCESS) {
        *error = "no VISA resource manager";
        m_rm = 0;
        return false;
    }
    status = viOpen(m_rm, resource.c_str(), VI_NULL, timeoutMs, &m_vi);
    if (status < VI_SUCCESS) {
        char text[256] = "";
        viStatusDesc(m_rm, status, text);
        *error = resource + ": " + text;
        m_vi = 0;
        return false;
    }
    return true;
}

CInstrument::CInstrument(std::string resource, Personality personality, CEventHub& hub)
    : m_resource(std::move(resource)), m_personality(personality), m_hub(hub) {}

bool CInstrument::Open(std::string* error) {
    if (!m_session.Open(m_resource, kOpenTimeoutMs, error)) return false;
    viSetAttribute(m_session.Handle(), VI_ATTR_TMO_VALUE, kReadTimeoutMs);
    if (Query("*IDN?\n", &m_identity) != Io::Ok) {
        *error = "no answer to *IDN?: " + m_goneReason;
        return false;
    }
    m_identity = Trim(m_identity);
    std::vector<std::string> setup{"*CLS\n", ":INITiate:CONTinuous OFF\n", ":CALCulate:PARameter:DELete:ALL\n",
                                   ":FORMat REAL,64\n"};
    for (const SMeasurement& m : MeasurementsOf(m_personality)) {
        setup.push_back(m.define);
        setup.push_back(SelectLine(m));
        setup.push_back(m.format);
    }
    for (const std::string& line : setup)
        if (Write(line) != Io::Ok) {
            *error = "the set-up failed: " + m_goneReason;
            return false;
        }
    PublishHello();
    if (ReadSettings() != Io::Ok || DrainErrors() != Io::Ok) {
        *error = "the settings could not be read: " + m_goneReason;
        return false;
    }
    return true;
}

void CInstrument::Post(const SCommand& command) {
    std::lock_guard lock(m_lock);
    m_commands.push_back(command);
    m_posted.notify_one();
}

CInstrument::Io CInstrument::Failed(ViStatus status, const char* what) {
    char text[256] = "";
    viStatusDesc(m_session.Handle(), status, text);
    if (status == VI_ERROR_TMO) {
        // The answer may still come: clear the session so that it is not
        // read as the answer of the next query.
        viClear(m_session.Handle());
        AddError(static_cast<int>(status), std::string(what) + ": " + text);
        return Io::TimedOut;
    }
    m_goneReason = std::string(what) + ": " + text;
    return Io::Gone;
}

CInstrument::Io CInstrument::Write(const std::string& line) {
    ViUInt32 written = 0;
    const ViStatus status = viWrite(m_session.Handle(), reinterpret_cast<ViConstBuf>(line.data()),
                                    static_cast<ViUInt32>(line.size()), &written);
    if (status < VI_SUCCESS) return Failed(status, "write");
    return Io::Ok;
}

CInstrument::Io CInstrument::Query(const std::string& line, std::string* answer) {
    if (Io io = Write(line); io != Io::Ok) return io;
    answer->clear();
    unsigned char chunk[512];
    while (answer->empty() || answer->back() != '\n') {
        ViUInt32 got = 0;
        const ViStatus status = viRead(m_session.Handle(), chunk, sizeof chunk, &got);
        if (status < VI_SUCCESS) return Failed(status, "read");
        answer->append(reinterpret_cast<const char*>(chunk), got);
        if (answer->size() > kMaxAnswerBytes) {
            viClear(m_session.Handle());
            m_goneReason = "an answer longer than any the panel asks for";
            return Io::Gone;
        }
        if (got == 0 && status == VI_SUCCESS) break;  // ended without a line feed
    }
    return Io::Ok;
}

CInstrument::Io CInstrument::QueryNumber(const std::string& line, double* value) {
    std::string answer;
    if (Io io = Query(line, &answer); io != Io::Ok) return io;
    char* end = nullptr;
    *value = std::strtod(answer.c_str(), &end);
    if (end == answer.c_str()) *value = std::nan("");
    return Io::Ok;
}

CInstrument::Io CInstrument::ReadBlock(std::vector<double>* values) {
    values->clear();
    char head[12] = {};
    ViUInt32 got = 0;
    ViStatus status = viRead(m_session.Handle(), reinterpret_cast<ViBuf>(head), 2, &got);
    if (status < VI_SUCCESS) return Failed(status, "read");
    if (got < 2 || head[0] != '#') {
        // No block: an empty answer (no data yet), already queued as an
        // error; read off the rest of the line.
        std::string rest(head, got);
        unsigned char chunk[256];
        while (rest.empty() || rest.back() != '\n') {
            status = viRead(m_session.Handle(), chunk, sizeof chunk, &got);
            if (status < VI_SUCCESS) return Failed(status, "read");
            rest.append(reinterpret_cast<const char*>(chunk), got);
            if (got == 0 || rest.size() > kMaxAnswerBytes) break;
        }
        return Io::Ok;
    }
    const std::size_t digits = head[1] >= '1' && head[1] <= '9' ? static_cast<std::size_t>(head[1] - '0') : 0;
    if (digits == 0) {
        viClear(m_session.Handle());
        m_goneReason = "a malformed trace block";
        return Io::Gone;
    }
    status = viRead(m_session.Handle(), reinterpret_cast<ViBuf>(head + 2), static_cast<ViUInt32>(digits), &got);
    if (status < VI_SUCCESS) return Failed(status, "read");
    const auto header = ParseBlockHeader(std::string_view(head, 2 + got));
    if (!header || header->dataBytes % sizeof(double) != 0 || header->dataBytes / sizeof(double) > kMaxTracePoints) {
        viClear(m_session.Handle());
        m_goneReason = "a trace block larger than any trace";
        return Io::Gone;
    }
    std::vector<unsigned char> data(header->dataBytes + 1);  // and the line feed
    std::size_t have = 0;
    while (have < data.size()) {
        status = viRead(m_session.Handle(), data.data() + have, static_cast<ViUInt32>(data.size() - have), &got);
        if (status < VI_SUCCESS) return Failed(status, "read");
        if (got == 0) break;
        have += got;
    }
    if (have < data.size() || data.back() != '\n') {
        // Cut short or running on: no trace to show, and whatever follows
        // is no answer to the next query.
        viClear(m_session.Handle());
        AddError(0, "a trace block cut short");
        return Io::TimedOut;
    }
    values->resize(header->dataBytes / sizeof(double));
    std::memcpy(values->data(), data.data(), values->size() * sizeof(double));
    return Io::Ok;
}

void CInstrument::PublishHello() {
    nlohmann::json controls = nlohmann::json::array();
    for (const SControl& c : ControlsOf(m_personality)) {
        nlohmann::json keywords = nlohmann::json::array();
        for (const char* k : c.keywords) keywords.push_back(k);
        controls.push_back({{"name", c.name},
                            {"label", c.label},
                            {"unit", c.unit},
                            {"kind", c.kind == ValueKind::Keyword ? "keyword"
                                     : c.kind == ValueKind::Whole ? "whole"
                                                                  : "real"},
                            {"minimum", c.minimum},
                            {"maximum", c.maximum},
                            {"keywords", keywords}});
    }
    nlohmann::json measurements = nlohmann::json::array();
    for (const SMeasurement& m : MeasurementsOf(m_personality))
        measurements.push_back({{"name", m.name}, {"unit", m.unit}});
    m_hub.Publish("hello", Dump(nlohmann::json{{"identity", m_identity},
                                               {"resource", m_resource},
                                               {"personality", PersonalityName(m_personality)},
                                               {"controls", controls},
                                               {"measurements", measurements}}));
}

void CInstrument::AddError(int code, const std::string& text) {
    m_errors.push_back({.code = code, .text = text, .sweep = m_sweeps});
    if (m_errors.size() > kShownErrors) m_errors.pop_front();
    PublishErrors();
}

void CInstrument::PublishErrors() {
    nlohmann::json list = nlohmann::json::array();
    for (const SQueuedError& e : m_errors) list.push_back({{"code", e.code}, {"text", e.text}, {"sweep", e.sweep}});
    m_hub.Publish("errors", Dump(nlohmann::json{{"errors", list}}));
}

CInstrument::Io CInstrument::ReadSettings() {
    nlohmann::json values = nlohmann::json::object();
    for (const SControl& c : ControlsOf(m_personality)) {
        if (c.kind == ValueKind::Keyword) {
            std::string answer;
            if (Io io = Query(QueryCommand(c), &answer); io != Io::Ok) return io;
            values[c.name] = KeywordOf(c, Trim(answer));
        } else {
            double value = 0;
            if (Io io = QueryNumber(QueryCommand(c), &value); io != Io::Ok) return io;
            values[c.name] = std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
        }
    }
    if (Io io = QueryNumber(":SENSe:FREQuency:STARt?\n", &m_startHz); io != Io::Ok) return io;
    if (Io io = QueryNumber(":SENSe:FREQuency:STOP?\n", &m_stopHz); io != Io::Ok) return io;
    const char* mode = m_mode == SweepMode::Continuous ? "continuous" : m_singlePending ? "single" : "stopped";
    m_hub.Publish("settings", Dump(nlohmann::json{
                                  {"values", values}, {"startHz", m_startHz}, {"stopHz", m_stopHz}, {"mode", mode}}));
    return Io::Ok;
}

CInstrument::Io CInstrument::DrainErrors() {
    bool any = false;
    // The queue holds at most 100; a few more reads cover errors queued
    // meanwhile without looping forever on an instrument that never says 0.
    for (int i = 0; i < 110; ++i) {
        std::string answer;
        if (Io io = Query(":SYSTem:ERRor?\n", &answer); io != Io::Ok) return io;
        const auto parsed = ParseErrorAnswer(answer);
        if (!parsed) {
            m_errors.push_back({.code = 0, .text = "unreadable error answer: " + Trim(answer), .sweep = m_sweeps});
            any = true;
            break;
        }
        if (parsed->first == 0) break;
        m_errors.push_back({.code = parsed->first, .text = parsed->second, .sweep = m_sweeps});
        if (m_errors.size() > kShownErrors) m_errors.pop_front();
        any = true;
        if (parsed->first == kConnectionLost) {
            PublishErrors();
            m_goneReason = "the instrument lost its receiver: " + parsed->second;
            return Io::Gone;
        }
    }
    if (any) PublishErrors();
    return Io::Ok;
}

CInstrument::Io CInstrument::Apply(const SCommand& command) {
    if (const auto* set = std::get_if<SSetControl>(&command)) return Write(SetCommand(set->value));
    if (const auto* sweep = std::get_if<SSetSweep>(&command)) {
        m_mode = sweep->mode;
        m_singlePending = sweep->mode == SweepMode::Single;
        return Io::Ok;
    }
    const auto& marker = std::get<SSetMarker>(command);
    // The marker reads the first measurement's trace.
    if (Io io = Write(SelectLine(MeasurementsOf(m_personality)[0])); io != Io::Ok) return io;
    for (const char* line : MarkerCommands(marker.action))
        if (Io io = Write(line); io != Io::Ok) return io;
    return Io::Ok;
}

CInstrument::Io CInstrument::Sweep() {
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    if (Io io = Write(":INITiate:IMMediate\n"); io != Io::Ok) return io;
    std::string done;
    if (Io io = Query("*OPC?\n", &done); io != Io::Ok) return io;
    STrace trace;
    trace.sweepMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    // Errors first: a lost receiver ends the panel before a trace of no
    // sweep could be shown.
    if (Io io = DrainErrors(); io != Io::Ok) return io;
    trace.startHz = m_startHz;
    trace.stopHz = m_stopHz;
    const auto measurements = MeasurementsOf(m_personality);
    for (std::size_t i = measurements.size(); i-- > 0;) {
        const SMeasurement& m = measurements[i];
        STraceCurve curve{.name = m.name, .unit = m.unit, .values = {}};
        if (Io io = Write(SelectLine(m)); io != Io::Ok) return io;
        if (Io io = Write(":CALCulate:DATA? FDATA\n"); io != Io::Ok) return io;
        if (Io io = ReadBlock(&curve.values); io != Io::Ok) return io;
        trace.curves.insert(trace.curves.begin(), std::move(curve));
    }
    // The first measurement is selected now: the marker reads its trace.
    double on = 0;
    if (Io io = QueryNumber(":CALCulate:MARKer1:STATe?\n", &on); io != Io::Ok) return io;
    if (on == 1) {
        trace.marker.on = true;
        trace.marker.unit = measurements[0].unit;
        if (Io io = QueryNumber(":CALCulate:MARKer1:X?\n", &trace.marker.frequencyHz); io != Io::Ok) return io;
        if (Io io = QueryNumber(":CALCulate:MARKer1:Y?\n", &trace.marker.value); io != Io::Ok) return io;
    }
    if (Io io = DrainErrors(); io != Io::Ok) return io;
    // A sweep without data (its failure is in the error list) is not shown.
    if (trace.curves.empty() || trace.curves[0].values.empty()) return Io::Ok;
    trace.sweep = ++m_sweeps;
    trace.publishedMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    m_hub.Publish(CEventHub::kTraceEvent, TraceJson(trace));
    return Io::Ok;
}

bool CInstrument::Run(const std::atomic<bool>& stop, std::string* reason) {
    while (!stop) {
        std::deque<SCommand> commands;
        {
            std::unique_lock lock(m_lock);
            const bool sweeping = m_mode == SweepMode::Continuous || m_singlePending;
            if (!sweeping && m_commands.empty())
                m_posted.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs), [&] { return !m_commands.empty(); });
            commands.swap(m_commands);
        }
        Io io = Io::Ok;
        for (const SCommand& c : commands)
            if (io = Apply(c); io == Io::Gone) break;
        if (io != Io::Gone && !commands.empty()) {
            io = ReadSettings();
            if (io != Io::Gone) io = DrainErrors();
        }
        if (io != Io::Gone && (m_mode == SweepMode::Continuous || m_singlePending)) {
            io = Sweep();
            if (m_mode == SweepMode::Single && m_singlePending) {
                m_singlePending = false;
                m_mode = SweepMode::Stop;
                if (io != Io::Gone) io = ReadSettings();
            }
        }
        if (io == Io::Gone) {
            *reason = m_goneReason;
            return false;
        }
    }
    Write(":ABORt\n");
    *reason = "stopped";
    return true;
}

}  // namespace panel
