// How fast rxsim makes samples: one answer's worth (8188 complex samples)
// per iteration, with the scene a relay test would use, and whole DK_RUN
// exchanges over TCP on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/tcp.h"
#include "protocol/packet.h"
#include "sim/server.h"
#include "sim/stream.h"

namespace {

sim::Scenario ToneAndFloor() {
    sim::Scenario s;
    s.noiseFloorDbmPerHz = -150;
    // The tone sits 3210.5 Hz above the 1 GHz that Generate tunes to, so it does not land on the
    // centre.
    s.tones = {{1e9 + 3210.5, -30}};
    return s;
}

// This scene starts from ToneAndFloor and adds a carrier at the tuned frequency, with a
// phase-noise table, one amplitude-noise point and a spur 20 kHz away at -60 dBc.
sim::Scenario NoisyCarrier() {
    sim::Scenario s = ToneAndFloor();
    sim::Carrier c;
    c.frequencyHz = 1e9;
    c.powerDbm = -20;
    c.phaseNoiseDbcPerHz = {{{100, -80.0}, {1e4, -100.0}, {1e5, -120.0}}};
    c.amplitudeNoiseDbcPerHz = {{{1e3, -110.0}}};
    c.spurs = {{.offsetHz = 2e4, .dbc = -60}};
    s.carriers = {c};
    return s;
}

// One source and one output vector are reused for all iterations, and mode is passed through
// unchanged in the StreamView, so the three benchmarks differ only in scene and mode.
void Generate(benchmark::State& state, const sim::Scenario& scene, int mode) {
    sim::SignalSource source(scene, 1);
    std::vector<double> values;
    const sim::StreamView view{.mode = mode, .tunedHz = 1e9, .ifMode = 0, .noiseDensityMwPerHz = 1e-18};
    for (auto _ : state) {
        source.Generate(view, sim::kMaxComplexChunk, &values);
        benchmark::DoNotOptimize(values.data());
    }
    // Items are the kMaxComplexChunk samples asked of Generate per iteration.
    state.SetItemsProcessed(state.iterations() * sim::kMaxComplexChunk);
}

void BM_GenerateToneAndFloor(benchmark::State& state) {
    Generate(state, ToneAndFloor(), 17);
}
BENCHMARK(BM_GenerateToneAndFloor);

void BM_GenerateCarrierWithPhaseNoise(benchmark::State& state) {
    Generate(state, NoisyCarrier(), 17);
}
BENCHMARK(BM_GenerateCarrierWithPhaseNoise);

void BM_GenerateRealSamples(benchmark::State& state) {
    Generate(state, NoisyCarrier(), 24);
}
BENCHMARK(BM_GenerateRealSamples);

// A P_CLK announcement and a DK_RUN of 8188 samples, answered over TCP.
void BM_RunExchangeOverTcp(benchmark::State& state) {
    sim::Simulator simulator(NoisyCarrier());
    // With zero log lines kept, the log does not grow over millions of iterations.
    simulator.KeepLogLines(0);
    std::string error;
    if (!simulator.Start("127.0.0.1", 0, -1, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::TcpConnection socket;
    // The result of Connect is not checked; a failed connection shows up as exchanges that return
    // early.
    platform::TcpConnection::Connect("127.0.0.1", simulator.Port(), 2000, &socket);
    // The exchange sends the whole request, then reads exactly one header; RecvSome may return
    // fewer bytes than asked, hence the loops. The header's bodylen sizes the body read. Any
    // status other than Ok ends the exchange silently, and the answer is discarded.
    auto exchange = [&](const std::vector<uint8_t>& request) {
        std::size_t sent = 0, got = 0;
        socket.SendAll(request.data(), request.size(), 2000, &sent);
        std::vector<uint8_t> head(protocol::kHeaderBytes);
        for (std::size_t have = 0; have < head.size(); have += got)
            if (socket.RecvSome(head.data() + have, head.size() - have, 2000, &got) != platform::NetStatus::Ok) return;
        std::vector<uint8_t> body(protocol::PeekHeader(head).bodylen);
        for (std::size_t have = 0; have < body.size(); have += got)
            if (socket.RecvSome(body.data() + have, body.size() - have, 2000, &got) != platform::NetStatus::Ok) return;
    };
    // The clock announcement's 8188 matches the samples counted per iteration below.
    const std::vector<double> mode = {17}, tune = {1e9}, clock = {0, 8188, 1};
    exchange(
        protocol::EncodeParameterPacket(protocol::DK_SET, protocol::P_MODE, 1, 2, 0, mode, protocol::Padding::Even));
    exchange(protocol::EncodeParameterPacket(protocol::DK_SET, protocol::P_RRS_FREQUENCY, 1, 6, 0, tune,
                                             protocol::Padding::Even));
    const auto announce =
        protocol::EncodeParameterPacket(protocol::DK_SET, protocol::P_CLK, 3, 4, 0, clock, protocol::Padding::Even);
    const auto run = protocol::EncodeBareRequest(protocol::DK_RUN);
    // The P_CLK announcement is sent again before every DK_RUN, so each timed iteration is two
    // round trips.
    for (auto _ : state) {
        exchange(announce);
        exchange(run);
    }
    state.SetItemsProcessed(state.iterations() * 8188);
    // Stop is called after the loop so the server is shut down before the simulator is destroyed.
    simulator.Stop();
}
// Real time is used because the iteration is spent waiting on the socket rather than on this
// thread's CPU.
BENCHMARK(BM_RunExchangeOverTcp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
