// libFuzzer target over the message ring and its scanner: the input is a
// script of appends (literal bytes, long runs of one byte that grow the ring
// towards its 16 MiB limit, or input-side line appends that may refuse a
// line), takes of any count, and drops of the incomplete tail. Whatever the
// bytes, the ring must hand back exactly the bytes it stored, in order, none
// twice; end every message it hands back whole at a line feed; never take
// more than asked; stay within its limit; and give back the memory of a
// long message once what is left fits its fixed storage again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "SCPI_core/MessageRing.h"

// Fails loudly, naming the rule's line: the fuzzer records the input.
#define Require(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz_ring: rule broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace {

using vinstr::CMessageRing;

// What the ring must hand back: the bytes appended through Append, in order.
// Line appends and tail drops change the stream in ways only the scanner
// knows, so once one happened the byte-exact model stops (`exact` false) and
// the structural rules alone are checked.
struct SModel {
    std::vector<uint8_t> stored;  // every byte stored, in order
    std::size_t handedBack = 0;   // of which the ring has handed back these
    bool exact = true;
    std::size_t Pending() const { return stored.size() - handedBack; }
};

void Take(CMessageRing& ring, SModel& model, std::size_t count, std::vector<uint8_t>& buffer) {
    if (buffer.size() < count + 1) buffer.resize(count + 1);
    // A take may hand back at most the first message (Scanned() bytes): a
    // stray write lands just past that (ASan sees any beyond `count`).
    const std::size_t guarded = std::min<std::size_t>(count, static_cast<std::size_t>(ring.Scanned()) + 64) + 1;
    std::fill_n(buffer.begin(), guarded, 0xEE);
    const int32_t scanned = ring.Scanned();
    const bool complete = ring.Complete();
    bool messageEnd = false, refused = false;
    const int32_t took = ring.Take(buffer.data(), count, &messageEnd, &refused);
    Require(took >= 0 && static_cast<std::size_t>(took) <= count);
    Require(complete || took == 0);
    Require(took <= scanned);
    // Nothing written past what was taken.
    Require(std::all_of(buffer.begin() + took, buffer.begin() + guarded, [](uint8_t b) { return b == 0xEE; }));
    // A message handed back to its end ends at its line feed, unless it is
    // the empty stand-in of a refused line.
    if (messageEnd && !refused && took > 0) Require(buffer[static_cast<std::size_t>(took) - 1] == '\n');
    if (refused) Require(took == 0 && messageEnd);
    if (model.exact) {
        Require(static_cast<std::size_t>(took) <= model.Pending());
        Require(std::equal(buffer.begin(), buffer.begin() + took, model.stored.begin() + model.handedBack));
        model.handedBack += static_cast<std::size_t>(took);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto ring = std::make_unique<CMessageRing>();  // 160 kB: not on the stack
    SModel model;
    static std::vector<uint8_t> buffer(CMessageRing::kCapacity + 1);
    static std::vector<uint8_t> run;
    std::size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        switch (op % 6) {
            case 0: {  // append up to 42 literal bytes from the input
                const std::size_t n = std::min<std::size_t>(op / 6, size - at);
                const int32_t fill = ring->Fill();
                const int32_t took = ring->Append(data + at, n);
                Require(took == static_cast<int32_t>(std::min<std::size_t>(n, CMessageRing::kMaxBytes - fill)));
                if (model.exact) model.stored.insert(model.stored.end(), data + at, data + at + took);
                at += n;
                break;
            }
            case 1: {  // append a run of one byte, 1..42 x 16 KiB long (16 MiB in 24 runs)
                // Not of line feeds: millions of one-byte messages only make
                // each run slow; short messages come from the literal appends.
                uint8_t value = next();
                if (value == '\n') value = 'n';
                const std::size_t n = static_cast<std::size_t>(op / 6 + 1) * 16384;
                if (run.size() < n) run.resize(n);
                std::fill_n(run.begin(), n, value);
                const int32_t fill = ring->Fill();
                const int32_t took = ring->Append(run.data(), n);
                Require(took == static_cast<int32_t>(std::min<std::size_t>(n, CMessageRing::kMaxBytes - fill)));
                if (model.exact) model.stored.insert(model.stored.end(), run.begin(), run.begin() + took);
                break;
            }
            case 2: {  // the input side's append of literal bytes
                const std::size_t n = std::min<std::size_t>(op / 6, size - at);
                const auto result = ring->AppendLines(data + at, n);
                Require(result.consumed >= 0 && static_cast<std::size_t>(result.consumed) <= n);
                model.exact = false;
                at += n;
                break;
            }
            case 3:  // take a small count
                Take(*ring, model, next(), buffer);
                break;
            case 4:  // take everything up to the fixed storage
                Take(*ring, model, CMessageRing::kCapacity, buffer);
                break;
            default:  // drop the incomplete tail
                ring->DropTail();
                model.exact = false;
                break;
        }
        Require(ring->Fill() >= 0 && ring->Fill() <= CMessageRing::kMaxBytes);
        Require(ring->Storage() >= ring->Fill() && ring->Storage() >= CMessageRing::kCapacity);
        Require(ring->Storage() <= CMessageRing::kMaxBytes);
        Require(ring->Scanned() >= 0 && ring->Scanned() <= ring->Fill());
        if (model.exact) Require(ring->Fill() == static_cast<int32_t>(model.Pending()));
    }
    // Taking every complete message leaves only the incomplete tail, and the
    // storage shrinks back once that fits the fixed storage.
    while (ring->Complete()) Take(*ring, model, CMessageRing::kCapacity, buffer);
    ring->DropTail();
    Require(ring->Fill() == 0);
    Require(ring->Storage() == CMessageRing::kCapacity);
    return 0;
}
