// The instrument object of one session: the generic device plus the SCPI
// state (error queue, status registers, data format), the receiver link and
// the instrument model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Driver/Link.h"
#include "SCPI_core/CommandTree.h"
#include "SCPI_core/ErrorQueue.h"
#include "SCPI_core/GenericDevice.h"
#include "SCPI_core/ScpiDevice.h"
#include "instrument/Markers.h"
#include "instrument/RunThread.h"
#include "instrument/Settings.h"
#include "threading/ThreadObject.h"

namespace vinstr {

// Driven by the measurement-run thread; every operation runs under the
// device lock.
class IOPCController {
public:
    virtual ~IOPCController() = default;
    // An *OPC that arrived during the run completes now.
    virtual void OperationComplete() = 0;
    virtual void OperationStarted() = 0;
    virtual void OperationEnded() = 0;
};

// The summary bits of the status byte.
inline constexpr uint8_t kEventSummaryBit = 0x20;    // an enabled event of the event status register
inline constexpr uint8_t kServiceRequestBit = 0x40;  // an enabled bit of the rest of the status byte

// One defined measurement.
struct CDataTrace {
    std::string name;        // compared byte for byte
    int32_t traceClass = 0;  // 0 NOISe, 1 TRANsmit, 2 POWCold, 3 POWHot, 4 POWer
    int32_t format = 2;      // index into the format list; new ones start in MLOGarithmic (NFM) or DBM (SAM)
};

// The longest frequency list one request carries: the list type, the count
// and the entries, 6 bytes each, within the 16-bit body length of a packet
// (2 + 10922 * 6 = 65534 bytes).
inline constexpr std::size_t kMaxListEntries = 10920;

class CDevice : public CGenericDevice, public IOPCController, public scpi::IScpiDevice {
public:
    CDevice(CMessageRing& input, CMessageRing& output);
    ~CDevice() override;
    const char* GetName() const override { return "CDevice"; }
    void ExecuteLine(const char* line, std::size_t length) override;
    void Shutdown() override;

    // The error queue: first in, first out, at most CErrorQueue::kCapacity
    // entries (the newest becomes -350 when full).
    int ReportError(int code, const char* text) override;
    bool PopError(SErrorInfo* out);
    std::size_t ErrorCount();
    void ClearErrors();

    // IOPCController.
    void OperationComplete() override;
    void OperationStarted() override;
    void OperationEnded() override;
    // The set form of *OPC: complete now, or when the running measurement
    // completes its next cycle.
    void RequestOperationComplete();
    // The query form of *OPC: returns when the data of the current run are
    // ready, at once when no run has been started since open, or when the
    // worker is asked to stop. Waits in slices of m_opcPollMs.
    void WaitOperationComplete();
    // *ESR?: takes and clears the event status register.
    uint8_t TakeEventStatus();
    // *STB?: the status byte (bit 5 when the event status register has a bit
    // that *ESE enables, bit 6 when the rest has a bit that *SRE enables);
    // cleared after it is reported.
    uint8_t TakeStatusByte();
    // *ESE and *SRE: the enable registers of the summary bits. *ESE starts
    // at 255, so that bit 5 follows every event until a client narrows it;
    // *SRE at 0.
    void SetEnableRegisters(std::optional<uint8_t> eventEnable, std::optional<uint8_t> serviceEnable);
    uint8_t EventEnable();
    uint8_t ServiceEnable();
    // *TST?: true when the receiver answers an identification request (the
    // run is paused around it).
    bool SelfTest();
    // *OPT?: the capabilities the open learnt of the receiver, as a comma
    // list ("0" when it has none of them).
    std::string Options() const;

    // The receiver's identification and result code (0 on success).
    std::string GetIdentification(int64_t* result);
    // Resets the receiver (*RST, :SYSTem:PRESet); 0 or a status.
    int64_t ResetReceiver();

    // The receiver link (worker thread only). Open rewrites the resource:
    // "::NFM" removed, "::SAM" replaced by "::FFTSRV".
    ViStatus Open(const char* resource, uint32_t openTimeoutMs) override;
    void Close() override;
    CReceiverLink& Link() { return m_link; }
    SSettings& Settings() { return m_settings; }
    const SSettings& Settings() const { return m_settings; }
    double RangeMinHz() const { return m_rangeMinHz; }
    double RangeMaxHz() const { return m_rangeMaxHz; }
    bool FractionalFrequency() const { return m_fractionalFrequency; }
    bool FourValueFrequency() const { return m_fourValueFrequency; }

    // Setters: each sends one DK_SET and adopts the receiver's corrections.
    // 0 when the receiver took the request; the receiver's error status or
    // the SE_ code of a failed exchange (ExchangeOutcome) when it did not,
    // and then nothing is adopted; or a negative SCPI number.
    int64_t SendSweep();
    int64_t SendFrequencyList();
    int64_t SendResolutionBandwidth(double hz);
    int64_t SendVideoBandwidth(double hz);
    int64_t SendSynthesizer();
    int64_t SendInput();
    int64_t SendDetector(int32_t detector);
    int64_t SetNoiseSource(uint32_t state);
    int64_t SendPreselector(double value);
    int64_t SendReferenceOscillator();
    int64_t SendReferenceLevel();
    int64_t SendTriggerInput();
    int64_t SendTriggerOutput();
    int64_t SendAveraging(double count);
    int64_t SendNoiseDelay(double seconds);
    // which: 0 RF, 1 IF.
    int64_t ReadAttenuation(int which, double* out);
    int64_t SetAttenuation(int which, double db);
    int64_t ReadPreamplifier(bool* on);
    // A DK_GET of `count` values of `size` bytes (`fraction` of them the
    // fraction) with an active run paused and resumed without disturbing its
    // trace; the values the receiver answered in *values. 0, or the status of
    // a refusal or failed exchange (ExchangeOutcome).
    int64_t ReadReceiverValues(uint16_t parameter, std::size_t count, std::size_t size, uint8_t fraction,
                               std::vector<double>* values);
    // Whether the receiver takes several records in one run request (the
    // four-value clock), asked as the relay asks it (a SET of the clock
    // 0, 4, 1, 1: accepted unless the receiver ignores it) once per session;
    // the relay announces the clock again before every run of its own, so
    // the question leaves nothing behind. 0, or the status of a failed exchange.
    int64_t ReadClockPacks(bool* accepted);
    int64_t SendPreamplifier(bool on);
    // index 1 downconverter, 2 upconverter.
    int64_t SetIfFrequency(int index, double hz);
    int64_t SetLoFrequency(int index, double hz);
    // index 0 LO swept, 1 downconverter sideband, 2 upconverter sideband.
    int64_t SetLoMode(int index, int32_t value);

    // Requests the receiver has taken through the setters since open: a
    // handler that sends twice learns from it whether its first send stood.
    uint64_t AppliedSends() const { return m_appliedSends; }

    // Queues what the run thread found wrong since the last call (failed
    // acquisitions, answers that carried fewer points than asked). Worker
    // thread only: before every line and after *OPC? has waited.
    void ReportRunFaults();

    // Around every send: a run that is active is stopped first and started
    // again afterwards, its trace afresh (a setting changed what it measures)
    // or, with freshTrace false, folding on (a query that only reads).
    bool PauseRun();
    void ResumeRun(bool wasActive, bool freshTrace = true);
    // Drops the run's frequency, hot and cold arrays.
    void DiscardRunData();
    // The run thread (null until the first open).
    CRunThread* RunThread() { return m_runThread.get(); }
    bool RunActive() { return m_runThread && m_runThread->RunActive(); }
    void StopRun();
    void StartRun(bool freshTrace = true);

    // The tables: column 0 frequency [Hz].
    CDoubleMatrix m_enrTable, m_lossBeforeTable, m_lossAfterTable, m_calibrationTable;
    void ResetCalibration();
    // 0, or kFileNameNotFound, kInvalidFileName or kInvalidBlockData, for a loss
    // file of the table before (after = false) or after the DUT.
    int LoadLossTable(bool after, const std::string& path);
    // Fills the calibration table from the next acquisition (a through in place of the DUT).
    int CalibrateReceiver();

    // Measurement definitions.
    int DefineMeasurement(const std::string& name, int32_t traceClass);
    int DeleteMeasurement(const std::string& name);
    CDataTrace* SelectedMeasurement();
    std::vector<CDataTrace>& Measurements() { return m_traces; }
    std::string m_selection;
    // The selected measurement's values in its format; 0 or an error.
    int ComputeTrace(std::vector<double>* values);
    // The selected measurement's class values (linear: a power in mW, a noise
    // factor or gain) and, when asked, the frequencies of its points [Hz].
    int ClassValues(std::vector<double>* values, std::vector<double>* frequencyHz = nullptr);
    // The trace the markers read and search; 0 or an error as ComputeTrace.
    int MarkerTrace(SMarkerTrace* out);
    // Markers 1 to 4 and their shared peak excursion (reset at open).
    SMarkers& Markers() { return m_markers; }

    // The data format: ASCII lists, or blocks of 4 or 8-byte floats.
    bool m_ascii = false;
    int m_bytesPerValue = 4;
    // The node whose handler runs (set by the executor before each call).
    const scpi::sTreeNode* m_currentNode = nullptr;
    void SetCurrentNode(const scpi::sTreeNode* node) override { m_currentNode = node; }

protected:
    threading::CSafeObject m_safe;  // guards the registers and flags below

private:
    void StartupSequence(int32_t personality);
    void ResetTables();
    void CreateRunThread();
    // One DK_SET of `values` (count = values.size()) with the run paused.
    int64_t SendSet(uint16_t parameter, const std::vector<double>& values, std::size_t size, uint8_t fraction,
                    CDevParameter* response);

    CReceiverLink m_link;
    SSettings m_settings;
    std::vector<CDataTrace> m_traces;
    SMarkers m_markers;
    std::string m_identification = "Velmar,,,0.0.1";
    double m_rangeMinHz = kMinFrequencyHz;
    double m_rangeMaxHz = kMaxFrequencyHz;
    bool m_fractionalFrequency = false;
    bool m_fourValueFrequency = false;
    uint64_t m_appliedSends = 0;
    std::optional<bool> m_clockPacks;  // ReadClockPacks' answer, once asked
    CErrorQueue m_errors;
    uint8_t m_eventStatus = 0;
    uint8_t m_statusByte = 0;
    uint8_t m_eventEnable = 0xFF;
    uint8_t m_serviceEnable = 0;
    bool m_runActive = false;
    bool m_opcPending = false;
    bool m_runStarted = false;
    uint32_t m_opcPollMs = 500;
    // Last, so that it is destroyed first: it uses the link and the settings.
    std::unique_ptr<CRunThread> m_runThread;
};

}  // namespace vinstr
