// What the session does with each written request: forward it, forward it
// rewritten, or answer it itself; mode switching; the corrections of the
// settings the host processing must honour; what it learns from the
// responses; and run control up to starting the processing thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/AnalyserParameters.h"
#include "relay/Analysers.h"
#include "relay/FftLibrary.h"
#include "relay/Rules.h"
#include "relay/SessionSA.h"
#include "relay/ThreadDataLoader.h"
#include "relay/Trace.h"

namespace relay {
namespace {

using namespace protocol;
using namespace dsp;

// The receiver-side file that UpdateDeviceType reads with DK_GET of P_FILE.
constexpr char kTypeFile[] = "\\fram\\type.txt";
// The most samples one run may transform.
constexpr int64_t kMaxTransformSamples = 8388608;

// A value the relay reads along (integers unsigned), as an int, saturated.
int ToInt(double x) {
    // NaN is the only value unequal to itself, so it gives 0. Infinities and large values
    // saturate: 3e9 becomes 2147483647.
    if (!(x == x)) return 0;
    return static_cast<int>(std::clamp(x, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

double Snooped(const Header& h, std::span<const uint8_t> body, std::size_t i) {
    // Reads with integers unsigned (false), unlike SParameterRequest::Value and SwitchMode, which
    // read signed.
    return ParameterValue(h, body, i, false);
}

// Writes value 0 of a request's body in the request's own format, when it
// has room for it.
void StoreFirstValue(const Header& request, std::vector<uint8_t>* body, double value) {
    // Value 0 follows the 2-byte identifier at offset 2, in the request's own value size and
    // encoding.
    StoreValue(*body, 2, request.ValueSize(), request.Encoding(), value);
}

}  // namespace

namespace {

// When a row of the interception table applies (otherwise the request is
// forwarded).
enum class ECondition {
    Always,
    HostDemodulation,  // host mode 26
    HostPhaseNoise,    // host mode 30
    StreamRealOrHost,  // device mode 24, or host mode 26 or 30
    StreamReal,        // device mode 24
    StreamRealOrQ9,    // device mode 24, or a Q9 receiver
    SampleDevice,      // device mode 17, 24 or 25
};

// StreamRealOrQ9, for example, holds in device mode 24 or for deviceType 2, whatever the host
// mode.
bool Holds(ECondition condition, const SAcquisitionSettings& s) {
    const bool streamReal = s.deviceMode == kModeStreamReal;
    switch (condition) {
        case ECondition::Always:
            return true;
        case ECondition::HostDemodulation:
            return s.hostMode == kModeDemodulation;
        case ECondition::HostPhaseNoise:
            return s.hostMode == kModePhaseNoise;
        case ECondition::StreamRealOrHost:
            return streamReal || IsAnalyserMode(s.hostMode);
        case ECondition::StreamReal:
            return streamReal;
        case ECondition::StreamRealOrQ9:
            return streamReal || s.deviceType == 2;
        case ECondition::SampleDevice:
            return IsSampleMode(s.deviceMode);
    }
    // Reached only for a value outside the enumeration, which then never intercepts.
    return false;
}

// One row per intercepted parameter of a command.
struct SInterception {
    // With `parameter`, the key Decide looks up; the pair must be unique in the table.
    uint16_t command;
    uint16_t parameter;
    ECondition condition;
    // Applied only while `condition` holds; otherwise the request is forwarded as written.
    EAction action;
};

using C = ECondition;
using A = EAction;
// clang-format off
constexpr SInterception kInterceptions[] = {
    {DK_SET, P_MODE,                       C::Always,           A::ModeSwitch},
    {DK_SET, P_RRS_FREQUENCY,              C::HostDemodulation, A::SpanCheck},
    {DK_SET, P_RRS_ATTENUATE,              C::Always,           A::Retune},
    {DK_SET, P_RRS_LOW_NOISE_AMPL,         C::Always,           A::Retune},
    {DK_SET, P_AC_DC_INPUT,                C::Always,           A::Retune},
    {DK_SET, P_RRS_REFERENCE_LEVEL,        C::Always,           A::Retune},
    {DK_SET, P_INSTRUMENT_INPUT,           C::Always,           A::Retune},
    {DK_SET, P_IF_FILTER_BANDWIDTH,        C::StreamRealOrHost, A::SetRbw},
    {DK_SET, P_VIDEO_FILTER_BANDWIDTH,     C::StreamRealOrHost, A::SetVbw},
    {DK_SET, P_DISPLAY_DETECTOR,           C::StreamReal,       A::SetDetector},
    {DK_SET, P_SWEEP_TIME,                 C::HostDemodulation, A::SetSweepTime},
    {DK_SET, P_DEMODULATION,               C::Always,           A::SetDemodulation},
    {DK_SET, P_PHASE_NOISE_FREQ_OFFSETS,   C::HostPhaseNoise,   A::Analyser},
    {DK_SET, P_PHASE_NOISE_FREQ_LIST,      C::HostPhaseNoise,   A::Analyser},
    {DK_SET, P_HARMONICS_FREQUENCY_LIST,   C::HostPhaseNoise,   A::Analyser},
    {DK_SET, P_IF_FILTER_TYPE,             C::Always,           A::SetIfFilterType},
    {DK_SET, P_DEMOD_SPECTRUM_FREQUENCY,   C::Always,           A::Analyser},
    {DK_SET, P_DEMOD_SPECTRUM_RBW,         C::Always,           A::Analyser},
    {DK_SET, P_DEMOD_WAVEFORM_TIME,        C::Always,           A::Analyser},
    {DK_SET, P_DEMOD_FREQUENCY_CORR,       C::Always,           A::Analyser},
    {DK_SET, P_PULSE_MODE,                 C::Always,           A::SetPulseMode},
    {DK_SET, P_PULSE_PARAM,                C::Always,           A::RefusePulseParam},
    {DK_SET, P_HARMONICS_PROC_MODE,        C::Always,           A::SetHarmonicsMode},
    {DK_GET, P_IF_FILTER_BANDWIDTH,        C::StreamRealOrHost, A::GetRbw},
    {DK_GET, P_VIDEO_FILTER_BANDWIDTH,     C::StreamRealOrHost, A::GetVbw},
    {DK_GET, P_DISPLAY_DETECTOR,           C::StreamRealOrQ9,   A::GetDetector},
    {DK_GET, P_RRS_FREQUENCY_COUNTER,      C::Always,           A::Retune},
    {DK_GET, P_MEASURE_TIME,               C::SampleDevice,     A::GetMeasureTime},
    {DK_GET, P_OPTIMUM_POINTS,             C::StreamRealOrHost, A::GetOptimumPoints},
    {DK_GET, P_SWEEP_TIME,                 C::HostDemodulation, A::GetSweepTime},
    {DK_GET, P_DEMODULATION,               C::Always,           A::GetDemodulation},
    {DK_GET, P_PULSE_MODE,                 C::Always,           A::GetPulseMode},
    {DK_GET, P_PULSE_PARAM,                C::Always,           A::GetPulseParam},
    {DK_GET, P_HARMONICS_PROC_MODE,        C::Always,           A::GetHarmonicsMode},
    {DK_GET, P_PHASE_NOISE_FREQ_OFFSETS,   C::Always,           A::Analyser},
    {DK_GET, P_PHASE_NOISE_FREQ_LIST,      C::Always,           A::Analyser},
    {DK_GET, P_HARMONICS_FREQUENCY_LIST,   C::Always,           A::Analyser},
    {DK_GET, P_DEMOD_SPECTRUM_DATA,        C::Always,           A::Analyser},
    {DK_GET, P_DEMOD_SPECTRUM_FREQUENCY,   C::Always,           A::Analyser},
    {DK_GET, P_DEMOD_SPECTRUM_RBW,         C::Always,           A::Analyser},
    {DK_GET, P_DEMOD_WAVEFORM_DATA,        C::Always,           A::Analyser},
    {DK_GET, P_DEMOD_WAVEFORM_TIME,        C::Always,           A::Analyser},
    {DK_GET, P_DEMOD_FREQUENCY_CORR,       C::Always,           A::Analyser},
    {DK_EXEC, P_PREFILTERS_CALIBRATION,    C::Always,           A::Retune},
    {DK_EXEC, P_DEMOD_DATA_TO_FILE,        C::HostDemodulation, A::DemodDataToFile},
};
// clang-format on

// Each command and parameter has one row: the first would hide a second.
constexpr bool RowsAreUnique() {
    // Compares every pair of rows at compile time, so a repeated command and parameter fails the
    // build at the static_assert below.
    for (std::size_t i = 0; i < std::size(kInterceptions); ++i)
        for (std::size_t j = i + 1; j < std::size(kInterceptions); ++j)
            if (kInterceptions[i].command == kInterceptions[j].command &&
                kInterceptions[i].parameter == kInterceptions[j].parameter)
                return false;
    return true;
}
static_assert(RowsAreUnique());

}  // namespace

// The first row with the command and parameter decides. A pair with no row, or whose condition
// does not hold, is forwarded.
EAction CSessionSA::Decide(uint16_t command, uint16_t parameter) const {
    for (const SInterception& row : kInterceptions)
        if (row.command == command && row.parameter == parameter)
            return Holds(row.condition, m_block->settings) ? row.action : EAction::Forward;
    return EAction::Forward;
}

// Each request is either forwarded, possibly with a side effect or rewritten, or answered here:
// the answer is held for the next read, and the session interprets it as it would the receiver's.
ViStatus CSessionSA::Intercept(const Header& request, ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    // The body follows the fixed-size header and spans bodylen bytes.
    const std::span<const uint8_t> body(buffer + kHeaderBytes, request.bodylen);
    const auto parameter = ParameterId(body);
    // Without an identifier the receiver answers (DK_SMALL_SIZE).
    if (!parameter) return ForwardUnchanged(buffer, count, retCount);
    const EAction action = Decide(request.command, *parameter);
    switch (action) {
        case EAction::Forward:
            return ForwardUnchanged(buffer, count, retCount);
        case EAction::Retune:
            // Forgets the frequency the plan last tuned to, since these settings change what the
            // receiver measures; the request itself goes to the receiver unchanged.
            m_block->plan.lastTuned = -1.0;
            return ForwardUnchanged(buffer, count, retCount);
        case EAction::Analyser:
            // Answered by the analyser of the host mode; without one, the
            // receiver answers.
            if (!m_analyser) return ForwardUnchanged(buffer, count, retCount);
            break;
        default:
            break;
    }
    // From here on the session answers by itself, so the whole write is reported as taken.
    if (retCount) *retCount = count;
    if (count > kRequestAreaBytes) {
        // Longer than the request area: refused, never copied.
        Header answer = request;
        answer.count = 0;
        // The refusal keeps only the 2-byte identifier as its body, with a count of 0.
        HoldAnswer(answer, std::vector<uint8_t>(body.begin(), body.begin() + 2), DK_PARAMETER_INCORRECT);
        return VI_SUCCESS;
    }
    // A mode switch talks to the receiver itself and holds its own answer.
    if (action == EAction::ModeSwitch) return SwitchMode(request, buffer, count, retCount);

    SAcquisitionSettings& s = m_block->settings;
    Header header = request;
    // By default the answer echoes the request body, so a set that is not corrected answers with
    // the client's own values.
    std::vector<uint8_t> answer(body.begin(), body.end());
    int16_t status = DK_NO_ERROR;
    // Value 0 read unsigned, as every action below but SwitchMode reads it.
    const double value = Snooped(request, body, 0);
    // A GET answer of `values` in `format`, padded to an even length as the
    // receiver pads its own.
    auto layout = [&](Format format, std::initializer_list<double> values) {
        // The body, count and format are rebuilt to describe the new values; the header's bodylen
        // is set again after the switch.
        answer = EncodeParameterBody(*parameter, format, values, Padding::Even);
        header.bodylen = static_cast<uint16_t>(answer.size());
        header.count = static_cast<uint8_t>(values.size());
        header.format = format.Byte();
    };
    switch (action) {
        case EAction::SpanCheck: {
            // At most nine values are checked, fewer when the request declares fewer.
            std::vector<double> values(std::min<std::size_t>(ParameterValueCount(request), 9));
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = Snooped(request, body, i);
            // CheckSpan corrects `values` in place; the corrected values are what the rewrite
            // below writes.
            status = CheckSpan(values, s.EffectiveBandwidthLimit(), s.fractionalFreq);
            // An accepted span goes to the receiver untouched.
            if (status == DK_NO_ERROR) return ForwardUnchanged(buffer, count, retCount);
            if (status == DK_PARAMETER_CORRECTED) {
                // The rewrite copies the whole write and stores value i at body offset 2 +
                // i*ValueSize: with 8-byte values, value 3 lands at offset 26.
                std::vector<uint8_t> rewritten(buffer, buffer + count);
                std::span<uint8_t> rewrittenBody(rewritten.data() + kHeaderBytes, request.bodylen);
                for (std::size_t i = 0; i < values.size(); ++i)
                    StoreValue(rewrittenBody, 2 + i * request.ValueSize(), request.ValueSize(), request.Encoding(),
                               values[i]);
                const ViStatus written = ForwardUnchanged(rewritten.data(), count, retCount);
                // The receiver's answer reaches the client marked as corrected.
                if (written >= 0) m_forceCorrected = true;
                return written;
            }
            break;  // refused: answered here
        }
        case EAction::SetRbw: {
            bool corrected = false;
            // The RBW is not forwarded. It is stored corrected or not; only a correction is
            // answered with a new single int32 body.
            const int rbw = ApplyRbwRule(ToInt(value), &corrected);
            if (corrected) {
                layout(Format::kInt32, {static_cast<double>(rbw)});
                status = DK_PARAMETER_CORRECTED;
            }
            s.rbw = rbw;
            break;
        }
        case EAction::SetVbw: {
            int vbw = ToInt(value);
            // The stream cap applies first, then host modes 26 and 30 replace any value with the
            // effective bandwidth limit: 250000 in device mode 24 becomes 100000.
            if (s.deviceMode == kModeStreamReal && vbw > 100000) vbw = 100000;
            if (s.hostMode == kModeDemodulation || s.hostMode == kModePhaseNoise) vbw = s.EffectiveBandwidthLimit();
            // A correction is judged against the asked value and written into the echoed body in
            // the request's own format.
            if (vbw != ToInt(value)) {
                status = DK_PARAMETER_CORRECTED;
                StoreFirstValue(request, &answer, vbw);
            }
            s.vbw = vbw;
            break;
        }
        case EAction::SetDetector: {
            int detector = ToInt(value);
            // Detectors above 5 are clamped to 5 and answered as corrected.
            if (detector > 5) {
                detector = 5;
                status = DK_PARAMETER_CORRECTED;
                StoreFirstValue(request, &answer, detector);
            }
            s.detector = static_cast<uint16_t>(detector);
            break;
        }
        case EAction::SetSweepTime: {
            // The request is in nanoseconds and the setting in seconds: 500 ns is 5e-7 s, below
            // the 1 µs floor, so 1 µs is stored and 1000 ns echoed. NaN fails the >= test and is
            // corrected the same way.
            s.sweepTime = value * 1e-9;
            if (!(s.sweepTime >= 1e-6) || !std::isfinite(s.sweepTime)) {
                s.sweepTime = 1e-6;
                status = DK_PARAMETER_CORRECTED;
                StoreFirstValue(request, &answer, 1000);
            }
            break;
        }
        case EAction::SetDemodulation: {
            int type = ToInt(value);
            // Types above 2 are clamped to 2.
            if (type > 2) {
                type = 2;
                status = DK_PARAMETER_CORRECTED;
                StoreFirstValue(request, &answer, type);
            }
            s.demodulationType = type;
            break;
        }
        case EAction::SetIfFilterType:
            s.ifFilterType = ToInt(value);
            // A change of IF filter type can move the receiver between sweep and sample modes.
            ValidateDeviceMode();
            break;
        case EAction::SetPulseMode:
            // Any non-zero value switches pulse mode on; values above 1 are answered as corrected
            // to 1, so 5 switches it on and echoes 1.
            s.pulseMode = value != 0;
            if (value > 1) {
                status = DK_PARAMETER_CORRECTED;
                StoreFirstValue(request, &answer, 1);
            }
            break;
        case EAction::RefusePulseParam:
            // Answered here, so the receiver never sees a pulse parameter set.
            status = DK_UNKNOWN_PARAMETER;
            break;
        case EAction::SetHarmonicsMode: {
            int mode = ToInt(value);
            // Modes of 3 and up are reset to 0, not clamped.
            if (mode >= 3) {
                mode = 0;
                status = DK_PARAMETER_CORRECTED;
                StoreFirstValue(request, &answer, 0);
            }
            s.harmonicsMode = mode;
            break;
        }
        case EAction::GetRbw:
            layout(Format::kInt32, {static_cast<double>(s.rbw)});
            break;
        case EAction::GetVbw:
            layout(Format::kInt32, {static_cast<double>(s.vbw)});
            break;
        case EAction::GetDetector:
            layout(Format::kInt8, {static_cast<double>(s.detector)});
            break;
        case EAction::GetMeasureTime: {
            // Cleared first, so only a failure from MeasureTimeNs's own exchange reaches the
            // answer.
            m_lastStatus = DK_NO_ERROR;
            const double ns = MeasureTimeNs();
            status = IsFailure(m_lastStatus.load()) ? m_lastStatus.load() : int16_t{DK_NO_ERROR};
            // Rounded nanoseconds, sent as int48.
            layout(Format::kInt48, {std::round(ns)});
            break;
        }
        case EAction::GetOptimumPoints: {
            // Phase noise answers the analyser's point count, 0 without an analyser; other modes
            // compute it from the trace points, the segment step and the plan's ADC count.
            const int points = s.hostMode == kModePhaseNoise
                                   ? (m_analyser ? m_analyser->PointCount() : 0)
                                   : OptimumPoints(s.tracePoints, s.segStep, m_block->plan.nadc);
            layout(Format::kInt32, {static_cast<double>(points)});
            break;
        }
        case EAction::GetSweepTime:
            // The stored seconds go back out as rounded nanoseconds.
            layout(Format::kInt64, {std::round(s.sweepTime * 1e9)});
            break;
        case EAction::GetDemodulation:
            layout(Format::kInt16, {static_cast<double>(s.demodulationType)});
            break;
        case EAction::GetPulseMode:
            layout(Format::kInt16, {s.pulseMode ? 1.0 : 0.0});
            break;
        case EAction::GetPulseParam:
            // Width and period come from the phase-noise engine when there is one; otherwise the
            // values kept from the last such read are answered.
            if (CSessionPhaseNoise* pn = PhaseNoise()) {
                m_pulseWidthNs = pn->Analysis().PulseWidthNs();
                m_pulsePeriodNs = pn->Analysis().PulsePeriodNs();
            }
            layout(Format::kInt32, {static_cast<double>(m_pulseWidthNs), static_cast<double>(m_pulsePeriodNs)});
            break;
        case EAction::GetHarmonicsMode:
            layout(Format::kInt16, {static_cast<double>(s.harmonicsMode)});
            break;
        case EAction::DemodDataToFile:
            // A body of two bytes holds only the identifier and no path.
            if (request.bodylen <= 2) {
                status = DK_PARAMETER_INCORRECT;
            } else if (CSessionDemodulation* demod = Demodulation()) {
                // The path is the rest of the body, UTF-16.
                status = demod->Demodulator().WriteWaveform(body.subspan(2), m_deviceTypeText);
            } else {
                // Without a demodulation analyser there is no waveform to write.
                status = SE_NO_DATA;
            }
            break;
        case EAction::Analyser:
            // The analyser may replace the header's count and format and the answer body.
            status = AnswerAnalyser(request, body, *parameter, &header, &answer);
            break;
        default:
            break;
    }
    // Set from the final body, since layout and AnswerAnalyser may change its length.
    header.bodylen = static_cast<uint16_t>(answer.size());
    HoldAnswer(header, answer, status);
    // The session learns from its own answers as from the receiver's.
    InterpretResponse(m_held.header, m_held.answer->body);
    return VI_SUCCESS;
}

// A target other than 26 or 30 is forwarded as written, with a host-side sweep as the fallback for
// the spectrum mode. Modes 26 and 30 set the receiver to sample mode and create the host analyser.
// Both paths answer the client themselves.
ViStatus CSessionSA::SwitchMode(const Header& request, ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    SAcquisitionSettings& s = m_block->settings;
    const std::span<const uint8_t> body(buffer + kHeaderBytes, request.bodylen);
    // The target mode is read signed.
    const auto target = static_cast<int16_t>(ToInt(ParameterValue(request, body, 0, true)));
    uint16_t id = 0;
    std::vector<double> values;
    if (target != kModeDemodulation && target != kModePhaseNoise) {
        // Leaving the analyser modes drops the analyser and the processing thread before the
        // receiver is asked.
        DestroyAnalyser();
        DestroyThread();
        // The client's request goes to the receiver as written; the branches below read its status
        // from m_lastStatus.
        if (WriteAll(buffer, count) >= 0) ReceiveParameter(&id, &values);
        if (m_lastStatus == DK_NO_ERROR) {
            // The answer is the receiver's to P_MODE, whatever the type file read says.
            if (s.deviceType < 0) UpdateDeviceType();
            // Reset again because UpdateDeviceType's own exchange can leave another status.
            m_lastStatus = DK_NO_ERROR;
            s.hostMode = s.deviceMode = target;
        } else if (m_lastStatus == DK_PARAMETER_INCORRECT && target == kModeSpectrum) {
            // The receiver cannot sweep by itself: stream complex, else real
            // samples, and compute the spectrum here.
            ProcessReset();
            // The complex stream is tried first; the real stream only when that is refused with
            // DK_PARAMETER_INCORRECT. Either way host mode stays spectrum and a thread is created.
            const double complexStream[] = {kModeStreamComplex};
            Exchange(DK_SET, P_MODE, 1, Format::kInt16, complexStream, &values);
            if (m_lastStatus == DK_NO_ERROR) {
                s.hostMode = kModeSpectrum;
                s.deviceMode = kModeStreamComplex;
                CreateThread();
            } else if (m_lastStatus == DK_PARAMETER_INCORRECT) {
                ProcessReset();
                const double realStream[] = {kModeStreamReal};
                Exchange(DK_SET, P_MODE, 1, Format::kInt16, realStream, &values);
                if (m_lastStatus == DK_NO_ERROR) {
                    s.hostMode = kModeSpectrum;
                    s.deviceMode = kModeStreamReal;
                    CreateThread();
                }
            }
        }
        TraceLazy("Write", [&] {
            return "P_MODE " + std::to_string(target) + ": host mode " + std::to_string(s.hostMode) + ", device mode " +
                   std::to_string(s.deviceMode) + ", " + StatusName(m_lastStatus.load());
        });
        // The client gets its own body back with the final status, which is DK_NO_ERROR after a
        // successful fallback even though the receiver refused the spectrum mode.
        HoldAnswer(request, std::vector<uint8_t>(body.begin(), body.end()), m_lastStatus.load());
        return VI_SUCCESS;
    }

    // A host analyser: the receiver streams samples on request.
    const double samples[] = {kModeSamples};
    // A host analyser mode puts the receiver in sample mode instead of forwarding the client's
    // target.
    ViStatus visa = SendParameter(DK_SET, P_MODE, 1, Format::kInt16, samples);
    if (visa >= 0) visa = ReceiveParameter(&id, &values);
    // A VISA failure reports nothing taken and leaves the settings as they were.
    if (visa < 0) {
        if (retCount) *retCount = 0;
        return visa;
    }
    const int16_t modeStatus = m_lastStatus.load();
    if (modeStatus == DK_NO_ERROR) {
        s.deviceMode = kModeSamples;
        // Each capability is probed only while still unknown, so later switches skip it.
        visa = ProbeCapabilities();
        if (visa < 0) {
            if (retCount) *retCount = 0;
            return visa;
        }
        const double videoOpen[] = {10000000};
        // The video filter is opened to 10 MHz; the status of this exchange does not decide the
        // switch.
        Exchange(DK_SET, P_VIDEO_FILTER_BANDWIDTH, 1, Format::kInt32, videoOpen, &values);
    }
    // The analyser and thread are created and the host mode set even when the receiver refused;
    // device mode is then marked unknown below.
    CreateAnalyser(target);
    s.hostMode = target;
    CreateThread();
    // The switch stands or falls with the receiver's answer to P_MODE 17;
    // a corrected video bandwidth is no reason to fail it.
    const int16_t status = modeStatus == DK_NO_ERROR ? DK_NO_ERROR : DK_PARAMETER_INCORRECT;
    if (status != DK_NO_ERROR) s.deviceMode = kModeUnknown;
    HoldAnswer(request, std::vector<uint8_t>(body.begin(), body.end()), status);
    return VI_SUCCESS;
}

// Each capability still unknown is probed once. A VISA failure clears the session when clear is
// available and returns, leaving the capability unknown so the next probe asks again.
ViStatus CSessionSA::ProbeCapabilities() {
    SAcquisitionSettings& s = m_block->settings;
    std::vector<double> values;
    if (s.responseSupported == ETriState::Unknown) {
        const ViStatus visa = Exchange(DK_GET, P_RESPONSE_FREQUENCY, 0, Format{}, {}, &values);
        if (visa < 0) {
            if (m_visa->clear) m_visa->clear(m_vi);
            return visa;
        }
        // Only DK_UNKNOWN_PARAMETER means no support; any other status, other failures included,
        // counts as support.
        s.responseSupported = m_lastStatus == DK_UNKNOWN_PARAMETER ? ETriState::No : ETriState::Yes;
        if (IsFailure(m_lastStatus)) ProcessReset();
    }
    if (s.packsSupported == ETriState::Unknown) {
        const double clock[] = {0, 4, 1, 1};
        // The receiver's status to this four-value P_CLK set decides packs: only
        // DK_PARAMETER_IGNORED means no support.
        const ViStatus visa = Exchange(DK_SET, P_CLK, 4, Format::kInt32, clock, &values);
        if (visa < 0) {
            if (m_visa->clear) m_visa->clear(m_vi);
            return visa;
        }
        s.packsSupported = m_lastStatus == DK_PARAMETER_IGNORED ? ETriState::No : ETriState::Yes;
        if (IsFailure(m_lastStatus)) ProcessReset();
    }
    return VI_SUCCESS;
}

// Reset first, so any failure below leaves the type unknown (-1).
void CSessionSA::UpdateDeviceType() {
    SAcquisitionSettings& s = m_block->settings;
    s.deviceType = -1;
    // One DK_GET of P_FILE: offset 0, up to 64000 bytes, then the path.
    const std::string path = kTypeFile;
    // Each file request takes the next sequence number.
    const std::vector<uint8_t> request = EncodeFileRequest(0, kFileChunkBytes, path, Padding::Exact, ++m_sequence);
    uint16_t id = 0;
    std::vector<double> values;
    if (WriteAll(request.data(), request.size()) < 0 || ReceiveParameter(&id, &values) < 0) return;
    if (m_lastStatus < 0) return;
    // The receiver's answer is read from the request area, m_responseBytes long.
    const std::span<const uint8_t> response(m_requestArea.data(), m_responseBytes);
    const Header answer = PeekHeader(response);
    FileChunk chunk;
    if (!DecodeFileChunk(answer, response.subspan(kHeaderBytes), &chunk)) return;
    std::string text(chunk.data.begin(), chunk.data.end());
    text.resize(std::strlen(text.c_str()));  // up to the first zero byte
    // The text is kept only when it classifies as a known type; ClassifyDeviceType receives it by
    // pointer.
    s.deviceType = ClassifyDeviceType(&text);
    if (s.deviceType >= 0) m_deviceTypeText = text;
    TraceLazy("UpdateDeviceType", [&] { return text + ", type = " + std::to_string(s.deviceType); });
}

void CSessionSA::ReadMinSweepRbw() {
    SAcquisitionSettings& s = m_block->settings;
    std::vector<double> values;
    const double zero[] = {0};
    // A VISA failure leaves minSweepRbw as it was, so a negative value is read again next time.
    if (Exchange(DK_GET, P_SWEEP_MIN_IF_FILTER, 1, Format::kInt32, zero, &values) < 0) return;
    if (IsFailure(m_lastStatus)) {
        ProcessReset();
        if (s.deviceType < 0) UpdateDeviceType();
        // A refused read falls back by device type: 10000000 for type 2, 1001 for any other.
        s.minSweepRbw = s.deviceType == 2 ? 10000000 : 1001;
        return;
    }
    // An empty answer gives 0, and a negative one is raised to 0.
    s.minSweepRbw = values.empty() ? 0 : std::max(0, ToInt(values[0]));
}

// Gathers what SnapRbw needs from the settings and reports whether the snapped RBW differs from
// the request.
int CSessionSA::ApplyRbwRule(int requested, bool* corrected) {
    SAcquisitionSettings& s = m_block->settings;
    SRbwRuleContext context;
    context.streamReal = s.deviceMode == kModeStreamReal;
    context.hostAnalyser = s.hostMode == kModeDemodulation || s.hostMode == kModePhaseNoise;
    // A negative minSweepRbw means not read yet; it is read here only in the real stream mode.
    if (context.streamReal && s.minSweepRbw < 0) ReadMinSweepRbw();
    context.minSweepRbwHz = s.minSweepRbw;
    context.bandwidthLimitHz = s.EffectiveBandwidthLimit();
    // A span the trace does not give (none, or an odd one) counts as 100 kHz.
    const double span = s.traceStop - s.traceStart;
    context.spanHz = span > 0 && std::isfinite(span) ? span : 100000;
    const int rbw = SnapRbw(requested, context);
    *corrected = rbw != requested;
    return rbw;
}

// Only the host spectrum mode switches. An RBW below the minimum sweep RBW with filter type 0
// moves a sweeping receiver to sample mode and starts the thread; an RBW at or above it, or filter
// type 1, returns a sampling or complex-streaming receiver to sweep mode. For example, with a
// minimum of 1001, RBW 500 samples and RBW 2000 sweeps.
void CSessionSA::ValidateDeviceMode() {
    SAcquisitionSettings& s = m_block->settings;
    if (s.hostMode != kModeSpectrum) return;
    std::vector<double> values;
    if (s.deviceMode == kModeSpectrum && s.rbw < s.minSweepRbw && s.ifFilterType == 0) {
        const double samples[] = {kModeSamples};
        if (Exchange(DK_SET, P_MODE, 1, Format::kInt16, samples, &values) >= 0 && m_lastStatus == DK_NO_ERROR) {
            s.deviceMode = kModeSamples;
            ProbeCapabilities();
            CreateThread();
        }
    } else if ((s.deviceMode == kModeSamples || s.deviceMode == kModeStreamComplex) &&
               (s.rbw >= s.minSweepRbw || s.ifFilterType == 1)) {
        // The thread is stopped before the receiver is asked; if the receiver refuses, device mode
        // stays as it was with no thread.
        DestroyThread();
        const double sweep[] = {kModeSpectrum};
        if (Exchange(DK_SET, P_MODE, 1, Format::kInt16, sweep, &values) >= 0 && m_lastStatus == DK_NO_ERROR)
            s.deviceMode = kModeSpectrum;
    }
}

void CSessionSA::RunUpdateAverages() {
    SAcquisitionSettings& s = m_block->settings;
    // The averages and their scale are recomputed from the readiness bits and the current RBW, VBW
    // and minimum sweep RBW.
    const SAverages a =
        UpdateAverages(s.hostMode, m_ready, s.rbw, s.vbw, s.minSweepRbw, SAverages{s.averages, s.averageScale});
    s.averages = a.averages;
    s.averageScale = a.averageScale;
}

void CSessionSA::PushEngineRbw() {
    const SAcquisitionSettings& s = m_block->settings;
    const bool demodulation =
        s.hostMode == kModeDemodulation && SReadiness::Has(m_ready.demodulation, kBitFrequency | kBitRbw);
    const bool phaseNoise =
        s.hostMode == kModePhaseNoise && SReadiness::Has(m_ready.phaseNoise, kBitFrequency | kBitOffsets);
    if (!(demodulation || phaseNoise) || !m_analyser) return;
    const int needed = m_analyser->RequiredRbw();
    // 0 means the engine has nothing to ask, and an RBW already pushed is not sent again;
    // CreateAnalyser and DestroyAnalyser reset m_lastPushedRbw so a new analyser pushes afresh.
    if (needed == 0 || needed == m_lastPushedRbw) return;
    std::vector<double> values;
    const double rbw[] = {static_cast<double>(needed)};
    Exchange(DK_SET, P_IF_FILTER_BANDWIDTH, 1, Format::kInt32, rbw, &values);
    // Recorded whatever status the receiver answered.
    m_lastPushedRbw = needed;
}

// Learns the settings and readiness bits from a SET answer, from the receiver or from the session
// itself. A GET is read only for P_MODE.
void CSessionSA::InterpretResponse(const Header& header, std::span<const uint8_t> body) {
    const auto parameter = ParameterId(body);
    if (!parameter) return;
    SAcquisitionSettings& s = m_block->settings;
    const bool ok = !IsFailure(header.status);
    if (header.command == DK_GET) {
        if (*parameter == P_MODE && ok) {
            const double mode = Snooped(header, body, 0);
            TraceLazy("Read", [&] { return "P_MODE get, value = " + std::to_string(ToInt(mode)); });
            // A P_MODE read of 0 clears every readiness bit.
            if (mode == 0) m_ready.Clear();
        }
        return;
    }
    if (header.command != DK_SET) return;
    switch (*parameter) {
        case P_AVERAGING: {
            // 2^n spectra; n beyond 30 would not fit an int.
            const int exponent = std::clamp(ToInt(Snooped(header, body, 0)) & 0xFF, 0, 30);
            s.averages = 1 << exponent;
            s.vbw = 0;
            m_ready.bandwidth |= kBitVbw;
            RunUpdateAverages();
            CalcNumSamplesFreq(true);
            break;
        }
        case P_RRS_FREQUENCY:
            if (ok) InterpretFrequency(header, body);
            break;
        case P_IF_FILTER_BANDWIDTH:
            if (ok) InterpretIfBandwidth(ToInt(Snooped(header, body, 0)));
            break;
        case P_VIDEO_FILTER_BANDWIDTH:
            // Stored whatever the status; a VBW of 0 clears the readiness bit instead.
            s.vbw = ToInt(Snooped(header, body, 0));
            if (s.vbw != 0) {
                m_ready.bandwidth |= kBitVbw;
                RunUpdateAverages();
                CalcNumSamplesFreq(true);
            } else {
                m_ready.bandwidth &= ~kBitVbw;
            }
            break;
        case P_DISPLAY_DETECTOR:
            if (ok) {
                const bool known = (m_ready.spectrum & kBitDetector) != 0;
                s.detector = static_cast<uint16_t>(ToInt(Snooped(header, body, 0)) & 0xFF);
                m_ready.spectrum |= kBitDetector;
                m_ready.demodulation |= kBitDetector;
                // A full recalculation only the first time the detector becomes known.
                CalcNumSamplesFreq(!known);
            }
            break;
        case P_RRS_REFERENCE_LEVEL:
            if (ok) {
                s.referenceLevel = ParameterValue(header, body, 0, true);
                CalcNumSamplesFreq(true);
            }
            break;
        case P_SWEEP_TIME:
            if (ok) {
                m_ready.demodulation |= kBitSweepTime;
                CalcNumSamplesFreq(true);
            }
            break;
        case P_RRS_FREQUENCY_LIST2:
            if (ok && header.ValueSize() > 0 && header.bodylen >= 2) {
                const std::size_t size = header.ValueSize();
                // The values are counted from the body length. After the `count` declared values
                // come a 0 marker, the number of entries n, then the entries.
                const std::size_t values = (header.bodylen - 2u) / size;
                const std::size_t e = header.count;
                // For example, with count 2, 8-byte values and bodylen 58 there are 7 values [a,
                // b, 0, 3, f1, f2, f3]: e is 2, the marker is 0 and n is 3, so traceStart is f1
                // and last is 2 + 1 + 3 = 6, giving traceStop f3.
                if (e + 2 < values && Snooped(header, body, e) == 0) {
                    const double n = Snooped(header, body, e + 1);
                    s.traceStart = Snooped(header, body, e + 2);
                    // The last entry; one that lies beyond the body reads 0.
                    const std::size_t entries = n >= 0 ? static_cast<std::size_t>(std::min<double>(n, values)) : 0;
                    const std::size_t last = e + 1 + entries;
                    s.traceStop = Snooped(header, body, last);
                }
            }
            break;
        case P_IF_MODE:
            // A receiver that does not know P_IF_MODE also counts as having acknowledged it.
            if (header.status == DK_UNKNOWN_PARAMETER || ok) s.ifModeAck = true;
            break;
        case P_PHASE_NOISE_FREQ_OFFSETS:
            if (ok) {
                m_ready.phaseNoise |= kBitOffsets;
                PushEngineRbw();
                CalcNumSamplesFreq(true);
            }
            break;
        case P_DEMOD_SPECTRUM_FREQUENCY:
            if (ok) {
                m_ready.demodulation |= kBitDemodFrequency;
                CalcNumSamplesFreq(true);
            }
            break;
        case P_DEMOD_SPECTRUM_RBW:
            if (ok) {
                m_ready.demodulation |= kBitDemodRbw;
                CalcNumSamplesFreq(true);
            }
            break;
        default:
            break;
    }
}

// The value count picks the layout: up to two values are a single frequency whose point count the
// receiver is asked for; three or more are start, points and step, with stop as a fourth; eight
// add the trace's start, points, step and stop.
void CSessionSA::InterpretFrequency(const Header& header, std::span<const uint8_t> body) {
    SAcquisitionSettings& s = m_block->settings;
    if (header.ValueFormat() == Format::kFixed64Frac2) s.fractionalFreq = true;
    const std::size_t n = ParameterValueCount(header);
    auto value = [&](std::size_t i) { return Snooped(header, body, i); };
    // A count of points from a value read along: at least 1, NaN included.
    auto points = [](double x) { return x >= 1 ? static_cast<uint32_t>(std::min(x, 4294967295.0)) : 1u; };
    s.segStart = value(0);
    // Phase noise measures one frequency, whatever the request declares.
    if (s.hostMode == kModePhaseNoise) {
        s.segPoints = 1;
        s.segStep = 0;
    } else if (n < 3) {
        // A single frequency: the receiver tells how many points it measures.
        std::vector<double> values;
        const double asked[] = {0, 0, 0};
        const ViStatus visa = Exchange(DK_GET, P_RRS_FREQUENCY, 3, Format::kInt48, asked, &values);
        if (visa >= 0 && !IsFailure(m_lastStatus)) {
            // The point count is the second value of the receiver's answer; a failed read counts
            // as one point.
            s.segPoints = points(values.size() > 1 ? values[1] : 1);
        } else {
            s.segPoints = 1;
            if (visa >= 0) ProcessReset();
        }
        s.segStep = 0;
    } else {
        s.segPoints = points(value(1));
        s.segStep = value(2);
    }
    // Without a stop it is derived: start 1e6, 11 points and step 1e5 give 1e6 + 10*1e5 = 2e6.
    s.segStop = n >= 4 ? value(3) : s.segStart + (static_cast<double>(s.segPoints) - 1) * s.segStep;
    const double oldTraceStart = s.traceStart, oldTraceStop = s.traceStop;
    if (n == 8) {
        s.traceStart = value(4);
        s.tracePoints = static_cast<int64_t>(points(value(5)));
        s.traceStep = value(6);
        s.traceStop = value(7);
    } else {
        s.traceStart = s.segStart;
        s.tracePoints = s.segPoints;
        s.traceStep = s.segStep;
        s.traceStop = s.segStop;
    }
    const bool known = (m_ready.spectrum & kBitFrequency) != 0;
    m_ready.spectrum |= kBitFrequency;
    m_ready.demodulation |= kBitFrequency;
    m_ready.phaseNoise |= kBitFrequency;
    if (s.hostMode == kModeDemodulation || s.hostMode == kModePhaseNoise) PushEngineRbw();
    // A full recalculation when the frequency is first known or the trace bounds moved.
    CalcNumSamplesFreq(!known || s.traceStart != oldTraceStart || s.traceStop != oldTraceStop);
    // The plan forgets its last tuned frequency, so the next run tunes again.
    m_block->plan.lastTuned = -1.0;
}

void CSessionSA::InterpretIfBandwidth(int rbw) {
    SAcquisitionSettings& s = m_block->settings;
    s.rbw = rbw;
    // An RBW of 0 withdraws the RBW from every readiness set and skips the mode checks.
    if (rbw == 0) {
        m_ready.spectrum &= ~kBitRbw;
        m_ready.bandwidth &= ~kBitRbw;
        m_ready.demodulation &= ~kBitRbw;
        return;
    }
    m_ready.spectrum |= kBitRbw;
    m_ready.bandwidth |= kBitRbw;
    m_ready.demodulation |= kBitRbw;
    if (s.minSweepRbw < 0) ReadMinSweepRbw();
    // The mode change gets a time-out of its own.
    const uint32_t previous = m_timeoutMs.exchange(3000);
    ValidateDeviceMode();
    const ViStatus restored = SetAttribute(VI_ATTR_TMO_VALUE, previous);
    if (restored < 0)
        TraceLazy("Read IF_FILTER_BANDWIDTH",
                  [&] { return "ValidateDeviceMode, viError = " + std::to_string(restored); });
    if (s.hostMode == kModeDemodulation) PushEngineRbw();
    RunUpdateAverages();
    CalcNumSamplesFreq(true);
}

// Phase noise asks its analyser. In sample mode the receiver's time plus the plan's processing
// time is multiplied by the averages: 2e6 ns and 5e5 ns with 4 averages give 1e7 ns. Other modes
// are estimated from the ADC count and the sample rate.
double CSessionSA::MeasureTimeNs() {
    const SAcquisitionSettings& s = m_block->settings;
    const SPlan& plan = m_block->plan;
    if (s.hostMode == kModePhaseNoise) return m_analyser ? m_analyser->ProcessingTimeNs() : 0;
    if (s.deviceMode == kModeSamples) {
        std::vector<double> values;
        const double zero[] = {0};
        if (Exchange(DK_GET, P_MEASURE_TIME, 1, Format::kInt48, zero, &values) < 0 || IsFailure(m_lastStatus)) return 0;
        const double receiverNs = values.empty() ? 0 : values[0];
        return (receiverNs + plan.processingTime) * s.averages;
    }
    return StreamMeasureTimeNs(plan.nadc, s.sampleRate);
}

void CSessionSA::CreateAnalyser(int16_t hostMode) {
    // An analyser already in the mode is kept, with its settings.
    if (m_analyser && m_analyser->HostMode() == hostMode) return;
    if (hostMode == kModeDemodulation) {
        m_analyser = std::make_shared<CSessionDemodulation>(*m_block);
    } else if (hostMode == kModePhaseNoise) {
        m_analyser = std::make_shared<CSessionPhaseNoise>(*m_block);
    } else {
        m_analyser.reset();
    }
    // Zeroed so the new analyser's RBW is pushed even when it equals the last one.
    m_lastPushedRbw = 0;
}

CSessionDemodulation* CSessionSA::Demodulation() const {
    return dynamic_cast<CSessionDemodulation*>(m_analyser.get());
}

CSessionPhaseNoise* CSessionSA::PhaseNoise() const {
    return dynamic_cast<CSessionPhaseNoise*>(m_analyser.get());
}

int16_t CSessionSA::AnswerAnalyser(const Header& request, std::span<const uint8_t> body, uint16_t parameter,
                                   Header* header, std::vector<uint8_t>* answer) {
    // Analyser data counts as known only when all six demodulation readiness bits are set.
    const SAnalyserContext context{.settings = m_block->settings,
                                   .demodulationKnown = SReadiness::Has(
                                       m_ready.demodulation, kBitFrequency | kBitRbw | kBitDetector | kBitSweepTime |
                                                                 kBitDemodFrequency | kBitDemodRbw)};
    SParameterAnswer reply;
    const int16_t status = m_analyser->AnswerParameter(request, body, context, &reply);
    if (reply.present) {
        // The header count is 8 bits, so it is capped at 255 while the body carries every value:
        // 300 values go out with count 255.
        header->count = static_cast<uint8_t>(std::min<std::size_t>(reply.values.size(), 255));
        header->format = reply.format.Byte();
        *answer = EncodeParameterBody(parameter, reply.format, reply.values, Padding::Exact);
    }
    return status;
}

void CSessionSA::DestroyAnalyser() {
    m_analyser.reset();
    m_lastPushedRbw = 0;
}

// A run is processed only in host spectrum over a sample mode, host demodulation or host phase
// noise; any other mode forwards the command. The answer is held sized for the whole result and
// filled by the processing thread, or held empty with a refusal status.
ViStatus CSessionSA::ProcessRunCommand(const Header& request, ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    SAcquisitionSettings& s = m_block->settings;
    constexpr char kTag[] = "ProcessRunCommand";
    TraceLazy(kTag, [&] {
        return "Start, mode = " + std::to_string(s.hostMode) + ", device mode = " + std::to_string(s.deviceMode);
    });
    // While a run is processing, spectrum and demodulation modes report a time-out; any other mode
    // reports the write taken and starts nothing.
    if (m_runProcessing || ThreadRunning()) {
        TraceLazy(kTag, [&] {
            return "Run already processing, result = " + std::to_string(m_loader ? m_loader->Result() : 0);
        });
        if (s.hostMode == kModeSpectrum || s.hostMode == kModeDemodulation) return VI_ERROR_TMO;
        if (retCount) *retCount = count;
        return VI_SUCCESS;
    }
    // A thread whose run has ended is joined before a new run.
    ReapThread();

    uint8_t valueCount = 0, format = 0;
    std::size_t bodyBytes = 0, recordBytes = 0;
    int64_t samples = 0;
    bool needed = false, ready = false;
    const char* notReady = "Buffers are not ready";
    if (s.hostMode == kModeSpectrum && IsSampleMode(s.deviceMode)) {
        valueCount = 1;
        format = kFormatC2;
        recordBytes = 12;
        needed = SReadiness::Has(m_ready.spectrum, kBitFrequency | kBitRbw | kBitDetector) &&
                 SReadiness::Has(m_ready.bandwidth, kBitRbw | kBitVbw);
        ready = (m_ready.spectrum & kBitBuffers) != 0;
        // One 12-byte record per segment point after the 2-byte identifier: 1001 points give 12014
        // bytes.
        bodyBytes = static_cast<std::size_t>(s.segPoints) * 12 + 2;
    } else if (s.hostMode == kModeDemodulation) {
        valueCount = 1;
        format = kFormatDouble;
        recordBytes = 8;
        needed = SReadiness::Has(m_ready.demodulation, kBitFrequency | kBitRbw | kBitDetector | kBitSweepTime |
                                                           kBitDemodFrequency | kBitDemodRbw);
        ready = (m_ready.spectrum & kBitBuffers) && (m_ready.demodulation & kBitBuffers);
        // The larger of the plan's ADC count and the analyser's sample count is checked against
        // the transform limit.
        samples = std::max<int64_t>(m_block->plan.nadc, m_analyser ? m_analyser->SampleCount() : 0);
        bodyBytes = static_cast<std::size_t>(s.segPoints) * 8 + 2;
    } else if (s.hostMode == kModePhaseNoise) {
        valueCount = 2;
        format = kFormatDouble;
        recordBytes = 16;
        needed = SReadiness::Has(m_ready.phaseNoise, kBitFrequency | kBitOffsets);
        ready = (m_ready.phaseNoise & kBitBuffers) != 0;
        samples = m_analyser ? m_analyser->SampleCount() : 0;
        // Two doubles, 16 bytes, per analyser point; a negative point count counts as 0.
        bodyBytes = static_cast<std::size_t>(m_analyser ? std::max(0, m_analyser->PointCount()) : 0) * 16 + 2;
    } else {
        return ForwardUnchanged(buffer, count, retCount);
    }

    m_runResult = DK_NO_ERROR;
    m_lastStatus = DK_NO_ERROR;
    if (retCount) *retCount = count;
    // A refusal holds a run answer of only the 2-byte identifier, with the status in m_lastStatus.
    auto refuse = [&](int16_t status, const char* why) {
        Trace(kTag, why);
        m_lastStatus = status;
        HoldRunAnswer(request, valueCount, format, 2);
    };
    if (!needed) {
        refuse(DK_NO_PARAMETERS, "No parameters");
    } else if (!ready) {
        refuse(SE_CANT_EXTRACT_MEMORY, notReady);
    } else if (samples > kMaxTransformSamples) {
        refuse(SE_CANT_EXTRACT_MEMORY, "Too much samples for FFT function");
    } else if (bodyBytes > UINT16_MAX) {
        // More points than one answer can carry.
        refuse(SE_CANT_EXTRACT_MEMORY, "Too many points for one answer");
    } else {
        HoldRunAnswer(request, valueCount, format, bodyBytes);
        auto& answer = *m_held.answer;
        // An inverted spectrum is written backwards from the last record, except in phase noise:
        // 12014 bytes with 12-byte records start at 12014 - 2 - 12 = 12000. A body too small for
        // one record starts at 0.
        const bool backward = s.spectrumInverted && s.hostMode != kModePhaseNoise;
        answer.writePosition =
            backward && bodyBytes >= 2 + recordBytes ? static_cast<uint32_t>(bodyBytes - 2 - recordBytes) : 0;
        // A streaming mode without a thread (the receiver took mode 25) gets one.
        CreateThread();
        // The job shares ownership of the session, the block, the held answer and the analyser, so
        // a close on another thread cannot free them under the run.
        SRunJob job{shared_from_this(), m_block, m_held.answer, m_analyser};
        // StartRun refuses while a run is still being processed, and nothing is started then.
        if (m_loader->StartRun(std::move(job)) != 0) {
            refuse(SE_CANT_EXTRACT_MEMORY, "Thread not started");
        } else {
            // Marks the held answer as being filled by the processing thread.
            m_held.processed = true;
        }
    }
    Trace(kTag, "Done");
    return VI_SUCCESS;
}

}  // namespace relay
