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
inline constexpr int32_t kOpenResetTimeoutMs = 5000;       // reply time-out of the reset sent at open
inline constexpr uint32_t kDefaultReplyTimeoutMs = 10000;  // a packet whose timeout is -1

class CReceiverLink {
public:
    CReceiverLink() = default;
    ~CReceiverLink() { Close(); }
    CReceiverLink(const CReceiverLink&) = delete;
    CReceiverLink& operator=(const CReceiverLink&) = delete;

    // Opens the (already rewritten) resource and tests it with a DK_RESET.
    // 0, or: the status of the resource manager or of viOpen;
    // VI_ERROR_RSRC_NFOUND when the receiver is unreachable or silent;
    // VI_ERROR_RAW_RD_PROT_VIOL when it answers the reset wrongly.
    ViStatus Open(const std::string& resource, uint32_t openTimeoutMs);
    void Close();
    bool HasSession() const { return m_vi != 0; }
    bool& Connected() { return m_connected; }

    // One exchange: writes the packet and replaces it by the response.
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

private:
    enum class Phase { Header, Body };
    ViStatus ReadResponse(CDevCommand& packet, uint32_t replyTimeoutMs, platform::Event* stop, bool* connected);
    ViStatus ReadExact(uint8_t* buffer, std::size_t length, uint32_t startTick, uint32_t replyTimeoutMs,
                       platform::Event* stop, bool* connected, CDevCommand& packet, Phase phase);
    ViStatus TimeoutRecovery(CDevCommand& packet, bool* connected, Phase phase);
    void DrainOwedAnswers(uint32_t limitMs, platform::Event* stop);

    instlink::InstlinkBinding m_visa;
    ViSession m_rm = 0;
    ViSession m_vi = 0;
    bool m_connected = false;
    int m_owed = 0;  // responses still to come for requests whose exchange ended early
    bool m_resyncing = false;
};

}  // namespace vinstr
