// Eight relay sessions transforming at once through libfft.so's kept plans:
// the same plans executed by several threads together, plans made while
// others run, and plans dropped from the set (more lengths than it keeps)
// while other threads still execute them. Every result must carry the bits
// of a plan made for it alone. Run under ThreadSanitizer in CI.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "fft/fft.h"
#include "fft/transforms.h"

namespace {

constexpr int kSessions = 8;
constexpr int kRounds = 12;

std::vector<double> RandomSignal(std::size_t complexCount, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(2 * complexCount);
    for (auto& x : v) x = dist(gen);
    return v;
}

// One transform a session repeats, with the fresh-plan result it must give.
struct SJob {
    enum EKind { kForward, kInverse, kChirp } kind;
    int length;    // complex values in; for the chirp, N
    int outCount;  // the chirp's M
    std::vector<double> input, expected;
};

SJob MakeJob(SJob::EKind kind, int length, int outCount, unsigned seed) {
    SJob job{kind, length, outCount, RandomSignal(static_cast<std::size_t>(length), seed), {}};
    if (kind == SJob::kChirp) {
        job.expected.resize(2 * static_cast<std::size_t>(outCount));
        fft::Chirp(job.input.data(), 0.1, 1e-4, outCount, length, job.expected.data(), fft::EPlanning::Fresh);
    } else {
        job.expected = job.input;
        fft::Transform(job.expected.data(), 2 * length, kind == SJob::kForward ? FFTW_FORWARD : FFTW_BACKWARD,
                       fft::EPlanning::Fresh);
    }
    return job;
}

// Runs the job through the exports; true when the bits match.
bool RunMatches(const SJob& job) {
    std::vector<double> out = job.kind == SJob::kChirp ? std::vector<double>(job.expected.size()) : job.input;
    switch (job.kind) {
        case SJob::kForward:
            GetFFT(out.data(), 2 * job.length);
            break;
        case SJob::kInverse:
            GetIFFT(out.data(), 2 * job.length);
            break;
        case SJob::kChirp:
            GetCHIRP(job.input.data(), 0.1, 1e-4, job.outCount, job.length, out.data());
            break;
    }
    return std::memcmp(out.data(), job.expected.data(), sizeof(double) * out.size()) == 0;
}

TEST(KeptPlansThreaded, EightSessionsTransformAtOnceWithTheBitsOfFreshPlans) {
    // Shared by every session: the band engine's and the zoom's lengths.
    std::vector<SJob> shared = {MakeJob(SJob::kForward, 2048, 0, 1), MakeJob(SJob::kInverse, 2048, 0, 2),
                                MakeJob(SJob::kForward, 8192, 0, 3), MakeJob(SJob::kChirp, 1465, 101, 4)};
    // Three lengths of each session's own: with the shared ones, more plans
    // than the set keeps, so plans are dropped while others execute them.
    std::vector<std::vector<SJob>> own(kSessions);
    for (int s = 0; s < kSessions; ++s)
        for (int j = 0; j < 3; ++j)
            own[static_cast<std::size_t>(s)].push_back(
                MakeJob(SJob::kForward, 200 + 3 * s + j, 0, 100 + static_cast<unsigned>(3 * s + j)));
    ASSERT_GT(shared.size() + kSessions * 3, fft::kKeptPlanLimits.plans);

    std::atomic<int> mismatches{0};
    std::latch start(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
        sessions.emplace_back([&, s] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                for (const SJob& job : shared)
                    if (!RunMatches(job)) ++mismatches;
                for (const SJob& job : own[static_cast<std::size_t>(s)])
                    if (!RunMatches(job)) ++mismatches;
            }
        });
    }
    for (auto& session : sessions) session.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
