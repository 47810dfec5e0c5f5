// The SENSe, SOURce, INPut and TRIGger handlers: each stores its setting,
// sends it through its setter and answers its query.
#include <cmath>
#include <cstring>

#include "instrument/HandlerSupport.h"
#include "instrument/Handlers.h"
#include "instrument/Numbers.h"

namespace vinstr::scpi {
namespace {

// SLimits carries a minimum, a maximum and a byDefault value. AnswerNumber uses them for a keyword
// query, and ReadSetNumber receives the same table when checking a set value.
constexpr SLimits kFrequencyLimits{kMinFrequencyHz, kMaxFrequencyHz, kMaxFrequencyHz};
constexpr SLimits kBandwidthLimits{1, 10000000, 10000000};
// Sweep points range from 1 to 100001; HandleSweepPoints truncates the accepted number into the
// uint32_t points field.
constexpr SLimits kPointsLimits{1, 100001, 100001};
// Converter IF and LO frequencies are accepted from 0 up to 1e11 Hz when set; their queries pass
// no limits, so a keyword there answers the current value.
constexpr SLimits kConverterLimits{0, 1e11, 1e9};
// The external reference frequency must lie between 1 MHz and 100 MHz before
// HandleRoscExtFrequency stores it as a uint32_t.
constexpr SLimits kReferenceLimits{1000000, 100000000, 100000000};

// A query of a numeric setting: the keyword parameter picks a limit.
int AnswerNumber(CDevice& d, std::vector<sParamInfo>& params, double value, const SLimits* limits) {
    // ValueParam picks the parameter that carries the value. With no such parameter, or with no
    // limits, the stored value is written unchanged.
    const sParamInfo* p = ValueParam(params);
    // Keyword index 0 answers the minimum, 1 the maximum, and any other index byDefault. For
    // example, a frequency query with keyword 1 writes kMaxFrequencyHz whatever the current start
    // is.
    if (p && p->kind == kKeyword && limits)
        value = p->value == 0 ? limits->minimum : p->value == 1 ? limits->maximum : limits->byDefault;
    // The query always succeeds once the value is written; errors reach the caller only through
    // the set paths.
    WriteReal(d, value);
    return 0;
}

// Sends the bandwidths that follow the settings where they are coupled and
// differ from what the receiver has: the RBW from the span (not at zero
// span, which keeps the RBW), then the VBW from the RBW (analyser only).
int64_t SendCoupledBandwidths(CDevice& d) {
    // The bandwidths are computed from the settings as they stand after the caller's change, so
    // the caller must store its new value before calling this.
    const SSettings& s = d.Settings();
    const double spanHz = s.stopHz - s.startHz;
    // At zero span (start equal to stop) the RBW is left alone, and a negative span is skipped the
    // same way.
    if (s.rbwAuto && spanHz > 0) {
        const double rbwHz = CoupledResolutionBandwidthHz(spanHz, s.spanRbwRatio);
        // Exact comparison: a coupled RBW equal to the stored one sends nothing, which avoids a
        // needless receiver exchange on every sweep change.
        if (rbwHz != s.rbwHz)
            if (int64_t r = d.SendResolutionBandwidth(rbwHz)) return r;
    }
    // The VBW is derived from s.rbwHz read after the RBW send above, so it follows whatever that
    // send left in the settings.
    if (s.vbwAuto && IsSam(d)) {
        const double vbwHz = CoupledVideoBandwidthHz(s.rbwHz, s.vbwRbwRatio);
        if (vbwHz != s.vbwHz)
            if (int64_t r = d.SendVideoBandwidth(vbwHz)) return r;
    }
    return 0;
}

// Sends the sweep as the settings now stand (the step recomputed first),
// and the bandwidths coupled to it.
int64_t SendSweep(CDevice& d) {
    // The step depends on start, stop and points, so it is recomputed before the sweep goes out;
    // otherwise the receiver would get the old step with new limits.
    d.Settings().UpdateStep();
    if (int64_t r = d.SendSweep()) return r;
    // The coupled bandwidths are sent only after the sweep succeeds, since the RBW coupling reads
    // the new span.
    return SendCoupledBandwidths(d);
}

// Span-to-RBW ratio accepted from 1 to 10000; RBW-to-VBW ratio from 0.001 to 1000. The last entry
// of each is the value a keyword query answers for byDefault.
constexpr SLimits kSpanRatioLimits{1, 10000, 100};
constexpr SLimits kVideoRatioLimits{0.001, 1000, 1};

// A coupling switched on or off (BAND:AUTO, BAND:VID:AUTO): on sends the
// coupled bandwidths at once.
int SetCoupling(std::vector<sParamInfo>& params, CDevice& d, SErrorDetail& detail, bool SSettings::*flag) {
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        // Switching a coupling off still calls SendCoupledBandwidths, so the other coupling, if
        // on, is sent again as well.
        d.Settings().*flag = IsOn(value);
        return SendCoupledBandwidths(d);
    });
}

// A coupling ratio: the coupled bandwidths follow it at once.
int SetRatio(std::vector<sParamInfo>& params, CDevice& d, SErrorDetail& detail, const SLimits& limits,
             double SSettings::*ratio) {
    double x;
    // The ratio is checked against the given limits before anything is stored; a refused value
    // leaves the settings untouched.
    if (int e = ReadSetNumber(params, &limits, &x)) return e;
    return ApplySetting(d, detail, [&] {
        d.Settings().*ratio = x;
        return SendCoupledBandwidths(d);
    });
}

}  // namespace

// ---- The frequency family (both personalities) ----

int HandleFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // Setting one frequency makes a zero-span sweep with start and stop both at x, while the query
    // answers the start frequency.
    SSettings& s = d.Settings();
    if (query) return AnswerNumber(d, params, s.startHz, &kFrequencyLimits);
    double x;
    if (int e = ReadSetNumber(params, &kFrequencyLimits, &x)) return e;
    return ApplySetting(
        d, detail,
        [&]() -> int64_t {
            // Start is sent first with the old stop. The step is updated here without the coupled
            // send, since the intermediate span is not the final one.
            s.startHz = x;
            s.UpdateStep();  // no coupled bandwidth for the span between the two sends
            if (int64_t r = d.SendSweep()) return r;
            // The second send has start equal to stop, so SendCoupledBandwidths keeps the RBW,
            // because the span is zero.
            s.stopHz = x;
            return SendSweep(d);
        },
        true);
}

int HandleStartFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // A start above the current stop first raises the stop, so the sent sweep never has start
    // above stop.
    SSettings& s = d.Settings();
    if (query) return AnswerNumber(d, params, s.startHz, &kFrequencyLimits);
    double x;
    if (int e = ReadSetNumber(params, &kFrequencyLimits, &x)) return e;
    return ApplySetting(
        d, detail,
        [&]() -> int64_t {
            // For example, with a sweep from 1 MHz to 2 MHz and a start of 3 MHz, a sweep from 1
            // to 3 MHz is sent, then a sweep from 3 to 3 MHz.
            if (x > s.stopHz) {
                s.stopHz = x;
                if (int64_t r = SendSweep(d)) return r;
            }
            s.startHz = x;
            return SendSweep(d);
        },
        true);
}

int HandleStopFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // This mirrors HandleStartFrequency: a stop below the current start lowers the start first and
    // sends that sweep.
    SSettings& s = d.Settings();
    if (query) return AnswerNumber(d, params, s.stopHz, &kFrequencyLimits);
    double x;
    if (int e = ReadSetNumber(params, &kFrequencyLimits, &x)) return e;
    return ApplySetting(
        d, detail,
        [&]() -> int64_t {
            if (x < s.startHz) {
                s.startHz = x;
                if (int64_t r = SendSweep(d)) return r;
            }
            s.stopHz = x;
            return SendSweep(d);
        },
        true);
}

int HandleCenterFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    SSettings& s = d.Settings();
    // The query answers the midpoint of the current start and stop.
    if (query) return AnswerNumber(d, params, s.startHz + (s.stopHz - s.startHz) * 0.5, &kFrequencyLimits);
    double x;
    if (int e = ReadSetNumber(params, &kFrequencyLimits, &x)) return e;
    // The half span is the smallest of the current half span and the distances from x to both
    // frequency limits. The span therefore shrinks rather than leaving the range. For example,
    // with a 100 MHz span and x 20 MHz above kMinFrequencyHz, h is 20 MHz and the span becomes 40
    // MHz.
    const double h = std::min({(s.stopHz - s.startHz) / 2, x - kMinFrequencyHz, kMaxFrequencyHz - x});
    return ApplySetting(d, detail, [&] {
        s.startHz = x - h;
        s.stopHz = x + h;
        return SendSweep(d);
    });
}

int HandleSpan(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    SSettings& s = d.Settings();
    // The span can range from zero up to the full frequency range. Its default and maximum are
    // both that full width.
    const SLimits spanLimits{0, kMaxFrequencyHz - kMinFrequencyHz, kMaxFrequencyHz - kMinFrequencyHz};
    if (query) return AnswerNumber(d, params, s.stopHz - s.startHz, &spanLimits);
    const sParamInfo* value = ValueParam(params);
    if (!value) return kMissingParameter;
    const sParamInfo& p = *value;
    double x;
    // Keyword values are not passed through ReadNumber, so they bypass spanLimits; the clamping of
    // h below still bounds the result.
    if (p.kind == kKeyword) {
        x = p.value == 0 ? kMinFrequencyHz : kMaxFrequencyHz;  // the keywords give a frequency as the span
    } else if (int e = ReadNumber(p, &spanLimits, &x)) {
        return e;
    }
    // The center is kept. The new half span is clamped the same way as in HandleCenterFrequency,
    // so a wide span near a frequency limit comes out narrower than asked.
    const double c = (s.startHz + s.stopHz) / 2;
    const double h = std::min({x / 2, c - kMinFrequencyHz, kMaxFrequencyHz - c});
    return ApplySetting(d, detail, [&] {
        s.startHz = c - h;
        s.stopHz = c + h;
        return SendSweep(d);
    });
}

int HandleFrequencyOffset(std::vector<sParamInfo>& params, bool query, CDevice&, SErrorDetail&) {
    // The offset is not supported: both forms end with kUndefinedHeader.
    if (query) return kUndefinedHeader;
    const sParamInfo* value = ValueParam(params);
    if (!value) return kMissingParameter;
    const sParamInfo& p = *value;
    // A number whose magnitude exceeds kMaxFrequencyHz is reported as kDataOutOfRange instead. NaN
    // fails the comparison and is reported the same way.
    if (p.kind != kKeyword && !(std::abs(p.value) <= kMaxFrequencyHz)) return kDataOutOfRange;
    return kUndefinedHeader;
}

// ---- Numeric settings ----

int HandleBandwidth(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // With null limits, a keyword in the query is ignored and the stored RBW is answered.
    if (query) return AnswerNumber(d, params, d.Settings().rbwHz, nullptr);
    double x;
    if (int e = ReadSetNumber(params, &kBandwidthLimits, &x)) return e;
    return ApplySetting(d, detail, [&]() -> int64_t {
        // An explicit RBW ends the span coupling. The coupled send that follows can then only move
        // the VBW, and only when its own coupling is on.
        d.Settings().rbwAuto = false;
        if (int64_t r = d.SendResolutionBandwidth(x)) return r;
        return SendCoupledBandwidths(d);
    });
}

int HandleBandwidthAuto(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // The comma expression writes the boolean and then returns 0.
    if (query) return WriteBoolean(d, d.Settings().rbwAuto), 0;
    return SetCoupling(params, d, detail, &SSettings::rbwAuto);
}

int HandleSpanBandwidthRatio(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (query) return AnswerNumber(d, params, d.Settings().spanRbwRatio, &kSpanRatioLimits);
    return SetRatio(params, d, detail, kSpanRatioLimits, &SSettings::spanRbwRatio);
}

int HandleVideoBandwidthAuto(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // The video-bandwidth commands exist only when IsSam holds; other personalities refuse the
    // header for both set and query.
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) return WriteBoolean(d, d.Settings().vbwAuto), 0;
    return SetCoupling(params, d, detail, &SSettings::vbwAuto);
}

int HandleVideoBandwidthRatio(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) return AnswerNumber(d, params, d.Settings().vbwRbwRatio, &kVideoRatioLimits);
    return SetRatio(params, d, detail, kVideoRatioLimits, &SSettings::vbwRbwRatio);
}

int HandleVideoBandwidth(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    // No keyword limits are given, so a keyword query answers the stored VBW.
    if (query) return AnswerNumber(d, params, d.Settings().vbwHz, nullptr);
    double x;
    if (int e = ReadSetNumber(params, &kBandwidthLimits, &x)) return e;
    return ApplySetting(d, detail, [&] {
        // An explicit VBW ends the VBW coupling. Nothing else is sent, since no other bandwidth
        // follows the VBW.
        d.Settings().vbwAuto = false;
        return d.SendVideoBandwidth(x);
    });
}

int HandleSweepPoints(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // The query answers the stored point count, converted to a real number.
    if (query) return AnswerNumber(d, params, d.Settings().points, nullptr);
    double x;
    if (int e = ReadSetNumber(params, &kPointsLimits, &x)) return e;
    return ApplySetting(d, detail, [&] {
        // This truncation is within range, since kPointsLimits capped x at 100001. The local
        // SendSweep then recomputes the step for the new count.
        d.Settings().points = static_cast<uint32_t>(x);
        return SendSweep(d);
    });
}

int HandleNoiseAverage(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // The noise-figure settings in this group are gated by IsNfm; other personalities answer
    // kUndefinedHeader.
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return AnswerNumber(d, params, d.Settings().averaging, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    // Averaging has no upper limit here. The run thread's acquisition time-out uses it as
    // 2^(averaging mod 32), so only its value modulo 32 affects that wait.
    if (!FitsAfterTruncation<uint32_t>(x)) return kDataOutOfRange;  // stored as a whole count
    // x is passed to SendAveraging as a double; that setter decides what it stores.
    return ApplySetting(d, detail, [&] { return d.SendAveraging(x); });
}

int HandleNoiseDelay(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    // The delay is stored in nanoseconds and answered in seconds. For example, a stored 2000 ns
    // answers 2e-06.
    if (query) return AnswerNumber(d, params, d.Settings().noiseDelayNs / 1e9, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    // No unit conversion happens here; SendNoiseDelay receives the number exactly as parsed.
    return ApplySetting(d, detail, [&] { return d.SendNoiseDelay(x); });
}

int HandleAmbientTemperature(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return AnswerNumber(d, params, d.Settings().ambientK, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    if (!FitsAfterTruncation<int32_t>(x)) return kDataOutOfRange;  // stored as whole kelvin
    // The temperature is only stored, not sent, and it is truncated toward zero. For example,
    // 290.9 becomes 290 K.
    d.Settings().ambientK = static_cast<int32_t>(x);
    return 0;
}

int HandleHotTemperature(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return AnswerNumber(d, params, d.Settings().hotK, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    if (!FitsAfterTruncation<int32_t>(x)) return kDataOutOfRange;  // stored as whole kelvin
    // As with the ambient temperature, the value is stored locally with no receiver exchange.
    d.Settings().hotK = static_cast<int32_t>(x);
    return 0;
}

namespace {

// The IF and LO handlers share this body. `current` is the setting to answer, `setter` the CDevice
// member to call, and `index` the converter it applies to.
int ConverterFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail, double current,
                       int64_t (CDevice::*setter)(int, double), int index) {
    if (query) return AnswerNumber(d, params, current, nullptr);
    double x;
    if (int e = ReadSetNumber(params, &kConverterLimits, &x)) return e;
    // Storing the new value is left to the setter; nothing is written to the settings here.
    return ApplySetting(d, detail, [&] { return (d.*setter)(index, x); });
}

}  // namespace

int HandleDownIfFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // Index 1 selects the down converter and index 2 the up converter, for both SetIfFrequency and
    // SetLoFrequency.
    return ConverterFrequency(params, query, d, detail, d.Settings().downIfHz, &CDevice::SetIfFrequency, 1);
}
int HandleUpIfFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    return ConverterFrequency(params, query, d, detail, d.Settings().upIfHz, &CDevice::SetIfFrequency, 2);
}
int HandleDownLoFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    return ConverterFrequency(params, query, d, detail, d.Settings().downLoHz, &CDevice::SetLoFrequency, 1);
}
int HandleUpLoFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    return ConverterFrequency(params, query, d, detail, d.Settings().upLoHz, &CDevice::SetLoFrequency, 2);
}

namespace {

// `which` picks the attenuator: 0 for RF and 1 for IF.
int Attenuation(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail, int which) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) {
        double value = 0;
        // The query reads the receiver through ReadAttenuation rather than the settings. A failed
        // read is reported through SetterResult and writes no answer.
        if (int e = SetterResult(d.ReadAttenuation(which, &value), detail)) return e;
        WriteReal(d, value);
        return 0;
    }
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    // Neither limits nor truncation apply here; SetAttenuation receives the parsed value as is.
    return ApplySetting(d, detail, [&] { return d.SetAttenuation(which, x); });
}

}  // namespace

int HandleRfAttenuation(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    return Attenuation(params, query, d, detail, 0);
}
int HandleIfAttenuation(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    return Attenuation(params, query, d, detail, 1);
}

int HandlePowerAdjust(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    // The query answers the stored preselectorAdjust, while the set value goes only to
    // SendPreselector.
    if (query) return AnswerNumber(d, params, d.Settings().preselectorAdjust, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    return ApplySetting(d, detail, [&] { return d.SendPreselector(x); });
}

int HandleRoscExtFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (query) return AnswerNumber(d, params, d.Settings().externalReferenceHz, nullptr);
    double x;
    if (int e = ReadSetNumber(params, &kReferenceLimits, &x)) return e;
    return ApplySetting(d, detail, [&] {
        // The truncation is within range, since the reference limits cap x at 1e8.
        d.Settings().externalReferenceHz = static_cast<uint32_t>(x);
        return d.SendReferenceOscillator();
    });
}

int HandleReferenceLevel(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) return AnswerNumber(d, params, d.Settings().referenceLevelDbm, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    return ApplySetting(d, detail, [&] {
        // The level is stored before SendReferenceLevel, which is then called without arguments.
        d.Settings().referenceLevelDbm = x;
        return d.SendReferenceLevel();
    });
}

int HandleAttenuationLimit(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return AnswerNumber(d, params, d.Settings().attenuationLimitDb, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    return ApplySetting(d, detail, [&] {
        // The attenuation limit goes out through the same reference-level send as the reference
        // level.
        d.Settings().attenuationLimitDb = x;
        return d.SendReferenceLevel();
    });
}

// ---- TRIGger:AUXiliary: only the keyword without a number ----

namespace {

bool AuxSuffixRefused(std::vector<sParamInfo>& params) {
    // Only a first parameter of kind kSuffix with a nonzero value is refused, so the keyword with
    // no suffix, or with suffix 0, is accepted.
    return !params.empty() && params[0].kind == kSuffix && params[0].value != 0;
}

}  // namespace

int HandleTriggerDuration(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (AuxSuffixRefused(params)) return kHeaderSuffixOutOfRange;
    // The duration is stored in whole microseconds and answered in seconds.
    if (query) return AnswerNumber(d, params, d.Settings().auxDurationUs / 1e6, nullptr);
    double x;
    if (int e = ReadSetNumber(params, nullptr, &x)) return e;
    // The product is checked before it is converted, so a duration too long for int32_t
    // microseconds is refused rather than wrapped. For example, 0.25 s is stored as 250000.
    if (!FitsAfterTruncation<int32_t>(x * 1000000)) return kDataOutOfRange;  // whole microseconds
    return ApplySetting(d, detail, [&] {
        d.Settings().auxDurationUs = static_cast<int32_t>(x * 1000000);
        return d.SendTriggerOutput();
    });
}

int HandleTriggerOutputState(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (AuxSuffixRefused(params)) return kHeaderSuffixOutOfRange;
    if (query) {
        WriteBoolean(d, d.Settings().auxOutputEnabled);
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        d.Settings().auxOutputEnabled = IsOn(value);
        return d.SendTriggerOutput();
    });
}

int HandleTriggerInterval(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (AuxSuffixRefused(params)) return kHeaderSuffixOutOfRange;
    // A code with no keyword answers keyword index 1.
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().auxIntervalCode, 1);  // else SWEep
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // KeywordCode maps the parsed keyword index to the code kept in the settings and sent to the
    // receiver.
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] {
        d.Settings().auxIntervalCode = code;
        return d.SendTriggerOutput();
    });
}

int HandleTriggerInputPolarity(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (AuxSuffixRefused(params)) return kHeaderSuffixOutOfRange;
    if (query) return WriteKeyword(d, d.m_currentNode, d.Settings().triggerInputNegative ? 1 : 0);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        // Keyword index 1 selects negative polarity; any other index selects positive.
        d.Settings().triggerInputNegative = value == 1;
        return d.SendTriggerInput();
    });
}

int HandleTriggerOutputPolarity(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (AuxSuffixRefused(params)) return kHeaderSuffixOutOfRange;
    if (query) return WriteKeyword(d, d.m_currentNode, d.Settings().triggerOutputNegative ? 1 : 0);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        d.Settings().triggerOutputNegative = value == 1;
        return d.SendTriggerOutput();
    });
}

int HandleTriggerSource(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // Immediate is keyword index 0; any other index selects the other source.
    if (query) return WriteKeyword(d, d.m_currentNode, d.Settings().triggerSourceImmediate ? 0 : 1);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        d.Settings().triggerSourceImmediate = value == 0;
        return d.SendTriggerInput();
    });
}

// The set form stores nothing: the trigger input is sent again unchanged.
// The query answers the keyword of the trigger mode; a mode without one
// answers SWEep.
int HandleSweepTriggerMode(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail& detail) {
    // The set form ignores its parameters and resends the trigger input from the settings as they
    // stand.
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().triggerMode, 1);
    return ApplySetting(d, detail, [&] { return d.SendTriggerInput(); });
}

// ---- Keyword settings ----

int HandleSynthesis(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().synthesisMode);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // Only keyword indexes 0 to 2 map to a synthesis mode.
    if (value > 2) return kDataOutOfRange;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] {
        d.Settings().synthesisMode = code;
        return d.SendSynthesizer();
    });
}

int HandleSynthesisAuto(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) {
        WriteBoolean(d, d.Settings().synthesisAuto);
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        d.Settings().synthesisAuto = IsOn(value);
        return d.SendSynthesizer();
    });
}

int HandleFrequencyMode(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    SSettings& s = d.Settings();
    // The query reports list mode only while the list is also supported, so a stored listMode
    // without support answers index 0.
    if (query) return WriteKeyword(d, d.m_currentNode, s.listMode && s.listSupported ? 1 : 0);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // Index 1 asks for list mode and needs listSupported. Any other index returns to the sweep.
    if (value == 1) {
        if (!s.listSupported) return kParameterNotAllowed;
        return ApplySetting(d, detail, [&] {
            s.listMode = true;
            return d.SendFrequencyList();
        });
    }
    return ApplySetting(d, detail, [&] {
        s.listMode = false;
        // This calls the device's SendSweep, not the local one, so the step is not recomputed and
        // no coupled bandwidth is sent.
        return d.SendSweep();
    });
}

int HandleDetector(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().detector);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] { return d.SendDetector(code); });
}

int HandleInputCoupling(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().inputAcCoupled ? 1 : 0);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // Only indexes 0 and 1 are accepted; the mapped code is stored into inputAcCoupled.
    if (value > 1) return kIllegalParameterValue;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] {
        d.Settings().inputAcCoupled = code;
        return d.SendInput();
    });
}

int HandleInputPower(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) {
        WriteBoolean(d, d.Settings().inputPowerOn);
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] {
        d.Settings().inputPowerOn = IsOn(value);
        return d.SendInput();
    });
}

int HandleNoiseSourceState(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // Unlike most settings in this file, the noise-source state is available in every personality.
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, static_cast<int32_t>(d.Settings().noiseSourceState));
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const int32_t state = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    // SetNoiseSource receives the mapped code. In the run thread, the stored noiseSourceState
    // decides whether a sweep's values land in the hot or the cold trace.
    return ApplySetting(d, detail, [&] { return d.SetNoiseSource(static_cast<uint32_t>(state)); });
}

int HandleEnrMode(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().enrMode);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // Only indexes 0 and 1 are allowed.
    if (value >= 2) return kParameterNotAllowed;
    // Nothing is sent. The mode is changed between PauseRun and ResumeRun, and ResumeRun is told
    // whether a run was active.
    const bool wasActive = d.PauseRun();
    d.Settings().enrMode = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    d.ResumeRun(wasActive);
    return 0;
}

int HandleLossBeforeMode(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return WriteKeyword(d, d.m_currentNode, d.Settings().lossBeforeOn ? 1 : 0);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    if (value >= 2) return kParameterNotAllowed;
    // The loss modes are only stored: there is no receiver exchange and no pause of the run.
    d.Settings().lossBeforeOn = value == 1;
    return 0;
}

int HandleLossAfterMode(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return WriteKeyword(d, d.m_currentNode, d.Settings().lossAfterOn ? 1 : 0);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    if (value >= 2) return kParameterNotAllowed;
    d.Settings().lossAfterOn = value == 1;
    return 0;
}

int HandleDutType(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    SSettings& s = d.Settings();
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, s.dutMode);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // Three DUT types are accepted, indexes 0 to 2.
    if (value >= 3) return kParameterNotAllowed;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] {
        s.dutMode = code;
        // The frequencies go out again in whichever form is in use: the list in list mode,
        // otherwise the sweep.
        return s.listMode ? d.SendFrequencyList() : d.SendSweep();
    });
}

int HandleDutLoMode(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().loSwept);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    if (value >= 2) return kParameterNotAllowed;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    // SetLoMode's first argument selects what is set: 0 for the DUT LO mode, 1 for the
    // down-converter sideband and 2 for the up-converter sideband.
    return ApplySetting(d, detail, [&] { return d.SetLoMode(0, code); });
}

int HandleDownSideband(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().downUpperSideband);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    if (value >= 2) return kParameterNotAllowed;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] { return d.SetLoMode(1, code); });
}

int HandleUpSideband(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().upUpperSideband);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    if (value >= 2) return kParameterNotAllowed;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] { return d.SetLoMode(2, code); });
}

int HandleRoscSource(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().roscExternal);
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    return ApplySetting(d, detail, [&] {
        d.Settings().roscExternal = code;
        return d.SendReferenceOscillator();
    });
}

int HandleAttenuationMode(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    // A code with no keyword answers keyword index 0.
    if (query) return WriteKeywordOfCode(d, d.m_currentNode, d.Settings().attenuationAutoMode, 0);  // else DISTortion
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    const int32_t code = KeywordCode(d.m_currentNode, static_cast<std::size_t>(value));
    // A keyword index that KeywordCode cannot map is refused before anything is stored or sent.
    if (code == kNoCode) return kIllegalParameterValue;  // the receiver code of DISTortion is not known
    return ApplySetting(d, detail, [&] {
        d.Settings().attenuationAutoMode = code;
        return d.SendReferenceLevel();
    });
}

// ---- Boolean settings ----

int HandleCorrectionState(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d)) return kUndefinedHeader;
    if (query) {
        WriteBoolean(d, d.Settings().correctionOn);
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    // Correction is only stored; nothing is sent to the receiver.
    d.Settings().correctionOn = IsOn(value);
    return 0;
}

int HandleRfGain(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    if (!IsSam(d)) return kUndefinedHeader;
    if (query) {
        bool on = false;
        // Like the attenuation query, this reads the receiver's preamplifier state rather than a
        // stored setting.
        if (int e = SetterResult(d.ReadPreamplifier(&on), detail)) return e;
        WriteBoolean(d, on);
        return 0;
    }
    double value;
    if (int e = ReadSetValue(params, &value)) return e;
    return ApplySetting(d, detail, [&] { return d.SendPreamplifier(IsOn(value)); });
}

// ---- Actions ----

int HandleCalibrate(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail& detail) {
    // The calibration commands are set-only and noise-figure only.
    if (!IsNfm(d) || query) return kUndefinedHeader;
    // The calibration result passes through SetterResult, so a receiver failure becomes the
    // command's error.
    return SetterResult(d.CalibrateReceiver(), detail);
}

int HandleCalibrationDelete(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail&) {
    if (!IsNfm(d) || query) return kUndefinedHeader;
    // ResetCalibration returns nothing, so deleting always succeeds once the personality check
    // passes.
    d.ResetCalibration();
    return 0;
}

// Numbers with units, or one definite-length block of little-endian binary64
// frequencies (the layout CALCulate:DATA? REAL,64 uses); a block whose
// length is not a multiple of 8 is refused with kInvalidBlockData, a value
// that is not finite, or a list longer than one request carries
// (kMaxListEntries), with kDataOutOfRange; a refused list changes nothing
// and sends nothing.
int HandleListFrequency(std::vector<sParamInfo>& params, bool query, CDevice& d, SErrorDetail& detail) {
    // Parameters are read in order, so numbers and blocks can be mixed and are appended as they
    // come. Other parameter kinds are skipped.
    if (!IsNfm(d) || query) return kUndefinedHeader;
    std::vector<double> list;
    for (const auto& p : params) {
        if (p.kind == kBlock) {
            // For a block, p.value holds its byte count and p.data its bytes.
            const std::size_t bytes = static_cast<std::size_t>(p.value);
            // An empty block is refused along with a length that is not a multiple of 8.
            if (bytes % 8 != 0 || bytes == 0) return kInvalidBlockData;
            for (std::size_t i = 0; i < bytes / 8; ++i) {
                uint64_t raw = 0;
                // Each value is assembled least significant byte first, whatever the host's byte
                // order, and then bit-copied into a double. For example, the bytes 00 00 00 00 00
                // 00 F0 3F give 1.0.
                for (int b = 0; b < 8; ++b)
                    raw |= static_cast<uint64_t>(static_cast<uint8_t>(p.data[i * 8 + b])) << (8 * b);
                double f;
                std::memcpy(&f, &raw, 8);
                if (!std::isfinite(f)) return kDataOutOfRange;
                list.push_back(f);
            }
        } else if (p.kind == kNumber) {
            list.push_back(p.value);
        }
    }
    // A command with no number or block value is refused as missing.
    if (list.empty()) return kMissingParameter;
    if (list.size() > kMaxListEntries) return kDataOutOfRange;
    // The list replaces the stored one only inside ApplySetting, so a refusal above leaves the old
    // list in place.
    return ApplySetting(d, detail, [&] {
        d.Settings().list = std::move(list);
        return d.SendFrequencyList();
    });
}

int HandleListPoints(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail&) {
    // This is query-only. It answers the stored list's length as integer text, whether or not list
    // mode is on.
    if (!IsNfm(d) || !query) return kUndefinedHeader;
    WriteText(d, std::to_string(d.Settings().list.size()));
    return 0;
}

}  // namespace vinstr::scpi
