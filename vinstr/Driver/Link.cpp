#include "Driver/Link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sync.h"
#include "protocol/codes.h"

namespace vinstr {
namespace {

using namespace protocol;

// A protocol violation is answered by clearing and sending the request again;
// a peer that only ever sends garbage must not keep the worker forever.
constexpr int kMaxProtocolRetries = 8;

}  // namespace

bool IsFailedResult(int16_t result) {
    return (static_cast<uint16_t>(result) & 0x8000) != 0 || result > 20480;
}

int16_t ExchangeOutcome(ViStatus status, const CDevCommand& packet) {
    if (status == VI_SUCCESS) {
        const int16_t result = packet.GetResult();
        return IsFailedResult(result) ? result : 0;
    }
    const int16_t written = packet.Status();
    if (written == SE_CONNECTION_LOST || written == SE_READ_TIMEOUT || written == SE_WRITE_TIMEOUT) return written;
    switch (status) {
        case VI_ERROR_CONN_LOST:
            return SE_CONNECTION_LOST;
        case VI_ERROR_TMO:
            return SE_READ_TIMEOUT;
        case VI_ERROR_ABORT:
            return SE_OPERATION_CANCELED;
        default:
            return SE_UNKNOWN_ERROR;
    }
}

ViStatus CReceiverLink::Open(const std::string& resource, uint32_t openTimeoutMs, platform::Event* stop) {
    Close();
    std::string error;
    if (!m_visa.Bind(&error)) return VI_ERROR_LIBRARY_NFOUND;
    const auto& visa = m_visa.Functions();
    ViStatus status = visa.openDefaultRM(&m_rm);
    if (status < 0) {
        m_rm = 0;
        return status;
    }
    status = visa.open(m_rm, resource.c_str(), VI_EXCLUSIVE_LOCK, openTimeoutMs, &m_vi);
    if (status < 0) {
        m_vi = 0;
        Close();
        return status;
    }
    visa.setAttribute(m_vi, VI_ATTR_TMO_VALUE, kWriteTimeoutMs);
    CDevCommand reset(DK_RESET);
    reset.m_timeoutMs = kOpenResetTimeoutMs;
    // Not connected until the reset is answered: a time-out of the reset then
    // clears the session without the resynchronising probe (whose default
    // reply time-out would add 10 s to every silent receiver).
    m_connected = false;
    status = Transact(reset, stop, &m_connected, false);
    if (status != VI_SUCCESS || reset.Command() != DK_RESET || reset.Status() != 0) {
        Close();
        if (status == VI_ERROR_CONN_LOST || status == VI_ERROR_TMO) return VI_ERROR_RSRC_NFOUND;
        if (status != VI_SUCCESS) return status;
        return VI_ERROR_RAW_RD_PROT_VIOL;
    }
    m_connected = true;
    return VI_SUCCESS;
}

void CReceiverLink::Close() {
    if (m_visa.IsBound()) {
        if (m_vi) m_visa.Functions().close(m_vi);
        if (m_rm) m_visa.Functions().close(m_rm);
    }
    m_vi = m_rm = 0;
    m_connected = false;
    m_owed = 0;
    m_runAnswerMayFollow = false;
}

ViStatus CReceiverLink::Send(CDevCommand& packet) {
    if (m_vi != 0 && !m_connected) {
        packet.SetStatus(SE_CONNECTION_LOST);
        return VI_ERROR_CONN_LOST;
    }
    packet.SetStatus(kNotExecuted);
    return Transact(packet, nullptr, &m_connected, false);
}

ViStatus CReceiverLink::ResetReceiver() {
    CDevCommand reset(DK_RESET);
    bool connected = m_connected;
    return Transact(reset, nullptr, &connected, false);
}

int CReceiverLink::SetMode(int value) {
    CDevParameter mode(P_MODE, 1, 2, 0, DK_SET);
    mode.SetValue(0, value);
    bool connected = m_connected;
    const ViStatus status = Transact(mode, nullptr, &connected, false);
    if (status != VI_SUCCESS) return status;
    const Header h = mode.GetHeader();
    const auto body = mode.Body();
    const bool wellFormed = h.signature == kSignature && mode.Size() == kHeaderBytes + h.bodylen &&
                            (h.command == DK_SET || h.command == DK_GET || h.command == DK_EXEC) && h.bodylen >= 2 &&
                            ParameterId(body) == P_MODE &&
                            (h.command != DK_SET || h.count == 0 || h.bodylen >= 2 + h.count * h.ValueSize());
    return wellFormed ? h.status : 0;
}

void CReceiverLink::DrainOwedAnswers(uint32_t limitMs, platform::Event* stop) {
    while (m_owed > 0) {
        CDevCommand stale(DK_TEST);
        bool connected = m_connected;
        const ViStatus status = ReadResponse(stale, limitMs, stop, &connected);
        if (status == VI_SUCCESS) {
            --m_owed;
            continue;
        }
        if (status == VI_ERROR_ABORT) return;  // still owed; the caller stops too
        // Not coming (or the stream is broken): start from a clean session.
        if (m_vi) m_visa.Functions().clear(m_vi);
        m_owed = 0;
        if (!connected) m_connected = false;
        return;
    }
}

ViStatus CReceiverLink::Transact(CDevCommand& packet, platform::Event* stop, bool* connected, bool unlimited) {
    if (m_vi == 0) return VI_ERROR_CONN_LOST;
    // Only a whole packet goes out: one whose header tells its own length (a
    // body the encoder refused leaves no packet at all).
    if (packet.Size() < kHeaderBytes || packet.GetHeader().bodylen != packet.Size() - kHeaderBytes)
        return VI_ERROR_INV_PARAMETER;
    const uint32_t replyMs = packet.m_timeoutMs == -1 ? (unlimited ? 0u : kDefaultReplyTimeoutMs)
                                                      : static_cast<uint32_t>(packet.m_timeoutMs);
    // Every request is answered, in order: answers still owed to exchanges
    // that ended early are read and dropped first, so that none of them is
    // taken for this request's answer.
    if (m_owed > 0) {
        // While resynchronising, the late answer gets one more second only.
        DrainOwedAnswers(m_resyncing ? 1000u : (replyMs == 0 ? kDefaultReplyTimeoutMs : replyMs), stop);
        if (m_owed > 0 && stop && platform::WaitForEvent(*stop, 0) == platform::kWaitSignalled) return VI_ERROR_ABORT;
    }
    const uint16_t command = packet.Command();
    if (m_runAnswerMayFollow && command == DK_RUN) {
        // The answer of a run given up may still come: a query read first
        // drops it (an answer to another request), so that it is never taken
        // for this run's. It may take as long as a run.
        CDevParameter probe(P_MODE, 1, 2, 0, DK_GET);
        probe.m_timeoutMs = packet.m_timeoutMs;
        bool copy = *connected;
        if (Transact(probe, stop, &copy, unlimited) == VI_ERROR_ABORT) return VI_ERROR_ABORT;
        m_runAnswerMayFollow = false;
    }
    const auto& visa = m_visa.Functions();
    const std::vector<uint8_t> request(packet.Bytes().begin(), packet.Bytes().end());
    const uint32_t start = platform::TickMs();
    for (int attempt = 0;; ++attempt) {
        ViUInt32 written = 0;
        const ViStatus w = visa.write(m_vi, request.data(), static_cast<ViUInt32>(request.size()), &written);
        if (w == VI_ERROR_CONN_LOST) {
            packet.SetStatus(SE_CONNECTION_LOST);
            *connected = false;
            return w;
        }
        if (w < 0) {
            packet.SetStatus(SE_WRITE_TIMEOUT);
            return w;
        }
        ++m_owed;
        ViStatus r = ReadResponse(packet, replyMs, stop, connected);
        if (r == VI_ERROR_RAW_RD_PROT_VIOL) {
            // Out of step: clear and send the same request again, within the
            // reply time-out and a bounded number of attempts.
            visa.clear(m_vi);
            m_owed = 0;
            packet.Resize(request.size());
            std::memcpy(packet.Data(), request.data(), request.size());
            const bool timeLeft = replyMs == 0 || platform::ElapsedMs(start) < replyMs;
            if (attempt + 1 < kMaxProtocolRetries && timeLeft) continue;
            return r;
        }
        if (r == VI_ERROR_ABORT && command == DK_RUN && m_clearEndsRun) {
            // Stopped: the clear ends the peer's processing of this run and
            // drops its answer; a receiver's own sweep may still answer.
            visa.clear(m_vi);
            m_owed = std::max(0, m_owed - 1);
            m_runAnswerMayFollow = true;
        }
        if (r != VI_SUCCESS) return r;
        --m_owed;
        m_runAnswerMayFollow = false;  // whatever was still to come has come before this answer
        const int16_t result = packet.GetResult();
        if (IsFailedResult(result) && packet.Command() != DK_RESET && command != DK_RESET) ResetReceiver();
        return VI_SUCCESS;
    }
}

ViStatus CReceiverLink::ReadExact(uint8_t* buffer, std::size_t length, uint32_t startTick, uint32_t replyTimeoutMs,
                                  uint32_t* sliceMs, platform::Event* stop, bool* connected, CDevCommand& packet,
                                  EPhase phase) {
    const auto& visa = m_visa.Functions();
    std::size_t have = 0;
    // An exchange a stop event can end reads in short slices, so that a stop
    // takes effect within one of them.
    const uint32_t baseSliceMs = stop ? kStopPollMs : kReadSliceMs;
    while (have < length) {
        if (stop && platform::WaitForEvent(*stop, 1) == platform::kWaitSignalled) {
            if (have > 0) visa.clear(m_vi);
            return VI_ERROR_ABORT;
        }
        // The last slice ends with the reply time-out itself, so that an
        // exchange gives up after its time-out rather than up to a slice later.
        if (replyTimeoutMs != 0) {
            const uint32_t elapsed = platform::ElapsedMs(startTick);
            const uint32_t left = elapsed < replyTimeoutMs ? replyTimeoutMs - elapsed : 0;
            const uint32_t wanted = std::clamp<uint32_t>(left, 1, baseSliceMs);
            if (wanted != *sliceMs && visa.setAttribute(m_vi, VI_ATTR_TMO_VALUE, wanted) >= 0) *sliceMs = wanted;
        }
        ViUInt32 got = 0;
        const ViStatus s = visa.read(m_vi, buffer + have, static_cast<ViUInt32>(length - have), &got);
        have += got;
        if (s >= 0) {
            if (have >= length) break;
            continue;
        }
        if (s == VI_ERROR_TMO) {
            if (replyTimeoutMs == 0 || platform::ElapsedMs(startTick) < replyTimeoutMs) continue;
            return TimeoutRecovery(packet, connected, phase);
        }
        if (s == VI_ERROR_CONN_LOST) {
            *connected = false;
            packet.SetStatus(SE_CONNECTION_LOST);
            return s;
        }
        if (have > 0) visa.clear(m_vi);
        return s;
    }
    return VI_SUCCESS;
}

ViStatus CReceiverLink::TimeoutRecovery(CDevCommand& packet, bool* connected, EPhase phase) {
    const ViStatus cleared = m_visa.Functions().clear(m_vi);
    const bool clearOk = cleared == VI_SUCCESS || (phase == EPhase::Header && cleared == VI_ERROR_NIMPL_OPER);
    if (clearOk) {
        packet.SetStatus(SE_READ_TIMEOUT);
        if (cleared == VI_SUCCESS && *connected && phase == EPhase::Header && !m_resyncing) {
            // Resynchronise: the receiver answers this after the late answer,
            // which the owed-answer count makes this exchange drop. Never
            // nested: a silent receiver must not start an endless chain.
            CDevParameter probe(P_MODE, 1, 2, 0, DK_GET);
            bool copy = *connected;
            m_resyncing = true;
            Transact(probe, nullptr, &copy, false);
            m_resyncing = false;
        }
        return VI_ERROR_TMO;
    }
    packet.SetStatus(cleared == VI_ERROR_CONN_LOST ? SE_CONNECTION_LOST : SE_READ_TIMEOUT);
    *connected = false;
    return VI_ERROR_CONN_LOST;
}

ViStatus CReceiverLink::ReadResponse(CDevCommand& packet, uint32_t replyTimeoutMs, platform::Event* stop,
                                     bool* connected) {
    const auto& visa = m_visa.Functions();
    const uint32_t start = platform::TickMs();
    ViUInt32 savedTimeout = kWriteTimeoutMs;
    visa.getAttribute(m_vi, VI_ATTR_TMO_VALUE, &savedTimeout);
    const uint32_t firstSliceMs = stop ? kStopPollMs : kReadSliceMs;
    if (visa.setAttribute(m_vi, VI_ATTR_TMO_VALUE, firstSliceMs) < 0) {
        packet.SetStatus(SE_READ_TIMEOUT);
        return VI_ERROR_TMO;
    }
    struct Restore {
        const instlink::VisaFunctions& visa;
        ViSession vi;
        ViUInt32 value;
        ~Restore() { visa.setAttribute(vi, VI_ATTR_TMO_VALUE, value); }
    } restore{visa, m_vi, savedTimeout};

    const uint16_t expected = packet.Command();
    uint32_t sliceMs = firstSliceMs;  // the read time-out in force
    for (;;) {
        uint8_t header[kHeaderBytes];
        ViStatus s =
            ReadExact(header, sizeof header, start, replyTimeoutMs, &sliceMs, stop, connected, packet, EPhase::Header);
        if (s != VI_SUCCESS) return s;
        Header h = PeekHeader(header);
        if (h.signature != kSignature) return VI_ERROR_RAW_RD_PROT_VIOL;
        packet.Resize(kHeaderBytes + h.bodylen);
        std::memcpy(packet.Data(), header, kHeaderBytes);
        if (h.bodylen > 0) {
            s = ReadExact(packet.Data() + kHeaderBytes, h.bodylen, start, replyTimeoutMs, &sliceMs, stop, connected,
                          packet, EPhase::Body);
            if (s != VI_SUCCESS) return s == VI_ERROR_TMO ? VI_ERROR_TMO : s;
        }
        // A response to another request is a late answer to an exchange that
        // ended early: it is dropped, never taken as this request's answer.
        if (expected != DK_TEST && h.command != expected) {
            if (m_owed > 1) --m_owed;
            continue;
        }
        if (h.status == SE_READ_TIMEOUT) {
            // The relay's processing ran out of time: treated as an expired
            // time-out. Its answer has come whole, so none is owed any more:
            // the next exchange must not wait for one.
            if (m_owed > 0) --m_owed;
            TimeoutRecovery(packet, connected, EPhase::Body);
            packet.SetStatus(SE_READ_TIMEOUT);
            return VI_ERROR_TMO;
        }
        return VI_SUCCESS;
    }
}

std::string CReceiverLink::ReadDeviceFile(const std::string& path) {
    if (path.empty() || (m_vi != 0 && !m_connected)) return {};
    std::vector<std::vector<uint8_t>> kept;
    uint32_t offset = 0;
    for (bool first = true;; first = false) {
        CDevCommand request(DK_GET);
        const auto bytes = EncodeFileRequest(offset, kFileChunkBytes, path);
        request.Resize(bytes.size());
        std::memcpy(request.Data(), bytes.data(), bytes.size());
        if (Send(request) != VI_SUCCESS) return {};
        const Header h = request.GetHeader();
        const auto body = request.Body();
        FileChunk chunk;
        if (request.Size() < 18 || !DecodeFileChunk(h, body, &chunk) || h.bodylen < 11 || chunk.path != path) return {};
        const int16_t status = h.status;
        if (status == DK_UNKNOWN_PARAMETER || status == DKAPI_FILE_SYSTEM_ERROR || status == DKAPI_PATH_NOTFOUND ||
            status == DKAPI_FILE_NOTFOUND)
            return {};
        if (first) {
            if (status < 0) return {};
            kept.emplace_back(body.begin(), body.end());
            offset += chunk.length;
            continue;
        }
        if (status < 0) {
            if (status == DK_PARAMETER_INCORRECT) break;  // the end of the file
            return {};
        }
        const std::size_t n = ParameterValueCount(h) >= 2 ? chunk.length : 0;
        if (n > static_cast<std::size_t>(h.bodylen) - path.size() - 11) return {};
        kept.emplace_back(body.begin(), body.end());
        if (status == DK_PARAMETER_CORRECTED && n < 900) break;
        offset += static_cast<uint32_t>(n);
        if (n == 0) break;  // nothing more will come
    }
    // Each chunk gives its bytes up to its own first zero byte; a zero cuts
    // only the chunk that holds it, the chunks after it still count.
    std::string text;
    for (const auto& body : kept) {
        Header h;
        h.bodylen = static_cast<uint16_t>(body.size());
        FileChunk chunk;
        if (!DecodeFileChunk(h, body, &chunk) || chunk.data.empty()) continue;
        const auto* bytes = reinterpret_cast<const char*>(chunk.data.data());
        text.append(bytes, strnlen(bytes, chunk.data.size()));
    }
    return text;
}

}  // namespace vinstr
