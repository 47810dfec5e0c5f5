// A circular byte buffer that knows where each of its complete messages ends:
// at a line feed outside an IEEE 488.2 definite-length block. A session has
// two: the input ring (command lines from viWrite, taken by the worker) and
// the output ring (answers from the worker, taken by viRead).
//
// Messages that fit kCapacity live in the storage every ring holds, without
// any allocation. A longer message (a REAL,64 trace of 100001 points, a
// frequency list sent as one block) grows the storage up to kMaxBytes; once
// what is left fits kCapacity again, the storage shrinks back to it, so the
// memory of a long message comes back once it has been taken.
//
// Not thread-safe: the session guards each ring with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace vinstr {

class CMessageRing {
public:
    static constexpr int32_t kCapacity = 160144;  // 0x27190 bytes, always held
    // The most a ring holds (16 MiB), and so the longest message it can
    // store: longer input lines are refused whole (AppendLines).
    static constexpr int32_t kMaxBytes = 16 * 1024 * 1024;

    CMessageRing();
    CMessageRing(CMessageRing&&) noexcept = default;
    CMessageRing& operator=(CMessageRing&&) noexcept = default;

    // Appends what fits within kMaxBytes in all (less when memory to grow
    // cannot be had) and returns how many bytes were stored; the caller
    // decides what becomes of the rest.
    int32_t Append(const void* source, std::size_t length);

    struct SLineAppend {
        int32_t consumed = 0;  // bytes of `source` stored or, belonging to a refused line, dropped
        bool refused = false;  // bytes of a line longer than kMaxBytes were dropped
    };
    // The input side's append. A message that would grow longer than
    // kMaxBytes is refused whole: what was stored of it goes, an empty
    // message marked refused (see Take) takes its place, and its remaining
    // bytes are dropped as they arrive, up to its own end (a line feed
    // outside a block, so a refused block never leaks into the next line).
    // Stops early only when the ring is full of other messages: `consumed`
    // then tells how far it got.
    SLineAppend AppendLines(const void* source, std::size_t length);

    // Takes at most `count` bytes of the first complete message and returns
    // how many were taken (0 when none is complete). *messageEnd tells
    // whether the take reached the end of that message; *refused whether the
    // message taken whole stands for a refused line.
    int32_t Take(void* destination, std::size_t count, bool* messageEnd = nullptr, bool* refused = nullptr);

    // Drops the incomplete message at the end: the bytes appended after the
    // last complete message.
    void DropTail();

    // A complete message lies at the read position.
    bool Complete() const { return !m_ends.empty(); }
    int32_t Fill() const { return m_fill; }
    // With Complete(): the length of the first message including its line
    // feed; otherwise every stored byte (all of them scanned).
    int32_t Scanned() const;
    // Complete messages stored.
    std::size_t Messages() const { return m_ends.size(); }
    // Bytes of storage held: kCapacity, or more while long messages are in.
    int32_t Storage() const { return m_size; }

    // The scanner's states: 0 plain text, 11 just after "#", 2 to 10 reading
    // length digits, 1 inside block data.
    struct SScanner {
        int32_t state = 0;
        int32_t countdown = 0;  // block bytes still to skip, or the length being read
        // Scans up to `length` bytes; returns how many it examined, stopping
        // just after a message's line feed (then *ended is true).
        std::size_t Scan(const uint8_t* bytes, std::size_t length, bool* ended);
    };

private:
    struct SEnd {
        int64_t position;  // just past the message's line feed, counted from the first byte ever stored
        bool refused;      // the empty stand-in of a refused line
    };

    int64_t AppendedTotal() const { return m_takenTotal + m_fill; }
    int32_t TailLength() const;
    // Storage for at least `bytes` (at most kMaxBytes); false when memory
    // cannot be had.
    bool Grow(int32_t bytes);
    void ShrinkIfFits();
    void Relocate(std::unique_ptr<uint8_t[]> storage, int32_t size);

    std::unique_ptr<uint8_t[]> m_data;
    int32_t m_size = 0;         // bytes of m_data
    int32_t m_readIndex = 0;    // index of the oldest stored byte
    int32_t m_fill = 0;         // bytes stored and not yet taken
    int64_t m_takenTotal = 0;   // bytes ever taken: the position of m_readIndex
    std::deque<SEnd> m_ends;    // of every complete message, oldest first
    SScanner m_scanner;         // state at the end of the stored bytes
    bool m_discarding = false;  // the rest of a refused line is being dropped
    SScanner m_discard;         // its state
};

}  // namespace vinstr
