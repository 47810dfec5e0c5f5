// 16-byte request / 16-byte answer round trips against an echo peer on
// 127.0.0.1: through instlink's viWrite/viRead, and with the raw socket layer
// alone. The ratio of the two is instlink's own cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "instlink/visa.h"
#include "platform/tcp.h"

namespace {

// Answers every 16 bytes it receives with the same 16 bytes.
class EchoPeer {
public:
    EchoPeer() {
        std::string error;
        m_listener.Listen("127.0.0.1", 0, &error);
        m_thread = std::thread([this] {
            platform::TcpConnection connection;
            if (m_listener.Accept(5000, &connection) != platform::NetStatus::Ok) return;
            char buffer[16];
            std::size_t have = 0;
            while (!m_stop) {
                std::size_t got = 0;
                const auto status = connection.RecvSome(buffer + have, sizeof buffer - have, 100, &got);
                if (status == platform::NetStatus::Timeout) continue;
                if (status != platform::NetStatus::Ok) return;
                have += got;
                if (have == sizeof buffer) {
                    std::size_t sent = 0;
                    connection.SendAll(buffer, sizeof buffer, 1000, &sent);
                    have = 0;
                }
            }
        });
    }
    ~EchoPeer() {
        m_stop = true;
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }

private:
    platform::TcpListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_RoundTripInstlink(benchmark::State& state) {
    EchoPeer peer;
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(peer.Port()) + "::SOCKET";
    if (viOpen(rm, resource.c_str(), VI_NULL, 2000, &vi) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    unsigned char request[16] = "0123456789abcde", answer[16];
    for (auto _ : state) {
        ViUInt32 n = 0;
        viWrite(vi, request, sizeof request, &n);
        viRead(vi, answer, sizeof answer, &n);
        benchmark::DoNotOptimize(answer);
    }
    viClose(rm);
}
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
