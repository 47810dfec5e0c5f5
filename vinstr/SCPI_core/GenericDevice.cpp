#include "SCPI_core/GenericDevice.h"

#include <cstring>

#include "SCPI_core/Errors.h"

namespace vinstr {

CGenericDevice::CGenericDevice(CMessageRing& input, CMessageRing& output)
    : m_input(input), m_output(output), m_line(CMessageRing::kCapacity) {}

CGenericDevice::~CGenericDevice() {
    Shutdown();
}

int CGenericDevice::Write(const void* data, std::size_t length) {
    std::lock_guard<platform::CriticalSection> lock(m_outputLock);
    if (m_answerDropped) return 0;
    const int32_t stored = m_output.Append(data, length);
    if (static_cast<std::size_t>(stored) == length) return stored;
    // Half an answer could never be read (its end would be missing): the
    // part stored goes too, and so does the rest of this answer.
    m_output.DropTail();
    m_answerDropped = true;
    return 0;
}

int CGenericDevice::EndMessage() {
    const char term = static_cast<char>(m_termChar.load());
    {
        std::lock_guard<platform::CriticalSection> lock(m_outputLock);
        if (!m_answerDropped) {
            if (m_output.Append(&term, 1) == 1) return 1;
            m_output.DropTail();
        }
        m_answerDropped = false;
    }
    ReportError(scpi::kQueueOverflow, nullptr);
    return 0;
}

ViStatus CGenericDevice::Open(const char*, uint32_t) {
    return VI_SUCCESS;
}

void CGenericDevice::ExecuteLine(const char*, std::size_t) {}

void CGenericDevice::Shutdown() {
    Stop(1000);
}

int CGenericDevice::StartWorker(std::shared_ptr<void> keepAlive) {
    return Start(std::move(keepAlive));
}

void CGenericDevice::SetResource(const char* resource) {
    std::strncpy(m_resource, resource ? resource : "", sizeof m_resource - 1);
    m_resource[sizeof m_resource - 1] = '\0';
}

ViStatus CGenericDevice::RequestOpen() {
    m_openedEvent.Reset();
    m_openRequest.Set();
    if (platform::WaitForEvent(m_openedEvent, m_openTimeoutMs.load()) != platform::kWaitSignalled) {
        m_openOutstanding = true;
        return VI_ERROR_TMO;
    }
    return m_openStatus.load();
}

void CGenericDevice::RequestClose() {
    m_closeRequest.Set();
    platform::WaitForEvent(m_closedEvent, m_openTimeoutMs.load());
}

void CGenericDevice::HandleOpenRequest() {
    const ViStatus status = Open(m_resource, m_openTimeoutMs.load());
    m_openStatus = status;
    m_opened = status == VI_SUCCESS;
    m_openedEvent.Set();
}

void CGenericDevice::HandleCloseRequest() {
    Close();
    m_opened = false;
    m_closedEvent.Set();
}

void CGenericDevice::ExecuteNextLine() {
    int32_t length = 0;
    bool refused = false;
    {
        std::lock_guard<platform::CriticalSection> lock(m_inputLock);
        if (!m_input.Complete()) {
            m_commandReady.Reset();
            return;
        }
        const auto needed = static_cast<std::size_t>(m_input.Scanned());
        if (m_line.size() < needed) m_line.resize(needed);
        length = m_input.Take(m_line.data(), m_line.size(), nullptr, &refused);
        if (!m_input.Complete()) m_commandReady.Reset();
        m_inputTaken.Set();
    }
    if (refused)
        ReportError(scpi::kCommunicationError, nullptr);  // a line longer than the input ring can hold
    else
        ExecuteLine(m_line.data(), static_cast<std::size_t>(length));
    bool answer;
    bool dropped;
    {
        std::lock_guard<platform::CriticalSection> lock(m_outputLock);
        answer = m_output.Complete();
        // An answer dropped by a line that then never ended it.
        dropped = m_answerDropped;
        m_answerDropped = false;
        --m_linesOutstanding;
        m_lineDone.Set();
    }
    if (dropped) ReportError(scpi::kQueueOverflow, nullptr);
    if (answer) m_answerReady.Set();
    // The memory of a long line comes back.
    if (m_line.size() > static_cast<std::size_t>(CMessageRing::kCapacity))
        std::vector<char>(CMessageRing::kCapacity).swap(m_line);
}

void CGenericDevice::Run() {
    // Command-ready before open-request before close-request; the stop event
    // last, so that a stop ends the wait at once.
    platform::Event* waitSet[] = {&m_commandReady, &m_openRequest, &m_closeRequest, &StopEvent()};
    platform::Event* handshakes[] = {&m_openRequest, &m_closeRequest};
    while (!StopRequested()) {
        std::size_t which = 0;
        if (platform::WaitForAny(waitSet, m_timeoutMs.load(), &which) == platform::kWaitSignalled) {
            if (which == 0 && (!m_opened.load() || Closing())) {
                // A line queued before the receiver is open stays queued, and
                // one queued when the session closes is never run. The
                // command-ready event stays set meanwhile and would always win
                // the wait, so the handshakes are looked at here: otherwise
                // such a line would block the open it waits for.
                std::size_t handshake = 0;
                which = platform::WaitForAny(handshakes, 0, &handshake) == platform::kWaitSignalled ? handshake + 1 : 3;
            }
            switch (which) {
                case 0:
                    ExecuteNextLine();
                    break;
                case 1:
                    HandleOpenRequest();
                    break;
                case 2:
                    HandleCloseRequest();
                    break;
                default:
                    break;  // the stop event, or nothing to do yet
            }
        }
        platform::SleepMs(1);
    }
}

}  // namespace vinstr
