// A thread that its owner waits for with a time-out. There is no forced
// termination: a thread that does not end in time is abandoned, and the body
// must then own (share) everything it still uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class Thread {
public:
    Thread() = default;
    ~Thread();  // a thread still running is abandoned, never joined here
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread; false when one is still attached or the
    // system refused to create it.
    bool Start(std::function<void()> body);
    // True while a thread is attached (started and not yet waited for).
    bool Attached() const { return m_state != nullptr; }
    // Waits up to timeoutMs (kInfinite: no limit) for the body to return.
    // kWaitSignalled: it returned and the thread is joined and detached from
    // this object; kWaitTimeout: it is still running. Called on the thread
    // itself (its owner destroyed from inside the body's last reference), it
    // lets the thread go and returns kWaitSignalled.
    uint32_t Wait(uint32_t timeoutMs);
    // Lets a running thread go on by itself; this object forgets it.
    void Abandon();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace platform
