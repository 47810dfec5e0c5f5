#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/never_destroyed.h"

namespace platform {
namespace {

// One mutex guards the state of every event, so a wait-for-any can test its
// whole list atomically and an earlier event always wins. Events are set a
// few times per command line, so contention on it is negligible.
// Never destroyed: a thread that outlives static destruction (one that was
// abandoned) may still set or wait on its events. Kept in the module's own
// storage, not on the heap, as each library linking this code has its own
// and may be unloaded.
std::mutex& EventMutex() {
    static NeverDestroyed<std::mutex> m;
    return m.Get();
}

}  // namespace

struct Event::State {
    Kind kind;
    bool signalled;
    std::vector<std::condition_variable*> waiters;  // guarded by EventMutex()
};

Event::Event(Kind kind, bool initiallySignalled) : m_state(new State{kind, initiallySignalled, {}}) {}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard<std::mutex> lock(EventMutex());
    m_state->signalled = true;
    for (auto* cv : m_state->waiters) cv->notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(EventMutex());
    m_state->signalled = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(EventMutex());
    return m_state->signalled;
}

uint32_t WaitForEvent(Event& event, uint32_t timeoutMs) {
    Event* list[1] = {&event};
    std::size_t index = 0;
    return WaitForAny(list, timeoutMs, &index);
}

uint32_t WaitForAny(std::span<Event* const> events, uint32_t timeoutMs, std::size_t* index) {
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end()) return kWaitFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(EventMutex());
    auto takeFirst = [&]() -> bool {
        for (std::size_t i = 0; i < events.size(); ++i) {
            Event::State& s = *events[i]->m_state;
            if (!s.signalled) continue;
            if (s.kind == Event::Kind::AutoReset) s.signalled = false;
            if (index) *index = i;
            return true;
        }
        return false;
    };
    if (takeFirst()) return kWaitSignalled;
    if (timeoutMs == 0) return kWaitTimeout;

    std::condition_variable cv;
    for (Event* e : events) e->m_state->waiters.push_back(&cv);
    uint32_t result = kWaitTimeout;
    for (;;) {
        if (timeoutMs == kInfinite) {
            cv.wait(lock);
        } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            result = takeFirst() ? kWaitSignalled : kWaitTimeout;
            break;
        }
        if (takeFirst()) {
            result = kWaitSignalled;
            break;
        }
    }
    for (Event* e : events) {
        auto& w = e->m_state->waiters;
        w.erase(std::find(w.begin(), w.end(), &cv));
    }
    return result;
}

}  // namespace platform
