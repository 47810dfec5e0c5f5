#include "SCPI_core/MessageRing.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vinstr {
namespace {

enum : int32_t { kPlain = 0, kInBlock = 1, kAfterHash = 11 };  // 2..10: length digits

}  // namespace

std::size_t CMessageRing::SScanner::Scan(const uint8_t* bytes, std::size_t length, bool* ended) {
    *ended = false;
    std::size_t i = 0;
    while (i < length) {
        if (state == kInBlock && countdown != 0) {
            // Block data: skipped whole, whatever bytes it holds.
            const std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(countdown), length - i);
            countdown -= static_cast<int32_t>(skip);
            i += skip;
            continue;
        }
        const uint8_t byte = bytes[i++];
        if (state == kInBlock) {
            state = kPlain;  // the block is over: this byte is plain text
        } else if (state >= 2 && state <= 10) {
            if (byte >= '0' && byte <= '9') {
                countdown = countdown * 10 + (byte - '0');
                --state;
                continue;
            }
            state = kPlain;
        } else if (state == kAfterHash) {
            if (byte >= '1' && byte <= '9') {
                countdown = 0;
                state = byte - '0' + 1;
                continue;
            }
            state = kPlain;
        }
        // Plain text.
        if (byte == '#') {
            state = kAfterHash;
        } else if (byte == '\n') {
            *ended = true;
            return i;
        }
    }
    return i;
}

CMessageRing::CMessageRing() : m_data(std::make_unique_for_overwrite<uint8_t[]>(kCapacity)), m_size(kCapacity) {}

int32_t CMessageRing::Scanned() const {
    return m_ends.empty() ? m_fill : static_cast<int32_t>(m_ends.front().position - m_takenTotal);
}

int32_t CMessageRing::TailLength() const {
    const int64_t lastEnd = m_ends.empty() ? m_takenTotal : m_ends.back().position;
    return static_cast<int32_t>(AppendedTotal() - lastEnd);
}

void CMessageRing::Relocate(std::unique_ptr<uint8_t[]> storage, int32_t size) {
    const int32_t first = std::min(m_fill, m_size - m_readIndex);
    std::memcpy(storage.get(), m_data.get() + m_readIndex, static_cast<std::size_t>(first));
    std::memcpy(storage.get() + first, m_data.get(), static_cast<std::size_t>(m_fill - first));
    m_data = std::move(storage);
    m_size = size;
    m_readIndex = 0;
}

bool CMessageRing::Grow(int32_t bytes) {
    if (bytes <= m_size) return true;
    // Doubling keeps a message that arrives in many pieces from copying
    // itself once per piece.
    const int32_t size = std::max(bytes, static_cast<int32_t>(std::min<int64_t>(kMaxBytes, int64_t{m_size} * 2)));
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[static_cast<std::size_t>(size)]);
    if (!storage) return false;
    Relocate(std::move(storage), size);
    return true;
}

void CMessageRing::ShrinkIfFits() {
    if (m_size <= kCapacity || m_fill > kCapacity) return;
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[kCapacity]);
    if (storage) Relocate(std::move(storage), kCapacity);
}

int32_t CMessageRing::Append(const void* source, std::size_t length) {
    int32_t stored = static_cast<int32_t>(std::min<std::size_t>(length, static_cast<std::size_t>(kMaxBytes - m_fill)));
    if (m_fill + stored > m_size && !Grow(m_fill + stored)) stored = m_size - m_fill;
    if (stored <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(source);
    const int32_t writeIndex = static_cast<int32_t>((int64_t{m_readIndex} + m_fill) % m_size);
    const int32_t first = std::min(stored, m_size - writeIndex);
    std::memcpy(m_data.get() + writeIndex, bytes, static_cast<std::size_t>(first));
    std::memcpy(m_data.get(), bytes + first, static_cast<std::size_t>(stored - first));
    // Every byte is scanned once, as it is stored.
    const int64_t base = AppendedTotal();
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(stored)) {
        bool ended = false;
        at += m_scanner.Scan(bytes + at, static_cast<std::size_t>(stored) - at, &ended);
        if (ended) m_ends.push_back(SEnd{base + static_cast<int64_t>(at), false});
    }
    m_fill += stored;
    return stored;
}

CMessageRing::SLineAppend CMessageRing::AppendLines(const void* source, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    SLineAppend result;
    auto done = [&] { return static_cast<std::size_t>(result.consumed); };
    while (done() < length) {
        const uint8_t* at = bytes + done();
        const std::size_t rest = length - done();
        bool ended = false;
        if (m_discarding) {
            const std::size_t dropped = m_discard.Scan(at, rest, &ended);
            result.consumed += static_cast<int32_t>(dropped);
            result.refused = true;
            m_discarding = !ended;
            continue;
        }
        // The bytes of this call up to the end of the message being written.
        SScanner probe = m_scanner;
        const std::size_t part = probe.Scan(at, rest, &ended);
        if (int64_t{TailLength()} + static_cast<int64_t>(part) > kMaxBytes) {
            DropTail();
            m_ends.push_back(SEnd{AppendedTotal(), true});
            m_discarding = !ended;
            m_discard = probe;
            result.consumed += static_cast<int32_t>(part);
            result.refused = true;
            continue;
        }
        const int32_t stored = Append(at, part);
        result.consumed += stored;
        if (static_cast<std::size_t>(stored) < part) break;  // full of other messages
    }
    return result;
}

int32_t CMessageRing::Take(void* destination, std::size_t count, bool* messageEnd, bool* refused) {
    if (messageEnd) *messageEnd = false;
    if (refused) *refused = false;
    if (m_ends.empty()) return 0;
    const int32_t first = Scanned();
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(count, static_cast<std::size_t>(first)));
    if (n > 0) {
        auto* bytes = static_cast<uint8_t*>(destination);
        const int32_t head = std::min(n, m_size - m_readIndex);
        std::memcpy(bytes, m_data.get() + m_readIndex, static_cast<std::size_t>(head));
        std::memcpy(bytes + head, m_data.get(), static_cast<std::size_t>(n - head));
    }
    m_readIndex = static_cast<int32_t>((int64_t{m_readIndex} + n) % m_size);
    m_fill -= n;
    m_takenTotal += n;
    if (n == first) {
        if (messageEnd) *messageEnd = true;
        if (refused) *refused = m_ends.front().refused;
        m_ends.pop_front();
    }
    ShrinkIfFits();
    return n;
}

void CMessageRing::DropTail() {
    m_fill -= TailLength();
    m_scanner = SScanner();
    ShrinkIfFits();
}

}  // namespace vinstr
