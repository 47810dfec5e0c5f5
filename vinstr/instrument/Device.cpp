#include "instrument/Device.h"

#include <cmath>
#include <mutex>

#include "SCPI_core/Errors.h"
#include "SCPI_core/Parser.h"
#include "instrument/HandlerSupport.h"
#include "instrument/NoiseFigure.h"
#include "instrument/TableFiles.h"
#include "instrument/TraceFormat.h"
#include "instrument/Vocabulary.h"
#include "platform/event.h"

namespace vinstr {

CDevice::CDevice(CMessageRing& input, CMessageRing& output) : CGenericDevice(input, output) {
    ResetTables();
}

CDevice::~CDevice() {
    CDevice::Shutdown();
    m_runThread.reset();
    m_link.Close();
}

void CDevice::ExecuteLine(const char* line, std::size_t length) {
    // A failed acquisition is in the queue before the next line looks at it.
    ReportRunFaults();
    scpi::Execute(scpi::Levels(), line, length, *this, *this);
}

void CDevice::ReportRunFaults() {
    if (!m_runThread) return;
    for (const SRunFault& fault : m_runThread->TakeFaults()) {
        // A sweep longer than one answer carries: out of the range a run can
        // measure. A failed acquisition: the receiver's or the link's status.
        // A receiver notice: its own error (106 to 121).
        int64_t number = fault.kind == SRunFault::EKind::ShortAnswer ? scpi::kDataOutOfRange
                         : fault.kind == SRunFault::EKind::Notice    ? scpi::ErrorOfNotice(fault.status)
                                                                     : scpi::ErrorOfStatus(fault.status);
        scpi::SErrorDetail detail;
        if (scpi::ResultToDetail(&number, &detail)) ReportError(detail.code, detail.text.c_str());
    }
}

void CDevice::Shutdown() {
    // The run thread first, then the worker.
    if (m_runThread) m_runThread->StopRun();
    CGenericDevice::Shutdown();
    // The worker has ended (or was abandoned with this object kept alive):
    // release the receiver whatever state the close handshake left.
    if (!Abandoned()) m_link.Close();
}

int CDevice::ReportError(int code, const char* text) {
    m_errors.Push(code, text);
    return 0;
}

bool CDevice::PopError(SErrorInfo* out) {
    return m_errors.Pop(out);
}

std::size_t CDevice::ErrorCount() {
    return m_errors.Count();
}

void CDevice::ClearErrors() {
    m_errors.Clear();
}

void CDevice::OperationComplete() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if (m_opcPending) {
        m_opcPending = false;
        m_eventStatus |= 0x01;
    }
}

void CDevice::OperationStarted() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    m_runActive = true;
    m_runStarted = true;
}

void CDevice::OperationEnded() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    m_runActive = false;
}

void CDevice::RequestOperationComplete() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if (m_runThread && (m_runActive || m_runThread->RunActive()))
        m_opcPending = true;
    else
        m_eventStatus |= 0x01;
}

void CDevice::WaitOperationComplete() {
    bool started;
    {
        std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
        started = m_runStarted;
    }
    // No run since open: nothing would ever signal the data, so the answer
    // comes at once rather than never.
    if (!m_runThread || (!started && !m_runThread->RunActive())) return;
    // A run that ended without data (its prefilter check failed, the link
    // went) never signals them: the wait ends with the run, so that the
    // worker is not held until the session closes.
    // A session that closes ends the wait too, so that its close is not held.
    platform::Event* events[] = {&m_runThread->DataReady(), &ClosingEvent()};
    while (!StopRequested()) {
        std::size_t which = 0;
        if (platform::WaitForAny(events, m_opcPollMs, &which) == platform::kWaitSignalled) break;
        if (!m_runThread->RunActive()) break;
    }
    // The operation is complete; how it ended is in the error queue before
    // the answer goes out, never only in the data.
    ReportRunFaults();
}

uint8_t CDevice::TakeEventStatus() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    const uint8_t value = m_eventStatus;
    m_eventStatus = 0;
    return value;
}

uint8_t CDevice::TakeStatusByte() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if ((m_eventStatus & m_eventEnable) != 0) m_statusByte |= kEventSummaryBit;
    if ((m_statusByte & m_serviceEnable & ~kServiceRequestBit) != 0) m_statusByte |= kServiceRequestBit;
    const uint8_t value = m_statusByte;
    m_statusByte = 0;
    return value;
}

void CDevice::SetEnableRegisters(std::optional<uint8_t> eventEnable, std::optional<uint8_t> serviceEnable) {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if (eventEnable) m_eventEnable = *eventEnable;
    if (serviceEnable) m_serviceEnable = *serviceEnable;
}

uint8_t CDevice::EventEnable() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    return m_eventEnable;
}

uint8_t CDevice::ServiceEnable() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    return m_serviceEnable;
}

bool CDevice::SelfTest() {
    const bool wasActive = PauseRun();
    const bool answered = !m_link.ReadDeviceFile("\\fram\\type.txt").empty();
    ResumeRun(wasActive, false);  // a read: the trace being averaged goes on
    return answered;
}

namespace {

// What the open learns of the receiver, as *OPT? names it.
struct SOption {
    const char* name;
    bool (*has)(const CDevice& d);
};
constexpr SOption kOptions[] = {
    {.name = "LIST", .has = [](const CDevice& d) { return d.Settings().listSupported; }},
    {.name = "FRAC", .has = [](const CDevice& d) { return d.FractionalFrequency(); }},
    {.name = "SWEEP4", .has = [](const CDevice& d) { return d.FourValueFrequency(); }},
    {.name = "PRESEL", .has = [](const CDevice& d) { return d.Settings().va7Family; }},
};

}  // namespace

std::string CDevice::Options() const {
    std::string list;
    for (const SOption& option : kOptions)
        if (option.has(*this)) list += (list.empty() ? "" : ",") + std::string(option.name);
    return list.empty() ? "0" : list;
}

std::string CDevice::GetIdentification(int64_t* result) {
    *result = 0;
    return m_identification;
}

int64_t CDevice::ResetReceiver() {
    return m_link.ResetReceiver();
}

void CDevice::ResetTables() {
    auto fill = [](CDoubleMatrix& t, std::vector<double> row) {
        t.SetSize(row.size(), 1);
        for (std::size_t c = 0; c < row.size(); ++c) t.SetValue(c, 0, row[c]);
    };
    fill(m_enrTable, {10000000, 15});
    fill(m_lossBeforeTable, {10000000, 0});
    fill(m_lossAfterTable, {10000000, 0});
    fill(m_calibrationTable, {10000000, 0, 0});
}

void CDevice::ResetCalibration() {
    m_calibrationTable.SetSize(3, 1);
    m_calibrationTable.SetValue(0, 0, 10000000);
    m_calibrationTable.SetValue(1, 0, 0);
    m_calibrationTable.SetValue(2, 0, 0);
}

void CDevice::CreateRunThread() {
    if (m_runThread) m_runThread->StopRun();
    m_runThread = std::make_unique<CRunThread>(m_link, m_settings, *this);
}

void CDevice::StopRun() {
    if (m_runThread) m_runThread->StopRun();
}

void CDevice::StartRun(bool freshTrace) {
    if (m_runThread) m_runThread->StartRun(m_settings.continuous, m_owner.lock(), freshTrace);
}

bool CDevice::PauseRun() {
    if (!m_runThread || !m_runThread->RunActive()) return false;
    m_runThread->StopRun();
    return true;
}

void CDevice::ResumeRun(bool wasActive, bool freshTrace) {
    if (wasActive) StartRun(freshTrace);
}

void CDevice::DiscardRunData() {
    if (m_runThread) m_runThread->Discard();
}

int CDevice::LoadLossTable(bool after, const std::string& path) {
    if (!FileExists(path)) return scpi::kFileNameNotFound;
    const std::string ext = Extension(path);
    CDoubleMatrix file;
    CDoubleMatrix loss;  // frequency [Hz], transmission (linear power ratio)
    if (ext == "s2p") {
        if (ReadTouchstone(path, file) != 0) return scpi::kInvalidFileName;
        if (file.GetColumnCount() != 9) return scpi::kInvalidBlockData;
        loss.SetSize(2, file.GetRowCount());
        for (std::size_t r = 0; r < file.GetRowCount(); ++r) {
            const double re = file.GetValue(3, r), im = file.GetValue(4, r);  // S21
            loss.SetValue(0, r, file.GetValue(0, r));
            loss.SetValue(1, r, re * re + im * im);
        }
    } else if (ext == "tr") {
        if (ReadTableFile(file, path) != 0 || file.GetColumnCount() < 2) return scpi::kInvalidFileName;
        loss.SetSize(2, file.GetRowCount());
        for (std::size_t r = 0; r < file.GetRowCount(); ++r) {
            loss.SetValue(0, r, file.GetValue(0, r));
            loss.SetValue(1, r, std::pow(10.0, file.GetValue(1, r) / 10.0));
        }
    } else {
        return scpi::kInvalidFileName;
    }
    // A value that is not a finite number would make every corrected point
    // one; the table in force stays.
    if (!IsTableOf(loss, 2)) return scpi::kInvalidFileName;
    CopyTable(loss, after ? m_lossAfterTable : m_lossBeforeTable);
    return 0;
}

int CDevice::CalibrateReceiver() {
    if (!m_runThread) return scpi::kSystemError;
    if (m_settings.noiseSourceState != kNoiseNormal) return scpi::kSettingsConflict;
    if (!SelectedMeasurement()) return scpi::kNoMeasurementSelected;
    // Data from an acquisition completed after the command: wait for the
    // current one, then for the next. Each wait ends early when no run is
    // going on, since then nothing would signal it.
    auto wait = [&] {
        const uint32_t start = platform::TickMs();
        while (platform::ElapsedMs(start) < 60000 && !StopRequested() && !Closing()) {
            if (platform::WaitForEvent(m_runThread->DataReady(), 100) == platform::kWaitSignalled) return;
            if (!m_runThread->RunActive()) return;
        }
    };
    wait();
    m_runThread->DataReady().Reset();
    wait();
    ReportRunFaults();
    const SRunData data = m_runThread->Copy();
    if (!data.HasFrequency() || data.hot.empty() || data.cold.empty()) return scpi::kNoValidData;
    const std::size_t n = data.frequency.size();
    m_calibrationTable.SetSize(3, n);
    // Calibrating, the source feeds the receiver directly: each row belongs
    // to the frequency the receiver was tuned to for its point (the IF in a
    // converter mode, where the measurement reads it back), and the source's
    // ENR counts at that frequency, where the source was measured. In
    // amplifier mode both are the point's own frequency.
    const bool perPoint = m_enrTable.GetRowCount() > 1;
    double e = EnrAt(m_settings, m_enrTable, m_settings.ReceiverFrequency(0));
    for (std::size_t i = 0; i < n; ++i) {
        const double receiverHz = m_settings.ReceiverFrequency(i);
        if (perPoint) e = EnrAt(m_settings, m_enrTable, receiverHz);
        const double k = (data.hot[i] - data.cold[i]) / e;
        m_calibrationTable.SetValue(0, i, receiverHz);
        m_calibrationTable.SetValue(1, i, data.cold[i] - k);
        m_calibrationTable.SetValue(2, i, k);
    }
    return 0;
}

int CDevice::DefineMeasurement(const std::string& name, int32_t traceClass) {
    for (const auto& t : m_traces)
        if (t.name == name && t.traceClass == traceClass) return scpi::kIllegalParameterValue;
    CDataTrace trace;
    trace.name = name;
    trace.traceClass = traceClass;
    trace.format = m_settings.personality == kSpectrumAnalyser ? 4 : 2;
    m_traces.push_back(trace);
    return 0;
}

int CDevice::DeleteMeasurement(const std::string& name) {
    if (name.empty()) {
        m_traces.clear();
        m_selection.clear();
        return 0;
    }
    for (std::size_t i = m_traces.size(); i-- > 0;) {
        if (m_traces[i].name == name) {
            m_traces.erase(m_traces.begin() + static_cast<std::ptrdiff_t>(i));
            if (m_selection == name) m_selection.clear();
            return 0;
        }
    }
    return scpi::kIllegalParameterValue;
}

CDataTrace* CDevice::SelectedMeasurement() {
    if (m_selection.empty()) return nullptr;
    for (auto& t : m_traces)
        if (t.name == m_selection) return &t;
    return nullptr;
}

int CDevice::ClassValues(std::vector<double>* values, std::vector<double>* frequencyHz) {
    if (!m_runThread) return scpi::kSystemError;
    const CDataTrace* trace = SelectedMeasurement();
    if (!trace) return scpi::kNoMeasurementSelected;
    SRunData data = m_runThread->Copy();
    if (!data.HasFrequency()) return scpi::kNoValidData;
    const int32_t c = trace->traceClass;
    if (c < 0 || c > 4) return scpi::kSettingsConflict;
    const bool needHot = c != 2, needCold = c <= 2;
    if ((needHot && data.hot.empty()) || (needCold && data.cold.empty())) return scpi::kNoValidData;
    if (c == 4 && m_settings.personality != kSpectrumAnalyser) return scpi::kNoValidData;
    const std::size_t n = data.frequency.size();
    values->assign(n, 0.0);
    if (c <= 1) {
        const STables tables{m_enrTable, m_lossBeforeTable, m_lossAfterTable, m_calibrationTable};
        ComputeNoiseOrGain(c, m_settings, tables, data.hot, data.cold, *values);
    } else {
        *values = c == 2 ? data.cold : data.hot;
    }
    if (frequencyHz) *frequencyHz = std::move(data.frequency);
    return 0;
}

int CDevice::ComputeTrace(std::vector<double>* values) {
    if (int e = ClassValues(values)) return e;
    // DBMHz divides by the resolution bandwidth in force, taken as the
    // filter's noise bandwidth (vinstr/README.md gives the measured factor).
    ConvertTrace(SelectedMeasurement()->format, *values, static_cast<double>(m_settings.rbwHz));
    return 0;
}

int CDevice::MarkerTrace(SMarkerTrace* out) {
    std::vector<double> classValues;
    if (int e = ClassValues(&classValues, &out->frequencyHz)) return e;
    out->values = classValues;
    out->levelsDb = std::move(classValues);
    ConvertTrace(kLevelFormat, out->levelsDb, 0);
    ConvertTrace(SelectedMeasurement()->format, out->values, static_cast<double>(m_settings.rbwHz));
    return 0;
}

}  // namespace vinstr
