// A full 1001-point host-processed sweep through the stack: a "::SAM" session
// (instlink, vinstr, libfftsrv.so) against rxsim at full speed, whose receiver
// sweeps no finer than 30 kHz, so the relay streams samples and computes the
// trace at RBW 1 kHz (10 MHz in 1001 points: FFT path, one average).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "instlink/visa.h"
#include "sim/server.h"
#include "simulated_instrument.h"

namespace {

// Argument: the receiver's usable band per tuning [kHz] in device mode 17
// (10: the relay's default receiver, 1000 tunings; 600: 17 tunings).
void BM_HostSweep1001Points(benchmark::State& state) {
    const int usableHz = static_cast<int>(state.range(0)) * 1000;
    sim::Scenario scenario;
    scenario.speed = 1e9;  // samples take no modelled time
    scenario.tones = {{1000e6, -30}};
    scenario.stream.minSweepRbwHz = 30000;
    scenario.stream.mode17.lowerEdgeHz = -usableHz / 2;
    scenario.stream.mode17.upperEdgeHz = usableHz / 2;
    bench::SimulatedInstrument instrument(scenario, "::SAM", 120000);
    if (!instrument.Ready(state)) return;
    const ViSession vi = instrument.Session();
    char answer[VI_QUERYF_BUFFER_BYTES];
    viPrintf(vi, ":CALC:PAR:DEF \"Power\",POW\n");
    viPrintf(vi, ":SENS:BAND 1000\n");
    viPrintf(vi, "SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ\n");
    viPrintf(vi, "SENS:SWE:POIN 1001\n");
    viPrintf(vi, ":SENS:BAND:VID 1000\n");
    viPrintf(vi, ":SENS:DET:FUNC POS\n");
    viPrintf(vi, "INIT:CONT OFF\n");
    viPrintf(vi, ":CALC:PAR:SEL \"Power\";:CALC:FORM DBM;:FORM REAL,64\n");
    viQueryf(vi, "*OPC?\n", "%T", answer);
    std::vector<unsigned char> block(16384);
    for (auto _ : state) {
        viPrintf(vi, ":INIT:IMM\n");
        viQueryf(vi, "*OPC?\n", "%T", answer);
        viPrintf(vi, ":CALC:DATA? FDATA\n");
        ViStatus status;
        const std::size_t total = bench::ReadAnswer(vi, block, &status);
        if (total != 2 + 4 + 8008 + 1) {
            char message[64];
            std::snprintf(message, sizeof message, "short answer: %zu bytes, status %d", total,
                          static_cast<int>(status));
            state.SkipWithError(message);
            break;
        }
    }
    state.counters["points_per_s"] =
        benchmark::Counter(1001.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostSweep1001Points)->Arg(600)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
