// A fixed-size circular byte buffer that knows where its first complete
// message ends: a line feed outside an IEEE 488.2 definite-length block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vinstr {

class CMessageRing {
public:
    static constexpr int32_t kCapacity = 160144;  // 0x27190 bytes

    // Appends what fits (at most kCapacity - fill bytes) and returns how many
    // bytes were stored; the rest is dropped. Scans on when no message is
    // complete yet.
    int32_t Append(const void* source, std::size_t length);
    // Takes at most `count` bytes of the first complete message (at most
    // `scanned` bytes); clears the complete flag when the whole message is
    // taken and then scans for the next one. Returns the bytes taken.
    int32_t Take(void* destination, std::size_t count);

    bool Complete() const { return m_complete; }
    int32_t Fill() const { return m_fill; }
    // With Complete(): the length of the first message including its line feed.
    int32_t Scanned() const { return m_scanned; }
    // The byte at offset i from the read position (i < Fill()).
    uint8_t Peek(int32_t i) const { return m_data[(m_readPos + i) % kCapacity]; }

private:
    void Scan();

    enum : int32_t { kPlain = 0, kInBlock = 1, kAfterHash = 11 };  // 2..10: length digits

    int32_t m_blockCountdown = 0;
    uint8_t m_data[kCapacity] = {};
    int32_t m_fill = 0;
    int32_t m_scanned = 0;
    bool m_complete = false;
    int32_t m_state = kPlain;
    int32_t m_writePos = 0;
    int32_t m_readPos = 0;
};

}  // namespace vinstr
