// The message ring: append, scan and take, as viWrite and the worker use it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SCPI_core/MessageRing.h"

namespace {

using vinstr::CMessageRing;

void BM_RingLines64(benchmark::State& state) {
    auto ring = std::make_unique<CMessageRing>();
    std::string line(63, 'a');
    line += '\n';
    std::vector<char> out(CMessageRing::kCapacity);
    for (auto _ : state) {
        ring->Append(line.data(), line.size());
        benchmark::DoNotOptimize(ring->Take(out.data(), out.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_RingLines64);

// One message holding a definite-length block of 100000 bytes with line
// feeds inside: the scanner skips the block in its countdown state.
void BM_RingBlock100k(benchmark::State& state) {
    auto ring = std::make_unique<CMessageRing>();
    std::string message = "LIST:FREQ #6100000";
    for (int i = 0; i < 100000; ++i) message += static_cast<char>(i % 7 == 0 ? '\n' : 'x');
    message += '\n';
    std::vector<char> out(CMessageRing::kCapacity);
    for (auto _ : state) {
        ring->Append(message.data(), message.size());
        benchmark::DoNotOptimize(ring->Take(out.data(), out.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_RingBlock100k);

// An answer longer than the ring's own storage (a REAL,64 trace of 100001
// points): written in 65536-byte pieces, read in 20480-byte ones; the ring
// grows for it and shrinks back once it is read.
void BM_RingLongAnswer800k(benchmark::State& state) {
    auto ring = std::make_unique<CMessageRing>();
    std::string answer = "#6800008";
    for (std::size_t i = 0; i < 800008; ++i) answer += static_cast<char>(i * 7919 % 251);
    answer += '\n';
    std::vector<char> piece(20480);
    for (auto _ : state) {
        for (std::size_t at = 0; at < answer.size(); at += 65536)
            ring->Append(answer.data() + at, std::min<std::size_t>(65536, answer.size() - at));
        bool end = false;
        while (!end) benchmark::DoNotOptimize(ring->Take(piece.data(), piece.size(), &end));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_RingLongAnswer800k);

}  // namespace

BENCHMARK_MAIN();
