/*
 * Runs a simulator that accepts connections on a main port and, optionally, text commands on a
 * control port, each on its own polling thread. Every accepted connection is served on a separate
 * thread and tracked with a shared finished flag, so the accept loop can join and drop threads
 * that have returned. The scenario, its faults and the log are shared state guarded by m_mutex,
 * while the connection list has its own m_connectionsMutex. Start must succeed before the loops
 * run; Stop, also called by the destructor, first ends both loops and only then shuts down and
 * joins the connections.
 */
#include "sim/server.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "connection.h"
#include "platform/sync.h"

namespace sim {

namespace {
// How often the listening loops look at the stop flag [ms]: Stop() waits up to this long.
constexpr uint32_t kPollMs = 20;
}  // namespace

// Doubles from 10 ms with each consecutive failure and caps at 1000 ms: failures 1 gives 10, 3
// gives 40, 7 gives 640, and 8 gives 1280, capped to 1000. The shift is limited to 7 so a large
// count cannot overflow; zero or negative counts mean no wait.
uint32_t AcceptBackoffMs(int failures) {
    if (failures <= 0) return 0;
    return std::min<uint32_t>(1000, 10u << std::min(failures - 1, 7));
}

Simulator::Simulator(Scenario scenario) : m_scenario(std::move(scenario)) {}

// Stopping here joins every thread before the members they use are destroyed.
Simulator::~Simulator() {
    Stop();
}

// A negative controlPort means no control listener and no control thread. If the control listen
// fails, the main listener is closed again, so a failed Start leaves nothing open. Threads start
// only after both listens succeed.
bool Simulator::Start(const std::string& bindAddress, uint16_t port, int controlPort, std::string* error) {
    if (!m_listener.Listen(bindAddress, port, error)) return false;
    if (controlPort >= 0 && !m_control.Listen(bindAddress, static_cast<uint16_t>(controlPort), error)) {
        m_listener.Close();
        return false;
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    if (controlPort >= 0) m_controlThread = std::thread([this] { ControlLoop(); });
    return true;
}

void Simulator::Stop() {
    // The exchange makes Stop run once, whether it is called directly or from the destructor.
    if (m_stopping.exchange(true)) return;
    // The loops see the flag within about kPollMs, so joining them first ensures no Accept is
    // running when the listeners are closed.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_controlThread.joinable()) m_controlThread.join();
    m_listener.Close();
    m_control.Close();
    std::vector<Served> connections;
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        // The list is swapped out under the lock, but connections are shut down and joined outside
        // it; the accept loop has already ended, so no new entry can appear.
        connections.swap(m_connections);
    }
    // Every connection is shut down before any is joined, so they wind down together instead of
    // one after another.
    for (auto& served : connections) served.connection->Shutdown();
    for (auto& served : connections) served.thread.join();
}

// Counts tracked entries whose thread has not yet set its finished flag; entries already reaped
// are no longer in the list.
int Simulator::LiveConnections() {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    return static_cast<int>(
        std::count_if(m_connections.begin(), m_connections.end(), [](const Served& s) { return !s.finished->load(); }));
}

void Simulator::ReapFinished() {
    std::vector<Served> finished;
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        // stable_partition keeps running connections first, in their original order, and finished
        // ones after them.
        auto done = std::stable_partition(m_connections.begin(), m_connections.end(),
                                          [](const Served& s) { return !s.finished->load(); });
        std::move(done, m_connections.end(), std::back_inserter(finished));
        m_connections.erase(done, m_connections.end());
    }
    for (auto& served : finished) served.thread.join();  // already returned: no wait
}

// Each pass reaps finished threads first, so a returned connection is joined within about one poll
// interval.
void Simulator::AcceptLoop() {
    int failures = 0;
    while (!m_stopping) {
        ReapFinished();
        platform::TcpConnection socket;
        const auto status = m_listener.Accept(kPollMs, &socket);
        if (status == platform::NetStatus::Timeout) continue;
        if (status != platform::NetStatus::Ok) {
            // Out of descriptors (or memory): the listener stays readable, so
            // waiting is the only way not to spin. Finished connections give
            // their descriptors back meanwhile.
            const uint32_t waitMs = AcceptBackoffMs(++failures);
            Log(nlohmann::json{{"accept_error", failures}, {"retry_ms", waitMs}}.dump());
            // Sleeps in 10 ms slices so Stop is not held up by a backoff of up to a second.
            for (uint32_t slept = 0; slept < waitMs && !m_stopping; slept += 10) platform::SleepMs(10);
            continue;
        }
        // One successful accept resets the backoff to its 10 ms start.
        failures = 0;
        auto connection = std::make_shared<Connection>(*this, std::move(socket), m_nextConnectionId++);
        // The flag is shared between the serving thread and the list entry, so it outlives
        // whichever of them ends first.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        // Each connection serves on its own thread; a failing one never stops the others.
        m_connections.push_back(Served{connection, std::thread([connection, finished] {
                                           try {
                                               connection->Serve();
                                           } catch (...) {
                                               connection->Shutdown();
                                           }
                                           // Set whether Serve returned or threw, so ReapFinished
                                           // can join the thread either way.
                                           finished->store(true);
                                       }),
                                       finished});
    }
}

// Serves one control client at a time; accept timeouts and errors both simply retry. Each
// newline-terminated line gets exactly one reply line, and the client is kept until it errors,
// closes, Stop is called or it overflows the buffer.
void Simulator::ControlLoop() {
    while (!m_stopping) {
        platform::TcpConnection socket;
        if (m_control.Accept(kPollMs, &socket) != platform::NetStatus::Ok) continue;
        std::string pending;
        char buffer[512];
        while (!m_stopping) {
            std::size_t got = 0;
            // The 100 ms receive timeout keeps the stop flag checked while the client is idle.
            const auto status = socket.RecvSome(buffer, sizeof buffer, 100, &got);
            if (status == platform::NetStatus::Timeout) continue;
            if (status != platform::NetStatus::Ok) break;
            pending.append(buffer, got);
            // Several commands in one read are answered in order; a partial line waits in pending
            // for more bytes.
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string reply = Control(pending.substr(0, eol)) + "\n";
                pending.erase(0, eol + 1);
                std::size_t sent = 0;
                // The send result is not checked; a client that stops reading only costs up to
                // 1000 ms per reply.
                socket.SendAll(reply.data(), reply.size(), 1000, &sent);
            }
            if (pending.size() > 4096) break;  // not a control client
        }
    }
}

// Appends to any existing file, under m_mutex so it cannot race a concurrent Log write.
bool Simulator::OpenLog(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logFile.open(path, std::ios::app);
    if (!m_logFile) {
        if (error) *error = "cannot write log file \"" + path + "\"";
        return false;
    }
    return true;
}

// Shrinking the limit drops the oldest lines at once; a limit of 0 empties the buffer and stops
// Log keeping lines.
void Simulator::KeepLogLines(std::size_t maxLines) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxLogLines = maxLines;
    while (m_logLines.size() > m_maxLogLines) m_logLines.pop_front();
}

std::vector<std::string> Simulator::LogLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_logLines.begin(), m_logLines.end()};
}

// The predicate is checked before waiting, so a matching line logged before the call counts at
// once. Only lines still kept are searched, so after ClearLog or with a limit of 0 it returns
// false once the timeout passes.
bool Simulator::WaitForLogLine(const std::function<bool(const std::string&)>& match, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_logged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return std::any_of(m_logLines.begin(), m_logLines.end(), match); });
}

void Simulator::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logLines.clear();
}

// Keeps at most m_maxLogLines by evicting the oldest, flushes the file on every line, and notifies
// after releasing the lock so woken waiters can take it at once.
void Simulator::Log(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_maxLogLines > 0) {
            if (m_logLines.size() >= m_maxLogLines) m_logLines.pop_front();
            m_logLines.push_back(line);
        }
        if (m_logFile.is_open()) m_logFile << line << '\n' << std::flush;
    }
    m_logged.notify_all();
}

// Returns a copy taken under the lock, so the caller sees one consistent scenario.
Scenario Simulator::SnapshotScenario() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scenario;
}

void Simulator::SetThrough(bool through) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scenario.dutIsThrough = through;
}

void Simulator::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scenario.faults = faults;
}

Faults Simulator::CurrentFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scenario.faults;
}

// Reading and clearing under one lock means only one response takes a requested bad signature,
// even across several connections.
bool Simulator::TakeBadSignature() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool take = m_scenario.faults.badSignatureNext;
    m_scenario.faults.badSignatureNext = false;
    return take;
}

// The first word selects the command. Fault commands change a copy of the current faults, which is
// stored only once the arguments parse, so a rejected or unknown command leaves the faults
// unchanged; an empty line is reported as an unknown command. "ping" and "through" never touch the
// faults.
std::string Simulator::Control(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    Faults faults = CurrentFaults();
    if (word == "ping") return "ok";
    if (word == "through") {
        std::string state;
        in >> state;
        if (state != "on" && state != "off") return "error: through on|off";
        SetThrough(state == "on");
        return "ok";
    }
    if (word == "delay") {
        long ms = -1;
        // Accepts only a whole non-negative number: "delay -5" and "delay x" both get the usage
        // reply.
        if (!(in >> ms) || ms < 0) return "error: delay <ms>";
        faults.delayMs = static_cast<uint32_t>(ms);
    } else if (word == "badsig") {
        faults.badSignatureNext = true;
    } else if (word == "silent") {
        // silent sets 0 and talk sets -1 for silentAfterResponses.
        faults.silentAfterResponses = 0;
    } else if (word == "talk") {
        faults.silentAfterResponses = -1;
    } else if (word == "error") {
        long command = 0, status = 0;
        if (!(in >> command >> status)) return "error: error <command> <status>";
        faults.errorCommand = static_cast<int>(command);
        faults.errorStatus = static_cast<int16_t>(status);
    } else if (word == "noerror") {
        // Clears both the status and the command, undoing an earlier "error" command.
        faults.errorStatus.reset();
        faults.errorCommand = -1;
    } else if (word == "nosamples" || word == "samples") {
        // Each word of the pair sets the flag to its own meaning: "nosamples" true, "samples"
        // false.
        faults.runsWithoutSamples = word == "nosamples";
    } else if (word == "restarted" || word == "running") {
        faults.restarted = word == "restarted";
    } else if (word == "short") {
        long points = -1;
        if (!(in >> points) || points < 0) return "error: short <points>";
        faults.runPointsMax = static_cast<uint32_t>(points);
    } else if (word == "chunk") {
        long bytes = -1;
        if (!(in >> bytes) || bytes < 0) return "error: chunk <bytes>";
        faults.fileChunkBytes = static_cast<uint32_t>(bytes);
    } else if (word == "reset-status") {
        long status = 0;
        if (!(in >> status)) return "error: reset-status <status>";
        faults.resetStatus = static_cast<int16_t>(status);
    } else {
        return "error: unknown command \"" + word + "\"";
    }
    SetFaults(faults);
    return "ok";
}

}  // namespace sim
