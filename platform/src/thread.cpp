#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/event.h"

namespace platform {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

Thread::~Thread() {
    Abandon();
}

bool Thread::Start(std::function<void()> body) {
    if (m_state) return false;
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([state, body = std::move(body)]() mutable {
            body();
            body = nullptr;  // release what the body captured before reporting the end
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_state = std::move(state);
    return true;
}

uint32_t Thread::Wait(uint32_t timeoutMs) {
    if (!m_state) return kWaitSignalled;
    if (std::this_thread::get_id() == m_thread.get_id()) {
        // The owner is being torn down by the thread itself (it held the last
        // reference): its body has returned, and a thread cannot join itself.
        Abandon();
        return kWaitSignalled;
    }
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        auto isDone = [this] { return m_state->done; };
        if (timeoutMs == kInfinite) {
            m_state->cv.wait(lock, isDone);
        } else if (!m_state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
            return kWaitTimeout;
        }
    }
    // The body has returned; joining waits only for the last few instructions,
    // so no code of an unloading library is left running.
    m_thread.join();
    m_state.reset();
    return kWaitSignalled;
}

void Thread::Abandon() {
    if (m_thread.joinable()) m_thread.detach();
    m_state.reset();
}

}  // namespace platform
