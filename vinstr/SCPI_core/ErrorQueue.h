// The SCPI error queue of a device, bounded as IEEE 488.2 bounds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/sync.h"

namespace vinstr {

struct SErrorInfo {
    int32_t code = 0;
    std::string text;
};

// First in, first out, at most kCapacity entries. When the queue is full the
// newest entry is replaced by -350 "Queue overflow", so the oldest errors
// stay readable and the client learns that some were lost. Errors arrive
// from the worker (commands) and the measurement-run thread; every
// operation may be called from any thread.
class CErrorQueue {
public:
    static constexpr std::size_t kCapacity = 100;

    // Queues {code, text} (an empty text for null).
    void Push(int32_t code, const char* text);
    // Takes the oldest entry; false when the queue is empty.
    bool Pop(SErrorInfo* out);
    std::size_t Count() const;
    void Clear();

private:
    mutable platform::CriticalSection m_lock;
    std::deque<SErrorInfo> m_entries;
};

}  // namespace vinstr
