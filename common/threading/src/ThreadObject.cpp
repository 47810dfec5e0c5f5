#include "threading/ThreadObject.h"

#include "platform/dynlib.h"

namespace threading {
namespace {

// An address inside this library, for pinning it.
void ModuleAnchor() {}

}  // namespace

CThreadObject::CThreadObject() = default;

CThreadObject::~CThreadObject() {
    // Owners stop their threads first; this is the last line of defence.
    Stop(1000);
}

int CThreadObject::Start(std::shared_ptr<void> keepAlive) {
    if (m_hThread.Attached()) {
        if (m_hThread.Wait(0) != platform::kWaitSignalled) return -1;
        m_stopFlag = false;
        m_hStopEvent.Reset();
    }
    m_stopFlag = false;
    m_abandoned = false;
    const bool started = m_hThread.Start([this, keepAlive = std::move(keepAlive)] {
        try {
            Run();
            m_exitCode = 0;
        } catch (...) {
            m_exitCode = 0xFFFFFFFFu;
        }
    });
    return started ? 0 : -1;
}

uint32_t CThreadObject::Stop(uint32_t milliseconds) {
    if (!m_hThread.Attached()) return 0;
    m_stopFlag = true;
    m_hStopEvent.Set();
    const uint32_t result = m_hThread.Wait(milliseconds);
    if (result == platform::kWaitSignalled) {
        m_stopFlag = false;
        m_hStopEvent.Reset();
        return 0;
    }
    // It will return later, into this library's code.
    platform::PinModule(reinterpret_cast<const void*>(&ModuleAnchor));
    m_hThread.Abandon();
    m_abandoned = true;
    return result;
}

}  // namespace threading
