// Long frequency lists: SENSe:LIST:FREQuency with 1000 and 4000 entries and
// with the longest list one parameter packet can carry, as comma-separated
// numbers and as one definite-length block of little-endian binary64, in
// process through Execute and end to end through instlink, each against
// rxsim. `per_entry` is the time of one line divided by its entries: it
// stays flat as the list grows when the whole path is linear. The one-entry
// rows give the fixed cost of a line (the receiver's round trip, and through
// instlink the worker's pause of 1 ms after each of the two lines).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SCPI_core/Parser.h"
#include "instlink/visa.h"
#include "instrument/Device.h"
#include "instrument/Vocabulary.h"
#include "protocol/packet.h"
#include "sim/server.h"
#include "simulated_instrument.h"
#include "visa/IOBuffer.h"

namespace {

// The most entries whose list request (list type, count, then the entries,
// 6 bytes each) still fits the 16-bit body length of one packet.
std::size_t LongestList() {
    std::size_t n = 1;
    while (protocol::ParameterBodyLength(n + 1 + 2, 6, protocol::Padding::Even) <= std::numeric_limits<uint16_t>::max())
        ++n;
    return n;
}

// Entry i of every list [Hz]: whole hertz inside the simulator's range, so
// the receiver applies them unchanged and answers without a correction.
double Entry(std::size_t i) {
    return 1e9 + static_cast<double>(i) * 100003.0;
}

enum Form { kAscii = 0, kBlock = 1 };

std::string ListLine(std::size_t entries, Form form) {
    std::string line = "SENS:LIST:FREQ ";
    if (form == kAscii) {
        char number[32];
        for (std::size_t i = 0; i < entries; ++i) {
            if (i) line += ',';
            std::snprintf(number, sizeof number, "%.12g", Entry(i));
            line += number;
        }
    } else {
        const std::string length = std::to_string(entries * 8);
        line += '#' + std::to_string(length.size()) + length;
        for (std::size_t i = 0; i < entries; ++i) {
            const double f = Entry(i);
            uint64_t raw;
            std::memcpy(&raw, &f, 8);
            for (int b = 0; b < 8; ++b) line += static_cast<char>(raw >> (8 * b));
        }
    }
    line += '\n';
    return line;
}

// The CPU time of the whole process [s]: the client, the session's worker
// and the simulator together, without the time any of them waits.
double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// `per_entry` is wall-clock time per entry; `cpu_per_entry` the CPU time of
// all threads per entry, which other load on the machine disturbs far less.
void Label(benchmark::State& state, std::size_t entries, std::size_t lineBytes, double cpuSeconds) {
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const double lines = static_cast<double>(state.iterations());
    state.counters["cpu_per_entry"] = lines > 0 ? cpuSeconds / (lines * static_cast<double>(entries)) : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}

// A device opened in process on an in-process rxsim, in list mode, so that
// every list line is also sent to the receiver as one DK_SET.
struct InProcess {
    InProcess() : simulator(sim::Scenario()), session(std::make_shared<vinstr::CIOBuffer>()) {
        std::string error;
        simulator.Start("127.0.0.1", 0, -1, &error);
        session->m_device = std::make_unique<vinstr::CDevice>(session->m_input, session->m_output);
        const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET::NFM";
        ok = Device().Open(resource.c_str(), 3000) == VI_SUCCESS;
    }
    ~InProcess() { Device().Close(); }
    vinstr::CDevice& Device() { return static_cast<vinstr::CDevice&>(*session->m_device); }
    std::string Line(const std::string& line) {
        vinstr::scpi::Execute(vinstr::scpi::Levels(), line.data(), line.size(), Device(), Device());
        std::string answer;
        vinstr::CMessageRing& out = session->m_output;
        while (out.Fill() > 0) {
            const int32_t n = out.Take(sink, sizeof sink);
            if (n <= 0) break;
            answer.append(sink, static_cast<std::size_t>(n));
        }
        return answer;
    }
    sim::Simulator simulator;
    std::shared_ptr<vinstr::CIOBuffer> session;
    bool ok = false;
    char sink[4096];
};

void BM_ListExecute(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    const std::string line = ListLine(entries, static_cast<Form>(state.range(1)));
    InProcess bench;
    if (!bench.ok) {
        state.SkipWithError("open failed");
        return;
    }
    bench.Line("SENS:FREQ:MODE LIST\n");
    bench.Line(line);
    if (bench.Line("SENS:LIST:FREQ:POIN?\n") != std::to_string(entries) + "\n" || bench.Device().ErrorCount() != 0) {
        state.SkipWithError("the list was not taken");
        return;
    }
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) bench.Line(line);
    const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    if (bench.Device().ErrorCount() != 0) state.SkipWithError("an error was queued");
    Label(state, entries, line.size(), cpuSeconds);
}

// The same line written through instlink and followed by *OPC?, as a client
// programs a measurement plan.
void BM_ListInstlink(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    const std::string line = ListLine(entries, static_cast<Form>(state.range(1)));
    bench::SimulatedInstrument instrument(sim::Scenario(), "::NFM", 60000);
    if (!instrument.Ready(state)) return;
    const ViSession vi = instrument.Session();
    char answer[VI_QUERYF_BUFFER_BYTES];
    auto write = [&](const std::string& text) {
        ViUInt32 written = 0;
        return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &written) ==
                   VI_SUCCESS &&
               written == text.size();
    };
    viQueryf(vi, "SENS:FREQ:MODE LIST;*OPC?\n", "%T", answer);
    bool taken = write(line);
    taken = taken && viQueryf(vi, "SENS:LIST:FREQ:POIN?\n", "%T", answer) == VI_SUCCESS &&
            std::string(answer) == std::to_string(entries) + "\n";
    taken = taken && viQueryf(vi, "SYST:ERR?\n", "%T", answer) == VI_SUCCESS && std::atoi(answer) == 0;
    if (!taken) {
        state.SkipWithError("the list was not taken");
        return;
    }
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!write(line) || viQueryf(vi, "*OPC?\n", "%T", answer) != VI_SUCCESS) {
            state.SkipWithError("the line failed");
            break;
        }
    }
    const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    if (viQueryf(vi, "SYST:ERR?\n", "%T", answer) != VI_SUCCESS || std::atoi(answer) != 0)
        state.SkipWithError("an error was queued");
    Label(state, entries, line.size(), cpuSeconds);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"entries", "block"});
    for (int form : {kAscii, kBlock})
        for (std::size_t entries : {std::size_t{1}, std::size_t{1000}, std::size_t{4000}, LongestList()})
            b->Args({static_cast<int64_t>(entries), form});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_ListExecute)->Apply(Sizes);
BENCHMARK(BM_ListInstlink)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
