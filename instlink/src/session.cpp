/*
 * Implements the two session kinds behind the VISA calls: a socket session that reads a TCP
 * connection through an input buffer of its own and keeps the time-out, termination character and
 * plain attributes itself, and an extension session that hands each call to a loaded library's
 * exports with that library's handle. ISession gives fallback ReadResponse, ReadStatusByte and
 * Flush to kinds that do not override them. In SocketSession, reads, Clear and input flushes share
 * m_readMutex and the window m_inputBegin..m_inputEnd of m_input, while writes take m_writeMutex,
 * so a reader and a writer can run at once. Time-out and termination settings are atomics read
 * when a call starts, so a change reaches the next call, not one already waiting.
 */
#include "src/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/event.h"
#include "src/format.h"

namespace instlink {
namespace {

// Size of the socket session's input buffer; each receive asks for at most this many bytes.
constexpr std::size_t kInputChunkBytes = 65536;

// Any platform result other than Ok, Timeout and Closed becomes VI_ERROR_IO.
ViStatus FromNet(platform::NetStatus status) {
    switch (status) {
        case platform::NetStatus::Ok:
            return VI_SUCCESS;
        case platform::NetStatus::Timeout:
            return VI_ERROR_TMO;
        case platform::NetStatus::Closed:
            return VI_ERROR_CONN_LOST;
        default:
            return VI_ERROR_IO;
    }
}

}  // namespace

// Calls Read on the rest of the buffer until it reports an error or VI_SUCCESS_TERM_CHAR, or the
// buffer is full; VI_SUCCESS and VI_SUCCESS_MAX_CNT from Read go round again. It stops at the
// termination character only if the session's Read does. Capacity 0 returns VI_SUCCESS_MAX_CNT
// with nothing read.
ViStatus ISession::ReadResponse(char* buffer, std::size_t capacity, std::size_t* got) {
    *got = 0;
    while (*got < capacity) {
        ViUInt32 n = 0;
        const ViStatus status =
            Read(reinterpret_cast<ViBuf>(buffer + *got), static_cast<ViUInt32>(capacity - *got), &n);
        *got += n;
        if (status < 0 || status == VI_SUCCESS_TERM_CHAR) return status;
        // A success that delivered no bytes would loop forever, so it counts as an I/O error.
        if (n == 0) return VI_ERROR_IO;
    }
    return VI_SUCCESS_MAX_CNT;
}

ViStatus ISession::ReadStatusByte(ViUInt16*) {
    return VI_ERROR_NSUP_OPER;
}

// Example: VI_READ_BUF | VI_WRITE_BUF passes; 0, an unknown bit, or VI_READ_BUF |
// VI_READ_BUF_DISCARD fails.
bool FlushMaskValid(ViUInt16 mask) {
    constexpr ViUInt16 kAll = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF |
                              VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    const auto both = [mask](ViUInt16 a, ViUInt16 b) { return (mask & a) != 0 && (mask & b) != 0; };
    return mask != 0 && (mask & ~kAll) == 0 && !both(VI_READ_BUF, VI_READ_BUF_DISCARD) &&
           !both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) && !both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD) &&
           !both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD);
}

ViStatus ISession::Flush(ViUInt16) {
    return VI_ERROR_NSUP_OPER;
}

ViStatus SocketSession::Flush(ViUInt16 mask) {
    constexpr ViUInt16 kInput = VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD;
    // A mask with only write bits succeeds untouched, since output is never held.
    if ((mask & kInput) == 0) return VI_SUCCESS;
    std::lock_guard<std::mutex> lock(m_readMutex);
    m_inputBegin = m_inputEnd = 0;
    // Every input bit empties the held window; only the VI_IO_IN_BUF forms also drop what the
    // connection has already received.
    if ((mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) == 0) return VI_SUCCESS;
    return FromNet(m_connection.DiscardPending());
}

// m_input is sized once here and never grows; the window m_inputBegin..m_inputEnd marks the bytes
// not yet handed out.
SocketSession::SocketSession(platform::TcpConnection connection)
    : m_connection(std::move(connection)), m_input(kInputChunkBytes) {}

// Serves Read and ReadResponse: hands out held bytes, then refills from the connection, until
// count bytes, the termination character, a network failure or the deadline. The deadline is fixed
// at entry, so each refill waits only for the time left.
ViStatus SocketSession::ReadUntil(ViBuf buffer, std::size_t count, bool stopAtTermChar, std::size_t* got) {
    using Clock = std::chrono::steady_clock;
    const uint32_t timeoutMs = m_timeoutMs.load();
    // With kInfinite the deadline is never consulted, since waitMs then stays kInfinite.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == platform::kInfinite ? 0 : timeoutMs);
    const unsigned char term = m_termChar.load();
    std::lock_guard<std::mutex> lock(m_readMutex);
    *got = 0;
    for (;;) {
        // Hand out what has arrived, up to the count or the termination character.
        const std::size_t available = m_inputEnd - m_inputBegin;
        std::size_t take = std::min(available, count - *got);
        bool sawTerm = false;
        if (stopAtTermChar && take > 0) {
            const void* hit = std::memchr(&m_input[m_inputBegin], term, take);
            if (hit) {
                // Ends the copy just after the termination character. Example: held "12\n34",
                // count 10 → take 3, "34" stays held for the next read.
                take = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - &m_input[m_inputBegin]) + 1;
                sawTerm = true;
            }
        }
        if (take > 0) {
            std::memcpy(buffer + *got, &m_input[m_inputBegin], take);
            m_inputBegin += take;
            *got += take;
        }
        if (sawTerm) return VI_SUCCESS_TERM_CHAR;
        // count 0 returns VI_SUCCESS without receiving anything.
        if (*got == count) return count == 0 ? VI_SUCCESS : VI_SUCCESS_MAX_CNT;

        uint32_t waitMs = platform::kInfinite;
        if (timeoutMs != platform::kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Once the deadline has passed, one more receive is made with a zero wait; its Timeout
            // becomes VI_ERROR_TMO through FromNet.
            waitMs = left > 0 ? static_cast<uint32_t>(left) : 0;
        }
        // Reaching here means every held byte was handed out, so restarting at 0 lets the receive
        // fill the whole buffer.
        m_inputBegin = m_inputEnd = 0;
        std::size_t received = 0;
        const platform::NetStatus net = m_connection.RecvSome(m_input.data(), m_input.size(), waitMs, &received);
        // Bytes already copied stay in the caller's buffer and are counted in *got even when an
        // error returns.
        if (net != platform::NetStatus::Ok) return FromNet(net);
        m_inputEnd = received;
    }
}

ViStatus SocketSession::Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    std::size_t got = 0;
    // The termination character stops a Read only while VI_ATTR_TERMCHAR_EN is set.
    const ViStatus status = ReadUntil(buffer, count, m_termCharEnabled.load(), &got);
    if (retCount) *retCount = static_cast<ViUInt32>(got);
    return status;
}

ViStatus SocketSession::ReadResponse(char* buffer, std::size_t capacity, std::size_t* got) {
    // Always stops at the termination character, whatever its enable says, so a query's response
    // ends at its line.
    return ReadUntil(reinterpret_cast<ViBuf>(buffer), capacity, true, got);
}

ViStatus SocketSession::Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    std::size_t sent = 0;
    // The time-out is read per call; the count of bytes sent is reported even on failure.
    const platform::NetStatus net = m_connection.SendAll(buffer, count, m_timeoutMs.load(), &sent);
    if (retCount) *retCount = static_cast<ViUInt32>(sent);
    return FromNet(net);
}

ViStatus SocketSession::Clear() {
    // The buffered input goes first, then everything the peer sends until it
    // has been quiet for kClearQuietMs (or for the whole time-out, when that
    // is shorter): a reply still in flight when the clear began would
    // otherwise be read as the answer to the next query. Input that never
    // pauses ends the clear at the time-out with VI_ERROR_TMO.
    using Clock = std::chrono::steady_clock;
    const uint32_t timeoutMs = m_timeoutMs.load();
    const bool bounded = timeoutMs != platform::kInfinite;
    // Example: a 50 ms time-out gives a 50 ms quiet window; an infinite time-out keeps 100 ms and
    // no deadline, so input that never pauses keeps the clear going.
    const uint32_t quietMs = bounded ? std::min(kClearQuietMs, timeoutMs) : kClearQuietMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    std::lock_guard<std::mutex> lock(m_readMutex);
    m_inputBegin = m_inputEnd = 0;
    // The first receive always waits the full quiet window; later ones wait the shorter of the
    // window and the time left.
    for (bool first = true;; first = false) {
        uint32_t waitMs = quietMs;
        if (bounded && !first) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 && quietMs > 0) return VI_ERROR_TMO;
            if (left < static_cast<long long>(waitMs)) waitMs = static_cast<uint32_t>(left);
        }
        std::size_t received = 0;
        const platform::NetStatus net = m_connection.RecvSome(m_input.data(), m_input.size(), waitMs, &received);
        // A Timeout over a full quiet window means the peer paused: success. Over a window cut
        // short by the deadline it means time ran out. Example: time-out 2000, window 100, 40 ms
        // left → wait 40, Timeout → VI_ERROR_TMO.
        if (net == platform::NetStatus::Timeout) return waitMs == quietMs ? VI_SUCCESS : VI_ERROR_TMO;
        if (net != platform::NetStatus::Ok) return FromNet(net);
    }
}

ViStatus SocketSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            m_timeoutMs = static_cast<uint32_t>(value);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR:
            // Values too big are refused before anything changes; VI_ATTR_TMO_VALUE keeps only its
            // low 32 bits, unchecked.
            if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
            m_termChar = static_cast<uint8_t>(value);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
            m_termCharEnabled = value != 0;
            return VI_SUCCESS;
        case VI_ATTR_INTF_INST_NAME:
            return VI_ERROR_ATTR_READONLY;
        default:
            return SetPlainAttribute(attribute, value);
    }
}

ViStatus SocketSession::SetPlainAttribute(ViAttr attribute, ViAttrState value) {
    ViStatus status = VI_SUCCESS;
    // false means the store does not know the attribute; a status it sets for a known one is
    // returned unchanged.
    if (!m_attributes.Set(attribute, value, &status)) return VI_ERROR_NSUP_ATTR;
    if (status != VI_SUCCESS) return status;
    // The two that act on the connection.
    bool applied = true;
    // Only these two touch the socket, after the store accepted the value; a failed socket option
    // reports VI_ERROR_CONN_LOST.
    if (attribute == VI_ATTR_TCPIP_NODELAY) applied = m_connection.SetNoDelay(value != 0);
    if (attribute == VI_ATTR_TCPIP_KEEPALIVE) applied = m_connection.SetKeepAlive(value != 0);
    return applied ? VI_SUCCESS : VI_ERROR_CONN_LOST;
}

ViStatus SocketSession::SetBuf(ViUInt16 mask, ViUInt32 size) {
    // Input is received in chunks of its own and output is not held: the
    // sizes read back, nothing else changes.
    if ((mask & ~(VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF)) != 0 || mask == 0)
        return VI_ERROR_INV_MASK;
    // Written with Store, not Set: through viSetAttribute these sizes are read-only.
    if (mask & VI_READ_BUF) m_attributes.Store(VI_ATTR_RD_BUF_SIZE, size);
    if (mask & VI_WRITE_BUF) m_attributes.Store(VI_ATTR_WR_BUF_SIZE, size);
    return VI_SUCCESS;
}

ViStatus SocketSession::ReadStatusByte(ViUInt16* statusByte) {
    // Only under the 488.2 strings protocol; the query goes out through Write and its lock, and
    // the answer is read up to the termination character, at most 32 bytes. A short write is
    // VI_ERROR_IO.
    if (m_attributes.Value(VI_ATTR_IO_PROT) != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    static constexpr char kQuery[] = "*STB?\n";
    ViUInt32 written = 0;
    ViStatus status = Write(reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &written);
    if (status < 0) return status;
    if (written != sizeof kQuery - 1) return VI_ERROR_IO;
    char answer[32];
    std::size_t got = 0;
    status = ReadResponse(answer, sizeof answer, &got);
    if (status < 0) return status;
    return ParseStatusByte(std::string_view(answer, got), statusByte) ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SocketSession::GetAttribute(ViAttr attribute, void* value) {
    // A null buffer is refused before the attribute is looked at.
    if (!value) return VI_ERROR_USER_BUF;
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            *static_cast<ViUInt32*>(value) = m_timeoutMs.load();
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR:
            *static_cast<ViUInt8*>(value) = m_termChar.load();
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            *static_cast<ViBoolean*>(value) = m_termCharEnabled.load() ? VI_TRUE : VI_FALSE;
            return VI_SUCCESS;
        case VI_ATTR_INTF_INST_NAME: {
            const std::string name = "TCPIP" + std::to_string(m_resource.board) + " (socket)";
            // Example: board 0 gives "TCPIP0 (socket)"; the write is capped at VI_FIND_BUFLEN
            // bytes, so the caller's buffer must hold that many.
            std::snprintf(static_cast<char*>(value), VI_FIND_BUFLEN, "%s", name.c_str());
            return VI_SUCCESS;
        }
        default: {
            ViStatus status = VI_SUCCESS;
            return m_attributes.Get(attribute, value, &status) ? status : VI_ERROR_NSUP_ATTR;
        }
    }
}

ViStatus SocketSession::Close() {
    // Only shuts the connection; the connection object and the buffer live until the session is
    // destroyed.
    m_connection.Shutdown();
    return VI_SUCCESS;
}

ViStatus ExtensionSession::Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    // read, write, close, setAttribute and getAttribute are called unchecked: ResolveVisaFunctions
    // refuses a library without them.
    return m_extension->functions.read(m_handle, buffer, count, retCount);
}

ViStatus ExtensionSession::Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    return m_extension->functions.write(m_handle, buffer, count, retCount);
}

ViStatus ExtensionSession::Clear() {
    // clear and setBuf may be absent: no clear is VI_ERROR_NIMPL_OPER, no setBuf is a silent
    // VI_SUCCESS.
    return m_extension->functions.clear ? m_extension->functions.clear(m_handle) : VI_ERROR_NIMPL_OPER;
}

ViStatus ExtensionSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TERMCHAR:
        case VI_ATTR_TERMCHAR_EN: {
            // The same ranges as the socket session: the character up to 0xFF, the enable 0 or 1.
            if (value > (attribute == VI_ATTR_TERMCHAR ? 0xFFu : 1u)) return VI_ERROR_NSUP_ATTR_STATE;
            // The extension hears of both; one that does not know one of them
            // leaves it to instlink.
            const ViStatus status = m_extension->functions.setAttribute(m_handle, attribute, value);
            // The local copy changes when the extension accepts the value or does not know the
            // attribute; any other error leaves it as it was, and the extension's own success code
            // is reported as VI_SUCCESS.
            if (status < 0 && status != VI_ERROR_NSUP_ATTR) return status;
            if (attribute == VI_ATTR_TERMCHAR)
                m_termChar = static_cast<uint8_t>(value);
            else
                m_termCharEnabled = value != 0;
            return VI_SUCCESS;
        }
        default:
            return m_extension->functions.setAttribute(m_handle, attribute, value);
    }
}

ViStatus ExtensionSession::GetAttribute(ViAttr attribute, void* value) {
    switch (attribute) {
        case VI_ATTR_TERMCHAR:
            if (!value) return VI_ERROR_USER_BUF;
            *static_cast<ViUInt8*>(value) = m_termChar.load();
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            if (!value) return VI_ERROR_USER_BUF;
            *static_cast<ViBoolean*>(value) = m_termCharEnabled.load() ? VI_TRUE : VI_FALSE;
            return VI_SUCCESS;
        default:
            return m_extension->functions.getAttribute(m_handle, attribute, value);
    }
}

ViStatus ExtensionSession::ReadStatusByte(ViUInt16* statusByte) {
    // Only instrument sessions answer; others get VI_ERROR_NSUP_OPER.
    if (!m_instrument) return VI_ERROR_NSUP_OPER;
    // The instrument knows the form of its own "*STB?" answer: an extension
    // that exports viReadSTB reads it; otherwise the answer is taken as a
    // number.
    if (m_extension->functions.readSTB) return m_extension->functions.readSTB(m_handle, statusByte);
    static const char kQuery[] = "*STB?\n";
    ViUInt32 written = 0;
    ViStatus status = Write(reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &written);
    if (status < 0) return status;
    if (written != sizeof kQuery - 1) return VI_ERROR_IO;
    // The answer is one number in NR1 form, 0..255, and its line feed.
    char answer[32] = {};
    std::size_t got = 0;
    // One byte is kept back so answer[got] stays in bounds for the terminator.
    status = ReadResponse(answer, sizeof answer - 1, &got);
    if (status < 0) return status;
    answer[got] = '\0';
    char* end = nullptr;
    const long value = std::strtol(answer, &end, 10);
    // Example: "17\r\n" gives 17; "300\n", "x\n" or "17 x\n" give VI_ERROR_IO.
    if (end == answer || value < 0 || value > 255) return VI_ERROR_IO;
    while (*end == '\r' || *end == '\n') ++end;
    if (*end != '\0') return VI_ERROR_IO;
    *statusByte = static_cast<ViUInt16>(value);
    return VI_SUCCESS;
}

ViStatus ExtensionSession::SetBuf(ViUInt16 mask, ViUInt32 size) {
    return m_extension->functions.setBuf ? m_extension->functions.setBuf(m_handle, mask, size) : VI_SUCCESS;
}

ViStatus ExtensionSession::Close() {
    return m_extension->functions.close(m_handle);
}

}  // namespace instlink
