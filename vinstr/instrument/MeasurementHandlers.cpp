// Runs (INITiate, INITiate:CONTinuous, ABORt), measurement definitions and
// traces (CALCulate), and the table files (MMEMory).
#include <string>

#include "instrument/HandlerSupport.h"
#include "instrument/Handlers.h"
#include "instrument/TableFiles.h"

namespace vinstr::scpi {

// ---- Runs ----

namespace {

// A sweep longer than one run answer carries is measured in segments; a
// frequency list is sent to the receiver whole, so one longer than an answer
// carries cannot be measured. It is refused before a run starts, naming the
// limit, and the previous trace goes (it would read as this set-up's).
int RefuseUnmeasurable(CDevice& d, SErrorDetail& detail) {
    const SSettings& s = d.Settings();
    const std::size_t perAnswer = PointsPerAnswer(ValuesPerPoint(s));
    if (!s.listMode || s.list.size() <= perAnswer) return 0;
    d.DiscardRunData();
    detail.code = kSettingsConflict;
    detail.text = "a list of " + std::to_string(s.list.size()) + " frequencies; a run measures at most " +
                  std::to_string(perAnswer) + " in list mode";
    return kSettingsConflict;
}

}  // namespace

int HandleInitiate(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail& detail) {
    if (query) return kUndefinedHeader;
    if (d.Settings().continuous) return kInitiationIgnored;
    if (d.RunActive()) d.StopRun();
    if (const int e = RefuseUnmeasurable(d, detail)) return e;
    d.StartRun();
    return 0;
}

int HandleInitContinuous(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    SSettings& s = d.Settings();
    if (query) {
        WriteText(d, s.continuous ? "on" : "off");
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const bool wasOn = s.continuous;
    s.continuous = IsOn(value);
    if (d.RunActive()) d.StopRun();
    if (s.triggerSourceImmediate) {
        s.triggerSourceImmediate = s.triggerMode != 0;
        if (int e = SetterResult(d.SendTriggerInput(), detail)) return e;
    }
    if (s.continuous) {
        if (const int e = RefuseUnmeasurable(d, detail)) return e;
        d.StartRun();
    }
    return wasOn && s.continuous ? kInitiationIgnored : 0;
}

int HandleAbort(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    if (d.RunActive()) d.StopRun();
    return 0;
}

// ---- Measurement definitions ----

namespace {

constexpr const char* kClassNames[] = {"Noise", "Transmit", "Powcold", "Powhot", "Power"};

}  // namespace

int HandleDefine(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    if (params.empty()) return kMissingParameter;
    const std::string& name = params[0].text;
    // Without a class the measurement is the personality's first one.
    const int32_t traceClass = params.size() > 1 ? static_cast<int32_t>(params[1].value) : (IsSam(d) ? 4 : 0);
    if ((traceClass == 4) != IsSam(d)) return kParameterNotAllowed;
    return d.DefineMeasurement(name, traceClass);
}

// An empty name ("") deletes every measurement and clears the selection,
// as DELete:ALL does.
int HandleDelete(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    if (d.RunActive()) d.StopRun();
    if (params.empty()) return kIllegalParameterValue;
    return d.DeleteMeasurement(params[0].text);
}

int HandleDeleteAll(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    if (d.RunActive()) d.StopRun();
    return d.DeleteMeasurement("");
}

int HandleSelect(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (query) {
        WriteText(d, d.m_selection.empty() ? "-" : d.m_selection);
        return 0;
    }
    if (params.empty()) return kMissingParameter;
    for (const auto& t : d.Measurements()) {
        if (t.name == params[0].text) {
            d.m_selection = t.name;
            return 0;
        }
    }
    return kIllegalParameterValue;
}

int HandleCatalog(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    std::string text = "\"";
    bool first = true;
    for (const auto& t : d.Measurements()) {
        if (!first) text += ',';
        first = false;
        text += t.name + "," + kClassNames[t.traceClass];
    }
    WriteText(d, text + "\"");
    return 0;
}

int HandleCalcFormat(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    CDataTrace* trace = d.SelectedMeasurement();
    if (query) {
        if (!trace) return kNoMeasurementSelected;
        return WriteKeyword(d, d.m_currentNode, static_cast<std::size_t>(trace->format));
    }
    if (params.empty()) return kMissingParameter;
    const int32_t format = static_cast<int32_t>(params[0].value);
    if ((format <= 2) != IsNfm(d)) return kParameterNotAllowed;
    if (!trace) return kNoMeasurementSelected;
    trace->format = format;
    return 0;
}

int HandleCalcData(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    const int which = params.empty() ? 0 : static_cast<int>(params[0].value);
    if (!query) {
        if (which != 2) return kDataOutOfRange;
        // FMEM with data: read and discarded.
        if (d.m_ascii && params.size() < 2) return kNumericDataNotAllowed;
        if (!d.m_ascii && (params.size() < 2 || params[1].kind != kBlock)) return kBlockDataNotAllowed;
        return kUndefinedHeader;
    }
    if (which == 2) return kDataOutOfRange;
    std::vector<double> values;
    if (int e = d.ComputeTrace(&values)) return e;
    if (values.empty()) return kDataNotFound;
    if (d.m_ascii)
        WriteAsciiList(d, values);
    else
        WriteBlock(d, values, d.m_bytesPerValue);
    return 0;
}

// ---- Table files (noise-figure meter only) ----

namespace {

// Loads a table file into `target` when it is a table of its kind: at least
// `columns` values on every line (frequency, then what the computation reads)
// and finite numbers only. Anything else is refused and the table in force
// stays.
int LoadTable(CDoubleMatrix& target, const std::vector<sParamInfo>& params, std::size_t columns) {
    if (params.empty()) return kMissingParameter;
    const std::string& path = params[0].text;
    if (!FileExists(path)) return kFileNameNotFound;
    CDoubleMatrix file;
    if (ReadTableFile(file, path) != 0 || !IsTableOf(file, columns)) return kInvalidFileName;
    CopyTable(file, target);
    return 0;
}

}  // namespace

// The ENR table: frequency [Hz] and ENR [dB].
int HandleLoadEnr(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d) || query) return kUndefinedHeader;
    return LoadTable(d.m_enrTable, params, 2);
}

// The calibration: frequency [Hz], receiver noise power, receiver gain factor.
int HandleLoadCorrection(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d) || query) return kUndefinedHeader;
    return LoadTable(d.m_calibrationTable, params, 3);
}

int HandleStoreCorrection(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d) || query) return kUndefinedHeader;
    if (params.empty()) return kMissingParameter;
    return WriteTableFile(d.m_calibrationTable, params[0].text) == 0 ? 0 : kInvalidFileName;
}

int HandleLoadLoss(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d) || query) return kUndefinedHeader;
    if (params.size() < 2 || params[0].kind != kKeyword) return kParameterNotAllowed;
    return d.LoadLossTable(params[0].value == 1, params[1].text);
}

int HandleLoadState(std::vector<sParamInfo>& params, bool query, CDevice&, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    if (params.empty()) return kMissingParameter;
    const std::string& name = params[0].text;
    for (const char* kind : {".gpr", ".s1p", ".s2p"})
        if (name.find(kind) != std::string::npos) return kUndefinedHeader;
    return VI_ERROR_INV_PARAMETER;
}

}  // namespace vinstr::scpi
