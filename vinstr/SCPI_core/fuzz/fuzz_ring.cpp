// libFuzzer target over the message ring and its scanner: the input is a
// script of appends (literal bytes, or long runs of one byte to reach the
// ring's capacity) and takes of any count. Whatever the bytes, the ring must
// hand back exactly the bytes it stored, in order, none twice; report a
// complete message only when its last scanned byte is a line feed; and never
// take more than asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "SCPI_core/MessageRing.h"

namespace {}  // namespace

// Fails loudly, naming the rule's line: the fuzzer records the input.
#define Require(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz_ring: rule broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto ring = std::make_unique<vinstr::CMessageRing>();  // 160 kB: not on the stack
    std::vector<uint8_t> stored;                           // every byte the ring took, in order
    std::size_t handedBack = 0;                            // of which the ring has handed back these
    static std::vector<uint8_t> buffer(vinstr::CMessageRing::kCapacity + 1);
    std::size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        switch (op % 4) {
            case 0: {  // append up to 63 literal bytes from the input
                const std::size_t n = std::min<std::size_t>(op / 4, size - at);
                const int32_t fill = ring->Fill();
                const int32_t took = ring->Append(data + at, n);
                Require(took == static_cast<int32_t>(std::min<std::size_t>(n, vinstr::CMessageRing::kCapacity - fill)));
                stored.insert(stored.end(), data + at, data + at + took);
                at += n;
                break;
            }
            case 1: {  // append a run of one byte, 1..16 x 4096 long
                const uint8_t value = next();
                const std::size_t n = static_cast<std::size_t>(op / 4 % 16 + 1) * 4096;
                std::fill_n(buffer.begin(), n, value);
                const int32_t took = ring->Append(buffer.data(), n);
                stored.insert(stored.end(), buffer.begin(), buffer.begin() + took);
                break;
            }
            default: {  // take: small counts, or everything up to a ring
                const std::size_t count = op % 4 == 2 ? next() : vinstr::CMessageRing::kCapacity;
                std::fill_n(buffer.begin(), count + 1, 0xEE);
                const int32_t scanned = ring->Scanned();
                const int32_t took = ring->Take(buffer.data(), count);
                Require(took >= 0 && static_cast<std::size_t>(took) <= count && took <= scanned);
                // Nothing written past what was taken.
                Require(std::all_of(buffer.begin() + took, buffer.begin() + count + 1,
                                    [](uint8_t b) { return b == 0xEE; }));
                Require(handedBack + static_cast<std::size_t>(took) <= stored.size());
                Require(std::equal(buffer.begin(), buffer.begin() + took, stored.begin() + handedBack));
                handedBack += static_cast<std::size_t>(took);
                break;
            }
        }
        Require(ring->Fill() == static_cast<int32_t>(stored.size() - handedBack));
        Require(ring->Scanned() >= 0 && ring->Scanned() <= ring->Fill());
        if (ring->Complete()) {
            Require(ring->Scanned() > 0);
            Require(ring->Peek(ring->Scanned() - 1) == '\n');
        }
    }
    return 0;
}
