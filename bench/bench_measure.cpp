// A whole measurement as a client makes it, and the trace computation alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "instlink/visa.h"
#include "instrument/Device.h"
#include "sim/server.h"
#include "simulated_instrument.h"
#include "visa/IOBuffer.h"

namespace {

// A 501-point NORMal sweep against rxsim at full speed: from INITiate to the
// last byte of CALC:DATA?, through instlink and the vinstr library.
void BM_SweepInitToLastByte(benchmark::State& state) {
    sim::Scenario scenario;
    scenario.speed = 1e9;  // acquisitions take no modelled time
    // The instrument is built around the scenario; when Ready reports false the function returns
    // before any iteration runs.
    bench::SimulatedInstrument instrument(scenario, "::NFM", 10000);
    if (!instrument.Ready(state)) return;
    const ViSession vi = instrument.Session();
    char answer[VI_QUERYF_BUFFER_BYTES];
    viPrintf(vi, ":CALC:PAR:DEF \"N\",NOIS;:CALC:PAR:SEL \"N\";:CALC:FORM MLOG;:FORM REAL,64\n");
    viPrintf(vi, ":SENS:BAND 1MHZ;:SENS:FREQ:STAR 1GHZ;STOP 2GHZ;:SENS:SWE:POIN 501\n");
    // The *OPC? answer is read before timing starts, so the setup lines are in force before the
    // first INIT.
    viQueryf(vi, "*OPC?\n", "%T", answer);
    std::vector<unsigned char> block(8192);
    for (auto _ : state) {
        viPrintf(vi, ":INIT\n");
        viQueryf(vi, "*OPC?\n", "%T", answer);
        viPrintf(vi, ":CALC:DATA? FDATA\n");
        ViStatus status;
        const std::size_t total = bench::ReadAnswer(vi, block, &status);
        // The expected answer for 501 REAL,64 points is 501 × 8 = 4008 data bytes, a 6-byte block
        // header "#44008", and a closing line feed: 4015 bytes in total.
        if (total != 6 + 4008 + 1) {
            char message[64];
            std::snprintf(message, sizeof message, "short answer: %zu bytes, status %d", total,
                          static_cast<int>(status));
            state.SkipWithError(message);
            // SkipWithError does not leave the loop by itself, so the break stops further sweeps
            // once one answer comes up short.
            break;
        }
    }
}
// Real time is used because each iteration mostly waits on I/O and on the simulator, which CPU
// time of this thread would miss.
BENCHMARK(BM_SweepInitToLastByte)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ComputeTrace for 100001 points (NOISe in dB).
void BM_ComputeTrace100001(benchmark::State& state) {
    sim::Scenario scenario;
    scenario.speed = 1e9;
    scenario.maxFrequencyHz = 40e9;
    sim::Simulator simulator(scenario);
    std::string error;
    // Port 0 leaves the choice of port to the system, and Port() reads it back; the result of
    // Start is not checked, so a failed start shows up as a failed Open.
    simulator.Start("127.0.0.1", 0, -1, &error);
    auto session = std::make_shared<vinstr::CIOBuffer>();
    session->m_device = std::make_unique<vinstr::CDevice>(session->m_input, session->m_output);
    // m_device is reached through its stored type, so it is cast back to CDevice to call
    // ComputeTrace.
    auto& device = static_cast<vinstr::CDevice&>(*session->m_device);
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET::NFM";
    if (device.Open(resource.c_str(), 3000) != VI_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string setup =
        ":CALC:PAR:DEF \"N\",NOIS;:CALC:PAR:SEL \"N\";:CALC:FORM MLOG;:SENS:BAND 1MHZ;"
        ":SENS:SWE:POIN 100001;:INIT;*OPC?\n";
    // The setup ends with :INIT;*OPC?, so one acquisition of 100001 points exists before the loop
    // and ComputeTrace only recomputes from it.
    device.ExecuteLine(setup.data(), setup.size());
    std::vector<double> values;
    for (auto _ : state) {
        if (device.ComputeTrace(&values) != 0) state.SkipWithError("no trace");
        benchmark::DoNotOptimize(values.data());
    }
    // Each iteration counts as 100001 trace points, so the items rate reads as points per second.
    state.SetItemsProcessed(state.iterations() * 100001);
    device.Close();
}
BENCHMARK(BM_ComputeTrace100001)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
