// What the end-to-end benchmarks share: an instrument of the vinstr library
// opened through instlink against an rxsim of the benchmark's own, and reading
// one whole answer in pieces as a client's read loop does.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "instlink/visa.h"
#include "sim/server.h"

namespace bench {

class SimulatedInstrument {
public:
    // Starts rxsim with `scenario` on a free port and opens the personality
    // ("::NFM" or "::SAM") on it, every read and write bounded by `timeoutMs`.
    SimulatedInstrument(const sim::Scenario& scenario, const char* personality, uint32_t timeoutMs)
        : m_simulator(scenario) {
        if (!m_simulator.Start("127.0.0.1", 0, -1, &m_error)) return;
        viOpenDefaultRM(&m_rm);
        const std::string resource =
            "TCPIP::127.0.0.1::" + std::to_string(m_simulator.Port()) + "::SOCKET" + personality;
        if (viOpen(m_rm, resource.c_str(), VI_NULL, 3000, &m_vi) != VI_SUCCESS) {
            m_vi = 0;
            m_error = "open failed";
            return;
        }
        viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, timeoutMs);
    }
    // The resource manager's close closes the session; the simulator stops
    // after it.
    ~SimulatedInstrument() {
        if (m_rm) viClose(m_rm);
    }
    SimulatedInstrument(const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

    // False, with the benchmark skipped and told why, when the set-up failed.
    bool Ready(benchmark::State& state) const {
        if (!m_error.empty()) state.SkipWithError(m_error.c_str());
        return m_error.empty();
    }
    ViSession Session() const { return m_vi; }
    // The simulator, for its request log.
    sim::Simulator& Simulator() { return m_simulator; }

private:
    sim::Simulator m_simulator;
    ViSession m_rm = 0;
    ViSession m_vi = 0;
    std::string m_error;
};

// Reads one whole answer in reads of `piece.size()` bytes: its length, and
// the last read's status in `status`.
inline std::size_t ReadAnswer(ViSession vi, std::vector<unsigned char>& piece, ViStatus* status) {
    std::size_t total = 0;
    ViUInt32 got = 0;
    do {
        *status = viRead(vi, piece.data(), static_cast<ViUInt32>(piece.size()), &got);
        total += got;
    } while (*status == VI_SUCCESS_MAX_CNT);
    return total;
}

}  // namespace bench
