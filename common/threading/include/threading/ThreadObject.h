// The thread base of every thread-owning class of the server (vinstr) and of
// the relay (fftsrv), and the lock holder for state shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace threading {

// A thread running Run() until the stop flag is set. Stop() waits for it;
// a thread that does not end in time cannot be forced to end here, so it is
// abandoned: it keeps running on what the owner handed to Start() as
// `keepAlive` (which must own everything Run touches), and the library's
// code stays loaded for it.
class CThreadObject {
public:
    CThreadObject();
    virtual ~CThreadObject();
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    // 0 when a thread was started, -1 when the previous one still runs.
    int Start(std::shared_ptr<void> keepAlive = nullptr);
    // 0 when the thread ended (or none existed); otherwise the wait result
    // (platform::kWaitTimeout) after the thread was abandoned.
    uint32_t Stop(uint32_t milliseconds);
    // The body; does nothing here.
    virtual void Run() {}

    bool StopRequested() const { return m_stopFlag.load(); }
    // A Stop() gave up waiting: the thread may still be running.
    bool Abandoned() const { return m_abandoned.load(); }
    platform::Event& StopEvent() { return m_hStopEvent; }
    // 0 after Run returned, 0xFFFFFFFF when an exception left it.
    uint32_t ExitCode() const { return m_exitCode.load(); }

private:
    platform::Thread m_hThread;
    platform::Event m_hStopEvent{platform::Event::Kind::ManualReset};
    std::atomic<bool> m_stopFlag{false};
    std::atomic<uint32_t> m_exitCode{0};
    std::atomic<bool> m_abandoned{false};
};

// One critical section, taken around each access to shared state.
class CSafeObject {
public:
    virtual ~CSafeObject() = default;
    platform::CriticalSection& Lock() { return m_section; }

private:
    platform::CriticalSection m_section;
};

}  // namespace threading
