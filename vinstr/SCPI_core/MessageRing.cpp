/*
 * Stores bytes in a fixed ring of kCapacity and reports when a whole message ending in a line feed
 * is present. Append and Take wrap their copies around the buffer end, and both let Scan walk the
 * unread bytes from the read position. Scan skips a definite-length block's payload, so line feeds
 * inside it end nothing; it stops at the first line feed, and later messages wait until Take
 * consumes it.
 */
#include "SCPI_core/MessageRing.h"

#include <algorithm>
#include <cstring>

namespace vinstr {

int32_t CMessageRing::Append(const void* source, std::size_t length) {
    const int32_t stored =
        static_cast<int32_t>(std::min<std::size_t>(length, static_cast<std::size_t>(kCapacity - m_fill)));
    const auto* bytes = static_cast<const uint8_t*>(source);
    // E.g. writing 5 bytes at kCapacity - 3: 3 go to the end, 2 wrap to the start, and m_writePos
    // becomes 2.
    const int32_t first = std::min(stored, kCapacity - m_writePos);
    std::memcpy(m_data + m_writePos, bytes, static_cast<std::size_t>(first));
    std::memcpy(m_data, bytes + first, static_cast<std::size_t>(stored - first));
    m_fill += stored;
    m_writePos = (m_writePos + stored) % kCapacity;
    if (!m_complete) Scan();
    return stored;
}

int32_t CMessageRing::Take(void* destination, std::size_t count) {
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(count, static_cast<std::size_t>(m_scanned)));
    // Only a take of the whole scanned message ends it; a shorter take leaves it complete for the
    // next Take.
    if (m_complete && n >= m_scanned) m_complete = false;
    auto* bytes = static_cast<uint8_t*>(destination);
    const int32_t first = std::min(n, kCapacity - m_readPos);
    std::memcpy(bytes, m_data + m_readPos, static_cast<std::size_t>(first));
    std::memcpy(bytes + first, m_data, static_cast<std::size_t>(n - first));
    m_fill -= n;
    m_scanned -= n;
    m_readPos = (m_readPos + n) % kCapacity;
    if (!m_complete) Scan();
    return n;
}

void CMessageRing::Scan() {
    if (m_complete) return;
    while (m_scanned < m_fill) {
        const uint8_t byte = m_data[(m_readPos + m_scanned) % kCapacity];
        ++m_scanned;
        if (m_state == kInBlock) {
            if (m_blockCountdown != 0) {
                --m_blockCountdown;
                continue;
            }
            m_state = kPlain;  // the block is over: this byte is plain text
        } else if (m_state >= 2 && m_state <= 10) {
            if (byte >= '0' && byte <= '9') {
                m_blockCountdown = m_blockCountdown * 10 + (byte - '0');
                --m_state;
                continue;
            }
            m_state = kPlain;
        } else if (m_state == kAfterHash) {
            if (byte >= '1' && byte <= '9') {
                m_blockCountdown = 0;
                // A digit d announces d length digits, and each one lowers the state by one, so
                // after the last it stands at 1; e.g. "#210" then skips ten bytes, and the
                // eleventh is plain again.
                m_state = byte - '0' + 1;
                continue;
            }
            m_state = kPlain;
        }
        // Plain text.
        if (byte == '#') {
            m_state = kAfterHash;
        } else if (byte == '\n') {
            m_complete = true;
            return;
        }
    }
}

}  // namespace vinstr
