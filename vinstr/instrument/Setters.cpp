// The setters: each stores its setting, sends one DK_SET with the run
// paused, and adopts what the receiver applied when it answers
// DK_PARAMETER_CORRECTED. A setter whose request the receiver refuses (or
// that never reached it) returns the status that says why (ExchangeOutcome)
// and adopts nothing; the handlers then restore the previous settings.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "SCPI_core/Errors.h"
#include "instrument/Device.h"
#include "instrument/Numbers.h"
#include "protocol/codes.h"

namespace vinstr {

using namespace protocol;

namespace {

// Pauses an active run for the lifetime of the guard. A run resumed after a
// change starts its trace afresh; after a read (`freshTrace` false) the
// trace being averaged or held goes on.
class RunPause {
public:
    // Stores what PauseRun returns so the destructor can hand it back to ResumeRun, together with
    // whether the resumed run should start a new trace.
    explicit RunPause(CDevice& device, bool freshTrace = true)
        : m_device(device), m_wasActive(device.PauseRun()), m_freshTrace(freshTrace) {}
    ~RunPause() { m_device.ResumeRun(m_wasActive, m_freshTrace); }
    // Copying is deleted so each pause is undone by exactly one destructor call to ResumeRun.
    RunPause(const RunPause&) = delete;
    RunPause& operator=(const RunPause&) = delete;

private:
    CDevice& m_device;
    bool m_wasActive;
    bool m_freshTrace;
};

// The setters adopt echoed values only when this is true. A plain success leaves the stored
// setting as the one that was sent.
bool Corrected(const CDevCommand& response) {
    return response.Status() == DK_PARAMETER_CORRECTED;
}

}  // namespace

// Builds one DK_SET packet holding every element of values, and passes size and fraction to the
// CDevParameter constructor as given. Send answers into the same packet, so its status and values
// are the receiver's afterwards. Only an outcome of 0 counts toward m_appliedSends.
int64_t CDevice::SendSet(uint16_t parameter, const std::vector<double>& values, std::size_t size, uint8_t fraction,
                         CDevParameter* response) {
    CDevParameter packet(parameter, values.size(), size, fraction, DK_SET);
    for (std::size_t i = 0; i < values.size(); ++i) packet.SetValue(i, values[i]);
    ViStatus status;
    {
        // The pause scope closes right after Send, so the run resumes before the outcome is
        // judged, whether or not the exchange worked.
        RunPause pause(*this);
        status = m_link.Send(packet);
    }
    const int64_t outcome = ExchangeOutcome(status, packet);
    if (outcome == 0) ++m_appliedSends;
    // The answer is copied even when the outcome is nonzero. Callers read it only after checking
    // that the outcome is 0.
    if (response) *response = packet;
    return outcome;
}

int64_t CDevice::SendSweep() {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    // In list mode the frequencies travel through SendFrequencyList, so a sweep resend counts as
    // done without sending anything.
    if (m_settings.listMode) return 0;
    const SReceiverSweep sweep = m_settings.ReceiverSweep();
    CDevParameter response(P_RRS_FREQUENCY, 1, 6, 0, DK_SET);
    // A single point sends only the start frequency. A corrected echo then sets both start and
    // stop to the one frequency the receiver applied.
    if (m_settings.points == 1) {
        const int64_t outcome = SendSet(P_RRS_FREQUENCY, {sweep.startHz}, 6, 0, &response);
        if (outcome == 0 && Corrected(response) && m_settings.dutMode == kAmplifier)
            m_settings.startHz = m_settings.stopHz = response.GetValue(0);
        return outcome;
    }
    // The four values are start, point count, step and stop, all sent with a size of 6 and a
    // fraction of 0.
    const int64_t outcome =
        SendSet(P_RRS_FREQUENCY, {sweep.startHz, static_cast<double>(sweep.points), sweep.stepHz, sweep.stopHz}, 6, 0,
                &response);
    // Echoed values are adopted only in kAmplifier mode. In other modes a correction leaves
    // startHz, stopHz, points and stepHz as the user set them.
    if (outcome == 0 && Corrected(response) && m_settings.dutMode == kAmplifier) {
        m_settings.startHz = response.GetValue(0);
        m_settings.points = std::clamp(SaturatingCast<uint32_t>(response.GetValue(1)), kMinPoints, kMaxPoints);
        m_settings.stepHz = response.GetValue(2);
        // Stop is rebuilt from the echoed start, count and step rather than read from the echo.
        // For example, start 1e6, count 11 and step 1e5 give (11 - 1) * 1e5 + 1e6 = 2e6.
        m_settings.stopHz = (response.GetValue(1) - 1) * response.GetValue(2) + response.GetValue(0);
    }
    return outcome;
}

int64_t CDevice::SendFrequencyList() {
    // listSupported is cleared below when the receiver answers DK_PARAMETER_INCORRECT. Later calls
    // then fail here without an exchange.
    if (!m_settings.listSupported) return scpi::kParameterNotAllowed;
    if (!m_settings.listMode) return 0;
    const std::size_t n = m_settings.list.size();
    if (n > kMaxListEntries) return scpi::kDataOutOfRange;  // one request carries no more
    // The layout is a leading 0, then the entry count, then one receiver frequency per entry. For
    // example, 3 entries make a packet of 5 values.
    CDevParameter packet(P_RRS_FREQUENCY_LIST2, n + 2, 6, 0, DK_SET);
    packet.SetValue(0, 0);
    packet.SetValue(1, static_cast<double>(n));
    for (std::size_t i = 0; i < n; ++i) packet.SetValue(2 + i, m_settings.ReceiverFrequency(i));
    Header h = packet.GetHeader();
    h.count = 0;  // the list layout
    packet.SetHeader(h);
    ViStatus status;
    {
        RunPause pause(*this);
        status = m_link.Send(packet);
    }
    // A failed link exchange is reported before the answer status is examined, because that status
    // is only meaningful when Send succeeded.
    if (status != VI_SUCCESS) return ExchangeOutcome(status, packet);
    // This answer clears both listMode and listSupported. A later ResendFrequencies then falls
    // back to SendSweep, and SendFrequencyList refuses from then on.
    if (packet.Status() == DK_PARAMETER_INCORRECT) {
        m_settings.listMode = false;
        m_settings.listSupported = false;
        return scpi::kParameterNotAllowed;
    }
    if (const int64_t outcome = ExchangeOutcome(status, packet)) return outcome;
    ++m_appliedSends;
    if (Corrected(packet) && m_settings.dutMode == kAmplifier) {
        // The corrected list takes the echoed count, but never reads past the values the answer
        // header holds. For example, a count of 5 in a 4-value answer yields only entries 2 and 3.
        // An empty result keeps the current list.
        const std::size_t count = SaturatingCast<std::size_t>(packet.GetValue(1));
        std::vector<double> list;
        for (std::size_t i = 0; i < count && i + 2 < ParameterValueCount(packet.GetHeader()); ++i)
            list.push_back(packet.GetValue(2 + i));
        if (!list.empty()) m_settings.list = list;
    }
    return 0;
}

int64_t CDevice::SendResolutionBandwidth(double hz) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    // The setting is stored before the exchange, so a refused request leaves the requested value
    // in place until the handlers restore it. The value sent is the converted rbwHz, not the raw
    // hz.
    m_settings.rbwHz = SaturatingCast<uint32_t>(hz);
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(P_IF_FILTER_BANDWIDTH, {static_cast<double>(m_settings.rbwHz)}, 4, 0, &r);
    if (outcome == 0 && Corrected(r)) m_settings.rbwHz = SaturatingCast<uint32_t>(r.GetValue(0));
    return outcome;
}

int64_t CDevice::SendVideoBandwidth(double hz) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    // This follows the same order as SendResolutionBandwidth, applied to the video filter and
    // vbwHz.
    m_settings.vbwHz = SaturatingCast<uint32_t>(hz);
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(P_VIDEO_FILTER_BANDWIDTH, {static_cast<double>(m_settings.vbwHz)}, 4, 0, &r);
    if (outcome == 0 && Corrected(r)) m_settings.vbwHz = SaturatingCast<uint32_t>(r.GetValue(0));
    return outcome;
}

// P_LO1_MODE value 0 is sent as 0 for automatic synthesis and 1 for manual,
// and an echo is read back the same way (0 automatic).
int64_t CDevice::SendSynthesizer() {
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(
        P_LO1_MODE, {m_settings.synthesisAuto ? 0.0 : 1.0, 0, static_cast<double>(m_settings.synthesisMode)}, 2, 0, &r);
    if (outcome == 0 && Corrected(r)) {
        m_settings.synthesisAuto = r.GetValue(0) == 0;
        m_settings.synthesisMode = SaturatingCast<int32_t>(r.GetValue(2));
    }
    return outcome;
}

int64_t CDevice::SendInput() {
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(
        P_AC_DC_INPUT, {static_cast<double>(m_settings.inputAcCoupled), m_settings.inputPowerOn ? 1.0 : 0.0}, 2, 0, &r);
    // The receiver not knowing the parameter is reported as an SCPI parameter-not-allowed error
    // instead of the raw status.
    if (outcome == DK_UNKNOWN_PARAMETER) return scpi::kParameterNotAllowed;
    if (outcome != 0) return outcome;
    if (Corrected(r)) {
        m_settings.inputAcCoupled = SaturatingCast<int32_t>(r.GetValue(0));
        m_settings.inputPowerOn = r.GetValue(1) != 0;
    }
    return 0;
}

int64_t CDevice::SendDetector(int32_t detector) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    m_settings.detector = detector;
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(P_DISPLAY_DETECTOR, {static_cast<double>(detector)}, 2, 0, &r);
    if (outcome == 0 && Corrected(r)) m_settings.detector = SaturatingCast<int32_t>(r.GetValue(0));
    return outcome;
}

int64_t CDevice::SetNoiseSource(uint32_t state) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    const uint32_t old = m_settings.noiseSourceState;
    // A mode switch is needed only when the state moves into or out of kNoiseNormal. For example,
    // going from kNoiseOff to kNoiseOn only sends P_NOISE_GEN.
    const bool crossing = (old == kNoiseNormal) != (state == kNoiseNormal);
    m_settings.noiseSourceState = state;
    // This pause lasts to the end of the function, so it covers the mode switch, the
    // noise-generator request and any mode rollback.
    RunPause pause(*this);
    if (crossing) {
        // The noise-figure mode is chosen only when returning to kNoiseNormal while the
        // personality is not kSpectrumAnalyser. Every other crossing selects spectrum mode.
        const bool manual = m_settings.personality == kSpectrumAnalyser || state != kNoiseNormal;
        // A mode the receiver refuses is reported as its refusal; any other
        // failure (or answer) of the exchange as a lost connection.
        const int mode = m_link.SetMode(manual ? protocol::kModeSpectrum : protocol::kModeNoiseFigure);
        if (mode >= INT16_MIN && mode <= INT16_MAX && IsFailedResult(static_cast<int16_t>(mode))) return mode;
        if (mode != 0) return SE_CONNECTION_LOST;
        // Run data gathered in the previous mode is dropped once the switch succeeds.
        DiscardRunData();
    }
    // kNoiseNormal has no generator setting to send, so the call ends after any mode change.
    if (state == kNoiseNormal) return 0;
    CDevParameter packet(P_NOISE_GEN, 1, 1, 0, DK_SET);
    // 1 is sent for kNoiseOn and 0 for any other non-normal state. An echoed 1 maps back to
    // kNoiseOn, and anything else maps to kNoiseOff.
    packet.SetValue(0, state == kNoiseOn ? 1 : 0);
    const int64_t outcome = ExchangeOutcome(m_link.Send(packet), packet);
    if (outcome == 0 && Corrected(packet)) m_settings.noiseSourceState = packet.GetValue(0) == 1 ? kNoiseOn : kNoiseOff;
    // Refused after the mode crossed: the receiver goes back to the mode of
    // the state that stays in force (the caller restores the state).
    if (outcome != 0 && crossing)
        m_link.SetMode(old != kNoiseNormal || m_settings.personality == kSpectrumAnalyser ? protocol::kModeSpectrum
                                                                                          : protocol::kModeNoiseFigure);
    return outcome;
}

int64_t CDevice::SendPreselector(double value) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    m_settings.preselectorAdjust = value;
    CDevParameter r(0, 0, 0, 0, 0);
    // On success with a correction, the echoed offset replaces the stored preselector adjustment.
    // The setting was already stored before sending.
    const int64_t outcome = SendSet(P_PRESELECTOR_OFFSET, {value}, 2, 0, &r);
    if (outcome == 0 && Corrected(r)) m_settings.preselectorAdjust = r.GetValue(0, true);
    return outcome;
}

int64_t CDevice::SendReferenceOscillator() {
    CDevParameter r(0, 0, 0, 0, 0);
    // The two values are the external-reference selection and the external frequency, each sent
    // with a size of 4.
    const int64_t outcome = SendSet(
        P_EXT_REF_GEN,
        {static_cast<double>(m_settings.roscExternal), static_cast<double>(m_settings.externalReferenceHz)}, 4, 0, &r);
    if (outcome == 0 && Corrected(r)) {
        m_settings.roscExternal = SaturatingCast<int32_t>(r.GetValue(0));
        m_settings.externalReferenceHz = SaturatingCast<uint32_t>(r.GetValue(1));
    }
    return outcome;
}

int64_t CDevice::SendReferenceLevel() {
    CDevParameter r(0, 0, 0, 0, 0);
    // Level, attenuation limit and auto mode are sent with a fraction of 2. A corrected level and
    // limit are truncated toward zero, so an echoed -10.75 is stored as -10.
    const int64_t outcome = SendSet(P_RRS_REFERENCE_LEVEL,
                                    {m_settings.referenceLevelDbm, m_settings.attenuationLimitDb,
                                     static_cast<double>(m_settings.attenuationAutoMode)},
                                    4, 2, &r);
    if (outcome == 0 && Corrected(r)) {
        m_settings.referenceLevelDbm = std::trunc(r.GetValue(0));
        m_settings.attenuationLimitDb = std::trunc(r.GetValue(1));
        m_settings.attenuationAutoMode = SaturatingCast<int32_t>(r.GetValue(2));
    }
    return outcome;
}

int64_t CDevice::SendTriggerInput() {
    // triggerMode is sent only in a single, not continuous, run with triggerSourceImmediate set;
    // otherwise 0 is sent. An echoed 0 leaves triggerMode unchanged, so the stored mode survives
    // while triggering is off.
    const int32_t mode = (!m_settings.continuous && m_settings.triggerSourceImmediate) ? m_settings.triggerMode : 0;
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome =
        SendSet(P_SYNC_IN, {static_cast<double>(mode), m_settings.triggerInputNegative ? 1.0 : 0.0, 0, 0, 0}, 1, 0, &r);
    if (outcome == 0 && Corrected(r)) {
        if (r.GetValue(0) > 0) m_settings.triggerMode = SaturatingCast<int32_t>(r.GetValue(0));
        m_settings.triggerInputNegative = r.GetValue(1) != 0;
    }
    return outcome;
}

int64_t CDevice::SendTriggerOutput() {
    // An enabled aux output sends 0 as the first value, and a disabled one sends auxIntervalCode.
    // As with the trigger input, an echoed 0 does not overwrite the stored code.
    const double first = m_settings.auxOutputEnabled ? 0.0 : static_cast<double>(m_settings.auxIntervalCode);
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(
        P_SYNC_OUT,
        {first, m_settings.triggerOutputNegative ? 1.0 : 0.0, static_cast<double>(m_settings.auxDurationUs), 0, 0}, 1,
        0, &r);
    if (outcome == 0 && Corrected(r)) {
        if (r.GetValue(0) > 0) m_settings.auxIntervalCode = SaturatingCast<int32_t>(r.GetValue(0));
        m_settings.triggerOutputNegative = r.GetValue(1) != 0;
        m_settings.auxDurationUs = SaturatingCast<int32_t>(r.GetValue(2));
    }
    return outcome;
}

int64_t CDevice::SendAveraging(double count) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    m_settings.averaging = SaturatingCast<uint32_t>(count);
    CDevParameter r(0, 0, 0, 0, 0);
    // The count goes out as the first of two values, with a trailing 0.
    const int64_t outcome = SendSet(P_AVERAGING, {static_cast<double>(m_settings.averaging), 0}, 1, 0, &r);
    if (outcome == 0 && Corrected(r)) m_settings.averaging = SaturatingCast<uint32_t>(r.GetValue(0));
    return outcome;
}

int64_t CDevice::SendNoiseDelay(double seconds) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    // The delay is kept in nanoseconds, so 2.5e-6 s is stored and sent as 2500. The first value is
    // always 0, and only the second is read back.
    m_settings.noiseDelayNs = seconds * 1e9;
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(P_INTERVAL, {0, m_settings.noiseDelayNs}, 4, 0, &r);
    if (outcome == 0 && Corrected(r)) m_settings.noiseDelayNs = r.GetValue(1);
    return outcome;
}

// The receiver reports the total attenuation and the RF part, and the IF part is their difference.
// For example, a total of 30 and RF of 20 give IF 10. A which of 0 returns RF, and any other value
// returns IF. The run keeps its current trace.
int64_t CDevice::ReadAttenuation(int which, double* out) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    CDevParameter packet(P_RRS_ATTENUATE, 2, 2, 1, DK_GET);
    ViStatus status;
    {
        RunPause pause(*this, false);
        status = m_link.Send(packet);
    }
    if (status != VI_SUCCESS) return SE_CONNECTION_LOST;
    m_settings.ifAttenuationDb = packet.GetValue(0, true) - packet.GetValue(1, true);
    m_settings.rfAttenuationDb = packet.GetValue(1, true);
    *out = which == 0 ? m_settings.rfAttenuationDb : m_settings.ifAttenuationDb;
    return 0;
}

// The current split is read first so the unchanged part matches the receiver; if that read fails,
// the cached value is used. Setting IF to 5 while RF is 20 then sends a total of 25 and RF 20.
int64_t CDevice::SetAttenuation(int which, double db) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    RunPause pause(*this);
    CDevParameter get(P_RRS_ATTENUATE, 2, 2, 1, DK_GET);
    if (m_link.Send(get) == VI_SUCCESS) {
        m_settings.ifAttenuationDb = get.GetValue(0, true) - get.GetValue(1, true);
        m_settings.rfAttenuationDb = get.GetValue(1, true);
    }
    (which == 0 ? m_settings.rfAttenuationDb : m_settings.ifAttenuationDb) = db;
    CDevParameter set(P_RRS_ATTENUATE, 2, 2, 1, DK_SET);
    set.SetValues(m_settings.rfAttenuationDb + m_settings.ifAttenuationDb, m_settings.rfAttenuationDb);
    const int64_t outcome = ExchangeOutcome(m_link.Send(set), set);
    if (outcome == 0) ++m_appliedSends;
    if (outcome == 0 && Corrected(set)) {
        m_settings.ifAttenuationDb = set.GetValue(0, true) - set.GetValue(1, true);
        m_settings.rfAttenuationDb = set.GetValue(1, true);
    }
    return outcome;
}

int64_t CDevice::ReadPreamplifier(bool* on) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    // Without a preamplifier, the state reads as off and no exchange takes place.
    if (!m_settings.preampSupported) {
        *on = false;
        return 0;
    }
    CDevParameter packet(P_RRS_LOW_NOISE_AMPL, 1, 2, 0, DK_GET);
    ViStatus status;
    {
        RunPause pause(*this, false);
        status = m_link.Send(packet);
    }
    if (status != VI_SUCCESS) return SE_CONNECTION_LOST;
    // An answer that carries no values counts as off.
    m_settings.preampOn = ParameterValueCount(packet.GetHeader()) >= 1 && packet.GetValue(0) != 0;
    *on = m_settings.preampOn;
    return 0;
}

int64_t CDevice::ReadReceiverValues(uint16_t parameter, std::size_t count, std::size_t size, uint8_t fraction,
                                    std::vector<double>* values) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    CDevParameter packet(parameter, count, size, fraction, DK_GET);
    ViStatus status;
    {
        RunPause pause(*this, false);
        status = m_link.Send(packet);
    }
    // The caller's vector is cleared only on success, so a failure leaves it as it was. The number
    // of values returned comes from the answer header and can differ from count.
    if (const int16_t outcome = ExchangeOutcome(status, packet)) return outcome;
    values->clear();
    const std::size_t answered = ParameterValueCount(packet.GetHeader());
    for (std::size_t i = 0; i < answered; ++i) values->push_back(packet.GetValue(i, true));
    return 0;
}

int64_t CDevice::ReadClockPacks(bool* accepted) {
    // Once the probe has answered, its result is reused without any exchange, even while
    // disconnected. A link failure is not cached, so the next call probes again.
    if (m_clockPacks) {
        *accepted = *m_clockPacks;
        return 0;
    }
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    CDevParameter clock(P_CLK, 4, 4, 0, DK_SET);
    clock.SetValues(0, 4, 1, 1);
    ViStatus status;
    {
        RunPause pause(*this, false);
        status = m_link.Send(clock);
    }
    if (status != VI_SUCCESS) return ExchangeOutcome(status, clock);
    // The probe counts as accepted unless the answer is DK_PARAMETER_IGNORED or a failed result.
    m_clockPacks = clock.GetResult() != DK_PARAMETER_IGNORED && !IsFailedResult(clock.GetResult());
    *accepted = *m_clockPacks;
    return 0;
}

int64_t CDevice::SendPreamplifier(bool on) {
    if (!m_link.Connected()) return SE_CONNECTION_LOST;
    // Turning the preamplifier off succeeds without sending when it is unsupported. Turning it on
    // is refused.
    if (!m_settings.preampSupported) return on ? scpi::kParameterNotAllowed : 0;
    CDevParameter r(0, 0, 0, 0, 0);
    const int64_t outcome = SendSet(P_RRS_LOW_NOISE_AMPL, {on ? 1.0 : 0.0}, 2, 0, &r);
    // The receiver not knowing the parameter marks the preamplifier unsupported for all later
    // calls, including reads.
    if (outcome == DK_UNKNOWN_PARAMETER) {
        m_settings.preampSupported = false;
        return scpi::kUndefinedHeader;
    }
    if (outcome > 0) return SE_CONNECTION_LOST;  // the exchange failed (an SE_ code)
    if (outcome != 0) return outcome;            // refused: the state stays as it was
    // preampOn is taken from the answer whether or not it was corrected. A corrected answer of off
    // to an on request reports a settings conflict, with the state stored as off.
    m_settings.preampOn = r.GetValue(0) != 0;
    if (Corrected(r) && on && !m_settings.preampOn) return scpi::kSettingsConflict;
    return 0;
}

namespace {

// Resends the frequencies after a converter setting changed.
int64_t ResendFrequencies(CDevice& device) {
    // Nothing is resent in kAmplifier mode. Otherwise the list or the sweep is resent, whichever
    // is active.
    if (device.Settings().dutMode == kAmplifier) return 0;
    return device.Settings().listMode ? device.SendFrequencyList() : device.SendSweep();
}

}  // namespace

int64_t CDevice::SetIfFrequency(int index, double hz) {
    (index == 1 ? m_settings.downIfHz : m_settings.upIfHz) = hz;
    return ResendFrequencies(*this);
}

int64_t CDevice::SetLoFrequency(int index, double hz) {
    (index == 1 ? m_settings.downLoHz : m_settings.upLoHz) = hz;
    return ResendFrequencies(*this);
}

int64_t CDevice::SetLoMode(int index, int32_t value) {
    // Index 0 sets loSwept, 1 sets downUpperSideband, and any other index sets upUpperSideband.
    if (index == 0)
        m_settings.loSwept = value;
    else if (index == 1)
        m_settings.downUpperSideband = value;
    else
        m_settings.upUpperSideband = value;
    return ResendFrequencies(*this);
}

}  // namespace vinstr
