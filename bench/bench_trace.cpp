// Reading the longest trace the noise-figure meter makes: 100001 points of
// CALCulate:DATA? as a client reads them through instlink, in REAL,64 (one
// 800017-byte answer) and in ASCii, 20480 bytes per viRead as common VISA
// clients read.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "instlink/visa.h"
#include "sim/server.h"
#include "simulated_instrument.h"

namespace {

// format 0: REAL,64; 1: ASCii.
void BM_ReadTrace100001(benchmark::State& state) {
    const bool ascii = state.range(0) == 1;
    sim::Scenario scenario;
    scenario.speed = 1e9;  // acquisitions take no modelled time
    scenario.scatter = true;
    bench::SimulatedInstrument instrument(scenario, "::NFM", 10000);
    if (!instrument.Ready(state)) return;
    const ViSession vi = instrument.Session();
    char answer[VI_QUERYF_BUFFER_BYTES];
    viPrintf(vi, ":CALC:PAR:DEF \"H\",POWH;:CALC:PAR:SEL \"H\";:CALC:FORM MLOG;:FORM %s\n",
             ascii ? "ASCii" : "REAL,64");
    viPrintf(vi, ":SENS:BAND 1MHZ;:SENS:FREQ:STAR 1GHZ;STOP 2GHZ;:SENS:SWE:POIN 100001;:INIT:CONT OFF;:INIT\n");
    viQueryf(vi, "*OPC?\n", "%T", answer);
    std::vector<unsigned char> piece(20480);
    std::size_t bytes = 0;
    for (auto _ : state) {
        viPrintf(vi, ":CALC:DATA? FDATA\n");
        ViStatus status;
        const std::size_t total = bench::ReadAnswer(vi, piece, &status);
        if (status != VI_SUCCESS_TERM_CHAR || (!ascii && total != 8 + 800008 + 1)) {
            char message[64];
            std::snprintf(message, sizeof message, "answer of %zu bytes, status %d", total, static_cast<int>(status));
            state.SkipWithError(message);
            break;
        }
        bytes += total;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["answer_bytes"] = state.iterations() ? static_cast<double>(bytes) / state.iterations() : 0;
}
BENCHMARK(BM_ReadTrace100001)
    ->ArgName("ascii")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
