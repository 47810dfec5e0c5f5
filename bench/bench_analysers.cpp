// The host analysers' processing per run, with the transforms of libfft.so as
// the relay binds them: demodulation with its modulation spectrum for 1 ms and
// 100 ms sweeps, and phase noise for start offsets of 10 Hz and 1 kHz. The
// counters set each figure beside what the library estimates
// (processingTime) and, for phase noise, beside the records' acquisition time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/AnalogDemodulation.h"
#include "dsp/PhaseNoiseAnalysis.h"
#include "fft/fft.h"

namespace {

constexpr double kFs = 781250;
constexpr double kTwoPi = 6.283185307179586;

dsp::SFftEntryPoints LibraryEntryPoints() {
    dsp::SFftEntryPoints e;
    e.GetFFT = GetFFT;
    e.GetIFFT = GetIFFT;
    e.GetCHIRP = GetCHIRP;
    return e;
}

// A carrier with a little noise, its amplitude and phase modulated at 1 kHz.
void Carrier(std::vector<double>& iq, std::size_t count) {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 1e-3);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / kFs;
        const double a = 1 + 0.3 * std::cos(kTwoPi * 1000 * t) + noise(gen);
        const double p = kTwoPi * 250 * t + 0.5 * std::sin(kTwoPi * 1000 * t) + noise(gen);
        iq[2 * n] = a * std::cos(p);
        iq[2 * n + 1] = a * std::sin(p);
    }
}

// Arguments: sweep time [us], demodulation type. The modulation spectrum
// covers 0 to 10 kHz in 101 points at a 300 Hz resolution (chirp); the IF
// filter runs (the receiver reports its response).
void BM_Demodulation(benchmark::State& state) {
    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SProcessingBuffers buffers;
    dsp::SDemodSettings demod;
    settings.sampleRate = kFs;
    settings.sweepTime = static_cast<double>(state.range(0)) * 1e-6;
    settings.demodulationType = static_cast<int>(state.range(1));
    settings.responseSupported = dsp::ETriState::Yes;
    plan.nadc = 1465;
    plan.lastTuned = 100e6;
    demod.rbw = 300;
    demod.demodSpecPoints = 101;
    demod.demodSpecStep = 100;
    demod.demodSpecStop = 10000;
    demod.freqCorrMode = 2;
    const dsp::SDemodLengths l = dsp::DeriveDemodLengths(kFs, demod.rbw, settings.sweepTime, plan.nadc);
    buffers.m_pSrcData.assign(static_cast<std::size_t>(2 * l.SourceComplexCount()), 0.0);
    dsp::CAnalogDemodulation demodulator(settings, plan, buffers, demod, LibraryEntryPoints());
    if (demodulator.CalcParams() != 0) {
        state.SkipWithError("no plan");
        return;
    }
    std::vector<double> acquired(buffers.m_pSrcData.size(), 0.0);
    Carrier(acquired, static_cast<std::size_t>(l.runSamples));
    const dsp::SModulationHooks hooks;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(acquired.begin(), acquired.end(), buffers.m_pSrcData.begin());
        state.ResumeTiming();
        if (demodulator.Run(hooks) != dsp::EDemodRun::Done) state.SkipWithError("run failed");
        benchmark::DoNotOptimize(demodulator.Spectrum().data());
    }
    state.counters["waveform_samples"] = static_cast<double>(l.samples);
    state.counters["filter_len"] = static_cast<double>(l.acqLen);
    state.counters["estimate_ms"] = demodulator.ProcessingTimeNs(plan.nadc, false) * 1e-6;
}
BENCHMARK(BM_Demodulation)
    ->ArgNames({"sweep_us", "type"})
    ->ArgsProduct({{1000, 100000}, {dsp::kDemodAm, dsp::kDemodFm, dsp::kDemodPm}})
    ->Unit(benchmark::kMillisecond);

// Arguments: start and stop offset [Hz]; spur mode. One processing of the
// records as acquired (a carrier with white phase and amplitude noise).
void BM_PhaseNoise(benchmark::State& state) {
    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SPhaseNoiseSettings pn;
    settings.sampleRate = kFs;
    settings.segStart = 1e9;
    settings.harmonicsMode = static_cast<int>(state.range(2));
    plan.lastTuned = 1e9;
    pn.pnStart = static_cast<double>(state.range(0));
    pn.pnStop = static_cast<double>(state.range(1));
    dsp::CPhaseNoiseAnalysis analyser(settings, plan, pn, LibraryEntryPoints());
    if (analyser.CalcParams() != 0) {
        state.SkipWithError("no plan");
        return;
    }
    const std::size_t len = static_cast<std::size_t>(analyser.Plan().recordLen);
    std::vector<std::vector<double>> acquired(2);
    int records = 0;
    for (int k = 0; k < 2; ++k) {
        if (!analyser.HasRecord(k)) continue;
        ++records;
        acquired[static_cast<std::size_t>(k)].assign(2 * len, 0.0);
        Carrier(acquired[static_cast<std::size_t>(k)], len);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 2; ++k)
            if (analyser.HasRecord(k))
                std::copy(acquired[static_cast<std::size_t>(k)].begin(), acquired[static_cast<std::size_t>(k)].end(),
                          analyser.Record(k).begin());
        state.ResumeTiming();
        if (analyser.ProcessData() != 0) state.SkipWithError("processing failed");
        benchmark::DoNotOptimize(analyser.SpectrumPN().data());
    }
    state.counters["record_len"] = static_cast<double>(len);
    state.counters["offsets"] = static_cast<double>(analyser.Offsets().size());
    state.counters["estimate_s"] = analyser.Plan().processingTimeNs * 1e-9;
    state.counters["acquisition_s"] = records * static_cast<double>(len) / kFs;
}
BENCHMARK(BM_PhaseNoise)
    ->ArgNames({"start", "stop", "spur"})
    ->Args({10, 100000, 0})
    ->Args({10, 100000, 1})
    ->Args({10, 300000, 0})
    ->Args({1000, 100000, 0})
    ->Args({1000, 300000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
