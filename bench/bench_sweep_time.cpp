// SWEep:TIME? against the sweep it predicts: a "::SAM" session (instlink,
// vinstr, libfftsrv.so) against rxsim at real time (speed 1: the receiver's
// samples stream at their rate, its own sweeps take their modelled time),
// whose receiver sweeps no finer than 30 kHz and streams 781250 samples/s
// with +-300 kHz usable (the spectrum demo's receiver). Arguments: RBW [Hz]
// and span [MHz], 401 points about 1000 MHz, VBW = RBW. Each case opens,
// sets up, asks SWE:TIME? and times the next INIT;*OPC? (once: the 10 Hz
// sweeps take seconds to a minute). Counters: predicted_s, measured_s and
// their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instlink/visa.h"
#include "sim/server.h"
#include "simulated_instrument.h"

namespace {

void BM_PredictedSweepTime(benchmark::State& state) {
    const auto rbwHz = static_cast<int>(state.range(0));
    const auto spanMHz = static_cast<int>(state.range(1));
    sim::Scenario scenario;
    scenario.speed = 1;                   // real time
    scenario.prefilterCalibrationMs = 0;  // no calibration inside the timed sweep
    scenario.tones = {{997e6, -20}, {1000e6, -30}};
    scenario.noiseFloorDbmPerHz = -140;
    scenario.stream.minSweepRbwHz = 30000;
    scenario.stream.mode17.lowerEdgeHz = -300000;
    scenario.stream.mode17.upperEdgeHz = 300000;
    bench::SimulatedInstrument instrument(scenario, "::SAM", 180000);
    if (!instrument.Ready(state)) return;
    const ViSession vi = instrument.Session();
    char answer[VI_QUERYF_BUFFER_BYTES];
    viPrintf(vi, ":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\";:INIT:CONT OFF\n");
    viPrintf(vi, ":SENS:BAND %d;:SENS:BAND:VID %d\n", rbwHz, rbwHz);
    viPrintf(vi, ":SENS:FREQ:CENT 1000MHZ;SPAN %dMHZ;:SENS:SWE:POIN 401\n", spanMHz);
    viQueryf(vi, "SYST:ERR?\n", "%T", answer);
    if (std::string(answer).rfind("+0", 0) != 0) {
        state.SkipWithError(answer);
        return;
    }
    viQueryf(vi, ":SENS:SWE:TIME?\n", "%T", answer);
    const double predictedS = std::atof(answer);
    double measuredS = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        viPrintf(vi, ":INIT\n");
        viQueryf(vi, "*OPC?\n", "%T", answer);
        measuredS += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    viQueryf(vi, "SYST:ERR?\n", "%T", answer);
    if (std::string(answer).rfind("+0", 0) != 0) state.SkipWithError(answer);
    measuredS /= static_cast<double>(state.iterations());
    state.counters["predicted_s"] = predictedS;
    state.counters["measured_s"] = measuredS;
    state.counters["ratio"] = predictedS / measuredS;
}
BENCHMARK(BM_PredictedSweepTime)
    ->ArgNames({"rbw_hz", "span_mhz"})
    ->ArgsProduct({{100000, 10000, 1000, 100, 10}, {10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
