/*
 * Turns scenario JSON text into a Scenario and refuses the whole text at the first problem.
 * ReadScenario sends each top-level key to its own reader lambda. Nested values go through
 * ReadObject and ReadArray, which extend a field path such as "carriers[0].am.depth" as they
 * descend. Each typed reader (Number, Integer, Positive, ReadTable, Bytes) throws FieldError
 * carrying that path. ParseScenario turns FieldError and JSON errors into the error text and fills
 * the caller's Scenario only after everything has been read.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "protocol/codes.h"
#include "protocol/vocabulary.h"

namespace sim {

// Linear interpolation between the two rows around the frequency, clamped to the first or last row
// outside the table; an empty table gives `fallback`. For example, with rows (1e9, 2) and (2e9,
// 4), At(1.5e9) = 3 and At(3e9) = 4. The rows must strictly ascend, which ReadTable enforces, so
// the divisor below is never zero.
double Table::At(double frequencyHz, double fallback) const {
    if (rows.empty()) return fallback;
    if (frequencyHz <= rows.front().first) return rows.front().second;
    if (frequencyHz >= rows.back().first) return rows.back().second;
    // The frequency lies strictly between the first and last rows here, so lower_bound never
    // returns begin() and `upper - 1` is a valid row.
    auto upper = std::lower_bound(rows.begin(), rows.end(), frequencyHz,
                                  [](const auto& row, double f) { return row.first < f; });
    auto lower = upper - 1;
    const double t = (frequencyHz - lower->first) / (upper->first - lower->first);
    return lower->second + t * (upper->second - lower->second);
}

namespace {

using nlohmann::json;

// Thrown by every reader below and caught only in ParseScenario, which turns `message` into the
// error text.
struct FieldError {
    std::string message;
};

// Accepts integer and floating JSON numbers alike; booleans and strings are refused.
double Number(const json& j, const std::string& field) {
    if (!j.is_number()) throw FieldError{"field \"" + field + "\" must be a number"};
    return j.get<double>();
}

bool Boolean(const json& j, const std::string& field) {
    if (!j.is_boolean()) throw FieldError{"field \"" + field + "\" must be true or false"};
    return j.get<bool>();
}

std::string Text(const json& j, const std::string& field) {
    if (!j.is_string()) throw FieldError{"field \"" + field + "\" must be a string"};
    return j.get<std::string>();
}

// [[hz, db], ...] in ascending frequency.
Table ReadTable(const json& j, const std::string& field) {
    if (!j.is_array()) throw FieldError{"field \"" + field + "\" must be an array of [frequency_hz, value] pairs"};
    Table t;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const std::string item = field + "[" + std::to_string(i) + "]";
        if (!j[i].is_array() || j[i].size() != 2)
            throw FieldError{"field \"" + item + "\" must be a [frequency_hz, value] pair"};
        t.rows.emplace_back(Number(j[i][0], item), Number(j[i][1], item));
        // Equal frequencies are refused as well as falling ones, which keeps Table::At from
        // dividing by zero.
        if (i > 0 && t.rows[i].first <= t.rows[i - 1].first)
            throw FieldError{"field \"" + item + "\": frequencies must ascend"};
    }
    return t;
}

// The bytes of a text given either as a string or as an array of byte values
// (for type texts in Windows-1251).
std::string Bytes(const json& j, const std::string& field) {
    // A string is taken byte for byte. An array builds the bytes one by one, so a type text can
    // hold bytes that are not valid UTF-8 JSON text.
    if (j.is_string()) return j.get<std::string>();
    if (!j.is_array()) throw FieldError{"field \"" + field + "\" must be a string or an array of byte values"};
    std::string out;
    for (const auto& b : j) {
        if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255)
            throw FieldError{"field \"" + field + "\" must hold byte values 0..255"};
        out.push_back(static_cast<char>(b.get<int>()));
    }
    return out;
}

// A whole number within [lo, hi].
long Integer(const json& j, const std::string& field, long lo, long hi) {
    const double x = Number(j, field);
    // The bounds are inclusive, and `x != floor(x)` refuses fractions. For example, 2.5 fails for
    // lo 2 and hi 7, while 7.0 passes.
    if (!(x >= lo && x <= hi) || x != std::floor(x))
        throw FieldError{"field \"" + field + "\" must be a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi)};
    return static_cast<long>(x);
}

double Positive(const json& j, const std::string& field) {
    const double x = Number(j, field);
    // Zero and negative values are refused.
    if (!(x > 0)) throw FieldError{"field \"" + field + "\" must be above 0"};
    return x;
}

using Fields = std::map<std::string, std::function<void(const json&, const std::string&)>>;

// Applies each member of the object `j` through its entry in `fields`; a
// member without one is refused by name. `required` members must be present.
void ReadObject(const json& j, const std::string& field, const Fields& fields,
                std::initializer_list<const char*> required = {}) {
    // Unknown names are all checked before the required ones and before any value is read, so a
    // misspelt key is reported ahead of any bad value.
    if (!j.is_object()) throw FieldError{"field \"" + field + "\" must be an object"};
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!fields.count(it.key())) throw FieldError{"unknown field \"" + field + "." + it.key() + "\""};
    for (const char* name : required)
        if (!j.contains(name)) throw FieldError{"field \"" + field + "\" needs \"" + name + "\""};
    // Readers run in the json object's iteration order. Checks that involve two members, such as
    // the pulse width against its period, therefore wait until this loop ends.
    for (auto it = j.begin(); it != j.end(); ++it) fields.at(it.key())(it.value(), field + "." + it.key());
}

// Applies `read` to each element of the array `j` ("field[i]").
void ReadArray(const json& j, const std::string& field,
               const std::function<void(const json&, const std::string&)>& read) {
    if (!j.is_array()) throw FieldError{"field \"" + field + "\" must be an array"};
    for (std::size_t i = 0; i < j.size(); ++i) read(j[i], field + "[" + std::to_string(i) + "]");
}

// A density profile: [[offset_hz, db], ...], offsets above 0 and ascending.
Table ReadProfile(const json& j, const std::string& field) {
    Table t = ReadTable(j, field);
    // ReadTable has already made the offsets ascend, so testing the first row is enough to put
    // every offset above 0.
    if (!t.rows.empty() && !(t.rows.front().first > 0))
        throw FieldError{"field \"" + field + "[0]\": offsets must be above 0 Hz"};
    return t;
}

Carrier ReadCarrier(const json& j, const std::string& field) {
    Carrier c;
    // Builds the reader for an "am", "fm" or "pm" object, which needs both its rate and its
    // amount. The returned reader copies the names, pointers and limit because it runs after this
    // lambda has returned.
    auto modulation = [&](const char* rateName, double* rate, const char* amountName, double* amount,
                          double amountMax) {
        return [=](const json& v, const std::string& n) {
            ReadObject(v, n,
                       {{rateName, [&](const json& x, const std::string& m) { *rate = Positive(x, m); }},
                        {amountName,
                         [&](const json& x, const std::string& m) {
                             *amount = Number(x, m);
                             // Depth must lie in 0..1. Deviation and index are bounded only by the
                             // largest double, so they just have to be non-negative.
                             if (!(*amount >= 0 && *amount <= amountMax))
                                 throw FieldError{"field \"" + m + "\" must be from 0 to " + std::to_string(amountMax)};
                         }}},
                       {rateName, amountName});
        };
    };
    const double unbounded = std::numeric_limits<double>::max();
    ReadObject(
        j, field,
        {{"frequency_hz", [&](const json& v, const std::string& n) { c.frequencyHz = Positive(v, n); }},
         {"power_dbm", [&](const json& v, const std::string& n) { c.powerDbm = Number(v, n); }},
         {"am", modulation("rate_hz", &c.amRateHz, "depth", &c.amDepth, 1.0)},
         {"fm", modulation("rate_hz", &c.fmRateHz, "deviation_hz", &c.fmDeviationHz, unbounded)},
         {"pm", modulation("rate_hz", &c.pmRateHz, "index_rad", &c.pmIndexRad, unbounded)},
         {"phase_noise_dbc_hz", [&](const json& v, const std::string& n) { c.phaseNoiseDbcPerHz = ReadProfile(v, n); }},
         {"amplitude_noise_dbc_hz",
          [&](const json& v, const std::string& n) { c.amplitudeNoiseDbcPerHz = ReadProfile(v, n); }},
         {"pulse",
          [&](const json& v, const std::string& n) {
              ReadObject(v, n,
                         {{"width_s", [&](const json& x, const std::string& m) { c.pulseWidthS = Positive(x, m); }},
                          {"period_s", [&](const json& x, const std::string& m) { c.pulsePeriodS = Positive(x, m); }}},
                         {"width_s", "period_s"});
              // This runs after both required fields are read, so it compares the given values; a
              // width equal to the period is refused.
              if (!(c.pulseWidthS < c.pulsePeriodS))
                  throw FieldError{"field \"" + n + ".width_s\" must be below \"period_s\""};
          }},
         {"spurs",
          [&](const json& v, const std::string& n) {
              // Each spur needs both offset and level and is appended in file order. The offset
              // may be negative, meaning below the carrier.
              ReadArray(v, n, [&](const json& x, const std::string& m) {
                  Spur spur;
                  ReadObject(x, m,
                             {{"offset_hz", [&](const json& y, const std::string& k) { spur.offsetHz = Number(y, k); }},
                              {"dbc", [&](const json& y, const std::string& k) { spur.dbc = Number(y, k); }}},
                             {"offset_hz", "dbc"});
                  c.spurs.push_back(spur);
              });
          }}},
        {"frequency_hz", "power_dbm"});
    return c;
}

void ReadSampling(const json& j, const std::string& field, Sampling* s) {
    ReadObject(
        j, field,
        {{"sample_rate_hz", [&](const json& v, const std::string& n) { s->rateHz = Positive(v, n); }},
         {"if_centre_hz", [&](const json& v, const std::string& n) { s->ifCentreHz = Number(v, n); }},
         {"lower_edge_hz",
          [&](const json& v, const std::string& n) {
              // The edges are whole numbers kept within int32 range. They are not checked against
              // each other.
              s->lowerEdgeHz = static_cast<int32_t>(Integer(v, n, INT32_MIN, INT32_MAX));
          }},
         {"upper_edge_hz",
          [&](const json& v, const std::string& n) {
              s->upperEdgeHz = static_cast<int32_t>(Integer(v, n, INT32_MIN, INT32_MAX));
          }},
         {"inverted", [&](const json& v, const std::string& n) { s->inverted = Boolean(v, n); }},
         {"values", [&](const json& v, const std::string& n) { s->values = static_cast<int>(Integer(v, n, 2, 7)); }}});
    // This runs after every member is applied, so it also tests values left at their defaults when
    // the object omits them.
    if (!(s->rateHz <= 2147483647.0 && std::abs(s->ifCentreHz) <= 2147483.0))
        throw FieldError{"field \"" + field + "\": the rate and IF centre must fit the answer's 4-byte ratios"};
}

void ReadStreaming(const json& j, const std::string& field, Streaming* s) {
    ReadObject(
        j, field,
        {{"sample_bytes",
          [&](const json& v, const std::string& n) {
              s->sampleBytes = static_cast<int>(Integer(v, n, 2, 4));
              // Integer allows 2 to 4, and this line drops 3, so only 2 or 4 bytes per sample
              // remain.
              if (s->sampleBytes == 3) throw FieldError{"field \"" + n + "\" must be 2 or 4"};
          }},
         {"full_scale_dbm", [&](const json& v, const std::string& n) { s->fullScaleDbm = Number(v, n); }},
         {"min_sweep_rbw_hz",
          [&](const json& v, const std::string& n) {
              // Must be a whole number of hertz from 1 to INT32_MAX, stored as a double.
              s->minSweepRbwHz = static_cast<double>(Integer(v, n, 1, INT32_MAX));
          }},
         {"accepts_clock_packs", [&](const json& v, const std::string& n) { s->acceptsClockPacks = Boolean(v, n); }},
         {"mode24_block_samples",
          [&](const json& v, const std::string& n) {
              s->mode24BlockSamples = static_cast<uint32_t>(Integer(v, n, 1, 16378));
          }},
         {"settle_time_s",
          [&](const json& v, const std::string& n) {
              s->settleTimeS = Number(v, n);
              // The upper limit is exclusive: 1000 itself is refused.
              if (!(s->settleTimeS >= 0 && s->settleTimeS < 1e3))
                  throw FieldError{"field \"" + n + "\" must be from 0 to 1000"};
          }},
         {"response_ripple_db", [&](const json& v, const std::string& n) { s->responseRippleDb = ReadTable(v, n); }},
         {"if_mode_spurs",
          [&](const json& v, const std::string& n) {
              ReadArray(v, n, [&](const json& x, const std::string& m) {
                  IfModeSpur spur;
                  ReadObject(
                      x, m,
                      {{"offset_hz", [&](const json& y, const std::string& k) { spur.offsetHz = Number(y, k); }},
                       {"power_dbm", [&](const json& y, const std::string& k) { spur.powerDbm = Number(y, k); }},
                       {"if_mode", [&](const json& y,
                                       const std::string& k) { spur.ifMode = static_cast<int>(Integer(y, k, 0, 1)); }}},
                      {"offset_hz", "power_dbm", "if_mode"});
                  s->ifModeSpurs.push_back(spur);
              });
          }},
         {"sampling", [&](const json& v, const std::string& n) {
              // Each key names a sample mode ("17", "24", "25") and all of them are optional; a
              // mode not given keeps its default Sampling.
              ReadObject(v, n,
                         {{"17", [&](const json& x, const std::string& m) { ReadSampling(x, m, &s->mode17); }},
                          {"24", [&](const json& x, const std::string& m) { ReadSampling(x, m, &s->mode24); }},
                          {"25", [&](const json& x, const std::string& m) { ReadSampling(x, m, &s->mode25); }}});
          }}});
}

// Looks the name up by scanning codes 0..255 through the protocol's parameter names; the first
// code whose name matches wins. A name with no code in that range is refused.
uint16_t ParameterByName(const json& j, const std::string& field) {
    const std::string name = Text(j, field);
    char buffer[64];
    for (long code = 0; code < 256; ++code) {
        const char* n = protocol::NameOf(protocol::ParameterNames(), code, buffer, sizeof buffer);
        if (n && name == n) return static_cast<uint16_t>(code);
    }
    throw FieldError{"field \"" + field + "\": unknown parameter name \"" + name + "\""};
}

// Uses its own lookup loop instead of ReadObject, so paths are prefixed with "faults.". Each value
// is read with Number alone and cast to the type of its field.
void ReadFaults(const json& j, Faults* f) {
    if (!j.is_object()) throw FieldError{"field \"faults\" must be an object"};
    const std::map<std::string, std::function<void(const json&, const std::string&)>> fields = {
        {"close_after_responses",
         [&](const json& v, const std::string& n) { f->closeAfterResponses = static_cast<int>(Number(v, n)); }},
        {"delay_ms", [&](const json& v, const std::string& n) { f->delayMs = static_cast<uint32_t>(Number(v, n)); }},
        {"run_delay_ms",
         [&](const json& v, const std::string& n) { f->runDelayMs = static_cast<uint32_t>(Number(v, n)); }},
        {"bad_signature_at",
         [&](const json& v, const std::string& n) { f->badSignatureAt = static_cast<int>(Number(v, n)); }},
        {"error_status",
         [&](const json& v, const std::string& n) { f->errorStatus = static_cast<int16_t>(Number(v, n)); }},
        {"error_command",
         [&](const json& v, const std::string& n) { f->errorCommand = static_cast<int>(Number(v, n)); }},
        {"silent_after_responses",
         [&](const json& v, const std::string& n) { f->silentAfterResponses = static_cast<int>(Number(v, n)); }},
        {"reset_status",
         [&](const json& v, const std::string& n) { f->resetStatus = static_cast<int16_t>(Number(v, n)); }},
        {"run_notice", [&](const json& v, const std::string& n) { f->runNotice = static_cast<int16_t>(Number(v, n)); }},
        {"run_points_max",
         [&](const json& v, const std::string& n) { f->runPointsMax = static_cast<uint32_t>(Number(v, n)); }},
        {"file_chunk_bytes",
         [&](const json& v, const std::string& n) { f->fileChunkBytes = static_cast<uint32_t>(Number(v, n)); }},
    };
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string name = "faults." + it.key();
        auto field = fields.find(it.key());
        if (field == fields.end()) throw FieldError{"unknown field \"" + name + "\""};
        // Members are applied in iteration order; the first unknown key stops the read.
        field->second(it.value(), name);
    }
}

// Applies each top-level key and then cross-checks the frequency limits. Keys not in the text keep
// the defaults of the Scenario that ParseScenario created.
void ReadScenario(const json& root, Scenario* s) {
    if (!root.is_object()) throw FieldError{"the scenario must be a JSON object"};
    const std::map<std::string, std::function<void(const json&, const std::string&)>> fields = {
        {"type", [&](const json& v, const std::string& n) { s->typeText = Bytes(v, n); }},
        {"serial", [&](const json& v, const std::string& n) { s->serialText = Bytes(v, n); }},
        {"type_file_present", [&](const json& v, const std::string& n) { s->typeFilePresent = Boolean(v, n); }},
        {"serial_file_present", [&](const json& v, const std::string& n) { s->serialFilePresent = Boolean(v, n); }},
        {"min_frequency_hz", [&](const json& v, const std::string& n) { s->minFrequencyHz = Number(v, n); }},
        {"max_frequency_hz", [&](const json& v, const std::string& n) { s->maxFrequencyHz = Number(v, n); }},
        {"bandwidth_steps_hz",
         [&](const json& v, const std::string& n) {
             // The given steps replace the defaults entirely and are sorted ascending, so their
             // order in the file does not matter. Duplicates are kept.
             if (!v.is_array() || v.empty()) throw FieldError{"field \"" + n + "\" must be a non-empty array"};
             s->bandwidthStepsHz.clear();
             for (const auto& b : v) s->bandwidthStepsHz.push_back(Number(b, n));
             std::sort(s->bandwidthStepsHz.begin(), s->bandwidthStepsHz.end());
         }},
        {"rf_attenuation_step_db", [&](const json& v, const std::string& n) { s->rfAttenuationStepDb = Number(v, n); }},
        {"rf_attenuation_max_db", [&](const json& v, const std::string& n) { s->rfAttenuationMaxDb = Number(v, n); }},
        {"if_attenuation_max_db", [&](const json& v, const std::string& n) { s->ifAttenuationMaxDb = Number(v, n); }},
        {"averaging_max",
         [&](const json& v, const std::string& n) { s->averagingMax = static_cast<int>(Number(v, n)); }},
        {"accepts_fractional_frequency",
         [&](const json& v, const std::string& n) { s->acceptsFractionalFrequency = Boolean(v, n); }},
        {"refuses_mode_15", [&](const json& v, const std::string& n) { s->refusesMode15 = Boolean(v, n); }},
        {"refused_modes",
         [&](const json& v, const std::string& n) {
             ReadArray(v, n, [&](const json& x, const std::string& m) {
                 const long mode = Integer(x, m, 0, 255);
                 // Only the spectrum mode or a sample mode may be refused. The set collapses
                 // repeats, so [17, 17] refuses mode 17 once.
                 if (mode != protocol::kModeSpectrum && !protocol::IsSampleMode(static_cast<int>(mode)))
                     throw FieldError{"field \"" + m + "\" must be 15, 17, 24 or 25"};
                 s->refusedModes.insert(static_cast<int>(mode));
             });
         }},
        {"unknown_parameters",
         [&](const json& v, const std::string& n) {
             // Each name becomes its parameter code; a name that appears twice collapses in the
             // set.
             if (!v.is_array()) throw FieldError{"field \"" + n + "\" must be an array of parameter names"};
             for (std::size_t i = 0; i < v.size(); ++i)
                 s->unknownParameters.insert(ParameterByName(v[i], n + "[" + std::to_string(i) + "]"));
         }},
        {"ambient_k", [&](const json& v, const std::string& n) { s->ambientK = Number(v, n); }},
        {"enr_db", [&](const json& v, const std::string& n) { s->enrDb = ReadTable(v, n); }},
        {"dut_noise_figure_db", [&](const json& v, const std::string& n) { s->dutNoiseFigureDb = ReadTable(v, n); }},
        {"dut_gain_db", [&](const json& v, const std::string& n) { s->dutGainDb = ReadTable(v, n); }},
        {"dut_is_through", [&](const json& v, const std::string& n) { s->dutIsThrough = Boolean(v, n); }},
        {"converter",
         [&](const json& v, const std::string& n) {
             // Checked key by key here rather than through ReadObject, so each of kind, lo_hz and
             // sideband is optional and anything missing keeps its default.
             if (!v.is_object()) throw FieldError{"field \"" + n + "\" must be an object"};
             for (auto it = v.begin(); it != v.end(); ++it) {
                 const std::string f = n + "." + it.key();
                 if (it.key() == "kind") {
                     const std::string kind = Text(it.value(), f);
                     if (kind == "none")
                         s->converter.kind = Converter::Kind::None;
                     else if (kind == "down")
                         s->converter.kind = Converter::Kind::Down;
                     else if (kind == "up")
                         s->converter.kind = Converter::Kind::Up;
                     else
                         throw FieldError{"field \"" + f + "\" must be \"none\", \"down\" or \"up\""};
                 } else if (it.key() == "lo_hz") {
                     s->converter.loHz = Number(it.value(), f);
                 } else if (it.key() == "sideband") {
                     const std::string side = Text(it.value(), f);
                     if (side != "usb" && side != "lsb")
                         throw FieldError{"field \"" + f + "\" must be \"usb\" or \"lsb\""};
                     // "usb" selects the upper sideband; "lsb" is the only other value that gets
                     // past the check above.
                     s->converter.upperSideband = side == "usb";
                 } else {
                     throw FieldError{"unknown field \"" + f + "\""};
                 }
             }
         }},
        {"loss_before_db", [&](const json& v, const std::string& n) { s->lossBeforeDb = ReadTable(v, n); }},
        {"loss_after_db", [&](const json& v, const std::string& n) { s->lossAfterDb = ReadTable(v, n); }},
        {"receiver_noise_figure_db",
         [&](const json& v, const std::string& n) { s->receiverNoiseFigureDb = Number(v, n); }},
        {"receiver_gain_db", [&](const json& v, const std::string& n) { s->receiverGainDb = Number(v, n); }},
        {"tones",
         [&](const json& v, const std::string& n) {
             if (!v.is_array())
                 throw FieldError{"field \"" + n + "\" must be an array of {\"frequency_hz\", \"power_dbm\"}"};
             for (std::size_t i = 0; i < v.size(); ++i) {
                 const std::string item = n + "[" + std::to_string(i) + "]";
                 // `size() != 2` refuses any extra member beyond the two required ones.
                 if (!v[i].is_object() || !v[i].contains("frequency_hz") || !v[i].contains("power_dbm") ||
                     v[i].size() != 2)
                     throw FieldError{"field \"" + item + "\" must be {\"frequency_hz\": ..., \"power_dbm\": ...}"};
                 s->tones.push_back(Tone{Number(v[i]["frequency_hz"], item + ".frequency_hz"),
                                         Number(v[i]["power_dbm"], item + ".power_dbm")});
             }
         }},
        {"carriers",
         [&](const json& v, const std::string& n) {
             // Carriers are appended, so the order in the file is kept.
             ReadArray(v, n, [&](const json& x, const std::string& m) { s->carriers.push_back(ReadCarrier(x, m)); });
         }},
        {"noise_floor_dbm_per_hz", [&](const json& v, const std::string& n) { s->noiseFloorDbmPerHz = Number(v, n); }},
        {"stream", [&](const json& v, const std::string& n) { ReadStreaming(v, n, &s->stream); }},
        {"scatter", [&](const json& v, const std::string& n) { s->scatter = Boolean(v, n); }},
        {"seed", [&](const json& v, const std::string& n) { s->seed = static_cast<uint64_t>(Number(v, n)); }},
        {"scatter_samples", [&](const json& v, const std::string& n) { s->scatterSamples = Number(v, n); }},
        {"speed",
         [&](const json& v, const std::string& n) {
             s->speed = Number(v, n);
             // Zero and negative speeds are refused here. A --speed above 0 given on the command
             // line later overrides this value.
             if (!(s->speed > 0)) throw FieldError{"field \"" + n + "\" must be above 0"};
         }},
        {"prefilter_calibration_ms",
         [&](const json& v, const std::string& n) { s->prefilterCalibrationMs = Number(v, n); }},
        {"faults", [&](const json& v, const std::string&) { ReadFaults(v, &s->faults); }},
    };
    // The first unknown top-level key stops the read, and its error message is the bare key name.
    for (auto it = root.begin(); it != root.end(); ++it) {
        auto field = fields.find(it.key());
        if (field == fields.end()) throw FieldError{"unknown field \"" + it.key() + "\""};
        field->second(it.value(), it.key());
    }
    // This runs after every key has been applied, so the order of the two keys in the file does
    // not matter. It also covers defaults when neither key is given.
    if (!(s->minFrequencyHz > 0 && s->maxFrequencyHz > s->minFrequencyHz))
        throw FieldError{"field \"max_frequency_hz\" must be above \"min_frequency_hz\" (both above 0)"};
}

}  // namespace

// Everything is parsed into the local `s`, so on any failure `*out` keeps its old value. `error`
// may be null, in which case only the return value reports the failure.
bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
    Scenario s;
    try {
        // json::parse throws json::exception on malformed text; the second catch handles it.
        ReadScenario(json::parse(text), &s);
    } catch (const FieldError& e) {
        if (error) *error = e.message;
        return false;
    } catch (const json::exception& e) {
        if (error) *error = std::string("not valid JSON: ") + e.what();
        return false;
    }
    *out = std::move(s);
    // Only reached after ReadScenario has returned without throwing.
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
    // Opening the file is the only failure reported with the path. Parse errors come from
    // ParseScenario without the path, which main prints in front of them.
    std::ifstream file(path);
    if (!file) {
        if (error) *error = "cannot read scenario file \"" + path + "\"";
        return false;
    }
    std::stringstream buffer;
    // Reads the whole file into memory before parsing, because ParseScenario works on a complete
    // string.
    buffer << file.rdbuf();
    return ParseScenario(buffer.str(), out, error);
}

}  // namespace sim
