// libfft.so against what it is made of. For each FFT size, side by side in
// one run:
//   BM_GetFFT                   the exported call (kept plan, the goal: at most
//                               1.3x BM_ReusedPlan);
//   BM_ReusedPlan               the former FFTW_ESTIMATE plan (out of place,
//                               FFTW's arrays) reused: the input copied in, executed;
//   BM_FreshPlans               the former per-call path (fresh arrays, a plan
//                               made, run, destroyed): what GetFFT cost before,
//                               and what its first call at a length costs now;
//   BM_FloorEstimate*Arrays     that path's floor with fresh and with kept arrays;
//   BM_GetFFTUnaligned          the call on an array one double off FFTW's
//                               alignment (the kept plan on an aligned copy),
//   BM_UnalignedPlanReused      against a plan made for unaligned arrays;
//   BM_InPlacePlanReused        an in-place plan on the caller's array (what
//                               GetFFT runs from 2^16 points on);
//   BM_PlanEstimate, BM_PlanMeasure, BM_MeasuredPlanReused
//                               the planning rigour: the cost of making an
//                               ESTIMATE or a MEASURE plan (a first call) and
//                               the execution a MEASURE plan buys.
// For the chirp sizes: the exported call, the former per-call path, its floor
// (two arrays of L, three ESTIMATE plans), a direct DFT at the M frequencies,
// and the FFT of the whole record.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "fft/fft.h"
#include "fft/transforms.h"

namespace {

std::vector<double> Signal(std::size_t complexCount) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(2 * complexCount);
    for (auto& x : v) x = dist(gen);
    return v;
}

// The array a benchmark transforms, from FFTW's allocator like the reused
// plans' arrays, so that every benchmark copies its input between arrays of
// the same kind. (Two vectors allocated one after the other can lie 16 bytes
// apart modulo 4 KiB, where the copy from one to the other stalls on 4K
// aliasing and costs twice the transform at 2048 points.)
struct FftwArray {
    explicit FftwArray(std::size_t doubles, std::size_t offset = 0)
        : storage(static_cast<double*>(fftw_malloc(sizeof(double) * (doubles + 1)))), data(storage + offset) {}
    ~FftwArray() { fftw_free(storage); }
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;
    double* storage;
    double* data;
};

// Every iteration starts from the same input, so values never grow; the
// floor copies the same input into its fresh array.
void BM_GetFFT(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto source = Signal(n);
    FftwArray data(2 * n);
    for (auto _ : state) {
        std::memcpy(data.data, source.data(), sizeof(double) * 2 * n);
        GetFFT(data.data, static_cast<int>(2 * n));
        benchmark::DoNotOptimize(data.data);
    }
}

void BM_ReusedPlan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Signal(static_cast<std::size_t>(n));
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    for (auto _ : state) {
        std::memcpy(in, source.data(), sizeof(fftw_complex) * n);
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

void BM_FreshPlans(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto source = Signal(n);
    FftwArray data(2 * n);
    for (auto _ : state) {
        std::memcpy(data.data, source.data(), sizeof(double) * 2 * n);
        fft::Transform(data.data, static_cast<int>(2 * n), FFTW_FORWARD, fft::EPlanning::Fresh);
        benchmark::DoNotOptimize(data.data);
    }
}

// An array one double past FFTW's alignment.
struct UnalignedArray : FftwArray {
    explicit UnalignedArray(std::size_t doubles) : FftwArray(doubles, 1) {}
};

void BM_GetFFTUnaligned(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto source = Signal(n);
    UnalignedArray array(2 * n);
    for (auto _ : state) {
        std::memcpy(array.data, source.data(), sizeof(double) * 2 * n);
        GetFFT(array.data, static_cast<int>(2 * n));
        benchmark::DoNotOptimize(array.data);
    }
}

// The other way to serve an unaligned array: a plan made for unaligned
// arrays (FFTW_UNALIGNED), out of place into a work array and copied back.
void BM_UnalignedPlanReused(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Signal(static_cast<std::size_t>(n));
    UnalignedArray array(2 * static_cast<std::size_t>(n));
    auto* data = reinterpret_cast<fftw_complex*>(array.data);
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    fftw_plan plan = fftw_plan_dft_1d(n, data, out, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
    for (auto _ : state) {
        std::memcpy(array.data, source.data(), sizeof(fftw_complex) * n);
        fftw_execute(plan);
        std::memcpy(array.data, out, sizeof(fftw_complex) * n);
        benchmark::DoNotOptimize(array.data);
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
}

// One plan of the given flags, in place, reused for every iteration. The
// wisdom a MEASURE plan leaves is forgotten, so later ESTIMATE plans stay
// ESTIMATE plans.
void InPlacePlanReused(benchmark::State& state, unsigned flags) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Signal(static_cast<std::size_t>(n));
    FftwArray data(2 * static_cast<std::size_t>(n));
    auto* array = reinterpret_cast<fftw_complex*>(data.data);
    fftw_plan plan = fftw_plan_dft_1d(n, array, array, FFTW_FORWARD, flags);
    for (auto _ : state) {
        std::memcpy(data.data, source.data(), sizeof(fftw_complex) * n);
        fftw_execute(plan);
        benchmark::DoNotOptimize(data.data);
    }
    fftw_destroy_plan(plan);
    fftw_forget_wisdom();
}
void BM_InPlacePlanReused(benchmark::State& state) {
    InPlacePlanReused(state, FFTW_ESTIMATE);
}
// What the in-place transforms from 2^16 points would execute, had they
// planned by measurement.
void BM_InPlaceMeasuredPlanReused(benchmark::State& state) {
    InPlacePlanReused(state, FFTW_MEASURE);
}

// Making a plan, as a first call at a length does. FFTW's wisdom is
// forgotten after each MEASURE plan, so later ESTIMATE plans stay ESTIMATE
// plans (a MEASURE plan's wisdom would otherwise serve them).
void PlanOnce(benchmark::State& state, unsigned flags) {
    const int n = static_cast<int>(state.range(0));
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    for (auto _ : state) {
        fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, flags);
        benchmark::DoNotOptimize(plan);
        fftw_destroy_plan(plan);
        state.PauseTiming();
        fftw_forget_wisdom();
        state.ResumeTiming();
    }
    fftw_free(in);
    fftw_free(out);
}
void BM_PlanEstimate(benchmark::State& state) {
    PlanOnce(state, FFTW_ESTIMATE);
}
void BM_PlanMeasure(benchmark::State& state) {
    PlanOnce(state, FFTW_MEASURE);
}

void BM_FloorEstimateFreshArrays(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Signal(static_cast<std::size_t>(n));
    for (auto _ : state) {
        auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
        auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
        std::memcpy(in, source.data(), sizeof(fftw_complex) * n);
        fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        fftw_free(in);
        fftw_free(out);
        fftw_destroy_plan(plan);
    }
}

void BM_FloorEstimateKeptArrays(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Signal(static_cast<std::size_t>(n));
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    for (auto _ : state) {
        std::memcpy(in, source.data(), sizeof(fftw_complex) * n);
        fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        fftw_destroy_plan(plan);
    }
    fftw_free(in);
    fftw_free(out);
}

void BM_MeasuredPlanReused(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto source = Signal(static_cast<std::size_t>(n));
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    std::memcpy(in, source.data(), sizeof(fftw_complex) * n);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    fftw_forget_wisdom();
}

// Registered size by size, each call next to its floor: glibc adapts its
// mmap and trim thresholds to the largest blocks freed so far, so a floor
// measured after a larger size would not see the page faults the call saw.
const bool kFftRegistered = [] {
    const std::pair<const char*, void (*)(benchmark::State&)> perSize[] = {
        {"BM_GetFFT", BM_GetFFT},
        {"BM_ReusedPlan", BM_ReusedPlan},
        {"BM_FreshPlans", BM_FreshPlans},
        {"BM_FloorEstimateFreshArrays", BM_FloorEstimateFreshArrays},
        {"BM_FloorEstimateKeptArrays", BM_FloorEstimateKeptArrays},
        {"BM_GetFFT", BM_GetFFT},
        {"BM_ReusedPlan", BM_ReusedPlan},
        {"BM_GetFFTUnaligned", BM_GetFFTUnaligned},
        {"BM_UnalignedPlanReused", BM_UnalignedPlanReused},
        {"BM_InPlacePlanReused", BM_InPlacePlanReused},
        {"BM_PlanEstimate", BM_PlanEstimate},
        {"BM_MeasuredPlanReused", BM_MeasuredPlanReused},
        {"BM_InPlaceMeasuredPlanReused", BM_InPlaceMeasuredPlanReused},
    };
    // 262144: the band engine's transform at RBW 10 Hz.
    for (int n : {2048, 65536, 262144, 524288, 2097152}) {
        for (const auto& [name, function] : perSize)
            benchmark::RegisterBenchmark(name, function)->Arg(n)->Unit(benchmark::kMicrosecond);
        // MEASURE planning takes seconds at the larger lengths: once.
        benchmark::RegisterBenchmark("BM_PlanMeasure", BM_PlanMeasure)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

void ChirpArgs(benchmark::internal::Benchmark* b) {
    b->Args({101, 1465})->Args({5461, 1465})->Args({1000, 14650})->Args({5461, 312500});
    b->Unit(benchmark::kMillisecond);
}

constexpr double kStart = 0.1, kStep = 1e-5;

void BM_GetCHIRP(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const auto input = Signal(static_cast<std::size_t>(n));
    std::vector<double> output(2 * static_cast<std::size_t>(m));
    for (auto _ : state) {
        GetCHIRP(input.data(), kStart, kStep, m, n, output.data());
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_GetCHIRP)->Apply(ChirpArgs);

void BM_ChirpFreshPlans(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const auto input = Signal(static_cast<std::size_t>(n));
    std::vector<double> output(2 * static_cast<std::size_t>(m));
    for (auto _ : state) {
        fft::Chirp(input.data(), kStart, kStep, m, n, output.data(), fft::EPlanning::Fresh);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_ChirpFreshPlans)->Apply(ChirpArgs);

void BM_ChirpFloor(benchmark::State& state) {
    const int l =
        static_cast<int>(fft::ChirpWorkLength(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        auto* y = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * l));
        auto* h = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * l));
        std::memset(y, 0, sizeof(fftw_complex) * l);
        std::memset(h, 0, sizeof(fftw_complex) * l);
        for (auto [array, sign] : {std::pair{y, FFTW_FORWARD}, {h, FFTW_FORWARD}, {y, FFTW_BACKWARD}}) {
            fftw_plan plan = fftw_plan_dft_1d(l, array, array, sign, FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
        }
        benchmark::DoNotOptimize(y);
        fftw_free(y);
        fftw_free(h);
    }
}
BENCHMARK(BM_ChirpFloor)->Apply(ChirpArgs);

// The same M frequencies by direct summation, with one phasor per output
// advanced by multiplication (no trigonometry in the inner loop).
void BM_DirectDft(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const auto input = Signal(static_cast<std::size_t>(n));
    const auto* x = reinterpret_cast<const std::complex<double>*>(input.data());
    std::vector<std::complex<double>> output(static_cast<std::size_t>(m));
    for (auto _ : state) {
        for (int k = 0; k < m; ++k) {
            const double f = kStart + kStep * k;
            const std::complex<double> w = std::polar(1.0, -2 * M_PI * f);
            std::complex<double> phasor = 1, sum = 0;
            for (int j = 0; j < n; ++j) {
                sum += x[j] * phasor;
                phasor *= w;
            }
            output[static_cast<std::size_t>(k)] = sum;
        }
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_DirectDft)->Apply(ChirpArgs)->Iterations(1);

void BM_FftWholeRecord(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(1));
    const auto source = Signal(n);
    FftwArray data(2 * n);
    for (auto _ : state) {
        std::memcpy(data.data, source.data(), sizeof(double) * 2 * n);
        GetFFT(data.data, static_cast<int>(2 * n));
        benchmark::DoNotOptimize(data.data);
    }
}
BENCHMARK(BM_FftWholeRecord)->Apply(ChirpArgs);

}  // namespace

BENCHMARK_MAIN();
