// Faults of the receiver and of the client, end to end: a client through
// instlink, vinstr, and a simulated receiver (rxsim in this process) that
// shows the fault. Every row asserts what the client sees, that it came
// within a bound derived from the configured time-outs, that a healthy
// session on another receiver kept measuring correctly meanwhile, and that
// the next measurement works (on the same session where the session
// survives, on a fresh one otherwise).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "client.h"
#include "protocol/codes.h"
#include "sim/server.h"

namespace {

using namespace reliability;

// VI_ERROR_CLOSING_FAILED: the standard's status for a close that could not
// end the session cleanly. Our libraries never give it (instlink's list of
// statuses lacks it), but a read that a close ends may report it.
constexpr ViStatus kClosingFailed = static_cast<ViStatus>(0xBFFF0016u);

// A session on a receiver of its own that measures, checks and measures
// again on a thread of its own for as long as the bench lives.
class HealthySession {
public:
    HealthySession() {
        m_sim = std::make_unique<sim::Simulator>(SlopedAmplifier());
        std::string error;
        EXPECT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
        m_sim->KeepLogLines(0);
        m_thread = std::thread([this] { Loop(); });
    }
    ~HealthySession() {
        m_stop = true;
        m_thread.join();
    }
    // Waits until at least one more sweep than `sweeps` has been checked.
    bool WaitBeyond(int sweeps, uint32_t limitMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
            return m_sweeps > sweeps || !m_failure.empty();
        }) && m_failure.empty();
    }
    int Sweeps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sweeps;
    }
    std::string Failure() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    void Loop() {
        const Sweep sweep{.startHz = 3.0e9, .stopHz = 3.7e9, .points = 8};
        ClientSession session;
        std::string failure;
        if (session.Open(Resource(m_sim->Port())) != VI_SUCCESS) {
            failure = "the healthy session did not open";
        } else if (auto r = Configure(session, sweep); !r) {
            failure = r.message();
        }
        while (failure.empty() && !m_stop) {
            if (auto r = MeasureAndCheck(session, sweep); !r) {
                failure = r.message();
                break;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sweeps;
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = failure;
        m_changed.notify_all();
    }

    std::unique_ptr<sim::Simulator> m_sim;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_sweeps = 0;
    std::string m_failure;
    std::thread m_thread;
};

// The time a row's fault took to reach the client, and its bound.
struct Outcome {
    uint32_t elapsedMs = 0;
    uint32_t boundMs = 0;
};

struct FaultBench;

struct FaultRow {
    const char* name;
    // Makes the fault happen and checks what the client sees.
    std::function<void(FaultBench&, Outcome&)> act;
    // The session did not survive (or is closed by the row): the next
    // measurement runs on a fresh session.
    bool freshSession = false;
    // Changes to the faulty receiver's scene.
    std::function<void(sim::Scenario&)> scene = nullptr;
    // The session is an analyser ("::SAM", through the relay) instead of a
    // noise-figure meter.
    bool analyser = false;
};

// The receiver that shows the fault, and a configured session on it.
struct FaultBench {
    const Sweep sweep{.startHz = 1.0e9, .stopHz = 2.0e9, .points = 11};
    static constexpr double kAnalyserRbwHz = 1e6;
    bool analyser = false;
    sim::Scenario scene;
    std::unique_ptr<sim::Simulator> receiver;
    ClientSession session;
    int requestsPerRun = 0;  // requests a run sends, the DK_RUN last

    uint16_t Port() const { return receiver->Port(); }
    std::string Address() const { return Resource(Port(), analyser ? "::SAM" : "::NFM"); }
    // Sets a session of this bench's personality up for `of`, and measures
    // and checks it against the scene.
    ::testing::AssertionResult Setup(ClientSession& session, const Sweep& of) {
        return analyser ? ConfigureAnalyser(session, of, kAnalyserRbwHz) : Configure(session, of);
    }
    ::testing::AssertionResult Check(ClientSession& session, const Sweep& of) {
        return analyser ? MeasureAndCheckSpectrum(session, of, scene, kAnalyserRbwHz) : MeasureAndCheck(session, of);
    }
    int Logged() { return static_cast<int>(receiver->LogLines().size()); }
    // The fault hits the last request of the next run: the DK_RUN itself.
    int RunRequestIndex() { return Logged() + requestsPerRun - 1; }
    sim::Faults Faults() { return receiver->CurrentFaults(); }
    nlohmann::json LastLogLine() {
        const auto lines = receiver->LogLines();
        return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
    }
};

// Times one call.
template <typename Call>
uint32_t Timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return ElapsedMs(start);
}

// --- The rows -------------------------------------------------------------

void ReceiverClosesMidSweep(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.closeAfterResponses = b.RunRequestIndex();
    b.receiver->SetFaults(f);
    std::string answer;
    o.elapsedMs = Timed([&] { answer = b.session.Ask(":INITiate:IMMediate;*OPC?"); });
    o.boundMs = kClientTimeoutMs;
    const nlohmann::json last = b.LastLogLine();
    EXPECT_EQ(last.value("command", ""), "DK_RUN") << last;
    EXPECT_TRUE(last.value("closed", false)) << last;
    EXPECT_EQ(answer, "+1\n");  // the run has ended
    // The failure reaches the client, and no stale trace passes for fresh.
    EXPECT_FALSE(b.session.Errors().empty());
    EXPECT_TRUE(ParseBlock(b.session.Ask(":CALCulate:DATA? FDATA")).empty());
}

void SilentAtOpen(FaultBench& b, Outcome& o) {
    ASSERT_EQ(b.session.Close(), VI_SUCCESS);
    sim::Faults f;
    f.silentAfterResponses = 0;
    b.receiver->SetFaults(f);
    ViStatus status = VI_SUCCESS;
    o.elapsedMs = Timed([&] { status = b.session.Open(b.Address()); });
    o.boundMs = kOpenTimeoutMs;
    // The client's open time-out ends before the reset's 5 s: the open ends
    // with it, and nothing of the session stays behind.
    EXPECT_EQ(status, VI_ERROR_TMO);
}

void SilentMidSession(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.silentAfterResponses = b.RunRequestIndex();
    b.receiver->SetFaults(f);
    std::string answer;
    ViStatus status = VI_SUCCESS;
    const uint32_t readMs = Timed([&] { status = b.session.Query(":INITiate:IMMediate;*OPC?", &answer); });
    EXPECT_EQ(status, VI_ERROR_TMO) << answer;
    EXPECT_EQ(b.LastLogLine().value("command", ""), "DK_RUN");
    EXPECT_TRUE(b.LastLogLine().value("withheld", false)) << b.LastLogLine();
    // The receiver stays silent: the client gives up and closes.
    const uint32_t closeMs = Timed([&] { EXPECT_EQ(b.session.Close(), VI_SUCCESS); });
    o.elapsedMs = readMs + closeMs;
    o.boundMs = kClientTimeoutMs + kCloseBoundMs;
}

void WrongSignature(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.badSignatureAt = b.RunRequestIndex();
    b.receiver->SetFaults(f);
    // The link clears the session and sends the run again: the client sees
    // a normal measurement.
    const int before = b.Logged();
    o.elapsedMs = Timed([&] { EXPECT_TRUE(b.Check(b.session, b.sweep)); });
    o.boundMs = kClientTimeoutMs;
    EXPECT_GT(b.Logged() - before, b.requestsPerRun) << "the run was not sent again";
}

void ErrorStatusEveryRun(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.errorStatus = protocol::DK_ADC_ERROR;
    f.errorCommand = protocol::DK_RUN;
    b.receiver->SetFaults(f);
    std::string answer;
    o.elapsedMs = Timed([&] { answer = b.session.Ask(":INITiate:IMMediate;*OPC?"); });
    o.boundMs = kClientTimeoutMs;
    EXPECT_EQ(answer, "+1\n");
    EXPECT_FALSE(b.session.Errors().empty());
    EXPECT_TRUE(ParseBlock(b.session.Ask(":CALCulate:DATA? FDATA")).empty());
}

void SlowerThanTheClientTimeout(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.delayMs = kClientTimeoutMs + 1000;
    b.receiver->SetFaults(f);
    std::string answer;
    ViStatus status = VI_SUCCESS;
    o.elapsedMs = Timed([&] { status = b.session.Query(":INITiate:IMMediate;*OPC?", &answer); });
    o.boundMs = kClientTimeoutMs;
    EXPECT_EQ(status, VI_ERROR_TMO);
    // The late answer is not lost: the next read gets it.
    EXPECT_EQ(b.session.Read(&answer), VI_SUCCESS);
    EXPECT_EQ(answer, "+1\n");
}

void RefusesModes(FaultBench& b, Outcome& o) {
    // The manual noise source needs device mode 15, which this receiver refuses.
    o.elapsedMs = Timed([&] { EXPECT_EQ(b.session.Write(":SOURce:NFIGure:NOISe:STATe ON\n"), VI_SUCCESS); });
    o.boundMs = kClientTimeoutMs;
    EXPECT_FALSE(b.session.Errors().empty());
    EXPECT_EQ(b.session.Write(":SOURce:NFIGure:NOISe:STATe NORMal\n"), VI_SUCCESS);
}

void ClientClosesDuringRun(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.runDelayMs = 5000;
    b.receiver->SetFaults(f);
    ASSERT_EQ(b.session.Write(":INITiate:IMMediate\n"), VI_SUCCESS);
    o.elapsedMs = Timed([&] { EXPECT_EQ(b.session.Close(), VI_SUCCESS); });
    o.boundMs = kCloseBoundMs;
}

void ClientKilledMidRun(FaultBench& b, Outcome& o) {
    sim::Faults f;
    f.runDelayMs = 5000;
    b.receiver->SetFaults(f);
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const std::string resource = Resource(b.Port());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        ::execl(RUN_AND_WAIT_PATH, RUN_AND_WAIT_PATH, resource.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    std::string line;
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    EXPECT_EQ(line, "running");
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    // A new client connects at once and measures.
    b.receiver->SetFaults({});
    ASSERT_EQ(b.session.Close(), VI_SUCCESS);
    o.elapsedMs = Timed([&] {
        ASSERT_EQ(b.session.Open(b.Address()), VI_SUCCESS);
        ASSERT_TRUE(b.Setup(b.session, b.sweep));
        EXPECT_TRUE(b.Check(b.session, b.sweep));
    });
    o.boundMs = kOpenTimeoutMs + kClientTimeoutMs;
}

void LongLine(FaultBench& b, Outcome& o) {
    const std::string line = ":CALCulate:PARameter:DEFine \"" + std::string(200000 - 40, 'n') + "\",NOISe\n";
    ViUInt32 written = 0;
    ViStatus status = VI_SUCCESS;
    o.elapsedMs = Timed([&] { status = b.session.Write(line, &written); });
    o.boundMs = kClientTimeoutMs;
    // Taken whole, or refused whole with an error status: never success
    // with bytes dropped.
    EXPECT_TRUE(status == VI_SUCCESS ? written == line.size() : status < VI_SUCCESS)
        << "status " << status << ", " << written << " of " << line.size() << " bytes taken";
    EXPECT_EQ(b.session.Ask("*IDN?").rfind("Velmar,", 0), 0u);
    b.session.Errors();
}

void Garbage(FaultBench& b, Outcome& o) {
    std::mt19937 random(20);
    std::string garbage(1 << 20, '\0');
    for (auto& byte : garbage) byte = static_cast<char>(random());
    garbage += "\n";
    // As a client writes a long message: what is not taken is written again.
    o.elapsedMs = Timed([&] {
        std::size_t at = 0;
        while (at < garbage.size()) {
            ViUInt32 n = 0;
            const ViStatus s = viWrite(b.session.Handle(), reinterpret_cast<ViConstBuf>(garbage.data() + at),
                                       static_cast<ViUInt32>(std::min<std::size_t>(65536, garbage.size() - at)), &n);
            if (s < VI_SUCCESS) break;
            at += n;
        }
    });
    o.boundMs = kClientTimeoutMs * 4;
    // A line whose header ends in "?" is a query, and a query that fails
    // still ends its (empty) answer with a line feed: the client reads those
    // off, as it would after any run of queries, until nothing is left.
    std::string answer;
    int answers = 0;
    while (answers < 100000 && b.session.Read(&answer) == VI_SUCCESS) ++answers;
    EXPECT_LT(answers, 100000);
    // The session answers again, and the error queue stayed bounded.
    const std::string idn = b.session.Ask("*CLS;*IDN?");
    EXPECT_EQ(idn.rfind("Velmar,", 0), 0u) << idn.substr(0, 200) << " (" << idn.size() << " bytes)";
    EXPECT_LE(b.session.Errors().size(), 100u);
}

void NulBytes(FaultBench& b, Outcome& o) {
    using namespace std::string_literals;
    o.elapsedMs = Timed([&] {
        EXPECT_EQ(b.session.Write("\0\0\0\n"s), VI_SUCCESS);
        EXPECT_EQ(b.session.Write("*IDN?\0;*IDN?\n"s), VI_SUCCESS);
        EXPECT_EQ(b.session.Write(":SENSe:FREQuency:STARt 1\0GHz\n"s), VI_SUCCESS);
    });
    o.boundMs = kClientTimeoutMs;
    std::string answer;
    b.session.Read(&answer);  // whatever the second line answered
    EXPECT_FALSE(b.session.Errors().empty());
    EXPECT_EQ(b.session.Ask("*IDN?").rfind("Velmar,", 0), 0u);
}

void DoubleClose(FaultBench& b, Outcome& o) {
    const ViSession vi = b.session.Handle();
    o.elapsedMs = Timed([&] {
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    });
    o.boundMs = kCloseBoundMs;
    b.session.Forget();
}

void CallsOnAClosedHandle(FaultBench& b, Outcome& o) {
    const ViSession vi = b.session.Handle();
    ASSERT_EQ(b.session.Close(), VI_SUCCESS);
    char buffer[16];
    ViUInt32 n = 0;
    uint32_t value = 0;
    o.elapsedMs = Timed([&] {
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viRead(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &n), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &value), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    });
    o.boundMs = kClientTimeoutMs;
}

void TwoClientsOnOneReceiver(FaultBench& b, Outcome& o) {
    const Sweep other{.startHz = 5.0e9, .stopHz = 6.5e9, .points = 6};
    ClientSession second;
    ASSERT_EQ(second.Open(b.Address()), VI_SUCCESS);
    ASSERT_TRUE(b.Setup(second, other));
    o.elapsedMs = Timed([&] {
        ::testing::AssertionResult theirs = ::testing::AssertionSuccess();
        std::thread t([&] {
            for (int i = 0; i < 5 && theirs; ++i) theirs = b.Check(second, other);
        });
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.Check(b.session, b.sweep));
        t.join();
        EXPECT_TRUE(theirs);
    });
    o.boundMs = 10 * kClientTimeoutMs;
    EXPECT_EQ(second.Close(), VI_SUCCESS);
}

// A thread waits in a read with a long time-out while another closes the
// session: the waiter is released with an error at the close.
void CloseWhileAnotherThreadWaits(FaultBench& b, Outcome& o, const char* line) {
    constexpr uint32_t kLongTimeoutMs = 20000;
    sim::Faults f;
    f.runDelayMs = 5000;
    b.receiver->SetFaults(f);
    ASSERT_EQ(viSetAttribute(b.session.Handle(), VI_ATTR_TMO_VALUE, kLongTimeoutMs), VI_SUCCESS);
    ASSERT_EQ(b.session.Write(line), VI_SUCCESS);
    std::atomic<ViStatus> readStatus{VI_SUCCESS};
    std::atomic<bool> reading{false};
    std::chrono::steady_clock::time_point released;
    std::thread waiter([&] {
        char buffer[64];
        ViUInt32 n = 0;
        reading = true;
        readStatus = viRead(b.session.Handle(), reinterpret_cast<ViBuf>(buffer), sizeof buffer, &n);
        released = std::chrono::steady_clock::now();
    });
    while (!reading) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.session.Close(), VI_SUCCESS);
    waiter.join();
    o.elapsedMs =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(released - start).count());
    o.boundMs = kCloseBoundMs;
    // VI_ERROR_INV_OBJECT, or the standard's status for a close that failed.
    EXPECT_TRUE(readStatus == VI_ERROR_INV_OBJECT || readStatus == kClosingFailed)
        << "the waiting read returned " << readStatus;
}

const FaultRow kRows[] = {
    {.name = "receiver_closes_mid_sweep", .act = ReceiverClosesMidSweep, .freshSession = true},
    {.name = "silent_at_open", .act = SilentAtOpen, .freshSession = true},
    {.name = "silent_mid_session", .act = SilentMidSession, .freshSession = true},
    {.name = "wrong_signature", .act = WrongSignature},
    {.name = "error_status_every_run", .act = ErrorStatusEveryRun},
    {.name = "slower_than_the_client_timeout", .act = SlowerThanTheClientTimeout},
    {.name = "refuses_modes", .act = RefusesModes, .scene = [](sim::Scenario& s) { s.refusedModes = {15}; }},
    {.name = "client_closes_during_run", .act = ClientClosesDuringRun, .freshSession = true},
    {.name = "client_killed_mid_run", .act = ClientKilledMidRun},
    {.name = "line_of_200000_bytes", .act = LongLine},
    {.name = "one_megabyte_of_garbage", .act = Garbage},
    {.name = "nul_bytes", .act = NulBytes},
    {.name = "double_close", .act = DoubleClose, .freshSession = true},
    {.name = "calls_on_a_closed_handle", .act = CallsOnAClosedHandle, .freshSession = true},
    {.name = "two_clients_on_one_receiver", .act = TwoClientsOnOneReceiver},
    {.name = "close_while_another_thread_reads",
     .act = [](FaultBench& b, Outcome& o) { CloseWhileAnotherThreadWaits(b, o, ":INITiate:IMMediate\n"); },
     .freshSession = true},
    {.name = "close_while_another_thread_waits_in_opc",
     .act = [](FaultBench& b, Outcome& o) { CloseWhileAnotherThreadWaits(b, o, ":INITiate:IMMediate;*OPC?\n"); },
     .freshSession = true},
    // The analyser: the same faults with the relay between server and receiver.
    {.name = "analyser_receiver_closes_mid_sweep",
     .act = ReceiverClosesMidSweep,
     .freshSession = true,
     .analyser = true},
    {.name = "analyser_silent_mid_session", .act = SilentMidSession, .freshSession = true, .analyser = true},
    {.name = "analyser_wrong_signature", .act = WrongSignature, .analyser = true},
    {.name = "analyser_slower_than_the_client_timeout", .act = SlowerThanTheClientTimeout, .analyser = true},
    {.name = "analyser_client_closes_during_run", .act = ClientClosesDuringRun, .freshSession = true, .analyser = true},
    {.name = "analyser_nul_bytes", .act = NulBytes, .analyser = true},
    {.name = "analyser_double_close", .act = DoubleClose, .freshSession = true, .analyser = true},
    {.name = "analyser_two_clients_on_one_receiver", .act = TwoClientsOnOneReceiver, .analyser = true},
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class FaultTest : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTest, ClientSeesTheFaultInTimeOthersAreUnaffectedAndTheNextMeasurementWorks) {
    const FaultRow& row = GetParam();
    HealthySession healthy;
    ASSERT_TRUE(healthy.WaitBeyond(0, 4 * kClientTimeoutMs)) << healthy.Failure();

    FaultBench b;
    b.analyser = row.analyser;
    b.scene = SlopedAmplifier();
    if (b.analyser) b.scene.tones = {{b.sweep.PointHz(4), -40}};
    if (row.scene) row.scene(b.scene);
    b.receiver = std::make_unique<sim::Simulator>(b.scene);
    std::string error;
    ASSERT_TRUE(b.receiver->Start("127.0.0.1", 0, -1, &error)) << error;
    ASSERT_EQ(b.session.Open(b.Address()), VI_SUCCESS);
    ASSERT_TRUE(b.Setup(b.session, b.sweep));
    // Good runs first; the second tells how many requests a run sends (the
    // first also calibrates the prefilters).
    ASSERT_TRUE(b.Check(b.session, b.sweep));
    const int before = b.Logged();
    ASSERT_TRUE(b.Check(b.session, b.sweep));
    b.requestsPerRun = b.Logged() - before;
    ASSERT_GE(b.requestsPerRun, 1);

    const int healthySweeps = healthy.Sweeps();
    Outcome outcome;
    row.act(b, outcome);
    EXPECT_LE(outcome.elapsedMs, outcome.boundMs + kSlackMs) << "the client waited longer than its time-outs allow";

    // The healthy session measured on, correctly, while the fault happened.
    EXPECT_TRUE(healthy.WaitBeyond(healthySweeps, 4 * kClientTimeoutMs)) << healthy.Failure();

    // The fault ends; the next measurement works.
    b.receiver->SetFaults({});
    if (row.freshSession) {
        b.session.Close();
        ASSERT_EQ(b.session.Open(b.Address()), VI_SUCCESS);
        ASSERT_TRUE(b.Setup(b.session, b.sweep));
    } else {
        b.session.Errors();
    }
    EXPECT_TRUE(b.Check(b.session, b.sweep));
    EXPECT_EQ(b.session.Close(), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
