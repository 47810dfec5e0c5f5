#include "visa/IOBuffer.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "extension/SessionTable.h"
#include "platform/sync.h"

namespace vinstr {

CIOBuffer::~CIOBuffer() {
    // Normally Shutdown() ran already; a device whose worker was abandoned is
    // destroyed here, on that worker, after its loop has returned.
    if (m_device) m_device->Shutdown();
    m_device.reset();
}

namespace {

// Counts a client call as inside the session while it runs.
class CallInside {
public:
    explicit CallInside(CGenericDevice& device) : m_device(device) { ++m_device.m_callsInside; }
    ~CallInside() { --m_device.m_callsInside; }
    CallInside(const CallInside&) = delete;
    CallInside& operator=(const CallInside&) = delete;

private:
    CGenericDevice& m_device;
};

// What is left of a time-out that began at `startTick`.
uint32_t RemainingMs(uint32_t startTick, uint32_t timeoutMs) {
    if (timeoutMs == platform::kInfinite) return platform::kInfinite;
    const uint32_t elapsed = platform::ElapsedMs(startTick);
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

}  // namespace

ViStatus CIOBuffer::WriteInput(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (!buffer && count > 0) return VI_ERROR_USER_BUF;
    CGenericDevice& device = *m_device;
    CallInside inside(device);
    const uint32_t start = platform::TickMs();
    const uint32_t timeoutMs = device.m_timeoutMs.load();
    std::size_t consumed = 0;
    bool refused = false;
    ViStatus status = VI_SUCCESS;
    for (;;) {
        // The worker holds the input lock only while it takes a line, so the
        // attempt is repeated without pause against the session's time-out.
        bool locked = false;
        while (!locked) {
            if (device.Closing()) {
                status = VI_ERROR_INV_OBJECT;
                break;
            }
            if (timeoutMs != platform::kInfinite && platform::ElapsedMs(start) > timeoutMs) {
                status = VI_ERROR_TMO;
                break;
            }
            locked = device.m_inputLock.TryEnter();
        }
        if (!locked) break;
        const std::size_t before = m_input.Messages();
        const CMessageRing::SLineAppend appended = m_input.AppendLines(buffer + consumed, count - consumed);
        consumed += static_cast<std::size_t>(appended.consumed);
        refused = refused || appended.refused;
        device.m_linesOutstanding += static_cast<int32_t>(m_input.Messages() - before);
        const bool complete = m_input.Complete();
        const bool full = consumed < count;
        if (full) device.m_inputTaken.Reset();
        device.m_inputLock.Leave();
        if (complete) {
            device.m_answerReady.Reset();
            device.m_commandReady.Set();
        }
        if (!full) break;
        // The ring holds kMaxBytes of lines not yet executed: wait for the
        // worker to take one.
        platform::Event* events[] = {&device.ClosingEvent(), &device.m_inputTaken};
        std::size_t which = 0;
        if (platform::WaitForAny(events, RemainingMs(start, timeoutMs), &which) != platform::kWaitSignalled) {
            status = VI_ERROR_TMO;
            break;
        }
        if (which == 0) {
            status = VI_ERROR_INV_OBJECT;
            break;
        }
    }
    if (retCount) *retCount = static_cast<ViUInt32>(consumed);
    if (status != VI_SUCCESS) return status;
    return refused ? VI_ERROR_IO : VI_SUCCESS;
}

ViStatus CIOBuffer::ReadOutput(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (!buffer && count > 0) return VI_ERROR_USER_BUF;
    CGenericDevice& device = *m_device;
    CallInside inside(device);
    const uint32_t start = platform::TickMs();
    const uint32_t timeoutMs = device.m_timeoutMs.load();
    std::size_t which = 0;
    platform::Event* ready[] = {&device.ClosingEvent(), &device.m_answerReady};
    if (platform::WaitForAny(ready, timeoutMs, &which) != platform::kWaitSignalled) return VI_ERROR_TMO;
    if (which == 0) return VI_ERROR_INV_OBJECT;
    for (;;) {
        {
            std::lock_guard<platform::CriticalSection> lock(device.m_outputLock);
            if (device.Closing()) return VI_ERROR_INV_OBJECT;
            if (m_output.Complete()) {
                bool messageEnd = false;
                const int32_t n = m_output.Take(buffer, count, &messageEnd);
                if (retCount) *retCount = static_cast<ViUInt32>(n);
                if (n == 0) return VI_ERROR_TMO;
                // Only the message's own end is a termination character; a
                // line feed inside a block that a count happens to end on is not.
                if (!messageEnd) return VI_SUCCESS_MAX_CNT;
                return buffer[n - 1] == device.m_termChar.load() ? VI_SUCCESS_TERM_CHAR : VI_ERROR_IO;
            }
            // Nothing queued, executing or complete: no answer can come.
            if (device.m_linesOutstanding.load() == 0) return VI_ERROR_TMO;
            device.m_lineDone.Reset();
        }
        // A line whose answer may still come: wait for it to end.
        platform::Event* progress[] = {&device.ClosingEvent(), &device.m_lineDone};
        if (platform::WaitForAny(progress, RemainingMs(start, timeoutMs), &which) != platform::kWaitSignalled)
            return VI_ERROR_TMO;
        if (which == 0) return VI_ERROR_INV_OBJECT;
    }
}

bool DecodeStatusBits(std::string_view answer, char termChar, uint8_t* statusByte) {
    if (!answer.empty() && answer.back() == termChar) answer.remove_suffix(1);
    if (answer.size() != 8) return false;
    uint8_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (answer[i] != '0' && answer[i] != '1') return false;
        if (answer[i] == '1') value = static_cast<uint8_t>(value | (1u << i));
    }
    *statusByte = value;
    return true;
}

ViStatus CIOBuffer::ReadStatusByte(ViUInt16* statusByte) {
    if (!statusByte) return VI_ERROR_USER_BUF;
    CGenericDevice& device = *m_device;
    {
        // The client's own answer must not be read as the status byte.
        std::lock_guard<platform::CriticalSection> lock(device.m_outputLock);
        if (m_output.Complete()) return VI_ERROR_IO;
    }
    static constexpr char kQuery[] = "*STB?\n";
    ViUInt32 written = 0;
    ViStatus status = WriteInput(reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &written);
    if (status < 0) return status;
    if (written != sizeof kQuery - 1) return VI_ERROR_IO;
    // Eight characters and the termination; more means another answer.
    char answer[16];
    std::size_t got = 0;
    for (;;) {
        ViUInt32 n = 0;
        status = ReadOutput(reinterpret_cast<ViBuf>(answer + got), static_cast<ViUInt32>(sizeof answer - got), &n);
        got += n;
        if (status != VI_SUCCESS_MAX_CNT || got == sizeof answer) break;
    }
    if (status < 0) return status;
    if (status != VI_SUCCESS_TERM_CHAR) return VI_ERROR_IO;
    uint8_t value = 0;
    if (!DecodeStatusBits(std::string_view(answer, got), static_cast<char>(device.m_termChar.load()), &value))
        return VI_ERROR_IO;
    *statusByte = value;
    return VI_SUCCESS;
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
    m_device->BeginClose();
    // An open still outstanding after the client's open time-out is ended by
    // the worker's stop (its reset exchange waits on it), not waited for: a
    // silent receiver would otherwise hold viOpen for the reset's 5 s.
    const bool handshake = !m_device->OpenOutstanding() && (unconditionalHandshake || m_device->IsOpened());
    if (handshake) m_device->RequestClose();
    m_device->Shutdown();
}

namespace sessions {
namespace {

extension::CSessionTable<CIOBuffer>& Table() {
    return extension::SessionsOf<CIOBuffer>();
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
    *handle = Table().Insert(std::move(session));
    return VI_SUCCESS;
}

ViStatus Close(ViSession handle) {
    std::shared_ptr<CIOBuffer> session = Table().Remove(handle);
    if (!session) return VI_ERROR_INV_OBJECT;
    // The handshake and the worker's stop run without the table's lock, so
    // other sessions go on meanwhile.
    session->Shutdown(false);
    return VI_SUCCESS;
}

std::shared_ptr<CIOBuffer> Find(ViSession handle) {
    return Table().Find(handle);
}

void CloseAll() {
    for (auto& session : Table().TakeAll()) session->Shutdown(true);
}

std::size_t Count() {
    return Table().Count();
}

}  // namespace sessions
}  // namespace vinstr
