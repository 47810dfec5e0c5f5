// Events with wait-for-one and wait-for-any: the stand-in for the OS event
// objects the worker threads exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// Wait results, with the values the Windows waits return, because callers
// pass them on as their own results (CThreadObject::Stop).
inline constexpr uint32_t kWaitSignalled = 0;
inline constexpr uint32_t kWaitTimeout = 0x102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
// A time-out of this many milliseconds waits without limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A manual-reset event stays signalled until Reset(); an auto-reset event is
// consumed by the one wait that returns it. Thread-safe; not copyable.
class Event {
public:
    enum class Kind { ManualReset, AutoReset };
    explicit Event(Kind kind, bool initiallySignalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Non-consuming look at the state (for tests and diagnostics).
    bool IsSet() const;

private:
    friend uint32_t WaitForAny(std::span<Event* const>, uint32_t, std::size_t*);
    struct State;
    std::unique_ptr<State> m_state;
};

// Waits for one event up to timeoutMs (kInfinite: no limit; 0: a test).
// Returns kWaitSignalled or kWaitTimeout.
uint32_t WaitForEvent(Event& event, uint32_t timeoutMs);

// Waits until any event of the list is signalled or timeoutMs passes. When
// several are signalled the earliest in the list wins; only that one is
// consumed if it is auto-reset. Returns kWaitSignalled with *index set,
// kWaitTimeout, or kWaitFailed for an empty list or a null entry.
uint32_t WaitForAny(std::span<Event* const> events, uint32_t timeoutMs, std::size_t* index);

}  // namespace platform
