// 16-byte request / 16-byte answer round trips against an echo peer on
// 127.0.0.1: through instlink's viWrite/viRead, and with the raw socket layer
// alone. The ratio of the two is instlink's own cost.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/EchoPeer.h"
#include "instlink/visa.h"
#include "platform/tcp.h"

namespace {

using bench::EchoPeer;

// Each iteration is one round trip through an instlink session: 16 bytes written, 16 read back
// from the echo peer, which lives until the function returns.
void BM_RoundTripInstlink(benchmark::State& state) {
    EchoPeer peer;
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(peer.Port()) + "::SOCKET";
    if (viOpen(rm, resource.c_str(), VI_NULL, 2000, &vi) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    // Fifteen characters and the terminating NUL fill the 16 bytes exactly, so the whole array is
    // sent.
    unsigned char request[16] = "0123456789abcde", answer[16];
    for (auto _ : state) {
        ViUInt32 n = 0;
        viWrite(vi, request, sizeof request, &n);
        viRead(vi, answer, sizeof answer, &n);
        benchmark::DoNotOptimize(answer);
    }
    viClose(rm);
}
// Real time sets the figure, since most of a round trip is spent waiting on the socket rather than
// on the CPU.
BENCHMARK(BM_RoundTripInstlink)->UseRealTime();

void BM_RoundTripRawSocket(benchmark::State& state) {
    EchoPeer peer;
    platform::TcpConnection connection;
    if (platform::TcpConnection::Connect("127.0.0.1", peer.Port(), 2000, &connection) != platform::NetStatus::Ok) {
        state.SkipWithError("connect failed");
        return;
    }
    char request[16] = "0123456789abcde", answer[16];
    for (auto _ : state) {
        std::size_t sent = 0, have = 0;
        connection.SendAll(request, sizeof request, 1000, &sent);
        // RecvSome may return fewer bytes than asked, so reads continue until all 16 have arrived;
        // a status other than Ok ends the loop with the answer partly filled.
        while (have < sizeof answer) {
            std::size_t got = 0;
            if (connection.RecvSome(answer + have, sizeof answer - have, 1000, &got) != platform::NetStatus::Ok) break;
            have += got;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_RoundTripRawSocket)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
