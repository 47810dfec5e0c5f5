/*
 * Guards a bounded first-in, first-out error queue with one lock, so each call is atomic against
 * the others.
 */
#include "SCPI_core/ErrorQueue.h"

#include <mutex>

#include "SCPI_core/Errors.h"

namespace vinstr {

void CErrorQueue::Push(int32_t code, const char* text) {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    if (m_entries.size() < kCapacity) {
        m_entries.push_back(SErrorInfo{code, text ? text : ""});
        return;
    }
    // When full, the newest entry becomes -350 on every push, so with 100 held a 101st push leaves
    // 99 old errors plus the overflow entry.
    m_entries.back() = SErrorInfo{scpi::kQueueOverflow, scpi::ErrorMessage(scpi::kQueueOverflow)};
}

bool CErrorQueue::Pop(SErrorInfo* out) {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    if (m_entries.empty()) return false;
    *out = std::move(m_entries.front());
    m_entries.pop_front();
    return true;
}

std::size_t CErrorQueue::Count() const {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    return m_entries.size();
}

void CErrorQueue::Clear() {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    m_entries.clear();
}

}  // namespace vinstr
