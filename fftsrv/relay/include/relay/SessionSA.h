// One relay session: the client's (the server's) link to the receiver through
// "::FFTSRV". It relays the receiver protocol byte for byte, answers some
// requests itself, reads along the receiver's answers to learn the settings,
// and turns runs in the streaming modes into host-side runs whose result the
// client reads as if the receiver had sent it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dsp/Engines.h"
#include "dsp/FftEntryPoints.h"
#include "dsp/Plan.h"
#include "dsp/SessionAnalyser.h"
#include "dsp/Settings.h"
#include "instlink/visa_api.h"
#include "instlink/visa_types.h"
#include "protocol/packet.h"
#include "threading/ThreadObject.h"

namespace relay {

class CFftLibrary;
class CSessionDemodulation;
class CSessionPhaseNoise;
class CSessionAcquisition;
class CSessionSA;
class CThreadDataLoader;

// What the host processing works on: the settings the session learnt, the
// plan and buffers derived from them, the detector's state and the
// transforms. The relay thread changes it only while no run is processed; a
// processing thread that had to be abandoned keeps its own (the session
// starts afresh), so the two never share one after that.
struct SProcessingBlock {
    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SProcessingBuffers buffers;
    dsp::SDetectorState detector;
    dsp::SFftEntryPoints fft;
    // The device mode of the tuning in plan.lastTuned: a run in another mode
    // tunes afresh (and so reads its own band offset).
    int16_t tunedDeviceMode = dsp::kModeUnknown;
};

// The answer of one run, which the processing thread fills while the client
// may already be waiting for it. Guarded by the session's lock whenever a
// processing thread exists.
struct SRunAnswer {
    std::vector<uint8_t> body;   // `bodylen` bytes; the run result in the last two
    uint32_t writePosition = 0;  // body offset of the next record
    uint32_t recordsWritten = 0;
};

// Everything one run's processing touches, owned for as long as the thread
// runs (also when it outlives a close).
struct SRunJob {
    std::shared_ptr<CSessionSA> session;
    std::shared_ptr<SProcessingBlock> block;
    std::shared_ptr<SRunAnswer> answer;
    std::shared_ptr<dsp::ISessionAnalyser> analyser;
};

// The request area: requests the session answers itself and the responses to
// its own requests fit in it.
inline constexpr std::size_t kRequestAreaBytes = 65535;
// The wait for a processing thread told to stop [ms].
inline constexpr uint32_t kThreadStopWaitMs = 10000;

// What the session does with a written DK_SET, DK_GET or DK_EXEC.
enum class EAction {
    Forward,
    Retune,  // forward, and the band is tuned again before the next run
    ModeSwitch,
    SpanCheck,
    SetRbw,
    SetVbw,
    SetDetector,
    SetSweepTime,
    SetDemodulation,
    SetIfFilterType,
    SetPulseMode,
    RefusePulseParam,
    SetHarmonicsMode,
    GetRbw,
    GetVbw,
    GetDetector,
    GetMeasureTime,
    GetOptimumPoints,
    GetSweepTime,
    GetDemodulation,
    GetPulseMode,
    GetPulseParam,
    GetHarmonicsMode,
    DemodDataToFile,
    Analyser,  // the parameters of the host analysers
};

class CSessionSA : public threading::CSafeObject, public std::enable_shared_from_this<CSessionSA> {
public:
    // How the session reaches the receiver and the transforms: instlink's
    // VISA functions (kept alive by `visaOwner`) and libfft.so's binding.
    struct SLinks {
        const instlink::VisaFunctions* visa = nullptr;
        std::shared_ptr<const void> visaOwner;
        std::shared_ptr<CFftLibrary> fft;  // null: no transform library
    };
    // The links of a session in the library: instlink bound from its own
    // handle, libfft.so acquired (the load-error box when it is missing).
    static SLinks DefaultLinks();

    // Construction opens the resource manager session (its status is not
    // checked); the receiver is opened by Open().
    explicit CSessionSA(SLinks links);
    ~CSessionSA() override;
    CSessionSA(const CSessionSA&) = delete;
    CSessionSA& operator=(const CSessionSA&) = delete;

    // The session operations, in slot order after the destructor. Called on
    // the client's threads, one call at a time (the exports serialise them).
    virtual ViStatus Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount);
    virtual ViStatus Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount);
    virtual ViStatus Clear();
    // Opens the receiver: `resource` with "::FFTSRV" removed.
    virtual ViStatus Open(const char* resource, ViAccessMode accessMode, ViUInt32 openTimeoutMs);
    virtual ViStatus Close();
    virtual ViStatus SetAttribute(ViAttr attribute, ViAttrState value);
    virtual ViStatus GetAttribute(ViAttr attribute, void* value);
    virtual ViStatus SetBuf(ViUInt16 mask, ViUInt32 size);

    // The session's own transactions with the receiver, used by the
    // interception and by the processing engines (on the processing thread,
    // where a stop request ends them with VI_ERROR_ABORT). A VISA failure also
    // becomes the last status (SE_WRITE_TIMEOUT, SE_READ_TIMEOUT,
    // SE_CONNECTION_LOST, SE_OPERATION_CANCELED), so an answer built after it
    // never looks like success.
    //
    // Writes a parameter packet (no padding, the next sequence number).
    ViStatus SendParameter(uint16_t command, uint16_t parameter, uint8_t count, protocol::Format format,
                           std::span<const double> values);
    // Reads one response into the request area; the last status becomes its
    // `status`. Bytes beyond the area are read and dropped.
    ViStatus ReadResponse(uint32_t timeoutMs);
    // ReadResponse with the session time-out, then the identifier and the
    // values (read as signed) of a parameter response; none for a failure
    // status or a body shorter than 2 bytes (last status DK_SMALL_SIZE).
    ViStatus ReceiveParameter(uint16_t* parameter, std::vector<double>* values);
    // DK_RESET and its response.
    ViStatus ProcessReset();
    // Host mode 30: SET P_LO1_MODE with three 2-byte values, its answer read
    // later by ReadLo1Mode (whose status becomes the last status).
    ViStatus SendLo1Mode(std::span<const int32_t> values);
    ViStatus ReadLo1Mode();
    // Reads off `count` responses still owed by the receiver, ignoring the
    // stop flag, within budgetMs in all; returns how many were read.
    int DiscardResponses(int count, uint32_t budgetMs);
    // Applies a P_SAMPLE_RATE answer (seven values; `status` its status) to
    // the settings: rate, IF centre, edges, usable width, inversion. An error
    // status changes nothing (DK_UNKNOWN_PARAMETER: the defaults).
    static void ApplySampleRate(dsp::SAcquisitionSettings& s, int16_t status, std::span<const double> values);

    // The processing of one run, on the processing thread: chooses the
    // engine for the host and device modes, which fills job.answer through a
    // CSessionAcquisition (relay/SessionAcquisition.h), may set the run
    // result and the last status, and returns its VISA status (0, or
    // VI_ERROR_ABORT when told to stop). Answers the engine left outstanding
    // are read off before it returns.
    virtual ViStatus RunEngine(SRunJob& job);
    // What follows the band spectrum in host mode 26 (the demodulation, when
    // the band engine returned VI_SUCCESS) and the phase-noise run of host
    // mode 30, on the processing thread, acquiring through `acquisition`.
    virtual ViStatus RunAnalysis(SRunJob& job, CSessionAcquisition& acquisition, const dsp::SRunSelection& run);
    // Appends one record to a run answer at its write position, which then
    // moves forward by the record's size (backward when `backward`), under
    // the session's lock. Records that do not fit are dropped.
    void WriteRunRecord(SRunAnswer& answer, std::span<const uint8_t> record, bool backward);

    // The session's client calls are serialised by this lock (taken by the
    // exports, never by the processing thread).
    std::mutex& CallMutex() { return m_callMutex; }

    // State, for the exports and for tests (read on the client's thread).
    ViSession m_handle = 0;
    const dsp::SAcquisitionSettings& Settings() const { return m_block->settings; }
    const dsp::SPlan& Plan() const { return m_block->plan; }
    const dsp::SReadiness& Readiness() const { return m_ready; }
    const std::string& DeviceTypeText() const { return m_deviceTypeText; }
    bool HasProcessingThread() const { return m_loader != nullptr; }
    ViSession InstrumentSession() const { return m_vi; }
    uint32_t TimeoutMs() const { return m_timeoutMs.load(); }
    // How long Stop waits for a processing thread before abandoning it.
    void SetThreadStopWaitMs(uint32_t ms) { m_stopWaitMs = ms; }

protected:
    // The processing block (tests and engines).
    SProcessingBlock& Block() { return *m_block; }

private:
    friend class CThreadDataLoader;
    friend class CSessionAcquisition;

    // The response in transit from the receiver to the client.
    struct SPassing {
        uint8_t header[protocol::kHeaderBytes] = {};
        uint32_t headerFill = 0;   // header bytes of it seen so far
        uint32_t bodyPending = 0;  // body bytes the client has not read yet
        bool captured = false;     // a DK_SET/DK_GET response, kept to be read along
        protocol::Header capturedHeader;
        std::vector<uint8_t> body;  // the captured body so far
    };
    // A response the session built itself, handed out through Read.
    struct SHeld {
        bool present = false;
        bool processed = false;  // a processing thread was started for it
        protocol::Header header;
        std::shared_ptr<SRunAnswer> answer;  // its body
        uint32_t handedOut = 0;              // bytes of header and body given out
    };

    // Relay (SessionSA.cpp).
    ViStatus ReadThrough(ViBuf buffer, ViUInt32 count, ViUInt32* retCount);
    ViStatus ReadHeld(ViBuf buffer, ViUInt32 count, ViUInt32* retCount);
    ViStatus FinishRunAnswer(ViUInt32* retCount);
    void Track(uint8_t* bytes, std::size_t length, bool* resetSeen);
    void StopThreadAndRelease(bool clearReceiver);
    bool ThreadRunning() const;
    void ReapThread();
    void AbandonThread();
    void DestroyThread();
    void CreateThread();
    ViStatus ForwardUnchanged(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount);
    void HoldAnswer(const protocol::Header& request, std::vector<uint8_t> body, int16_t status);
    void HoldRunAnswer(const protocol::Header& request, uint8_t count, uint8_t format, std::size_t bodyBytes);

    // Own transactions (Transactions.cpp).
    ViStatus WriteAll(const uint8_t* bytes, std::size_t length);
    ViStatus ReadExact(uint8_t* bytes, std::size_t length, bool honourStop = true);
    ViStatus ApplyTimeout(uint32_t timeoutMs);
    bool StopRequested() const;
    void NoteFailure(ViStatus status, bool writing);
    ViStatus Exchange(uint16_t command, uint16_t parameter, uint8_t count, protocol::Format format,
                      std::span<const double> values, std::vector<double>* answer);

    // Interception (Interception.cpp).
    // The action for a written request: its row of the interception table
    // when the row's condition holds in the present modes, else Forward.
    EAction Decide(uint16_t command, uint16_t parameter) const;
    ViStatus Intercept(const protocol::Header& request, ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount);
    ViStatus SwitchMode(const protocol::Header& request, ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount);
    ViStatus ProbeCapabilities();
    void UpdateDeviceType();
    void ReadMinSweepRbw();
    int ApplyRbwRule(int requested, bool* corrected);
    void ValidateDeviceMode();
    bool SpanCheck(const protocol::Header& request, std::vector<uint8_t>* body, int16_t* status);
    void InterpretResponse(const protocol::Header& header, std::span<const uint8_t> body);
    void InterpretFrequency(const protocol::Header& header, std::span<const uint8_t> body);
    void InterpretIfBandwidth(int rbw);
    void PushEngineRbw();
    void RunUpdateAverages();
    ViStatus ProcessRunCommand(const protocol::Header& request, ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount);
    double MeasureTimeNs();
    // The analyser of host mode 26 or 30 (none for another mode), kept when
    // the session already has the one of that mode.
    void CreateAnalyser(int16_t hostMode);
    void DestroyAnalyser();
    // The analyser of host mode 26 or 30, when the session has one.
    CSessionDemodulation* Demodulation() const;
    CSessionPhaseNoise* PhaseNoise() const;
    // The answer to a parameter of the host analysers (EAction::Analyser):
    // fills the answer's header fields and body, returns its status.
    int16_t AnswerAnalyser(const protocol::Header& request, std::span<const uint8_t> body, uint16_t parameter,
                           protocol::Header* header, std::vector<uint8_t>* answer);

    // Planning with its receiver I/O (Planning.cpp).
    void CalcNumSamplesFreq(bool recalc);
    void ReadSampleRate();
    bool AllocateBuffers();

    // Links.
    const instlink::VisaFunctions* m_visa;
    std::shared_ptr<const void> m_visaOwner;
    std::shared_ptr<CFftLibrary> m_fft;

    std::mutex m_callMutex;
    ViSession m_rm = 0;
    ViSession m_vi = 0;
    std::atomic<uint32_t> m_timeoutMs{3000};  // the session time-out [ms]
    std::atomic<uint32_t> m_sequence{100};
    std::atomic<int16_t> m_lastStatus{0};
    std::atomic<int16_t> m_runResult{0};  // body result of the next run answer
    std::vector<uint8_t> m_requestArea;   // kRequestAreaBytes: responses to own requests
    std::size_t m_responseBytes = 0;      // of the latest own response in the area
    SPassing m_passing;
    SHeld m_held;
    uint32_t m_writeContinuation = 0;  // bytes of a request split over writes still to come
    bool m_forceCorrected = false;
    bool m_runProcessing = false;
    uint32_t m_stopWaitMs = kThreadStopWaitMs;

    std::shared_ptr<CThreadDataLoader> m_loader;
    std::shared_ptr<SProcessingBlock> m_block;
    std::shared_ptr<dsp::ISessionAnalyser> m_analyser;
    dsp::SReadiness m_ready;
    std::string m_deviceTypeText;
    int m_lastPushedRbw = 0;     // the analyser's RBW last sent to the receiver [Hz]
    int32_t m_pulseWidthNs = 0;  // pulse parameters, kept by the processing
    int32_t m_pulsePeriodNs = 0;
};

}  // namespace relay
