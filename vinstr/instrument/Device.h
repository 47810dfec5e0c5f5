// The instrument object of one session: the generic device plus the SCPI
// state (error queue, status registers, data format), the receiver link and
// the instrument model.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "CommandTree.h"
#include "GenericDevice.h"
#include "Thread.h"

namespace vinstr {

// Driven by the measurement-run thread; every operation runs under the
// device lock.
class IOPCController {
public:
    virtual ~IOPCController() = default;
    // An *OPC that arrived during the run completes now.
    virtual void OperationComplete() = 0;
    virtual void OperationStarted() = 0;
    virtual void OperationEnded() = 0;
};

struct SErrorInfo {
    int32_t code = 0;
    std::string text;
};

class CDevice : public CGenericDevice, public IOPCController {
public:
    CDevice(CMessageRing& input, CMessageRing& output);
    ~CDevice() override;
    const char* GetName() const override { return "CDevice"; }
    void ExecuteLine(const char* line, std::size_t length) override;
    void Shutdown() override;

    // The error queue: first in, first out, without a size limit.
    int ReportError(int code, const char* text) override;
    bool PopError(SErrorInfo* out);
    std::size_t ErrorCount();
    void ClearErrors();

    // IOPCController.
    void OperationComplete() override;
    void OperationStarted() override;
    void OperationEnded() override;
    // The set form of *OPC: complete now, or when the running measurement
    // completes its next cycle.
    void RequestOperationComplete();
    // The query form of *OPC: returns when the data of the current run are
    // ready, at once when no run has been started since open, or when the
    // worker is asked to stop. Waits in slices of m_opcPollMs.
    void WaitOperationComplete();
    // *ESR?: takes and clears the event status register.
    uint8_t TakeEventStatus();
    // *STB?: the status byte (bit 5 when the event status register is not
    // zero); cleared after it is reported.
    uint8_t TakeStatusByte();

    // The receiver's identification and result code (0 on success).
    std::string GetIdentification(int64_t* result);
    // Resets the receiver (*RST, :SYSTem:PRESet); 0 or a status.
    int64_t ResetReceiver();

    // The data format: ASCII lists, or blocks of 4 or 8-byte floats.
    bool m_ascii = false;
    int m_bytesPerValue = 4;
    // The node whose handler runs (set by the executor before each call).
    const scpi::sTreeNode* m_currentNode = nullptr;

protected:
    CSafeObject m_safe;  // guards the registers and flags below

private:
    std::deque<SErrorInfo> m_errors;  // worker thread only
    uint8_t m_eventStatus = 0;
    uint8_t m_statusByte = 0;
    bool m_runActive = false;
    bool m_opcPending = false;
    bool m_runStarted = false;
    uint32_t m_opcPollMs = 500;
};

}  // namespace vinstr
