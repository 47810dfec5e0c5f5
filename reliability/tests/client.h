// What the reliability suites share: a client session through instlink as a
// user's program makes it, the noise-figure scene whose truth every trace is
// checked against, rxsim as a process of its own, and the counts of a
// process (threads, descriptors, sockets, memory) read from /proc.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "instlink/visa.h"
#include "platform/test_support.h"
#include "sim/model.h"
#include "sim/scenario.h"

namespace reliability {

using platform::testing::CountsOf;
using platform::testing::ProcessCounts;
using platform::testing::WaitUntil;

// Time-outs every suite configures [ms]: the open time-out given to viOpen,
// and the client's VI_ATTR_TMO_VALUE (every read and write of a session).
inline constexpr uint32_t kOpenTimeoutMs = 3000;
inline constexpr uint32_t kClientTimeoutMs = 2000;
// What the server adds on its own side [ms]: a close that finds the worker
// busy waits the open time-out for the close handshake, then up to 1000 ms
// for the worker to stop (the run thread stops within one 500 ms read slice).
inline constexpr uint32_t kCloseBoundMs = kOpenTimeoutMs + 1000 + 500;
// Scheduling slack on a loaded 2-core machine (and under sanitizers) [ms].
inline constexpr uint32_t kSlackMs = 1500;

inline uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

inline std::string Resource(uint16_t port, const char* suffix = "::NFM") {
    return "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET" + suffix;
}

// One resource manager for the process.
inline ViSession ResourceManager() {
    static ViSession rm = [] {
        ViSession s = 0;
        EXPECT_EQ(viOpenDefaultRM(&s), VI_SUCCESS);
        return s;
    }();
    return rm;
}

// A client's session: the VISA calls a user's program makes, nothing more.
class ClientSession {
public:
    ClientSession() = default;
    ~ClientSession() { Close(); }
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    ViStatus Open(const std::string& resource, uint32_t openTimeoutMs = kOpenTimeoutMs) {
        const ViStatus s = viOpen(ResourceManager(), resource.c_str(), VI_NULL, openTimeoutMs, &m_vi);
        if (s != VI_SUCCESS) {
            m_vi = 0;
            return s;
        }
        return viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, kClientTimeoutMs);
    }
    ViStatus Close() {
        if (!m_vi) return VI_SUCCESS;
        const ViStatus s = viClose(m_vi);
        m_vi = 0;
        return s;
    }
    ViSession Handle() const { return m_vi; }
    // Forgets the handle without closing it (for calls on a closed handle).
    void Forget() { m_vi = 0; }

    ViStatus Write(const std::string& bytes, ViUInt32* written = nullptr) {
        ViUInt32 n = 0;
        const ViStatus s =
            viWrite(m_vi, reinterpret_cast<ViConstBuf>(bytes.data()), static_cast<ViUInt32>(bytes.size()), &n);
        if (written) *written = n;
        if (s == VI_SUCCESS && n != bytes.size()) return VI_ERROR_IO;  // bytes dropped
        return s;
    }
    // Reads one answer up to its line feed (any length, in 20480-byte reads).
    ViStatus Read(std::string* answer) {
        answer->clear();
        std::vector<char> buffer(20480);
        for (;;) {
            ViUInt32 n = 0;
            const ViStatus s =
                viRead(m_vi, reinterpret_cast<ViBuf>(buffer.data()), static_cast<ViUInt32>(buffer.size()), &n);
            answer->append(buffer.data(), n);
            if (s != VI_SUCCESS_MAX_CNT) return s == VI_SUCCESS_TERM_CHAR ? VI_SUCCESS : s;
        }
    }
    ViStatus Query(const std::string& line, std::string* answer) {
        const ViStatus s = Write(line + "\n");
        if (s != VI_SUCCESS) return s;
        return Read(answer);
    }
    std::string Ask(const std::string& line) {
        std::string answer;
        const ViStatus s = Query(line, &answer);
        return s == VI_SUCCESS ? answer : "<status " + std::to_string(static_cast<int32_t>(s)) + ">";
    }
    // The error queue, emptied: "+0" ends it; empty when the session cannot answer.
    std::vector<std::string> Errors() {
        std::vector<std::string> errors;
        for (int i = 0; i < 1000; ++i) {
            std::string answer;
            if (Query("SYST:ERR?", &answer) != VI_SUCCESS) {
                errors.push_back("<no answer>");
                break;
            }
            if (answer.rfind("+0,", 0) == 0 || answer.rfind("0,", 0) == 0) break;
            errors.push_back(answer.substr(0, answer.find('\n')));
        }
        return errors;
    }

private:
    ViSession m_vi = 0;
};

// The values of a definite-length block of 8-byte values ("#" d n... data "\n").
inline std::vector<double> ParseBlock(const std::string& answer) {
    std::vector<double> values;
    if (answer.size() < 3 || answer[0] != '#' || answer[1] < '1' || answer[1] > '9') return values;
    const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
    if (answer.size() < 2 + digits) return values;
    const std::size_t bytes = std::stoul(answer.substr(2, digits));
    if (answer.size() < 2 + digits + bytes) return values;
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        double v;
        std::memcpy(&v, answer.data() + 2 + digits + i, 8);
        values.push_back(v);
    }
    return values;
}

// The scene: an amplifier whose gain and noise figure change with frequency
// (gain 5 dB at 0 Hz rising 1 dB per GHz, noise figure 1 dB rising 0.2 dB per
// GHz), an ideal receiver, no scatter: a trace measured with another
// session's frequencies cannot pass for its own.
inline double GainDb(double frequencyHz) {
    return 5.0 + frequencyHz / 1e9;
}
inline double NoiseFigureDb(double frequencyHz) {
    return 1.0 + 0.2 * frequencyHz / 1e9;
}
inline sim::Scenario SlopedAmplifier() {
    sim::Scenario s;
    s.dutGainDb = {{{10e6, GainDb(10e6)}, {20e9, GainDb(20e9)}}};
    s.dutNoiseFigureDb = {{{10e6, NoiseFigureDb(10e6)}, {20e9, NoiseFigureDb(20e9)}}};
    return s;
}
inline std::string SlopedAmplifierJson() {
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"dut_gain_db\": [[10e6, %.17g], [20e9, %.17g]],"
                  " \"dut_noise_figure_db\": [[10e6, %.17g], [20e9, %.17g]]}",
                  GainDb(10e6), GainDb(20e9), NoiseFigureDb(10e6), NoiseFigureDb(20e9));
    return text;
}

// A noise-figure sweep of a session's own: start, stop and points.
struct Sweep {
    double startHz = 1e9;
    double stopHz = 2e9;
    int points = 11;
    double PointHz(int k) const { return points == 1 ? startHz : startHz + k * (stopHz - startHz) / (points - 1); }
};

// Sets a session up for `sweep`: noise figure and gain defined, 1 MHz, REAL,64.
inline ::testing::AssertionResult Configure(ClientSession& session, const Sweep& sweep) {
    char line[256];
    std::snprintf(line, sizeof line,
                  ":SENSe:BANDwidth 1000000;:SENSe:FREQuency:STARt %.17g;STOP %.17g;:SENSe:SWEep:POINts %d;"
                  ":FORMat REAL,64\n",
                  sweep.startHz, sweep.stopHz, sweep.points);
    if (session.Write(":CALCulate:PARameter:DEFine \"Noise\",NOISe;:CALCulate:PARameter:DEFine \"Gain\",TRANsmit\n") !=
            VI_SUCCESS ||
        session.Write(line) != VI_SUCCESS)
        return ::testing::AssertionFailure() << "the set-up could not be written";
    const auto errors = session.Errors();
    if (!errors.empty()) return ::testing::AssertionFailure() << "set-up errors: " << errors.front();
    return ::testing::AssertionSuccess();
}

// One run and both traces, each point against the scene at the session's own
// frequencies (1e-3 dB: the receiver is ideal and nothing scatters).
inline ::testing::AssertionResult MeasureAndCheck(ClientSession& session, const Sweep& sweep) {
    const std::string done = session.Ask(":INITiate:IMMediate;*OPC?");
    if (done != "+1\n") return ::testing::AssertionFailure() << "*OPC? answered " << done;
    struct {
        const char* name;
        double (*truth)(double);
    } traces[] = {{"Noise", NoiseFigureDb}, {"Gain", GainDb}};
    for (const auto& trace : traces) {
        const auto values = ParseBlock(session.Ask(std::string(":CALCulate:PARameter:SELect \"") + trace.name +
                                                   "\";:CALCulate:FORMat MLOGarithmic;:CALCulate:DATA? FDATA"));
        if (values.size() != static_cast<std::size_t>(sweep.points))
            return ::testing::AssertionFailure()
                   << trace.name << ": " << values.size() << " values for " << sweep.points << " points";
        for (int k = 0; k < sweep.points; ++k) {
            const double expected = trace.truth(sweep.PointHz(k));
            if (!(std::fabs(values[k] - expected) < 1e-3))
                return ::testing::AssertionFailure() << trace.name << " point " << k << " at " << sweep.PointHz(k)
                                                     << " Hz: " << values[k] << " dB, the scene has " << expected;
        }
    }
    const auto errors = session.Errors();
    if (!errors.empty()) return ::testing::AssertionFailure() << "error after the run: " << errors.front();
    return ::testing::AssertionSuccess();
}

// The analyser's half ("::SAM"): a power sweep of the session's own range
// with the receiver sweeping by itself, in dBm, normal detector.
// The normal detector shows a point's minimum on alternate points and carries
// its maximum to the next: a tone then shows one point late, so traces of
// tones between noise are taken with the positive-peak detector ("POSitive").
inline ::testing::AssertionResult ConfigureAnalyser(ClientSession& session, const Sweep& sweep, double rbwHz,
                                                    const char* detector = "NORMal") {
    char line[320];
    std::snprintf(line, sizeof line,
                  ":SENSe:BANDwidth %.17g;:SENSe:FREQuency:STARt %.17g;STOP %.17g;:SENSe:SWEep:POINts %d;"
                  ":SENSe:DETector:FUNCtion %s;:INITiate:CONTinuous OFF\n",
                  rbwHz, sweep.startHz, sweep.stopHz, sweep.points, detector);
    if (session.Write(":CALCulate:PARameter:DEFine \"Power\",POWer\n") != VI_SUCCESS ||
        session.Write(line) != VI_SUCCESS ||
        session.Write(":CALCulate:PARameter:SELect \"Power\";:CALCulate:FORMat DBM;:FORMat REAL,64\n") != VI_SUCCESS)
        return ::testing::AssertionFailure() << "the set-up could not be written";
    const auto errors = session.Errors();
    if (!errors.empty()) return ::testing::AssertionFailure() << "set-up errors: " << errors.front();
    return ::testing::AssertionSuccess();
}

// One run; every point against the scene's noise (the amplifier's output with
// the source cold) and tones at the session's own frequencies, within 0.1 dB.
inline ::testing::AssertionResult MeasureAndCheckSpectrum(ClientSession& session, const Sweep& sweep,
                                                          const sim::Scenario& scene, double rbwHz) {
    const std::string done = session.Ask(":INITiate:IMMediate;*OPC?");
    if (done != "+1\n") return ::testing::AssertionFailure() << "*OPC? answered " << done;
    const auto dbm = ParseBlock(session.Ask(":CALCulate:DATA? FDATA"));
    if (dbm.size() != static_cast<std::size_t>(sweep.points))
        return ::testing::AssertionFailure() << dbm.size() << " values for " << sweep.points << " points";
    for (int k = 0; k < sweep.points; ++k) {
        const double f = sweep.PointHz(k);
        const double expected =
            10 * std::log10(sim::ChainNoise(scene, f, rbwHz).coldMw + sim::TonePowerMw(scene, f, rbwHz));
        if (!(std::fabs(dbm[k] - expected) < 0.1))
            return ::testing::AssertionFailure()
                   << "point " << k << " at " << f << " Hz: " << dbm[k] << " dBm, the scene has " << expected;
    }
    const auto errors = session.Errors();
    if (!errors.empty()) return ::testing::AssertionFailure() << "error after the run: " << errors.front();
    return ::testing::AssertionSuccess();
}

// rxsim as a process of its own, on a free port, with a scenario file.
class RxsimProcess {
public:
    RxsimProcess() = default;
    ~RxsimProcess() { Stop(); }
    RxsimProcess(const RxsimProcess&) = delete;
    RxsimProcess& operator=(const RxsimProcess&) = delete;

    ::testing::AssertionResult Start(const std::string& program, const std::string& scenarioJson) {
        m_scenarioPath = ::testing::TempDir() + "/reliability_scene_" + std::to_string(::getpid()) + "_" +
                         std::to_string(reinterpret_cast<uintptr_t>(this)) + ".json";
        std::ofstream(m_scenarioPath) << scenarioJson;
        int out[2];
        if (::pipe(out) != 0) return ::testing::AssertionFailure() << "pipe";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.c_str(), program.c_str(), "--port", "0", "--scenario", m_scenarioPath.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "rxsim listening on 127.0.0.1:PORT\n"
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const auto colon = line.rfind(':');
        if (m_pid < 0 || colon == std::string::npos)
            return ::testing::AssertionFailure() << "rxsim did not start: \"" << line << "\"";
        m_port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
        return ::testing::AssertionSuccess();
    }
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        std::remove(m_scenarioPath.c_str());
    }
    uint16_t Port() const { return m_port; }
    ProcessCounts Counts() const { return CountsOf(std::to_string(m_pid)); }

private:
    pid_t m_pid = 0;
    uint16_t m_port = 0;
    std::string m_scenarioPath;
};

}  // namespace reliability
