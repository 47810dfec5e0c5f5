// How sweeps combine into the trace: TRACe[:TYPE] WRITe|AVERage|MAXHold|
// MINHold and [SENSe:]AVERage[:STATe] / :COUNt, in both personalities. The
// run folds each sweep in (TraceAccumulator.h); every change here restarts
// a running acquisition, so that the trace starts afresh with the next sweep.
#include "instrument/HandlerSupport.h"
#include "instrument/Handlers.h"

namespace vinstr::scpi {
namespace {

constexpr SLimits kAverageCountLimits = {
    .minimum = kMinAverageCount, .maximum = kMaxAverageCount, .byDefault = kDefaultAverageCount};

// Stores a new trace mode with the run paused; a run that was active starts
// again (an INITiate run takes its sweeps anew).
int ChangeTraceMode(CDevice& d, const STraceMode& mode) {
    const bool wasActive = d.PauseRun();
    d.Settings().traceMode = mode;
    d.ResumeRun(wasActive);
    return 0;
}

}  // namespace

// The noise-figure meter averages its hot and cold powers (the noise figure
// of averaged powers); a hold of either power is no hold of the noise figure
// or the gain, so the holds serve the analyser only.
int HandleTraceType(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    STraceMode mode = d.Settings().traceMode;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, mode.type);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const int32_t type = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    if (IsNfm(d) && (type == kTraceMaxHold || type == kTraceMinHold)) return kSettingsConflict;
    mode.type = type;
    return ChangeTraceMode(d, mode);
}

// ON is TRACe:TYPE AVERage; OFF ends averaging (a hold stays).
int HandleAverageState(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    STraceMode mode = d.Settings().traceMode;
    if (query) {
        WriteBoolean(d, mode.type == kTraceAverage);
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    if (IsOn(value)) {
        mode.type = kTraceAverage;
    } else if (mode.type == kTraceAverage) {
        mode.type = kTraceWrite;
    }
    return ChangeTraceMode(d, mode);
}

int HandleAverageCount(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    STraceMode mode = d.Settings().traceMode;
    if (query) {
        const sParamInfo* p = ValueParam(params);
        if (p && p->kind == kKeyword) {
            WriteReal(d, p->value == 0   ? kAverageCountLimits.minimum
                         : p->value == 1 ? kAverageCountLimits.maximum
                                         : kAverageCountLimits.byDefault);
        } else {
            WriteReal(d, mode.averageCount);
        }
        return 0;
    }
    double x;
    if (int e = ReadSetNumber(params, &kAverageCountLimits, &x)) return e;
    mode.averageCount = static_cast<uint32_t>(x);  // truncated: 16.7 averages 16 sweeps
    return ChangeTraceMode(d, mode);
}

}  // namespace vinstr::scpi
