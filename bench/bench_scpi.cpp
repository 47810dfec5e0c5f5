// The executor in process: lines per second through Execute, on a device
// opened on an in-process rxsim (so setters really send their packets).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "instrument/Device.h"
#include "sim/server.h"
#include "visa/IOBuffer.h"

namespace {

// Members are built in declaration order, simulator before session, so the simulator is started
// before Open uses its port; ~Bench closes the device before either member is destroyed.
struct Bench {
    Bench() : simulator(sim::Scenario()), session(std::make_shared<vinstr::CIOBuffer>()) {
        std::string error;
        simulator.Start("127.0.0.1", 0, -1, &error);
        session->m_device = std::make_unique<vinstr::CDevice>(session->m_input, session->m_output);
        const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET::NFM";
        // The result of Start is not checked here, so a simulator that failed to start shows up as
        // Open failing and ok staying false.
        ok = Device().Open(resource.c_str(), 3000) == VI_SUCCESS;
    }
    ~Bench() { Device().Close(); }
    vinstr::CDevice& Device() { return static_cast<vinstr::CDevice&>(*session->m_device); }
    void Line(const std::string& line) {
        Device().ExecuteLine(line.data(), line.size());
        vinstr::CMessageRing& out = session->m_output;
        // The output ring is drained after every line, so answers never pile up across iterations;
        // the loop ends when the ring is empty or Take returns nothing.
        while (out.Fill() > 0 && out.Take(sink, sizeof sink) > 0) {
        }
    }
    sim::Simulator simulator;
    std::shared_ptr<vinstr::CIOBuffer> session;
    bool ok = false;
    // Scratch space for drained answers, whose bytes are discarded.
    char sink[65536];
};

void RunLines(benchmark::State& state, const std::string& line, const std::string& setup = "") {
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("open failed");
        return;
    }
    // The setup line runs once, untimed, before the loop; for CALC:DATA it ends with INIT;*OPC? so
    // that a trace exists to read.
    if (!setup.empty()) bench.Line(setup);
    for (auto _ : state) bench.Line(line);
    state.SetItemsProcessed(state.iterations());
}

void BM_ExecuteIdn(benchmark::State& state) {
    RunLines(state, "*IDN?\n");
}
BENCHMARK(BM_ExecuteIdn);

// Two setters, each a DK_SET exchange with the simulator over loopback TCP.
void BM_ExecuteFrequencyPair(benchmark::State& state) {
    RunLines(state, "SENS:FREQ:STAR 1GHz;STOP 2GHz\n");
}
// Real time is used because each setter waits on a TCP round trip to the simulator.
BENCHMARK(BM_ExecuteFrequencyPair)->UseRealTime();

void BM_ExecuteCalcData501Real64(benchmark::State& state) {
    RunLines(
        state, ":CALC:DATA? FDATA\n",
        ":CALC:PAR:DEF \"N\",NOIS;:CALC:PAR:SEL \"N\";:CALC:FORM MLOG;:FORM REAL,64;:SENS:BAND 1MHZ;:INIT;*OPC?\n");
}
BENCHMARK(BM_ExecuteCalcData501Real64);

}  // namespace

BENCHMARK_MAIN();
