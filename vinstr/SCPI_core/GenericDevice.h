// The session-facing part of a device: the events and locks the client's
// threads share with the worker, the VISA attributes, the worker loop and the
// open and close handshakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "SCPI_core/MessageRing.h"
#include "SCPI_core/ResponseStream.h"
#include "instlink/visa_types.h"
#include "platform/event.h"
#include "platform/sync.h"
#include "threading/ThreadObject.h"

namespace vinstr {

class CGenericDevice : public IResponseStream, public threading::CThreadObject {
public:
    // `input` and `output` are the rings of the owning session, which
    // outlives the device.
    CGenericDevice(CMessageRing& input, CMessageRing& output);
    ~CGenericDevice() override;

    // IResponseStream over the output ring. An answer that does not fit the
    // ring (CMessageRing::kMaxBytes with the answers not yet read) is dropped
    // whole: Write returns 0 for it from then on, and EndMessage queues
    // -350 "Queue overflow" in place of its termination character.
    int Write(const void* data, std::size_t length) override;
    int ReportError(int, const char*) override { return 0; }
    int EndMessage() override;

    virtual const char* GetName() const { return ""; }
    // Opens the receiver named by the resource; 0 or a VISA status.
    virtual ViStatus Open(const char* resource, uint32_t openTimeoutMs);
    // Releases what Open acquired; also called when nothing is open.
    virtual void Close() {}
    // Runs one command line (including its line feed) on the worker.
    virtual void ExecuteLine(const char* line, std::size_t length);
    // Stops the device's threads before it is destroyed: derived devices
    // stop their own threads first, then call this, which stops the worker.
    virtual void Shutdown();

    // Starts the worker; `keepAlive` must own this device (see CThreadObject).
    int StartWorker(std::shared_ptr<void> keepAlive);
    // What owns this device (the session), for the device's other threads.
    std::weak_ptr<void> m_owner;

    // Client side of the handshakes (inside viOpen / viClose).
    // RequestOpen gives up after the open time-out with VI_ERROR_TMO; the
    // worker's open then still runs (OpenOutstanding), and only the stop of
    // the worker ends it at once.
    ViStatus RequestOpen();
    void RequestClose();
    bool OpenOutstanding() const { return m_openOutstanding.load(); }

    // Marks the session as closing (viClose, unload): every client call
    // waiting on it returns, the worker executes no further line and ends
    // the waits of the line it executes.
    void BeginClose() { m_closing.Set(); }
    bool Closing() const { return m_closing.IsSet(); }
    platform::Event& ClosingEvent() { return m_closing; }

    void SetResource(const char* resource);
    const char* Resource() const { return m_resource; }
    bool IsOpened() const { return m_opened.load(); }

    // The worker loop.
    void Run() override;

    // Shared with the client's threads (part of the session's contract).
    platform::Event m_answerReady{platform::Event::Kind::ManualReset};
    platform::Event m_commandReady{platform::Event::Kind::ManualReset};
    platform::Event m_openRequest{platform::Event::Kind::AutoReset};
    platform::Event m_closeRequest{platform::Event::Kind::AutoReset};
    platform::Event m_openedEvent{platform::Event::Kind::AutoReset};
    std::atomic<bool> m_openOutstanding{false};
    platform::Event m_closedEvent{platform::Event::Kind::AutoReset};
    platform::CriticalSection m_inputLock;     // guards the input ring
    platform::CriticalSection m_outputLock;    // guards the output ring
    std::atomic<uint32_t> m_timeoutMs{1000};   // VI_ATTR_TMO_VALUE; also the worker's wait limit
    std::atomic<uint32_t> m_openTimeoutMs{0};  // limit of the open and close handshakes
    std::atomic<uint8_t> m_termChar{'\n'};     // VI_ATTR_TERMCHAR

    // Lines whose answer may still come: complete in the input ring, or
    // taken and executing. Raised by viWrite under the input lock, lowered
    // by the worker under the output lock once a line has ended.
    std::atomic<int32_t> m_linesOutstanding{0};
    // Set by the worker under the output lock after every line; a reader
    // resets it under that lock before it waits for the line in progress.
    platform::Event m_lineDone{platform::Event::Kind::ManualReset};
    // Set by the worker under the input lock after it took a line, so a
    // viWrite waiting for room looks again; reset under that lock.
    platform::Event m_inputTaken{platform::Event::Kind::ManualReset};
    // Client calls inside viRead or viWrite of this session (the calls a
    // close must release).
    std::atomic<int32_t> m_callsInside{0};

protected:
    CMessageRing& m_input;
    CMessageRing& m_output;

private:
    void ExecuteNextLine();
    void HandleOpenRequest();
    void HandleCloseRequest();

    platform::Event m_closing{platform::Event::Kind::ManualReset};
    bool m_answerDropped = false;  // guarded by the output lock
    char m_resource[256] = {};
    std::atomic<bool> m_opened{false};
    std::atomic<ViStatus> m_openStatus{VI_SUCCESS};
    std::vector<char> m_line;  // one command line: the ring's capacity, more for a longer line
};

}  // namespace vinstr
