#include "visa/IOBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "platform/sync.h"

namespace vinstr {

CIOBuffer::~CIOBuffer() {
    // Normally Shutdown() ran already; a device whose worker was abandoned is
    // destroyed here, on that worker, after its loop has returned.
    if (m_device) m_device->Shutdown();
    m_device.reset();
}

ViStatus CIOBuffer::WriteInput(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (!buffer && count > 0) return VI_ERROR_USER_BUF;
    CGenericDevice& device = *m_device;
    const uint32_t start = platform::TickMs();
    const uint32_t timeoutMs = device.m_timeoutMs.load();
    // The worker holds the input lock only while it takes a line, so the
    // attempt is repeated without pause against the session's time-out.
    for (;;) {
        if (timeoutMs != platform::kInfinite && platform::ElapsedMs(start) > timeoutMs) return VI_ERROR_TMO;
        if (device.m_inputLock.TryEnter()) break;
    }
    const int32_t stored = m_input.Append(buffer, count);
    const bool complete = m_input.Complete();
    device.m_inputLock.Leave();
    if (retCount) *retCount = static_cast<ViUInt32>(stored);
    if (complete) {
        device.m_answerReady.Reset();
        device.m_commandReady.Set();
    }
    return VI_SUCCESS;
}

ViStatus CIOBuffer::ReadOutput(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (!buffer && count > 0) return VI_ERROR_USER_BUF;
    CGenericDevice& device = *m_device;
    if (platform::WaitForEvent(device.m_answerReady, device.m_timeoutMs.load()) != platform::kWaitSignalled)
        return VI_ERROR_TMO;
    int32_t n = 0;
    uint8_t last = 0;
    {
        std::lock_guard<platform::CriticalSection> lock(device.m_outputLock);
        if (!m_output.Complete()) return VI_ERROR_TMO;
        n = m_output.Take(buffer, count);
        if (n > 0) last = buffer[n - 1];
    }
    if (retCount) *retCount = static_cast<ViUInt32>(n);
    if (n == 0) return VI_ERROR_TMO;
    const bool terminated = last == device.m_termChar.load();
    if (static_cast<ViUInt32>(n) == count && !terminated) return VI_SUCCESS_MAX_CNT;
    if (terminated) return VI_SUCCESS_TERM_CHAR;
    return VI_ERROR_IO;
}

ViStatus CIOBuffer::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TERMCHAR:
            m_device->m_termChar = static_cast<uint8_t>(value & 0xFF);
            return VI_SUCCESS;
        case VI_ATTR_TMO_VALUE:
            m_device->m_timeoutMs = static_cast<uint32_t>(value);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus CIOBuffer::GetAttribute(ViAttr attribute, void* value) {
    if (!value) return VI_ERROR_NSUP_ATTR_STATE;
    switch (attribute) {
        case VI_ATTR_TERMCHAR:
            // The character read as a signed 8-bit number, widened to 32 bits.
            *static_cast<int32_t*>(value) = static_cast<int8_t>(m_device->m_termChar.load());
            return VI_SUCCESS;
        case VI_ATTR_TMO_VALUE:
            *static_cast<uint32_t*>(value) = m_device->m_timeoutMs.load();
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

void CIOBuffer::Shutdown(bool unconditionalHandshake) {
    if (!m_device) return;
    if (unconditionalHandshake || m_device->IsOpened()) m_device->RequestClose();
    m_device->Shutdown();
}

namespace sessions {
namespace {

struct SessionList {
    std::mutex mutex;
    std::vector<std::shared_ptr<CIOBuffer>> list;  // in the order the opens succeeded
};

// Never destroyed: the unload closes every session (CloseAll), and a call
// that still arrives after it finds an empty list.
SessionList& List() {
    static SessionList* sessions = new SessionList;
    return *sessions;
}

// A fresh MT19937 seeded from the system's random source; 1..0xFFFFFFFF.
ViSession DrawHandle() {
    std::mt19937 generator(platform::RandomSeed());
    for (;;) {
        const uint32_t raw = generator();
        if (raw != 0xFFFFFFFFu) return raw + 1;
    }
}

}  // namespace

ViStatus Open(const char* resource, ViUInt32 openTimeoutMs, ViSession* handle, const DeviceFactory& factory) {
    if (!resource || std::strlen(resource) >= 256) return VI_ERROR_INV_RSRC_NAME;
    if (!handle) return VI_ERROR_USER_BUF;
    auto session = std::make_shared<CIOBuffer>();
    session->m_device = factory(*session);
    CGenericDevice& device = *session->m_device;
    device.m_openTimeoutMs = openTimeoutMs;
    device.SetResource(resource);
    device.m_owner = session;
    // The worker owns the session while it runs, so a worker that has to be
    // abandoned never touches freed memory.
    if (device.StartWorker(session) != 0) return VI_ERROR_SYSTEM_ERROR;

    const ViStatus status = device.RequestOpen();
    if (status != VI_SUCCESS) {
        session->Shutdown(true);
        return status;
    }
    SessionList& sessions = List();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    ViSession drawn = DrawHandle();
    // Two sessions must never share a handle: a clash is drawn again.
    while (std::any_of(sessions.list.begin(), sessions.list.end(), [&](const auto& s) { return s->m_handle == drawn; }))
        drawn = DrawHandle();
    session->m_handle = drawn;
    sessions.list.push_back(session);
    *handle = drawn;
    return VI_SUCCESS;
}

ViStatus Close(ViSession handle) {
    std::shared_ptr<CIOBuffer> session;
    {
        SessionList& sessions = List();
        std::lock_guard<std::mutex> lock(sessions.mutex);
        auto it = std::find_if(sessions.list.begin(), sessions.list.end(),
                               [&](const auto& s) { return s->m_handle == handle; });
        if (it == sessions.list.end()) return VI_ERROR_INV_OBJECT;
        session = *it;
        sessions.list.erase(it);
    }
    // The handshake and the worker's stop run without the list lock, so other
    // sessions go on meanwhile.
    session->Shutdown(false);
    return VI_SUCCESS;
}

std::shared_ptr<CIOBuffer> Find(ViSession handle) {
    SessionList& sessions = List();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    for (const auto& s : sessions.list)
        if (s->m_handle == handle) return s;
    return nullptr;
}

void CloseAll() {
    std::vector<std::shared_ptr<CIOBuffer>> closing;
    {
        SessionList& sessions = List();
        std::lock_guard<std::mutex> lock(sessions.mutex);
        closing.swap(sessions.list);
    }
    for (auto& session : closing) session->Shutdown(true);
}

std::size_t Count() {
    SessionList& sessions = List();
    std::lock_guard<std::mutex> lock(sessions.mutex);
    return sessions.list.size();
}

}  // namespace sessions
}  // namespace vinstr
