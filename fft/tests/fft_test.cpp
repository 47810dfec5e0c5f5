// The transforms against an independent reference: a direct O(N^2) DFT in
// long double, and a direct DTFT that uses the chirp's own constants.
#include "fft/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "fft/transforms.h"

namespace {

using Cplx = std::complex<long double>;
constexpr long double kTruePi = 3.141592653589793238462643383279502884L;

template <typename Real>
std::vector<Real> RandomSignal(std::size_t complexCount, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Real> v(2 * complexCount);
    for (auto& x : v) x = static_cast<Real>(dist(gen));
    return v;
}

// Direct DFT: X[k] = sum x[n] e^(sign 2 pi i nk/N).
template <typename Real>
std::vector<Cplx> DirectDft(const std::vector<Real>& x, std::size_t n, int sign) {
    std::vector<Cplx> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        Cplx sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle = sign * 2 * kTruePi * static_cast<long double>((j * k) % n) / n;
            sum += Cplx(x[2 * j], x[2 * j + 1]) * Cplx(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// Direct DTFT at start + step*k with the given 2*pi for the start term and pi
// for the step term (the chirp uses 6.2832 and 3.14159265).
template <typename Real>
std::vector<Cplx> DirectDtft(const std::vector<Real>& x, std::size_t n, std::size_t m, double start, double step,
                             long double twoPiStart, long double piStep) {
    std::vector<Cplx> out(m);
    for (std::size_t k = 0; k < m; ++k) {
        Cplx sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle = -(twoPiStart * start * j + 2 * piStep * step * static_cast<long double>(j) * k);
            sum += Cplx(x[2 * j], x[2 * j + 1]) * Cplx(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// Compares interleaved values with a reference; the error is measured
// relative to the largest reference magnitude. Shows the first mismatches.
template <typename Real>
::testing::AssertionResult MatchesReference(const Real* got, const std::vector<Cplx>& ref, double relTol,
                                            long double scale = 1) {
    long double peak = 0;
    for (const auto& r : ref) peak = std::max(peak, std::abs(r * scale));
    if (peak == 0) peak = 1;
    int shown = 0;
    double worst = 0;
    std::string detail;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        const Cplx expected = ref[k] * scale;
        const double err = static_cast<double>(std::abs(Cplx(got[2 * k], got[2 * k + 1]) - expected) / peak);
        worst = std::max(worst, err);
        if (err > relTol && shown++ < 4)
            detail += "\n  [" + std::to_string(k) + "] got (" + std::to_string(got[2 * k]) + ", " +
                      std::to_string(got[2 * k + 1]) + ") want (" +
                      std::to_string(static_cast<double>(expected.real())) + ", " +
                      std::to_string(static_cast<double>(expected.imag())) + ")";
    }
    if (shown == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shown << " values off, worst relative error " << worst << " > " << relTol
                                         << detail;
}

class FftSizes : public ::testing::TestWithParam<int> {};

TEST_P(FftSizes, ForwardAndInverseMatchTheDirectDftInDouble) {
    const std::size_t n = static_cast<std::size_t>(GetParam());
    const auto x = RandomSignal<double>(n, 11 + static_cast<unsigned>(n));
    auto data = x;
    GetFFT(data.data(), static_cast<int>(2 * n));
    EXPECT_TRUE(MatchesReference(data.data(), DirectDft(x, n, -1), 1e-13));
    auto back = x;
    GetIFFT(back.data(), static_cast<int>(2 * n));
    EXPECT_TRUE(MatchesReference(back.data(), DirectDft(x, n, +1), 1e-13));
    // Unscaled: forward then inverse gives N times the input.
    GetIFFT(data.data(), static_cast<int>(2 * n));
    std::vector<Cplx> input(n);
    for (std::size_t k = 0; k < n; ++k) input[k] = Cplx(x[2 * k], x[2 * k + 1]);
    EXPECT_TRUE(MatchesReference(data.data(), input, 1e-13, static_cast<long double>(n)));
}

TEST_P(FftSizes, SinglePrecisionToItsOwnTolerance) {
    const std::size_t n = static_cast<std::size_t>(GetParam());
    const auto x = RandomSignal<float>(n, 7 + static_cast<unsigned>(n));
    auto data = x;
    GetFFTf(data.data(), static_cast<int>(2 * n));
    EXPECT_TRUE(MatchesReference(data.data(), DirectDft(x, n, -1), 2e-6));
    auto back = x;
    GetIFFTf(back.data(), static_cast<int>(2 * n));
    EXPECT_TRUE(MatchesReference(back.data(), DirectDft(x, n, +1), 2e-6));
}

// Edges: 1, primes, powers of two and their neighbours, a composite.
INSTANTIATE_TEST_SUITE_P(Sizes, FftSizes, ::testing::Values(1, 2, 3, 5, 7, 8, 17, 31, 63, 64, 65, 127, 128, 129, 1000));

TEST(Fft, OddCountLeavesTheLastDoubleAlone) {
    auto x = RandomSignal<double>(9, 3);
    x.push_back(12345.0);  // count 19: 9 complex values and one stray double
    const auto ref = DirectDft(x, 9, -1);
    GetFFT(x.data(), 19);
    EXPECT_TRUE(MatchesReference(x.data(), ref, 1e-13));
    EXPECT_EQ(x[18], 12345.0);
    std::vector<float> f = {1, 2, 3, 4, 5};
    GetIFFTf(f.data(), 5);
    EXPECT_EQ(f[4], 5.0f);
    EXPECT_FLOAT_EQ(f[0], 4.0f);  // (1,2) + (3,4)
    EXPECT_FLOAT_EQ(f[2], -2.0f);
}

TEST(Fft, RejectedArgumentsTouchNothing) {
    std::vector<double> d = {1.5, -2.5, 3.5};
    std::vector<float> f = {1.5f, -2.5f};
    for (int count : {0, 1, -2, -1000}) {
        EXPECT_EQ(GetFFT(d.data(), count), 2);
        EXPECT_EQ(GetIFFT(d.data(), count), 2);
        EXPECT_EQ(GetFFTf(f.data(), count), 2);
        EXPECT_EQ(GetIFFTf(f.data(), count), 2);
    }
    EXPECT_EQ(d, (std::vector<double>{1.5, -2.5, 3.5}));
    EXPECT_EQ(f, (std::vector<float>{1.5f, -2.5f}));
    GetFFT(nullptr, 16);

    std::vector<double> out = {7, 7, 7, 7};
    std::vector<float> outf = {7, 7};
    for (auto [m, n] : {std::pair{0, 1}, {1, 0}, {-1, 5}, {5, -1}}) {
        GetCHIRP(d.data(), 0.0, 0.1, m, n, out.data());
        GetCHIRPf(f.data(), 0.0, 0.1, m, n, outf.data());
    }
    EXPECT_EQ(out, (std::vector<double>{7, 7, 7, 7}));
    EXPECT_EQ(outf, (std::vector<float>{7, 7}));
}

TEST(Chirp, WorkLengthIsThePowerOfTwoNotBelowMPlusNMinusOne) {
    struct Row {
        int m, n;
        long l;
    } rows[] = {{1, 1, 1},
                {1, 2, 2},
                {2, 2, 4},
                {512, 513, 1024},
                {512, 514, 2048},
                {101, 1465, 2048},
                {5461, 1465, 8192},
                {1000, 14650, 16384},
                {5461, 312500, 524288}};
    for (const Row& r : rows) EXPECT_EQ(fft::ChirpWorkLength(r.m, r.n), r.l) << r.m << "," << r.n;
}

struct ChirpCase {
    const char* name;
    int m, n;
    double start, step;
    double tolSameConstants;  // against a DTFT with 6.2832 and 3.14159265
};

// Agreement with the exact DTFT is limited by the chirp's constants: the
// phase of term n is off by (6.2832 - 2 pi) start n + 2 (pi - 3.14159265)
// step n k. Three times the largest such phase error, plus rounding.
double ExactTolerance(const ChirpCase& c) {
    const double startError = std::abs(6.2832 - 2 * M_PI) * std::abs(c.start) * (c.n - 1);
    const double stepError = 2 * std::abs(M_PI - 3.14159265) * std::abs(c.step) * (c.n - 1) * (c.m - 1);
    return 3 * (startError + stepError) + 1e-9;
}

void PrintTo(const ChirpCase& c, std::ostream* os) {
    *os << c.name;
}

class ChirpTest : public ::testing::TestWithParam<ChirpCase> {};

TEST_P(ChirpTest, MatchesTheDirectDtft) {
    const ChirpCase& c = GetParam();
    const auto x = RandomSignal<double>(static_cast<std::size_t>(c.n), 99);
    std::vector<double> out(2 * static_cast<std::size_t>(c.m) + 2, -777.0);
    const auto input = x;
    GetCHIRP(x.data(), c.start, c.step, c.m, c.n, out.data());
    EXPECT_EQ(x, input);              // the input is only read
    EXPECT_EQ(out[2 * c.m], -777.0);  // nothing beyond M complex values is written
    EXPECT_EQ(out[2 * c.m + 1], -777.0);
    const auto same = DirectDtft(x, c.n, c.m, c.start, c.step, 6.2832L, 3.14159265L);
    const auto exact = DirectDtft(x, c.n, c.m, c.start, c.step, 2 * kTruePi, kTruePi);
    EXPECT_TRUE(MatchesReference(out.data(), same, c.tolSameConstants));
    EXPECT_TRUE(MatchesReference(out.data(), exact, ExactTolerance(c)));

    const auto xf = RandomSignal<float>(static_cast<std::size_t>(c.n), 99);
    std::vector<float> outf(2 * static_cast<std::size_t>(c.m));
    GetCHIRPf(xf.data(), c.start, c.step, c.m, c.n, outf.data());
    const auto samef = DirectDtft(xf, c.n, c.m, c.start, c.step, 6.2832L, 3.14159265L);
    EXPECT_TRUE(MatchesReference(outf.data(), samef, 2e-5 + c.tolSameConstants));
}

INSTANTIATE_TEST_SUITE_P(Table, ChirpTest,
                         ::testing::Values(ChirpCase{"one_by_one", 1, 1, 0.37, 0.01, 0},
                                           ChirpCase{"one_output", 1, 100, 0.25, 0.0, 1e-12},
                                           ChirpCase{"one_input", 9, 1, 0.1, 0.05, 1e-15},
                                           ChirpCase{"m_less_than_n", 7, 13, 0.3, 0.01, 1e-12},
                                           ChirpCase{"m_more_than_n", 13, 7, -0.2, 0.05, 1e-12},
                                           ChirpCase{"exact_power_of_two", 512, 513, 0.01, 1.0 / 2048, 1e-10},
                                           ChirpCase{"zoom_101_of_1465", 101, 1465, 0.1, 1e-4, 1e-10},
                                           ChirpCase{"dft_1465", 1465, 1465, 0.0, 1.0 / 1465, 1e-9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chirp, OneByOneGivesTheSampleItself) {
    const double x[2] = {0.75, -1.25};
    double out[2] = {0, 0};
    GetCHIRP(x, 0.3, 0.2, 1, 1, out);
    EXPECT_DOUBLE_EQ(out[0], 0.75);
    EXPECT_DOUBLE_EQ(out[1], -1.25);
}

TEST(Chirp, StepOneOverNGivesTheForwardDft) {
    const std::size_t n = 256;
    const auto x = RandomSignal<double>(n, 5);
    auto fftOut = x;
    GetFFT(fftOut.data(), static_cast<int>(2 * n));
    std::vector<double> chirpOut(2 * n);
    GetCHIRP(x.data(), 0.0, 1.0 / n, static_cast<int>(n), static_cast<int>(n), chirpOut.data());
    std::vector<Cplx> ref(n);
    for (std::size_t k = 0; k < n; ++k) ref[k] = Cplx(fftOut[2 * k], fftOut[2 * k + 1]);
    EXPECT_TRUE(MatchesReference(chirpOut.data(), ref, 1e-5));
}

// Kept plans against fresh ones: the exports (the kept plans of libfft.so)
// must give exactly the bits of a plan made for the call, at the lengths the
// relay's engines and analysers transform (powers of two up to 2^21, the
// chirp's work lengths) and at odd lengths. Each length is transformed twice
// so that the second call runs a plan kept from the first.
template <typename Real>
::testing::AssertionResult BitIdentical(const std::vector<Real>& got, const std::vector<Real>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    if (std::memcmp(got.data(), want.data(), sizeof(Real) * got.size()) == 0) return ::testing::AssertionSuccess();
    int shown = 0;
    std::string detail;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::memcmp(&got[i], &want[i], sizeof(Real)) == 0) continue;
        ++differing;
        if (shown++ < 4)
            detail +=
                "\n  [" + std::to_string(i) + "] got " + std::to_string(got[i]) + " want " + std::to_string(want[i]);
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " of " << got.size() << " values differ" << detail;
}

// The fresh-plan result of the library's former per-call path.
template <typename Real>
std::vector<Real> FreshTransform(std::vector<Real> x, int sign) {
    fft::Transform(x.data(), static_cast<int>(x.size()), sign, fft::EPlanning::Fresh);
    return x;
}

// The library's former result: fresh FFTW arrays, an out-of-place
// FFTW_ESTIMATE plan, run once.
std::vector<double> FormerOutOfPlace(const std::vector<double>& x, int sign) {
    const int n = static_cast<int>(x.size() / 2);
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    std::memcpy(in, x.data(), sizeof(double) * x.size());
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE);
    fftw_execute(plan);
    std::vector<double> result(reinterpret_cast<double*>(out), reinterpret_cast<double*>(out) + x.size());
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return result;
}

// The largest difference relative to the largest magnitude of want.
double RelativeDifference(const std::vector<double>& got, const std::vector<double>& want) {
    double peak = 0, worst = 0;
    for (std::size_t k = 0; k + 1 < want.size(); k += 2) {
        peak = std::max(peak, std::hypot(want[k], want[k + 1]));
        worst = std::max(worst, std::hypot(got[k] - want[k], got[k + 1] - want[k + 1]));
    }
    return peak > 0 ? worst / peak : worst;
}

class KeptPlanLengths : public ::testing::TestWithParam<int> {};

// Long transforms now run in place, whose plans round differently from the
// former out-of-place ones: the results stay within 1e-12 of the peak.
TEST_P(KeptPlanLengths, ExportsMatchTheFormerOutOfPlaceResults) {
    const std::size_t n = static_cast<std::size_t>(GetParam());
    const auto x = RandomSignal<double>(n, 41 + static_cast<unsigned>(n));
    auto data = x;
    GetFFT(data.data(), static_cast<int>(2 * n));
    EXPECT_LE(RelativeDifference(data, FormerOutOfPlace(x, FFTW_FORWARD)), 1e-12);
    if (n < (std::size_t{1} << 16)) {
        EXPECT_TRUE(BitIdentical(data, FormerOutOfPlace(x, FFTW_FORWARD)));  // the same plans as before
    }
}

TEST_P(KeptPlanLengths, ExportsGiveTheBitsOfAFreshPlan) {
    const std::size_t n = static_cast<std::size_t>(GetParam());
    const int count = static_cast<int>(2 * n);
    const auto x = RandomSignal<double>(n, 21 + static_cast<unsigned>(n));
    const auto forward = FreshTransform(x, FFTW_FORWARD);
    for (int call = 0; call < 2; ++call) {
        auto data = x;
        GetFFT(data.data(), count);
        EXPECT_TRUE(BitIdentical(data, forward)) << "GetFFT, call " << call;
    }
    if (n > (std::size_t{1} << 19)) return;  // the largest: the forward transform suffices
    auto data = x;
    GetIFFT(data.data(), count);
    EXPECT_TRUE(BitIdentical(data, FreshTransform(x, FFTW_BACKWARD))) << "GetIFFT";
    // An array FFTW sees as unaligned (one double off its allocator's
    // alignment) is copied, not given a plan of its own: the same bits.
    std::vector<double> shifted(x.size() + 1);
    std::copy(x.begin(), x.end(), shifted.begin() + 1);
    ASSERT_NE(fftw_alignment_of(shifted.data() + 1), fftw_alignment_of(shifted.data()));
    double* const odd = shifted.data() + (fftw_alignment_of(shifted.data()) == 0 ? 1 : 0);
    std::copy(x.begin(), x.end(), odd);
    GetFFT(odd, count);
    EXPECT_TRUE(BitIdentical(std::vector<double>(odd, odd + x.size()), forward)) << "unaligned array";

    if (n > (std::size_t{1} << 16)) return;  // single precision: the shorter lengths suffice
    const auto xf = RandomSignal<float>(n, 5 + static_cast<unsigned>(n));
    for (int call = 0; call < 2; ++call) {
        auto single = xf;
        GetFFTf(single.data(), count);
        EXPECT_TRUE(BitIdentical(single, FreshTransform(xf, FFTW_FORWARD))) << "GetFFTf, call " << call;
        single = xf;
        GetIFFTf(single.data(), count);
        EXPECT_TRUE(BitIdentical(single, FreshTransform(xf, FFTW_BACKWARD))) << "GetIFFTf, call " << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, KeptPlanLengths,
                         ::testing::Values(1, 2, 3, 17, 1000, 1465, 2048, 4096, 8192, 16384, 32768, 65536, 262144,
                                           524288, 2097152));

struct ChirpSize {
    int m, n;
};

class KeptChirp : public ::testing::TestWithParam<ChirpSize> {};

TEST_P(KeptChirp, ExportsGiveTheBitsOfFreshPlans) {
    const auto [m, n] = GetParam();
    const std::size_t outLength = 2 * static_cast<std::size_t>(m);
    const auto x = RandomSignal<double>(static_cast<std::size_t>(n), 31);
    std::vector<double> fresh(outLength);
    fft::Chirp(x.data(), 0.1, 1e-5, m, n, fresh.data(), fft::EPlanning::Fresh);
    const auto xf = RandomSignal<float>(static_cast<std::size_t>(n), 32);
    std::vector<float> freshf(outLength);
    fft::Chirp(xf.data(), 0.1, 1e-5, m, n, freshf.data(), fft::EPlanning::Fresh);
    for (int call = 0; call < 2; ++call) {
        std::vector<double> out(outLength);
        GetCHIRP(x.data(), 0.1, 1e-5, m, n, out.data());
        EXPECT_TRUE(BitIdentical(out, fresh)) << "GetCHIRP, call " << call;
        std::vector<float> outf(outLength);
        GetCHIRPf(xf.data(), 0.1, 1e-5, m, n, outf.data());
        EXPECT_TRUE(BitIdentical(outf, freshf)) << "GetCHIRPf, call " << call;
    }
}

// The zoom and zero-span sizes of the relay and the benchmarks, and an exact
// power-of-two work length.
INSTANTIATE_TEST_SUITE_P(Sizes, KeptChirp,
                         ::testing::Values(ChirpSize{1, 1}, ChirpSize{512, 513}, ChirpSize{101, 1465},
                                           ChirpSize{5461, 1465}, ChirpSize{1000, 14650}, ChirpSize{5461, 312500}),
                         [](const auto& info) {
                             return std::to_string(info.param.m) + "_of_" + std::to_string(info.param.n);
                         });

// The set keeps at most kKeptPlanLimits.plans plans, drops the least recently
// used first and plans a dropped length again when it comes back. Runs on the
// core linked into this test (its own set, apart from libfft.so's).
TEST(KeptPlans, TheLeastRecentlyUsedGoFirstAndComeBackReplanned) {
    const auto made = [] { return fft::KeptPlanStats<double>().plansMade; };
    const std::size_t limit = fft::kKeptPlanLimits.plans;
    const std::size_t before = made();
    // Lengths no other test of this binary's core plans: 300, 301, ...
    const auto transform = [](int length) {
        std::vector<double> data(2 * static_cast<std::size_t>(length), 1.0);
        fft::Transform(data.data(), static_cast<int>(data.size()), FFTW_FORWARD);
        return data[0];  // the DC term: the sum of the real parts
    };
    for (std::size_t i = 0; i < limit + 3; ++i) EXPECT_EQ(transform(300 + static_cast<int>(i)), 300.0 + i);
    EXPECT_EQ(made() - before, limit + 3);
    EXPECT_EQ(fft::KeptPlanStats<double>().plans, limit);
    transform(300 + static_cast<int>(limit) + 2);  // the newest: kept
    EXPECT_EQ(made() - before, limit + 3);
    transform(300);  // the oldest: dropped, planned again
    EXPECT_EQ(made() - before, limit + 4);
    EXPECT_LE(fft::KeptPlanStats<double>().plans, limit);
}

TEST(KeptPlans, TheSummedLengthStaysBounded) {
    const std::size_t big = fft::kKeptPlanLimits.points / 2;
    std::vector<double> data(2 * big, 0.0);
    for (int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
        fft::Transform(data.data(), static_cast<int>(data.size()), sign);
        EXPECT_LE(fft::KeptPlanStats<double>().points, fft::kKeptPlanLimits.points);
    }
    fft::Transform(data.data(), static_cast<int>(big), FFTW_FORWARD);  // half the length: one big plan goes
    const fft::SKeptPlanStats stats = fft::KeptPlanStats<double>();
    EXPECT_LE(stats.points, fft::kKeptPlanLimits.points);
    EXPECT_GE(stats.points, big + big / 2);  // the newest two stay
}

// Several sessions of the relay transform at once: plans are made and
// destroyed under one lock. Run under ThreadSanitizer to prove it.
TEST(Fft, ConcurrentCallsGiveTheSameResults) {
    const auto x = RandomSignal<double>(1024, 1);
    auto fftRef = x;
    GetFFT(fftRef.data(), 2048);
    std::vector<double> chirpRef(2 * 101);
    GetCHIRP(x.data(), 0.1, 1e-3, 101, 300, chirpRef.data());

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                auto data = x;
                GetFFT(data.data(), 2048);
                std::vector<double> chirp(2 * 101);
                GetCHIRP(x.data(), 0.1, 1e-3, 101, 300, chirp.data());
                std::vector<float> f(2 * (64 + t), 0.5f);
                GetIFFTf(f.data(), static_cast<int>(f.size()));
                for (std::size_t k = 0; k < data.size(); ++k)
                    if (std::abs(data[k] - fftRef[k]) > 1e-9) ++mismatches;
                for (std::size_t k = 0; k < chirp.size(); ++k)
                    if (std::abs(chirp[k] - chirpRef[k]) > 1e-9) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
