// Host spectrum processing against real time at 781250 complex samples/s on
// one core. Each benchmark reports xRealTime: the seconds of signal its
// iterations processed per second of processing (goals: 100 at RBW 1 kHz, 4
// at RBW 10 Hz; one record alone, with the transform's plan kept: 200 and 75).
//   BM_Record: one record: window, FFT (the transform library's call, which
//              runs a plan kept from the first record), band cut, averaging,
//              mapping.
//   BM_Sweep:  a 1001-point sweep through Run_BodyFFT with a receiver that
//              replays stored samples (the copy into the acquisition buffer
//              stands in for the sample decoding).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/BandSpectrum.h"
#include "dsp/Detector.h"
#include "dsp/Engines.h"
#include "dsp/Window.h"
#include "dsp/testing/SyntheticReceiver.h"
#include "fft/fft.h"

namespace {

constexpr double kSampleRate = 781250;

std::vector<double> Noise(std::size_t complexCount) {
    std::mt19937 gen(3);
    std::normal_distribution<double> normal(0.0, 100.0);
    std::vector<double> v(2 * complexCount);
    for (auto& x : v) x = std::round(normal(gen));
    return v;
}

// A session planned for a 1001-point trace at the given RBW, with the trace
// step twice the RBW (the FFT path).
void Configure(dsp::testing::CSyntheticReceiver& rx, int rbw) {
    dsp::SAcquisitionSettings& s = rx.settings;
    s.sampleRate = kSampleRate;
    s.rbw = rbw;
    s.minSweepRbw = 10000000;
    s.detector = dsp::kDetectorNormal;
    s.averages = 1;
    s.averageScale = 1.0f;
    dsp::testing::SetTrace(s, 100e6, 1001, 2.0 * rbw);
    rx.Prepare();
}

void BM_Record(benchmark::State& state) {
    dsp::testing::CSyntheticReceiver rx;
    Configure(rx, static_cast<int>(state.range(0)));
    const dsp::SPlan& plan = rx.plan;
    const std::size_t nadc = static_cast<std::size_t>(plan.nadc), nfft = static_cast<std::size_t>(plan.nfft);
    const std::size_t count = static_cast<std::size_t>(plan.binsPerBand);
    const auto source = Noise(nadc);
    std::vector<double> record(2 * nfft);
    std::vector<double> points;
    points.reserve(rx.settings.segPoints);
    const float scale = rx.settings.averageScale * plan.adcScale;
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), record.begin());
        std::fill(record.begin() + static_cast<std::ptrdiff_t>(2 * nadc), record.end(), 0.0);
        dsp::ApplyWindow(record, rx.buffers.pWindow, nadc, scale, rx.buffers.windowRecords[dsp::kWindowSlotBand]);
        GetFFT(record.data(), static_cast<int>(2 * nfft));
        const dsp::SBandCut cut = dsp::CutBand(record, nfft, -5000, kSampleRate, false, rx.buffers.pFFTResult, count);
        dsp::GetAverage(rx.buffers.pAverageBuffer, 0, rx.buffers.pFFTResult, count, 0, 1.0);
        dsp::SPointMapper mapper;
        mapper.w = rx.settings.traceStep / 2;
        points.clear();
        const dsp::SBandBins bins{.powers = std::span<const double>(rx.buffers.pAverageBuffer).first(count),
                                  .gain = 1.0f,
                                  .binWidth = plan.binWidth,
                                  .firstBinOffset = cut.firstBinHz + 5000};
        dsp::MapBandToPoints(bins, rx.settings.detector, rx.settings.traceStep, rx.settings.segPoints, mapper,
                             rx.detector, points);
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(nadc) / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Record)->Arg(1000)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_Sweep(benchmark::State& state) {
    dsp::testing::CSyntheticReceiver rx;
    Configure(rx, static_cast<int>(state.range(0)));
    rx.SetReplay(Noise(static_cast<std::size_t>(rx.plan.nadc)));
    const double records = static_cast<double>(rx.plan.bandCount) * rx.settings.averages;
    for (auto _ : state) {
        rx.PrepareAnswer();
        if (dsp::Run_BodyFFT(rx) != VI_SUCCESS || rx.RecordsWritten() != static_cast<int>(rx.settings.segPoints)) {
            state.SkipWithError("the sweep did not complete");
            break;
        }
    }
    state.counters["records"] = records;
    state.counters["xRealTime"] =
        benchmark::Counter(records * rx.plan.nadc / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Sweep)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
