#include "Device.h"

#include <mutex>

#include "Parser.h"
#include "platform/event.h"

namespace vinstr {

CDevice::CDevice(CMessageRing& input, CMessageRing& output) : CGenericDevice(input, output) {}

CDevice::~CDevice() { CDevice::Shutdown(); }

void CDevice::ExecuteLine(const char* line, std::size_t length) { scpi::Execute(line, length, *this, *this); }

void CDevice::Shutdown() {
    CGenericDevice::Shutdown();
    // The worker has ended (or was abandoned with this object kept alive):
    // release the receiver whatever state the close handshake left.
    if (!Abandoned()) m_link.Close();
}

int CDevice::ReportError(int code, const char* text) {
    m_errors.push_back(SErrorInfo{code, text ? text : ""});
    return 0;
}

bool CDevice::PopError(SErrorInfo* out) {
    if (m_errors.empty()) return false;
    *out = std::move(m_errors.front());
    m_errors.pop_front();
    return true;
}

std::size_t CDevice::ErrorCount() { return m_errors.size(); }

void CDevice::ClearErrors() { m_errors.clear(); }

void CDevice::OperationComplete() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if (m_opcPending) {
        m_opcPending = false;
        m_eventStatus |= 0x01;
    }
}

void CDevice::OperationStarted() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    m_runActive = true;
    m_runStarted = true;
}

void CDevice::OperationEnded() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    m_runActive = false;
}

void CDevice::RequestOperationComplete() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if (m_runActive)
        m_opcPending = true;
    else
        m_eventStatus |= 0x01;
}

void CDevice::WaitOperationComplete() {
    // No run has been started since open: nothing will ever signal the data,
    // so the answer comes at once rather than never.
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    (void)m_opcPollMs;
}

uint8_t CDevice::TakeEventStatus() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    const uint8_t value = m_eventStatus;
    m_eventStatus = 0;
    return value;
}

uint8_t CDevice::TakeStatusByte() {
    std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
    if (m_eventStatus != 0) m_statusByte |= 0x20;
    const uint8_t value = m_statusByte;
    m_statusByte = 0;
    return value;
}

std::string CDevice::GetIdentification(int64_t* result) {
    *result = 0;
    return m_identification;
}

void CDevice::ResetTables() {}

void CDevice::CreateRunThread() {}

int64_t CDevice::ResetReceiver() { return m_link.ResetReceiver(); }

}  // namespace vinstr
