// The server's link to the receiver: two instlink sessions, the connected
// flag, and the transaction that sends one packet and reads its answer.
#pragma once

#include <cstdint>
#include <string>

#include "Driver/PacketTypes/PacketTypes.h"
#include "instlink/visa_api.h"
#include "platform/event.h"

namespace vinstr {

// Time-outs of the link [ms].
inline constexpr uint32_t kWriteTimeoutMs = 1000;          // VI_ATTR_TMO_VALUE set at open: each write
inline constexpr uint32_t kReadSliceMs = 500;              // VI_ATTR_TMO_VALUE while reading one response
inline constexpr uint32_t kStopPollMs = 20;                // the same for an exchange a stop event can end
inline constexpr int32_t kOpenResetTimeoutMs = 5000;       // reply time-out of the reset sent at open
inline constexpr uint32_t kDefaultReplyTimeoutMs = 10000;  // a packet whose timeout is -1

// A status the link treats as a failure: a receiver error (bit 15 set) or a
// condition of the host (an SE_ code, above 20480).
bool IsFailedResult(int16_t result);

// What one exchange came to: 0 when the receiver took the request (with a
// notice such as DK_PARAMETER_CORRECTED, too); otherwise the status that
// says why not: the receiver's error status (the effective result of a run),
// or for an exchange that failed the SE_ code it left in the packet
// (SE_CONNECTION_LOST, SE_READ_TIMEOUT, SE_WRITE_TIMEOUT), else one derived
// from the transaction's VISA status (SE_OPERATION_CANCELED for an abort,
// SE_UNKNOWN_ERROR for anything the packet does not tell).
int16_t ExchangeOutcome(ViStatus status, const CDevCommand& packet);

class CReceiverLink {
public:
    CReceiverLink() = default;
    ~CReceiverLink() { Close(); }
    CReceiverLink(const CReceiverLink&) = delete;
    CReceiverLink& operator=(const CReceiverLink&) = delete;

    // Opens the (already rewritten) resource and tests it with a DK_RESET
    // answered within kOpenResetTimeoutMs. The link counts as connected only
    // once the reset is answered, so a silent receiver costs the reset's
    // time-out and nothing more. 0, or: the status of the resource manager
    // or of viOpen; VI_ERROR_RSRC_NFOUND when the receiver is unreachable or
    // silent; VI_ERROR_RAW_RD_PROT_VIOL when it answers the reset wrongly;
    // VI_ERROR_ABORT when `stop` was signalled meanwhile (the opener is
    // being stopped). Whatever fails leaves both sessions closed.
    ViStatus Open(const std::string& resource, uint32_t openTimeoutMs, platform::Event* stop = nullptr);
    void Close();
    bool HasSession() const { return m_vi != 0; }
    bool& Connected() { return m_connected; }

    // One exchange: writes the packet and replaces it by the response. A
    // packet that is not whole (its `bodylen` disagreeing with its size, or
    // none at all) is not written: VI_ERROR_INV_PARAMETER.
    // `connected` is the flag a lost connection clears; `unlimited` makes a
    // packet timeout of -1 mean "no limit" instead of 10000 ms. A signalled
    // `stop` ends the exchange with VI_ERROR_ABORT.
    ViStatus Transact(CDevCommand& packet, platform::Event* stop, bool* connected, bool unlimited);
    // The setters' form: status 0x8000, no stop event, the link's own flag;
    // when the link is known lost nothing is written and the packet carries
    // SE_CONNECTION_LOST.
    ViStatus Send(CDevCommand& packet);
    // DK_RESET with the default reply time-out and a copy of the flag.
    ViStatus ResetReceiver();
    // DK_SET of P_MODE: the transaction's error, or the response status of a
    // well-formed P_MODE answer, else 0. Sent whether connected or not.
    int SetMode(int value);
    // A text file of the receiver; empty when it cannot be read.
    std::string ReadDeviceFile(const std::string& path);

    // Answers owed by the receiver to exchanges that ended early (tests).
    int OwedAnswers() const { return m_owed; }

    // The peer ends a run it processes itself on a VISA clear (the relay of
    // the analyser personality): a DK_RUN exchange that its stop event ends
    // then clears the session, so that the processing stops within the
    // receiver exchange in flight, and its answer is not waited for. An answer
    // that comes all the same (the receiver swept by itself) is read off by
    // the next exchange: a DK_RUN is preceded by a P_MODE query for that.
    void SetClearEndsRun(bool on) { m_clearEndsRun = on; }

private:
    enum class EPhase { Header, Body };
    ViStatus ReadResponse(CDevCommand& packet, uint32_t replyTimeoutMs, platform::Event* stop, bool* connected);
    // `sliceMs` is the read time-out in force; the last slice before the
    // reply time-out is shortened to end with it.
    ViStatus ReadExact(uint8_t* buffer, std::size_t length, uint32_t startTick, uint32_t replyTimeoutMs,
                       uint32_t* sliceMs, platform::Event* stop, bool* connected, CDevCommand& packet, EPhase phase);
    ViStatus TimeoutRecovery(CDevCommand& packet, bool* connected, EPhase phase);
    void DrainOwedAnswers(uint32_t limitMs, platform::Event* stop);

    instlink::InstlinkBinding m_visa;
    ViSession m_rm = 0;
    ViSession m_vi = 0;
    bool m_connected = false;
    int m_owed = 0;  // responses still to come for requests whose exchange ended early
    bool m_resyncing = false;
    bool m_clearEndsRun = false;
    bool m_runAnswerMayFollow = false;  // a DK_RUN given up after a clear may still be answered
};

}  // namespace vinstr
