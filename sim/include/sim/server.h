// rxsim's server: a TCP listener whose every connection is a receiver of its
// own, answering every request with exactly one response, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "sim/scenario.h"

namespace sim {

class Connection;

class Simulator {
public:
    explicit Simulator(Scenario scenario);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Listens on bindAddress:port (0: any free port). controlPort < 0 opens
    // no control port; 0 picks a free one.
    bool Start(const std::string& bindAddress, uint16_t port, int controlPort, std::string* error);
    void Stop();
    uint16_t Port() const { return m_listener.Port(); }
    uint16_t ControlPort() const { return m_control.Port(); }

    // One JSON line per request goes to this file (appended).
    bool OpenLog(const std::string& path, std::string* error);
    // The same lines, kept in memory for tests.
    std::vector<std::string> LogLines();
    void ClearLog();

    // Changes that take effect on every connection at its next request.
    void SetThrough(bool through);
    void SetFaults(const Faults& faults);
    Faults CurrentFaults();
    // True once after "badsig": the caller's response carries a wrong signature.
    bool TakeBadSignature();
    // Applies one control line ("through on", "delay 300", ...); returns the
    // reply without its line feed.
    std::string Control(const std::string& line);

    // Shared with the connections.
    Scenario SnapshotScenario();
    void Log(const std::string& line);
    bool Stopping() const { return m_stopping.load(); }

private:
    void AcceptLoop();
    void ControlLoop();

    std::mutex m_mutex;  // guards m_scenario, m_logLines, m_logFile
    Scenario m_scenario;
    std::vector<std::string> m_logLines;
    std::ofstream m_logFile;

    platform::TcpListener m_listener;
    platform::TcpListener m_control;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::thread m_controlThread;
    std::mutex m_connectionsMutex;
    std::vector<std::pair<std::shared_ptr<Connection>, std::thread>> m_connections;
    std::atomic<int> m_nextConnectionId{1};
};

}  // namespace sim
