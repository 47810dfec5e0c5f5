// Load and churn, end to end against one rxsim process: concurrent sessions
// running sweeps, every trace checked point by point against the session's
// own configuration; memory of client and simulator flat over the run; and
// no thread, descriptor or socket left behind after the sessions close.
//
// Short by default (CI: 50 sweeps per session, 1000 opens and closes);
// VELMAR_LOAD_SWEEPS=1000 runs that many sweeps per session, and
// VELMAR_CHURN_OPENS that many opens and closes.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "client.h"

namespace {

using namespace reliability;

// Sanitizers keep freed memory in quarantine and shadow every byte, so the
// resident size grows with the work done: memory is judged only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// The largest growth of resident memory taken for allocator noise [kB].
constexpr long kFlatKb = kSanitized ? 1L << 30 : 2048;

int FromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Resident memory of both processes, sampled as the run goes.
struct MemorySample {
    long clientKb = 0;
    long simulatorKb = 0;
};

// The growth from the first tenth of the samples to the last [kB]: the
// largest value of the last tenth minus the largest of the first.
long Growth(const std::vector<MemorySample>& samples, long MemorySample::*field) {
    const std::size_t tenth = std::max<std::size_t>(1, samples.size() / 10);
    long first = 0, last = 0;
    for (std::size_t i = 0; i < tenth; ++i) first = std::max(first, samples[i].*field);
    for (std::size_t i = samples.size() - tenth; i < samples.size(); ++i) last = std::max(last, samples[i].*field);
    return last - first;
}

// Each session's own sweep: its own range and points, far from the others'.
// The analyser sessions (i from 8) sweep 3 MHz around a tone of their own.
Sweep SweepOf(int session) {
    if (session >= 8) {
        // In the gaps between the noise-figure sessions' ranges.
        const double startHz = 2.0e9 + (session - 8) * 2.2e9;
        return {.startHz = startHz, .stopHz = startHz + 3e6, .points = 31};
    }
    const double startHz = 0.5e9 + (session % 8) * 2.2e9 + (session / 8) * 1.2e9;
    return {.startHz = startHz, .stopHz = startHz + 1e9 + session * 0.05e9, .points = 11 + 7 * (session % 8)};
}
constexpr int kNoiseFigureSessions = 8;
// "::SAM" sessions, each through the relay library with host processing: the
// receiver sweeps no finer than 30 kHz, so the 10 kHz trace is the host's.
constexpr int kAnalyserSessions = 8;
constexpr double kAnalyserRbwHz = 10e3;
constexpr double kReceiverMinSweepRbwHz = 30e3;
// Each analyser session's tone, 3 dB apart, so that a session reading another's
// trace shows.
double ToneDbm(int session) {
    return -30 - 3.0 * (session - kNoiseFigureSessions);
}
int TonePoint(const Sweep& sweep) {
    return sweep.points / 2;
}

// The scene as rxsim reads it: the sloped amplifier, and the analyser
// sessions' tones, each at a point of its own sweep.
std::string SceneJson() {
    std::string tones;
    for (int i = kNoiseFigureSessions; i < kNoiseFigureSessions + kAnalyserSessions; ++i) {
        const Sweep sweep = SweepOf(i);
        tones += (tones.empty() ? "" : ", ") + std::string("{\"frequency_hz\": ") +
                 std::to_string(sweep.PointHz(TonePoint(sweep))) + ", \"power_dbm\": " + std::to_string(ToneDbm(i)) +
                 "}";
    }
    // Streaming in device mode 17 only (I/Q at 781250 samples/s, 600 kHz
    // usable), whose samples carry the receiver's gain.
    const std::string stream =
        "\"stream\": {\"min_sweep_rbw_hz\": " + std::to_string(static_cast<int>(kReceiverMinSweepRbwHz)) +
        ", \"sampling\": {\"17\": {\"sample_rate_hz\": 781250, \"if_centre_hz\": 0, "
        "\"lower_edge_hz\": -300000, \"upper_edge_hz\": 300000}}}";
    return "{\"speed\": 1000000, " + stream + ", \"tones\": [" + tones + "], " + SlopedAmplifierJson().substr(1);
}

// One analyser run on the host: the session's own tone at its point (a tone
// between two bins of the host's transform reads up to 0.9 dB low), and every
// other point at least 20 dB below it.
::testing::AssertionResult MeasureAndCheckHostSpectrum(ClientSession& session, const Sweep& sweep, double toneDbm) {
    const std::string done = session.Ask(":INITiate:IMMediate;*OPC?");
    if (done != "+1\n") return ::testing::AssertionFailure() << "*OPC? answered " << done;
    const auto dbm = ParseBlock(session.Ask(":CALCulate:DATA? FDATA"));
    if (dbm.size() != static_cast<std::size_t>(sweep.points))
        return ::testing::AssertionFailure() << dbm.size() << " values for " << sweep.points << " points";
    for (int k = 0; k < sweep.points; ++k) {
        const bool tone = k == TonePoint(sweep);
        const bool ok = tone ? dbm[k] > toneDbm - 1.0 && dbm[k] < toneDbm + 0.3 : dbm[k] < toneDbm - 20;
        if (!ok)
            return ::testing::AssertionFailure()
                   << "point " << k << " at " << sweep.PointHz(k) << " Hz: " << dbm[k] << " dBm, the tone at point "
                   << TonePoint(sweep) << " has " << toneDbm << " dBm";
    }
    const auto errors = session.Errors();
    if (!errors.empty()) return ::testing::AssertionFailure() << "error after the run: " << errors.front();
    return ::testing::AssertionSuccess();
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // glibc raises its mmap threshold to the largest block freed (a
        // closed session's 160 kB rings), after which such blocks come from
        // the per-thread heaps, whose high-water mark then creeps up by a few
        // MB over a long run of 16 sessions with nothing leaked (heaptrack
        // shows none, and no block of 64 kB or more is allocated per sweep).
        // Fixed at its default, the threshold stays put and resident memory
        // measures what the stack holds rather than the allocator's policy.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(SceneJson(), &m_scene, &error)) << error;
        ASSERT_TRUE(m_rxsim.Start(RXSIM_PATH, SceneJson()));
        // The simulator idle, before any client: its main and accept threads
        // and the listening socket. The client once the libraries are loaded
        // and the resource manager is open.
        m_simulatorBefore = m_rxsim.Counts();
        ClientSession warm;
        ASSERT_EQ(warm.Open(Resource(m_rxsim.Port())), VI_SUCCESS);
        ASSERT_EQ(warm.Close(), VI_SUCCESS);
        m_clientBefore = CountsOf("self");
        ASSERT_TRUE(Settled());
    }
    // Both processes are back to the threads, descriptors and sockets they
    // had before (rxsim ends a connection's thread as soon as the client goes).
    bool Settled() {
        return WaitUntil(
            [&] {
                return CountsOf("self").SameHandles(m_clientBefore) && m_rxsim.Counts().SameHandles(m_simulatorBefore);
            },
            5000, 10);
    }
    void ExpectNothingLeft() {
        const bool settled = Settled();
        EXPECT_TRUE(settled) << "client before " << m_clientBefore << ", after " << CountsOf("self")
                             << "; simulator before " << m_simulatorBefore << ", after " << m_rxsim.Counts();
        std::cout << "client before: " << m_clientBefore << "\nclient after:  " << CountsOf("self")
                  << "\nsimulator before: " << m_simulatorBefore << "\nsimulator after:  " << m_rxsim.Counts()
                  << std::endl;
    }

    sim::Scenario m_scene;
    RxsimProcess m_rxsim;
    ProcessCounts m_clientBefore, m_simulatorBefore;
};

TEST_F(LoadTest, ConcurrentSessionsSweepTheirOwnRangesWithoutErrorAndLeaveNothingBehind) {
    constexpr int kSessions = kNoiseFigureSessions + kAnalyserSessions;
    const int sweeps = FromEnvironment("VELMAR_LOAD_SWEEPS", 50);
    std::atomic<int> done{0};
    std::atomic<int> warmed{0};  // sessions past their first sweep
    std::mutex mutex;
    std::vector<std::string> failures;
    // Sampled after every sweep once every session is open and has measured
    // (before that, the sessions' rings and threads are still being made).
    std::vector<MemorySample> samples;
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            const Sweep sweep = SweepOf(i);
            const bool analyser = i >= kNoiseFigureSessions;
            ClientSession session;
            auto fail = [&](const std::string& what) {
                std::lock_guard<std::mutex> lock(mutex);
                failures.push_back("session " + std::to_string(i) + ": " + what);
            };
            if (session.Open(Resource(m_rxsim.Port(), analyser ? "::SAM" : "::NFM")) != VI_SUCCESS)
                return fail("open failed");
            if (auto r = analyser ? ConfigureAnalyser(session, sweep, kAnalyserRbwHz, "POSitive")
                                  : Configure(session, sweep);
                !r)
                return fail(r.message());
            for (int k = 0; k < sweeps; ++k) {
                if (auto r = analyser ? MeasureAndCheckHostSpectrum(session, sweep, ToneDbm(i))
                                      : MeasureAndCheck(session, sweep);
                    !r)
                    return fail("sweep " + std::to_string(k) + ": " + r.message());
                ++done;
                if (k == 0) ++warmed;
                if (warmed == kSessions) {
                    const MemorySample sample{CountsOf("self").rssKb, m_rxsim.Counts().rssKb};
                    std::lock_guard<std::mutex> lock(mutex);
                    samples.push_back(sample);
                }
            }
            if (session.Close() != VI_SUCCESS) fail("close failed");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(done.load(), kSessions * sweeps);
    ASSERT_GE(samples.size(), 10u);
    // Flat: what the first tenth of the run needed is all the last tenth needs,
    // within allocator noise.
    const long clientGrowthKb = Growth(samples, &MemorySample::clientKb);
    const long simulatorGrowthKb = Growth(samples, &MemorySample::simulatorKb);
    std::printf("%d sessions x %d sweeps; resident growth first to last tenth: client %ld kB, simulator %ld kB\n",
                kSessions, sweeps, clientGrowthKb, simulatorGrowthKb);
    EXPECT_LE(clientGrowthKb, kFlatKb);
    EXPECT_LE(simulatorGrowthKb, kFlatKb);
    ExpectNothingLeft();
}

TEST_F(LoadTest, OpensAndClosesLeaveNoThreadDescriptorOrMemoryBehind) {
    const int opens = FromEnvironment("VELMAR_CHURN_OPENS", 1000);
    long clientTenthKb = 0, simulatorTenthKb = 0;
    for (int i = 0; i < opens; ++i) {
        ClientSession session;
        // Every other open an analyser (with the relay's session behind it).
        const bool analyser = kAnalyserSessions > 0 && i % 2 == 1;
        ASSERT_EQ(session.Open(Resource(m_rxsim.Port(), analyser ? "::SAM" : "::NFM")), VI_SUCCESS) << "open " << i;
        ASSERT_EQ(session.Close(), VI_SUCCESS) << "close " << i;
        if (i == opens / 10) {
            clientTenthKb = CountsOf("self").rssKb;
            simulatorTenthKb = m_rxsim.Counts().rssKb;
        }
    }
    ExpectNothingLeft();
    const ProcessCounts client = CountsOf("self"), simulator = m_rxsim.Counts();
    std::printf(
        "%d opens and closes; resident after the first tenth and at the end: client %ld and %ld kB, "
        "simulator %ld and %ld kB\n",
        opens, clientTenthKb, client.rssKb, simulatorTenthKb, simulator.rssKb);
    // Memory after the first tenth of the opens is all the rest need.
    EXPECT_LE(client.rssKb - clientTenthKb, kFlatKb);
    EXPECT_LE(simulator.rssKb - simulatorTenthKb, kFlatKb);
}

}  // namespace
