// A setting and ABORt sent while a "::SAM" sweep is under way, through the
// whole stack against rxsim: the time from writing the command to its being
// in force (the answer to the "SYST:ERR?" that follows it), beside the
// duration of one receiver exchange of that sweep. The goal: under one
// exchange plus 50 ms. The command is sent at phases spread over an exchange.
//
// Argument: 0 the receiver's own sweep (100001 points in 19 segments, one
// exchange each, about 150 ms); 1 the host processing (RBW 10 Hz, one band of
// 146484 samples in real time per exchange, about 190 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "instlink/visa.h"
#include "sim/server.h"
#include "simulated_instrument.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCentreHz = 1000e6;

struct SPath {
    double rbwHz;
    double spanHz;
    int points;
    double speed;
    bool segmented;  // each acquisition follows its segment's frequencies
};

constexpr SPath kPaths[] = {
    {.rbwHz = 30000, .spanHz = 100e6, .points = 100001, .speed = 100, .segmented = true},
    {.rbwHz = 10, .spanHz = 6e6, .points = 1001, .speed = 1, .segmented = false},
};

bool IsAcquisition(const std::string& line) {
    return line.find("\"command\":\"DK_RUN\"") != std::string::npos;
}

bool IsFrequency(const std::string& line) {
    return line.find("\"parameter\":\"P_RRS_FREQUENCY\"") != std::string::npos;
}

// Sets up the sweep; returns the mean duration of one acquisition exchange
// [ms] from one whole sweep, or a negative number when the set-up failed.
double Prepare(bench::SimulatedInstrument& instrument, const SPath& path) {
    const ViSession vi = instrument.Session();
    char answer[VI_QUERYF_BUFFER_BYTES];
    viPrintf(vi, ":SENS:BAND %.0f;:SENS:BAND:VID %.0f\n", path.rbwHz, path.rbwHz);
    viPrintf(vi, ":SENS:FREQ:CENT %.0f;SPAN %.0f;:SENS:SWE:POIN %d\n", kCentreHz, path.spanHz, path.points);
    viPrintf(vi, ":SENS:DET:FUNC POS;:INIT:CONT OFF\n");
    viQueryf(vi, "SYST:ERR?\n", "%T", answer);
    if (std::string(answer) != "+0,\"No error\"\n") return -1;
    sim::Simulator& simulator = instrument.Simulator();
    simulator.ClearLog();
    const auto start = Clock::now();
    viPrintf(vi, ":INIT\n");
    viQueryf(vi, "*OPC?\n", "%T", answer);
    const double sweepMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::size_t exchanges = 0;
    for (const auto& line : simulator.LogLines()) exchanges += IsAcquisition(line);
    return exchanges ? sweepMs / static_cast<double>(exchanges) : -1;
}

sim::Scenario SceneFor(const SPath& path) {
    sim::Scenario scene;
    scene.speed = path.speed;
    scene.prefilterCalibrationMs = 0;
    scene.tones = {{kCentreHz, -30}};
    scene.stream.minSweepRbwHz = 30000;
    scene.stream.mode17 = {.rateHz = 781250, .ifCentreHz = 0, .lowerEdgeHz = -300000, .upperEdgeHz = 300000};
    return scene;
}

// Each iteration: a continuous sweep started, one acquisition waited for,
// then `command` (made by `make` from the iteration number) and the
// "SYST:ERR?" that shows it done, timed.
template <typename Make>
void MeasureMidSweep(benchmark::State& state, Make make) {
    const SPath& path = kPaths[state.range(0)];
    bench::SimulatedInstrument instrument(SceneFor(path), "::SAM", 60000);
    if (!instrument.Ready(state)) return;
    const double exchangeMs = Prepare(instrument, path);
    if (exchangeMs < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const ViSession vi = instrument.Session();
    sim::Simulator& simulator = instrument.Simulator();
    char answer[VI_QUERYF_BUFFER_BYTES];
    int iteration = 0;
    double largestMs = 0;
    for (auto _ : state) {
        viPrintf(vi, ":INIT:CONT ON\n");
        // Under way: an acquisition answered (and the frequencies of the next
        // segment), so that the next exchange has just begun.
        simulator.ClearLog();
        if (!simulator.WaitForLogLine(IsAcquisition, 60000)) {
            state.SkipWithError("no acquisition");
            break;
        }
        simulator.ClearLog();
        if (path.segmented && !simulator.WaitForLogLine(IsFrequency, 60000)) {
            state.SkipWithError("no next segment");
            break;
        }
        // The command lands at a phase of the exchange that moves through
        // it from one iteration to the next (an exchange's answer is logged
        // only when it ends): the mean delay is the mean wait, the largest
        // the worst case.
        const double phase = (iteration + 0.5) / static_cast<double>(state.max_iterations);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(phase * exchangeMs));
        const std::string command = make(iteration++);
        const auto start = Clock::now();
        viPrintf(vi, "%s\n", command.c_str());
        viQueryf(vi, "SYST:ERR?\n", "%T", answer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        largestMs = std::max(largestMs, seconds * 1000);
        if (std::string(answer) != "+0,\"No error\"\n") {
            state.SkipWithError(answer);
            break;
        }
        viPrintf(vi, ":INIT:CONT OFF\n");
        viQueryf(vi, "*OPC?\n", "%T", answer);
    }
    state.counters["exchange_ms"] = exchangeMs;
    state.counters["largest_ms"] = largestMs;
}

void BM_CentreMidSweep(benchmark::State& state) {
    MeasureMidSweep(state, [](int i) {
        char line[64];
        std::snprintf(line, sizeof line, ":SENS:FREQ:CENT %.0f", kCentreHz + (i % 2 ? 0 : 1e6));
        return std::string(line);
    });
}
BENCHMARK(BM_CentreMidSweep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

void BM_AbortMidSweep(benchmark::State& state) {
    MeasureMidSweep(state, [](int) { return std::string(":ABOR"); });
}
BENCHMARK(BM_AbortMidSweep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
