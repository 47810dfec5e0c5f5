// The relay's cost: a 16-byte exchange with an echo peer on 127.0.0.1, once
// on a bare socket session and once relayed through libfftsrv.so (instlink ->
// relay -> instlink -> peer); and the throughput of relayed run answers of
// 65535 bytes from a receiver in memory, so that only the relay's own work
// (and the one copy into the client's buffer) is measured.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/EchoPeer.h"
#include "instlink/visa.h"
#include "protocol/packet.h"
#include "relay/FftLibrary.h"
#include "relay/SessionSA.h"
#include "relay/testing/memory_peer.h"

namespace {

using bench::EchoPeer;

// One DK_TEST request (header only) and its echoed answer.
void Exchange16(benchmark::State& state, const std::string& suffix) {
    EchoPeer peer;
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(peer.Port()) + "::SOCKET" + suffix;
    if (viOpen(rm, resource.c_str(), VI_NULL, 2000, &vi) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        viClose(rm);
        return;
    }
    const std::vector<uint8_t> request = protocol::EncodeBareRequest(protocol::DK_TEST);
    unsigned char answer[16];
    for (auto _ : state) {
        ViUInt32 n = 0;
        viWrite(vi, request.data(), 16, &n);
        if (viRead(vi, answer, sizeof answer, &n) < 0 || n != 16) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    viClose(rm);
}

void BM_Exchange16BareSocket(benchmark::State& state) {
    Exchange16(state, "");
}
BENCHMARK(BM_Exchange16BareSocket)->UseRealTime();

void BM_Exchange16Relayed(benchmark::State& state) {
    Exchange16(state, "::FFTSRV");
}
BENCHMARK(BM_Exchange16Relayed)->UseRealTime();

// A DK_RUN relayed to a receiver in memory whose answer is 65535 bytes (a
// 16-byte header and 65519 body bytes), read as the server reads it: the
// header, then the body.
void BM_RelayedRunAnswer65535(benchmark::State& state) {
    using relay::testing::CMemoryPeer;
    CMemoryPeer& peer = CMemoryPeer::Instance();
    peer.Reset();
    std::vector<uint8_t> response(65535, 0x5A);
    protocol::Header h;
    h.command = protocol::DK_RUN;
    h.status = 0;
    h.count = 1;
    h.format = protocol::kFormatC2;
    h.bodylen = static_cast<uint16_t>(response.size() - protocol::kHeaderBytes);
    protocol::EncodeHeader(h, response);
    peer.onWrite = [&](const uint8_t*, std::size_t) { peer.Queue(response.data(), response.size()); };

    relay::CSessionSA::SLinks links;
    links.visa = &peer.Functions();
    links.fft = relay::CFftLibrary::Acquire();
    auto session = std::make_shared<relay::CSessionSA>(std::move(links));
    if (session->Open("MEMORY::FFTSRV", 0, 0) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<uint8_t> run = protocol::EncodeBareRequest(protocol::DK_RUN);
    std::vector<uint8_t> answer(response.size());
    for (auto _ : state) {
        ViUInt32 n = 0;
        session->Write(run.data(), 16, &n);
        session->Read(answer.data(), 16, &n);
        session->Read(answer.data() + 16, h.bodylen, &n);
        if (n != h.bodylen) {
            state.SkipWithError("short answer");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(response.size()));
    session->Close();
    peer.onWrite = nullptr;
}
BENCHMARK(BM_RelayedRunAnswer65535)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
