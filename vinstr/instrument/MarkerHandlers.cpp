// Markers 1 to 4 (CALCulate:MARKer<n>): on the selected measurement's trace,
// in both personalities. A marker stands on a trace point; X? answers that
// point's frequency and Y? the trace's value there in the measurement's
// format. The searches (PeakSearch.h) run on the trace's levels in dB.
#include "instrument/HandlerSupport.h"
#include "instrument/Handlers.h"
#include "instrument/PeakSearch.h"

namespace vinstr::scpi {
namespace {

// The marker the header names: MARKer (1) or MARKer1 .. MARKer4.
int MarkerOf(std::vector<sParamInfo>& params, CDevice& d, SMarker** out) {
    int32_t n = 1;
    for (const sParamInfo& p : params)
        if (p.kind == kSuffix) n = p.value == 0 ? 1 : static_cast<int32_t>(p.value);
    if (n < 1 || n > kMarkerCount) return kHeaderSuffixOutOfRange;
    *out = &d.Markers().marker[static_cast<std::size_t>(n - 1)];
    return 0;
}

// The points the marker's searches may choose; -221 when its user domain
// holds no point of the trace.
int SearchRange(const SMarker& m, const SMarkerTrace& trace, SPointRange* range) {
    *range = m.userDomain ? PointsWithin(trace.frequencyHz, m.userStartHz, m.userStopHz)
                          : WholeTrace(trace.frequencyHz.size());
    return range->first <= range->last ? 0 : kSettingsConflict;
}

// Puts the marker on `point` of the trace (kNoPoint: the search found none).
int PlaceAt(SMarker& m, const SMarkerTrace& trace, std::size_t point) {
    if (point == kNoPoint) return kDataNotFound;
    m.on = true;
    m.point = point;
    m.searchedDb = trace.levelsDb;
    return 0;
}

// Runs a marker function on the trace: the highest or lowest point, or the
// first that reaches the target level.
int RunFunction(SMarker& m, const SMarkerTrace& trace, int32_t function) {
    SPointRange range;
    if (int e = SearchRange(m, trace, &range)) return e;
    switch (function) {
        case kMarkerMaximum:
            return PlaceAt(m, trace, HighestPoint(trace.levelsDb, range));
        case kMarkerMinimum:
            return PlaceAt(m, trace, LowestPoint(trace.levelsDb, range));
        case kMarkerTarget:
            return PlaceAt(m, trace, FirstCrossing(trace.values, range, m.target));
        default:
            return 0;
    }
}

// The trace a marker reads, with the marker brought up to date: a tracking
// marker repeats its function on a trace it has not searched yet; a marker
// beyond the trace's last point (fewer points now) moves onto it.
int CurrentTrace(CDevice& d, SMarker& m, SMarkerTrace* trace) {
    if (int e = d.MarkerTrace(trace)) return e;
    if (trace->frequencyHz.empty()) return kNoValidData;
    if (m.tracking && m.function != kMarkerOff && trace->levelsDb != m.searchedDb) {
        if (int e = RunFunction(m, *trace, m.function)) return e;
    }
    if (m.point >= trace->frequencyHz.size()) m.point = trace->frequencyHz.size() - 1;
    return 0;
}

// The frequencies of the trace points: the last trace's, or the settings'
// before there is one.
std::vector<double> PointFrequencies(CDevice& d) {
    std::vector<double> values, frequencyHz;
    if (d.ClassValues(&values, &frequencyHz) == 0 && !frequencyHz.empty()) return frequencyHz;
    const SSettings& s = d.Settings();
    frequencyHz.resize(s.PointCount());
    for (std::size_t i = 0; i < frequencyHz.size(); ++i) frequencyHz[i] = s.PointFrequency(i);
    return frequencyHz;
}

// A peak move from the marker's point (MAX:NEXT, :LEFT, :RIGHT).
template <typename Move>
int MovePeak(std::vector<sParamInfo>& params, bool query, CDevice& d, Move&& move) {
    if (query) return kUndefinedHeader;
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (!m->on) return kSettingsConflict;
    SMarkerTrace trace;
    if (int e = CurrentTrace(d, *m, &trace)) return e;
    SPointRange range;
    if (int e = SearchRange(*m, trace, &range)) return e;
    const std::vector<std::size_t> peaks = FindPeaks(trace.levelsDb, range, d.Markers().peakExcursionDb);
    return PlaceAt(*m, trace, move(trace, peaks, m->point));
}

const SLimits kUserFrequencyLimits{.minimum = 0, .maximum = kMaxFrequencyHz, .byDefault = 0};
// A target in any trace format (up to nV): wide, but finite.
const SLimits kTargetLimits{.minimum = -1e15, .maximum = 1e15, .byDefault = 0};
const SLimits kExcursionLimits{.minimum = 0, .maximum = 200, .byDefault = 6};

}  // namespace

int HandleMarkerState(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteBoolean(d, m->on), 0;
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const bool on = IsOn(value);
    // A marker switched on stands at the centre of the sweep.
    if (on && !m->on) m->point = d.Settings().PointCount() / 2;
    m->on = on;
    if (!on) m->function = kMarkerOff;
    return 0;
}

int HandleMarkerAllOff(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    for (SMarker& m : d.Markers().marker) {
        m.on = false;
        m.function = kMarkerOff;
    }
    return 0;
}

int HandleMarkerX(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) {
        if (!m->on) return kSettingsConflict;
        SMarkerTrace trace;
        const bool hasTrace = CurrentTrace(d, *m, &trace) == 0;
        const std::vector<double> frequencyHz = hasTrace ? trace.frequencyHz : PointFrequencies(d);
        if (m->point >= frequencyHz.size()) return kNoValidData;
        WriteReal(d, frequencyHz[m->point]);
        return 0;
    }
    const SLimits limits{.minimum = d.RangeMinHz(), .maximum = d.RangeMaxHz(), .byDefault = d.RangeMinHz()};
    double hz;
    if (int e = ReadSetNumber(params, &limits, &hz)) return e;
    const std::size_t point = NearestPoint(PointFrequencies(d), hz);
    if (point == kNoPoint) return kNoValidData;
    m->on = true;
    m->point = point;
    m->function = kMarkerOff;  // placed by hand: no search moves it
    return 0;
}

int HandleMarkerY(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (!m->on) return kSettingsConflict;
    SMarkerTrace trace;
    if (int e = CurrentTrace(d, *m, &trace)) return e;
    WriteReal(d, trace.values[m->point]);
    return 0;
}

int HandleMarkerFunction(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, m->function);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    m->function = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    if (m->function == kMarkerOff) return 0;
    m->on = true;
    SMarkerTrace trace;
    if (int e = d.MarkerTrace(&trace)) return e;  // kept: a tracking marker searches the next trace
    return RunFunction(*m, trace, m->function);
}

int HandleMarkerMaximum(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    SMarkerTrace trace;
    if (int e = d.MarkerTrace(&trace)) return e;
    return RunFunction(*m, trace, kMarkerMaximum);
}

int HandleMarkerNextPeak(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    return MovePeak(params, query, d, [](const SMarkerTrace& t, std::span<const std::size_t> peaks, std::size_t at) {
        return NextPeakBelow(t.levelsDb, peaks, at);
    });
}

int HandleMarkerPeakLeft(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    return MovePeak(params, query, d, [](const SMarkerTrace&, std::span<const std::size_t> peaks, std::size_t at) {
        return NearestPeakLeft(peaks, at);
    });
}

int HandleMarkerPeakRight(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    return MovePeak(params, query, d, [](const SMarkerTrace&, std::span<const std::size_t> peaks, std::size_t at) {
        return NearestPeakRight(peaks, at);
    });
}

int HandleMarkerTarget(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteReal(d, m->target), 0;
    return ReadSetNumber(params, &kTargetLimits, &m->target);
}

int HandleMarkerTracking(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteBoolean(d, m->tracking), 0;
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    m->tracking = IsOn(value);
    return 0;
}

int HandleMarkerUserDomain(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteBoolean(d, m->userDomain), 0;
    double value;
    if (int e = ReadSetNumber(params, nullptr, &value)) return e;
    m->userDomain = value != 0;
    return 0;
}

int HandleMarkerUserStart(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteReal(d, m->userStartHz), 0;
    if (int e = ReadSetNumber(params, &kUserFrequencyLimits, &m->userStartHz)) return e;
    m->userDomain = true;
    return 0;
}

int HandleMarkerUserStop(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    SMarker* m;
    if (int e = MarkerOf(params, d, &m)) return e;
    if (query) return WriteReal(d, m->userStopHz), 0;
    if (int e = ReadSetNumber(params, &kUserFrequencyLimits, &m->userStopHz)) return e;
    m->userDomain = true;
    return 0;
}

int HandlePeakExcursion(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (query) return WriteReal(d, d.Markers().peakExcursionDb), 0;
    return ReadSetNumber(params, &kExcursionLimits, &d.Markers().peakExcursionDb);
}

}  // namespace vinstr::scpi
