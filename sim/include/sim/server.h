// rxsim's server: a TCP listener whose every connection is a receiver of its
// own, answering every request with exactly one response, in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "sim/scenario.h"

namespace sim {

class Connection;

// How long the accept loop waits after `failures` accept errors in a row
// [ms]: 10, 20, 40, ... up to 1000, so that a server out of descriptors
// does not spin.
uint32_t AcceptBackoffMs(int failures);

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
    // The same lines, the newest `maxLines` of them (10000 unless changed;
    // 0 keeps none), kept in memory for tests in the same process.
    void KeepLogLines(std::size_t maxLines);
    std::vector<std::string> LogLines();
    void ClearLog();
    // Waits until a kept line satisfies `match` (true) or timeoutMs passes.
    bool WaitForLogLine(const std::function<bool(const std::string&)>& match, uint32_t timeoutMs);

    // Changes that take effect on every connection at its next request.
    void SetThrough(bool through);
    void SetFaults(const Faults& faults);
    Faults CurrentFaults();
    // True once after "badsig": the caller's response carries a wrong signature.
    bool TakeBadSignature();
    // Applies one control line ("through on", "delay 300", ...); returns the
    // reply without its line feed.
    std::string Control(const std::string& line);

    // Connections being served: accepted, and not yet closed by the client
    // (or by a fault). Tests wait on it to see a client close its sessions.
    int LiveConnections();

    // Shared with the connections.
    Scenario SnapshotScenario();
    void Log(const std::string& line);
    bool Stopping() const { return m_stopping.load(); }

private:
    struct Served {
        std::shared_ptr<Connection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;  // set by the thread as its last act
    };
    void AcceptLoop();
    void ControlLoop();
    // Joins and forgets the connections whose thread has finished.
    void ReapFinished();

    std::mutex m_mutex;  // guards m_scenario, m_logLines, m_maxLogLines, m_logFile
    std::condition_variable m_logged;
    Scenario m_scenario;
    std::deque<std::string> m_logLines;
    std::size_t m_maxLogLines = 10000;
    std::ofstream m_logFile;

    platform::TcpListener m_listener;
    platform::TcpListener m_control;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::thread m_controlThread;
    std::mutex m_connectionsMutex;
    std::vector<Served> m_connections;  // live ones, and finished ones not reaped yet
    std::atomic<int> m_nextConnectionId{1};
};

}  // namespace sim
