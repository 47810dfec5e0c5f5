// The session's own exchanges with the receiver: parameter requests it
// originates, the reading of their responses into the request area, and the
// receiver reset.
#include <algorithm>
#include <cstring>

#include "platform/sync.h"
#include "relay/SessionSA.h"
#include "relay/ThreadDataLoader.h"
#include "relay/Trace.h"

namespace relay {
namespace {

using namespace protocol;

}  // namespace

// True only on a relay processing thread whose stop has been asked for; on client threads it is
// always false.
bool CSessionSA::StopRequested() const {
    return ProcessingStopRequested();
}

ViStatus CSessionSA::ApplyTimeout(uint32_t timeoutMs) {
    if (!m_visa) return VI_ERROR_RSRC_NFOUND;
    return m_visa->setAttribute(m_vi, VI_ATTR_TMO_VALUE, timeoutMs);
}

// Turns a VISA status into the session's error code in m_lastStatus. Abort and lost connection are
// checked before the direction. After them, every other write failure counts as a write time-out,
// and only VI_ERROR_TMO on a read counts as a read time-out. For example, VI_ERROR_IO while
// writing gives SE_WRITE_TIMEOUT, but while reading it gives SE_UNKNOWN_ERROR.
void CSessionSA::NoteFailure(ViStatus status, bool writing) {
    int16_t code = SE_UNKNOWN_ERROR;
    if (status == VI_ERROR_ABORT) {
        code = SE_OPERATION_CANCELED;
    } else if (status == VI_ERROR_CONN_LOST) {
        code = SE_CONNECTION_LOST;
    } else if (writing) {
        code = SE_WRITE_TIMEOUT;
    } else if (status == VI_ERROR_TMO) {
        code = SE_READ_TIMEOUT;
    }
    m_lastStatus = code;
}

ViStatus CSessionSA::WriteAll(const uint8_t* bytes, std::size_t length) {
    // Having no VISA table or session is recorded as a lost connection.
    if (!m_visa || !m_vi) {
        NoteFailure(VI_ERROR_CONN_LOST, true);
        return VI_ERROR_RSRC_NFOUND;
    }
    std::size_t done = 0;
    while (done < length) {
        // The stop flag is checked before every write call, and once more after the last one.
        if (StopRequested()) {
            NoteFailure(VI_ERROR_ABORT, true);
            return VI_ERROR_ABORT;
        }
        // The time-out is applied again on each pass, so a change to m_timeoutMs made during a
        // long write takes effect on the next call.
        ApplyTimeout(m_timeoutMs.load());
        ViUInt32 wrote = 0;
        const ViStatus status = m_visa->write(m_vi, bytes + done, static_cast<ViUInt32>(length - done), &wrote);
        // Clamped so that a reported count larger than the rest cannot push done past length.
        done += std::min<std::size_t>(wrote, length - done);
        if (status >= 0 && wrote > 0) continue;
        // A time-out after a partial transfer goes on with the rest.
        if (status == VI_ERROR_TMO && wrote > 0) continue;
        // Success with zero bytes written becomes VI_ERROR_IO, so the loop cannot spin without
        // progress.
        const ViStatus failure = status < 0 ? status : VI_ERROR_IO;
        TraceLazy("SendParameter", [&] { return "VISA error = " + std::to_string(failure); });
        NoteFailure(failure, true);
        return failure;
    }
    if (StopRequested()) {
        NoteFailure(VI_ERROR_ABORT, true);
        return VI_ERROR_ABORT;
    }
    return VI_SUCCESS;
}

// Unlike WriteAll, any error ends the read, even after partial progress. For example, with length
// 8, a read that returns 5 bytes with VI_ERROR_TMO returns VI_ERROR_TMO. The stop check comes
// after bytes are counted, so an abort can leave a response half read.
ViStatus CSessionSA::ReadExact(uint8_t* bytes, std::size_t length, bool honourStop) {
    std::size_t done = 0;
    while (done < length) {
        ViUInt32 got = 0;
        const ViStatus status = m_visa->read(m_vi, bytes + done, static_cast<ViUInt32>(length - done), &got);
        done += std::min<std::size_t>(got, length - done);
        if (honourStop && StopRequested()) return VI_ERROR_ABORT;
        if (status < 0) return status;
        if (got == 0 && done < length) return VI_ERROR_IO;  // success without progress
    }
    return VI_SUCCESS;
}

ViStatus CSessionSA::ReadResponse(uint32_t timeoutMs) {
    // Cleared first, so every failure path leaves no response bytes.
    m_responseBytes = 0;
    if (!m_visa || !m_vi) {
        NoteFailure(VI_ERROR_CONN_LOST, false);
        return VI_ERROR_RSRC_NFOUND;
    }
    ViStatus status = ApplyTimeout(timeoutMs);
    if (status < 0) {
        NoteFailure(status, false);
        return status;
    }
    uint8_t header[kHeaderBytes];
    status = ReadExact(header, sizeof header);
    if (status < 0) {
        TraceLazy("ReceiveParameter", [&] { return "header, VISA error = " + std::to_string(status); });
        NoteFailure(status, false);
        return status;
    }
    const Header h = PeekHeader(header);
    if (h.signature != kSignature) {
        Trace("ReceiveParameter", "bad signature");
        NoteFailure(VI_ERROR_RAW_RD_PROT_VIOL, false);
        return VI_ERROR_RAW_RD_PROT_VIOL;
    }
    // The header is copied into the request area only after its signature passes.
    std::memcpy(m_requestArea.data(), header, kHeaderBytes);
    // The body behind the header, as far as the area holds it; the rest is
    // read and dropped so that the stream stays in step.
    const std::size_t kept = std::min<std::size_t>(h.bodylen, kRequestAreaBytes - kHeaderBytes);
    status = ReadExact(m_requestArea.data() + kHeaderBytes, kept);
    // Drains the overflow in pieces of at most 512 bytes. For example, 1300 bytes left are read as
    // 512, 512 and 276.
    for (std::size_t left = h.bodylen - kept; status >= 0 && left > 0;) {
        uint8_t scratch[512];
        const std::size_t part = std::min(left, sizeof scratch);
        status = ReadExact(scratch, part);
        left -= part;
    }
    if (status < 0) {
        TraceLazy("ReceiveParameter", [&] { return "body, VISA error = " + std::to_string(status); });
        NoteFailure(status, false);
        return status;
    }
    // Counts only the kept bytes, so a truncated body looks shorter than the header's bodylen
    // said.
    m_responseBytes = kHeaderBytes + kept;
    // On success, m_lastStatus holds the receiver's own status from the header.
    m_lastStatus = h.status;
    return VI_SUCCESS;
}

ViStatus CSessionSA::ReceiveParameter(uint16_t* parameter, std::vector<double>* values) {
    // Cleared up front, so every early return leaves values empty.
    values->clear();
    const ViStatus status = ReadResponse(m_timeoutMs.load());
    if (status < 0) return status;
    const std::span<const uint8_t> response(m_requestArea.data(), m_responseBytes);
    Header h = PeekHeader(response);
    // Rewritten to the stored length, so h describes only the bytes actually in the request area.
    h.bodylen = static_cast<uint16_t>(m_responseBytes - kHeaderBytes);
    const auto body = response.subspan(kHeaderBytes);
    // A too-short body is a protocol fault, not a transfer fault: the call still returns
    // VI_SUCCESS, and the problem shows only in m_lastStatus.
    if (body.size() < 2) {
        m_lastStatus = DK_SMALL_SIZE;
        return VI_SUCCESS;
    }
    if (IsFailure(h.status)) return VI_SUCCESS;
    *parameter = static_cast<uint16_t>(body[0] | (body[1] << 8));
    if (h.ValueSize() == 0) return VI_SUCCESS;
    const std::size_t count = ParameterValueCount(h);
    values->reserve(count);
    for (std::size_t i = 0; i < count; ++i) values->push_back(ParameterValue(h, body, i, true));
    TraceLazy("ReceiveParameter", [&] {
        return ParameterName(*parameter) + ", " + StatusName(h.status) + " (" + StatusDescription(h.status) + ")";
    });
    return VI_SUCCESS;
}

ViStatus CSessionSA::SendParameter(uint16_t command, uint16_t parameter, uint8_t count, Format format,
                                   std::span<const double> values) {
    // The sequence number is incremented before encoding, so every packet gets a new number even
    // if the write then fails.
    const std::vector<uint8_t> packet = EncodeParameterPacket(command, parameter, count, format.size, format.encoding,
                                                              values, Padding::Exact, ++m_sequence);
    TraceLazy("SendParameter", [&] { return CommandName(command) + " " + ParameterName(parameter); });
    return WriteAll(packet.data(), packet.size());
}

ViStatus CSessionSA::Exchange(uint16_t command, uint16_t parameter, uint8_t count, Format format,
                              std::span<const double> values, std::vector<double>* answer) {
    ViStatus status = SendParameter(command, parameter, count, format, values);
    if (status < 0) return status;
    uint16_t id = 0;
    // The answering parameter id is read and then dropped; only the values go to answer.
    return ReceiveParameter(&id, answer);
}

// Reads and drops up to count whole responses within budgetMs, and returns how many were fully
// read. Each read's time-out is the budget still left: with a budget of 1000 ms and 400 ms spent,
// the time-out is 600 ms. The stop flag is ignored, and the first error or bad signature ends the
// loop.
int CSessionSA::DiscardResponses(int count, uint32_t budgetMs) {
    if (!m_visa || !m_vi) return 0;
    const uint32_t start = platform::TickMs();
    int read = 0;
    for (; read < count; ++read) {
        const uint32_t spent = platform::ElapsedMs(start);
        if (spent >= budgetMs) break;
        if (ApplyTimeout(static_cast<uint32_t>(budgetMs - spent)) < 0) break;
        uint8_t header[kHeaderBytes];
        if (ReadExact(header, sizeof header, false) < 0) break;
        const Header h = PeekHeader(header);
        if (h.signature != kSignature) break;
        ViStatus status = VI_SUCCESS;
        for (std::size_t left = h.bodylen; status >= 0 && left > 0;) {
            uint8_t scratch[4096];
            const std::size_t part = std::min(left, sizeof scratch);
            status = ReadExact(scratch, part, false);
            left -= part;
        }
        if (status < 0) break;
    }
    TraceLazy("DiscardResponses", [&] { return std::to_string(read) + " of " + std::to_string(count); });
    return read;
}

ViStatus CSessionSA::ProcessReset() {
    const std::vector<uint8_t> reset = EncodeBareRequest(DK_RESET, ++m_sequence);
    ViStatus status = WriteAll(reset.data(), reset.size());
    // The reset's response is read only if the whole request was written.
    if (status >= 0) status = ReadResponse(m_timeoutMs.load());
    TraceLazy("ProcessReset", [&] { return "status = " + std::to_string(status); });
    return status;
}

ViStatus CSessionSA::SendLo1Mode(std::span<const int32_t> values) {
    // Widened to doubles, because SendParameter encodes its values from doubles.
    std::vector<double> v(values.begin(), values.end());
    return SendParameter(protocol::DK_SET, protocol::P_LO1_MODE, static_cast<uint8_t>(v.size()),
                         protocol::Format::kInt16, v);
}

// Reads one response and drops its id and values; the outcome is left in the return status and
// m_lastStatus.
ViStatus CSessionSA::ReadLo1Mode() {
    uint16_t id = 0;
    std::vector<double> values;
    return ReceiveParameter(&id, &values);
}

}  // namespace relay
