// The processing thread of a relay session: runs one run's processing (the
// engine the session chooses) per start, and reports its VISA status.
#pragma once

#include <atomic>
#include <memory>

#include "instlink/visa_types.h"
#include "platform/event.h"
#include "relay/SessionSA.h"
#include "threading/ThreadObject.h"

namespace relay {

// True on a processing thread that has been told to stop; false on any other
// thread. The session's own transactions end with VI_ERROR_ABORT then.
bool ProcessingStopRequested();

class CThreadDataLoader : public threading::CThreadObject,
                          public threading::CSafeObject,
                          public std::enable_shared_from_this<CThreadDataLoader> {
public:
    CThreadDataLoader() = default;
    ~CThreadDataLoader() override;

    // Starts the processing of `job`: 0, or -1 (0xFFFFFFFF) when a run is
    // still being processed (nothing is started then). The thread owns the
    // job and this object until it ends.
    int StartRun(SRunJob job);
    // True from a start until the run's processing has returned.
    bool Running() const { return !m_ended.IsSet(); }
    // Waits up to `timeoutMs` for the run to end; true when it has.
    bool WaitEnded(uint32_t timeoutMs);
    // Joins a thread whose run has ended (no wait worth the name).
    void Reap();
    // The VISA status the last run's processing returned.
    ViStatus Result() const { return m_result.load(); }

    // The body: "ThreadCycleProc".
    void Run() override;

private:
    SRunJob m_job;  // handed to the thread, which takes it over
    std::atomic<ViStatus> m_result{VI_SUCCESS};
    platform::Event m_ended{platform::Event::Kind::ManualReset, true};
};

}  // namespace relay
