// The message ring: append, scan and take, as viWrite and the worker use it.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
