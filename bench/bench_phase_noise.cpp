// One phase-noise run (host mode 30) through the stack: a client of the
// receiver protocol opens "::FFTSRV" through instlink (libfftsrv.so, which
// opens rxsim through instlink in turn and acquires both records, 10 Hz or
// 1 kHz to 300 kHz), and times each DK_RUN until its answer is read.
//
// The iteration's time is the whole run: the relay's requests, rxsim making
// the samples (its noise shaping is the larger part at 10 Hz; rxsim runs at
// its default speed, so the receiver's own time is a thousandth of real
// time), their transfer, the relay's pause of 20 ms after each DK_RUN request
// (39 requests per record at 10 Hz), and the processing; CPU is the whole
// process's (client, relay, rxsim). `after_samples_ms` and
// `after_samples_cpu_ms` run from rxsim logging the run's last samples to the
// client holding the answer: the rest of the relay's pause after its last
// request, its reading of the last answers, the processing of both records
// and the answer. Beside them: `estimate_ms`, the processingTime the library
// reports (P_MEASURE_TIME), and `acquisition_ms`, what a receiver takes to
// sample the two records (2 L / Fs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "instlink/visa.h"
#include "protocol/codes.h"
#include "protocol/packet.h"
#include "sim/server.h"
#include "tests/protocol_client.h"

namespace {

using namespace protocol;
using Clock = std::chrono::steady_clock;
using relay::testing::CProtocolClient;
using relay::testing::SAnswer;

// A moment: wall clock and the process's CPU time.
struct SInstant {
    Clock::time_point wall;
    std::clock_t cpu = 0;
};

constexpr double kCarrierHz = 1000e6;
constexpr double kFs = 781250;
constexpr double kStopHz = 300000;  // above 100 kHz: both records

// The rxsim log line of a DK_RUN that answered fewer than `fullChunk`
// samples: each record's last answer (neither record length is a multiple
// of the relay's 8188-sample chunk).
bool IsLastChunkOfARecord(const std::string& line, long long afterSequence) {
    if (line.find("\"command\":\"DK_RUN\"") == std::string::npos) return false;
    const auto number = [&](const char* key) {
        const std::size_t at = line.find(key);
        return at == std::string::npos ? -1LL : std::stoll(line.substr(at + std::strlen(key)));
    };
    const long long points = number("\"points\":");
    return points > 0 && points < 8188 && number("\"sequence\":") > afterSequence;
}

long long SequenceOf(const std::string& line) {
    const std::size_t at = line.find("\"sequence\":");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 11));
}

// Argument: the start offset [Hz].
void BM_PhaseNoiseRun(benchmark::State& state) {
    const double startHz = static_cast<double>(state.range(0));
    sim::Scenario scenario;
    sim::Carrier carrier;
    carrier.frequencyHz = kCarrierHz;
    carrier.powerDbm = -20;
    carrier.phaseNoiseDbcPerHz = sim::Table{{{100, -80}, {1000, -95}, {10000, -105}, {100000, -115}}};
    scenario.carriers = {carrier};
    scenario.noiseFloorDbmPerHz = -200;
    sim::Simulator simulator(scenario);
    std::string error;
    if (!simulator.Start("127.0.0.1", 0, -1, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CProtocolClient client("TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET::FFTSRV", 30000);
    if (client.OpenStatus() != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    constexpr uint8_t kFixed = 0x82;  // signed 64-bit x 65536
    if (client.Set(P_MODE, {30}, 0x20).header.status != DK_NO_ERROR ||
        client.Set(P_RRS_FREQUENCY, {kCarrierHz}, 0x60).header.status != DK_NO_ERROR ||
        client.Set(P_PHASE_NOISE_FREQ_OFFSETS, {startHz, kStopHz}, kFixed).header.status != DK_NO_ERROR) {
        state.SkipWithError("host mode 30 refused");
        return;
    }
    const SAnswer estimate = client.Get(P_MEASURE_TIME);
    const double estimateNs = ParameterValue(estimate.header, estimate.body, 0, false);
    const SAnswer points = client.Get(P_OPTIMUM_POINTS);
    const double offsets = ParameterValue(points.header, points.body, 0, false);

    double afterSamplesS = 0, afterSamplesCpuS = 0;
    const std::vector<uint8_t> run = EncodeBareRequest(DK_RUN, 0);
    for (auto _ : state) {
        simulator.ClearLog();
        // Waits for the last answer of record 0, then of record 1, and notes
        // when rxsim logged it (just before sending it).
        std::future<SInstant> lastSamples = std::async(std::launch::async, [&simulator] {
            long long after = -1;
            for (int record = 0; record < 2; ++record) {
                if (!simulator.WaitForLogLine([after](const std::string& l) { return IsLastChunkOfARecord(l, after); },
                                              60000))
                    return SInstant{};
                // The first such line: the waiter may come late and find both.
                for (const std::string& l : simulator.LogLines())
                    if (IsLastChunkOfARecord(l, after)) {
                        after = SequenceOf(l);
                        break;
                    }
            }
            return SInstant{Clock::now(), std::clock()};
        });
        const SAnswer answer = client.Transact(run);
        const SInstant answered{Clock::now(), std::clock()};
        const SInstant sampled = lastSamples.get();
        if (answer.status < 0 || answer.header.status != DK_NO_ERROR || answer.header.bodylen != 16 * offsets + 2 ||
            sampled.wall == Clock::time_point{}) {
            state.SkipWithError("the run failed");
            break;
        }
        afterSamplesS += std::chrono::duration<double>(answered.wall - sampled.wall).count();
        afterSamplesCpuS += static_cast<double>(answered.cpu - sampled.cpu) / CLOCKS_PER_SEC;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double recordLen = std::trunc(4 * kFs / startHz);
    state.counters["record_len"] = recordLen;
    state.counters["offsets"] = offsets;
    state.counters["after_samples_ms"] = iterations > 0 ? afterSamplesS / iterations * 1e3 : 0;
    state.counters["after_samples_cpu_ms"] = iterations > 0 ? afterSamplesCpuS / iterations * 1e3 : 0;
    state.counters["estimate_ms"] = estimateNs * 1e-6;
    state.counters["acquisition_ms"] = 2 * recordLen / kFs * 1e3;
}
BENCHMARK(BM_PhaseNoiseRun)
    ->Arg(10)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(5);

}  // namespace
BENCHMARK_MAIN();
