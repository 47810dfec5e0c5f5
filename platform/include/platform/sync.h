// Critical sections, ticks, sleep and seeding: the small OS services shared
// by the worker threads, the run thread and the handle generators.
#pragma once

#include <cstdint>
#include <mutex>

namespace platform {

// A critical section: recursive for its owner thread, with a non-blocking
// try-lock (viWrite spins on it against its own time-out).
class CriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }
    // BasicLockable, so std::lock_guard / std::unique_lock work.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
};

// Milliseconds since an arbitrary origin; wraps at 2^32 like the system tick
// counter. Compute differences in uint32_t so that the wrap cancels out.
uint32_t TickMs();

// Milliseconds elapsed since `startTick`, correct across one wrap.
inline uint32_t ElapsedMs(uint32_t startTick) {
    return TickMs() - startTick;
}

void SleepMs(uint32_t ms);

// One value from the system's non-deterministic random source.
uint32_t RandomSeed();

// The error "message box": caption and text on stderr, one line each.
void MessageBox(const char* caption, const char* text);

}  // namespace platform
