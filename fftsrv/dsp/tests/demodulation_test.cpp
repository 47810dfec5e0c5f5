// The demodulator against synthetic I/Q records whose modulation is known:
// AM depth, FM deviation and offset, PM index, the modulation spectrum's
// lines, the IF filter and its equalisation, and the host-mode-26
// parameter checks.
//
// The IF filter is a zero-phase product in the frequency domain over the
// zero-padded record, so it rings where the record starts and ends; the
// waveform leaves out 5 % of its length at each end, and what remains of the
// ringing decays as 1/distance: about 40000/o Hz of FM error at the
// waveform's ends for a margin of o samples (9 Hz for a 100 ms sweep, whose
// margin is 4101 samples). The tolerances below allow for it at 100 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "AnalyserTestSupport.h"
#include "dsp/AnalogDemodulation.h"
#include "dsp/AnalyserMaths.h"
#include "dsp/AnalyserParameters.h"
#include "dsp/AnalyserWindow.h"
#include "protocol/codes.h"

namespace {

using analyser_test::CoreEntryPoints;
using dsp::kTwoPi;

// At this rate one sample lasts 1280 ns and 1 ms holds 781.25 samples. Acquire uses it to turn
// sample indices into seconds.
constexpr double kFs = 781250;
// This becomes plan.lastTuned. The receiver response in the equalisation test is centred on it.
constexpr double kTuned = 100e6;

// Designated initialisers override only the fields a test names. By default this is an AM plan
// with 51 points, 100 Hz apart, from 0 Hz.
struct SDemodSetup {
    int type = dsp::kDemodAm;
    double sweepTime = 0.1;  // [s]
    int rbw = 100;           // modulation-spectrum RBW [Hz]
    double demodSpecStart = 0;
    uint32_t points = 51;
    double step = 100;
    bool filter = true;  // the receiver reports its response: the IF filter runs
    uint16_t detector = 0;
};

class DemodulationTest : public ::testing::Test {
protected:
    // The source buffer is sized from the same DeriveDemodLengths call the demodulator makes, and
    // it must exist before construction because the demodulator is handed the buffers. The ASSERT
    // only leaves Plan itself, so callers go on after a failed plan.
    void Plan(const SDemodSetup& s) {
        settings.sampleRate = kFs;
        settings.demodulationType = s.type;
        settings.sweepTime = s.sweepTime;
        settings.detector = s.detector;
        settings.responseSupported = s.filter ? dsp::ETriState::Yes : dsp::ETriState::No;
        plan.nadc = 1465;
        plan.lastTuned = kTuned;
        demod.rbw = s.rbw;
        demod.demodSpecStart = s.demodSpecStart;
        demod.demodSpecPoints = s.points;
        demod.demodSpecStep = s.step;
        // The stop is the last point: for example, 0 + (51 - 1) * 100 = 5000 Hz.
        demod.demodSpecStop = s.demodSpecStart + (s.points - 1) * s.step;
        const dsp::SDemodLengths l = dsp::DeriveDemodLengths(kFs, s.rbw, s.sweepTime, plan.nadc);
        // Two doubles per complex sample, holding whichever of runSamples and acqLen is larger.
        buffers.m_pSrcData.assign(static_cast<std::size_t>(2 * l.SourceComplexCount()), 0.0);
        demodulator = std::make_unique<dsp::CAnalogDemodulation>(settings, plan, buffers, demod, CoreEntryPoints());
        ASSERT_EQ(demodulator->CalcParams(), 0);
    }

    // The acquisition: the run's samples, amplitude(t) e^(i phase(t)), t in seconds.
    void Acquire(const std::function<double(double)>& amplitude, const std::function<double(double)>& phase) {
        // Only the run's samples are written. Any further elements up to acqLen stay as Plan
        // zeroed them.
        const std::size_t count = static_cast<std::size_t>(demodulator->Plan().lengths.runSamples);
        analyser_test::Synthesize(
            buffers.m_pSrcData, count, [&](std::size_t n) { return amplitude(static_cast<double>(n) / kFs); },
            [&](std::size_t n) { return phase(static_cast<double>(n) / kFs); });
    }

    // The hooks are default-constructed unless a test sets them, so a run needs no stop or
    // detector hook.
    dsp::EDemodRun Run() { return demodulator->Run(hooks); }

    static double Max(std::span<const double> v) { return *std::max_element(v.begin(), v.end()); }
    static double Min(std::span<const double> v) { return *std::min_element(v.begin(), v.end()); }
    // Half the peak-to-peak value. An AM reading from -50 to +50 gives 50.
    static double HalfSwing(std::span<const double> v) { return (Max(v) - Min(v)) / 2; }

    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SProcessingBuffers buffers;
    dsp::SDemodSettings demod;
    dsp::SModulationHooks hooks;
    std::unique_ptr<dsp::CAnalogDemodulation> demodulator;
};

// ---- lengths and plan ----

struct SLengthsRow {
    const char* name;
    int rbw;
    double sweepTime;
    int nadc;
    int64_t fftLen, samples, acqSamples, acqLen, runSamples;
};

void PrintTo(const SLengthsRow& c, std::ostream* os) {
    *os << c.name;
}

class DemodLengthsTest : public ::testing::TestWithParam<SLengthsRow> {};

TEST_P(DemodLengthsTest, FollowTheRbwAndSweepTime) {
    const SLengthsRow& r = GetParam();
    const dsp::SDemodLengths l = dsp::DeriveDemodLengths(kFs, r.rbw, r.sweepTime, r.nadc);
    EXPECT_EQ(l.fftLen, r.fftLen);
    EXPECT_EQ(l.samples, r.samples);
    EXPECT_EQ(l.acqSamples, r.acqSamples);
    EXPECT_EQ(l.acqLen, r.acqLen);
    EXPECT_EQ(l.runSamples, r.runSamples);
    // For rbw1000_1ms this is max(1611, 2048) = 2048. For defaultRbw it is max(1465, 1024) = 1465.
    EXPECT_EQ(l.SourceComplexCount(), std::max(r.runSamples, r.acqLen));
}

INSTANTIATE_TEST_SUITE_P(Rows, DemodLengthsTest,
                         ::testing::Values(
                             // 1.875 Fs/1000 = 1464.8 -> 1465 samples, longer than 1 ms (822 samples).
                             SLengthsRow{"rbw1000_1ms", 1000, 1e-3, 1465, 1465, 1465, 1611, 2048, 1611},
                             // 100 ms: ceil(82031.25) + 1 = 82033 waveform samples.
                             SLengthsRow{"rbw1000_100ms", 1000, 0.1, 1465, 1465, 82033, 90236, 131072, 90236},
                             // The default 3 MHz RBW rounds the record to 0: kept at 2 samples.
                             SLengthsRow{"defaultRbw", 3000000, 1e-3, 1465, 2, 822, 904, 1024, 1465},
                             SLengthsRow{"minimumSweep", 100, 1e-6, 0, 14648, 14648, 16112, 16384, 16112}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero sample rate or a zero RBW gives an empty plan instead of a division by zero.
TEST(DemodLengths, NothingWithoutRateOrRbw) {
    EXPECT_EQ(dsp::DeriveDemodLengths(0, 1000, 1e-3, 1465).fftLen, 0);
    EXPECT_EQ(dsp::DeriveDemodLengths(kFs, 0, 1e-3, 1465).fftLen, 0);
}

// For RBW 100 Hz the record is 14648 samples, so nfft is the next power of two, 16384. The window
// scale divides by that record length squared. For RBW 30 Hz the record is about 48828 samples, so
// nfft is 65536.
TEST_F(DemodulationTest, PlanChoosesChirpOrBandFft) {
    Plan({.rbw = 100, .points = 51, .step = 100});
    EXPECT_FALSE(demodulator->Plan().useFft);  // step not above the RBW
    EXPECT_EQ(demodulator->Plan().bins, 100);  // usable 10000 / step 100
    EXPECT_EQ(demodulator->Plan().nfft, 16384);
    EXPECT_DOUBLE_EQ(demodulator->Plan().windowScale, 1.0 / 14648 / 14648 / dsp::kTonePowerFactor);

    Plan({.rbw = 30, .points = 51, .step = 100});
    EXPECT_TRUE(demodulator->Plan().useFft);
    EXPECT_EQ(demodulator->Plan().nfft, 65536);
    // 10000 * 65536 / 781250 = 838.9, rounded up to 839, plus 3 gives 842, which is already even.
    EXPECT_EQ(demodulator->Plan().bins, 842);          // ceil(10000 * 65536 / Fs) + 3, made even
    EXPECT_EQ(demodulator->Plan().fftPathCount, 840);  // ceil(65536 * 10000 / Fs), made even

    // The settings are changed on the planned object and CalcParams is called again without going
    // through Plan, so the same demodulator replans.
    settings.detector = 4;  // keeps the plan off the FFT path
    ASSERT_EQ(demodulator->CalcParams(), 0);
    EXPECT_FALSE(demodulator->Plan().useFft);

    // A single point means zero span, whatever the step is.
    Plan({.points = 1, .step = 100});
    EXPECT_TRUE(demodulator->Plan().zeroSpan);
}

TEST_F(DemodulationTest, PlanRefusesAFilterBeyondTheTransformLimit) {
    Plan({});
    settings.sweepTime = 20;  // 16.4 M samples: a filter of 2^25
    // A failed plan leaves ProcessData refusing with -1. Planning again on the same object with a
    // short sweep succeeds.
    EXPECT_EQ(demodulator->CalcParams(), -2);
    EXPECT_EQ(demodulator->ProcessData(), -1);
    settings.sweepTime = 0.01;
    EXPECT_EQ(demodulator->CalcParams(), 0);
}

struct SSpanRow {
    const char* name;
    double span;
    double bandwidth;
};

void PrintTo(const SSpanRow& c, std::ostream* os) {
    *os << c.name;
}

class IfBandwidthTest : public ::testing::TestWithParam<SSpanRow> {};

// The span is the trace width, read when IfBandwidthForSpan is called because the trace edges are
// set after construction. It has to agree with RoundUpToBandwidthSeries.
TEST_P(IfBandwidthTest, RoundsUpToOneThreeTen) {
    dsp::SAcquisitionSettings settings;
    dsp::SPlan plan;
    dsp::SProcessingBuffers buffers;
    dsp::SDemodSettings demod;
    dsp::CAnalogDemodulation d(settings, plan, buffers, demod, CoreEntryPoints());
    settings.traceStart = 100e6;
    settings.traceStop = 100e6 + GetParam().span;
    EXPECT_EQ(d.IfBandwidthForSpan(), GetParam().bandwidth);
    EXPECT_EQ(dsp::RoundUpToBandwidthSeries(GetParam().span), GetParam().bandwidth);
}

INSTANTIATE_TEST_SUITE_P(Rows, IfBandwidthTest,
                         ::testing::Values(SSpanRow{"s25000", 25000, 30000}, SSpanRow{"s100", 100, 100},
                                           SSpanRow{"s150", 150, 300}, SSpanRow{"s0", 0, 0}, SSpanRow{"s1", 1, 1},
                                           SSpanRow{"s2", 2, 3}, SSpanRow{"s4", 4, 10},
                                           SSpanRow{"s30000", 30000, 30000}, SSpanRow{"s30001", 30001, 100000},
                                           SSpanRow{"s100000_5", 100000.5, 100000},
                                           SSpanRow{"s3000000", 3000000, 3000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- demodulation ----

TEST_F(DemodulationTest, AmEnvelopeFromHalfToOneAndAHalfReadsMinusToPlusFiftyPercent) {
    // The phase is held at 0.3 rad to show that AM ignores it. An envelope of 1 +/- 0.5 reads as
    // +/-50 % of the mean.
    Plan({.type = dsp::kDemodAm, .points = 51, .step = 100});
    Acquire([](double t) { return 1 + 0.5 * std::cos(kTwoPi * 1000 * t); }, [](double t) { return 0.3 + 0 * t; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    const auto wf = demodulator->Waveform();
    ASSERT_EQ(static_cast<int64_t>(wf.size()), demodulator->Plan().lengths.samples);
    EXPECT_NEAR(Max(wf), 50, 0.25);
    EXPECT_NEAR(Min(wf), -50, 0.25);
    // The modulation spectrum: the 1 kHz line at point 10 with its 50 %.
    const auto spectrum = demodulator->Spectrum();
    ASSERT_EQ(spectrum.size(), 51u);
    // Point 10 lies at 10 x 100 Hz = 1000 Hz, the modulating rate. Points 8 to 12 are left out of
    // the floor check to allow for the line's leakage.
    EXPECT_NEAR(spectrum[10], 50, 0.25);
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        if (i < 8 || i > 12) {
            EXPECT_LT(spectrum[i], 0.1) << "point " << i;
        }
    }
}

// Plan runs in every iteration, so each mode starts from a fresh demodulator. freqCorrMode is set
// after Plan and still takes effect, so the run reads it at run time.
TEST_F(DemodulationTest, FmOfAnOffsetToneReadsItsOffsetAndCorrectsItAway) {
    const auto offsetTone = [](double t) { return kTwoPi * 1000 * t; };
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Plan({.type = dsp::kDemodFm});
        demod.freqCorrMode = mode;
        demod.freqCorrValue = 1000;
        Acquire([](double) { return 0.7; }, offsetTone);
        ASSERT_EQ(Run(), dsp::EDemodRun::Done);
        const auto wf = demodulator->Waveform();
        // The FM waveform is one sample shorter than the plan's waveform length.
        ASSERT_EQ(static_cast<int64_t>(wf.size()), demodulator->Plan().lengths.samples - 1);
        const double expected = mode == 0 ? 1000 : 0;
        // The 12 Hz allowance covers the filter ringing at the waveform's ends. Over the middle
        // half the reading must be within 1 Hz.
        EXPECT_NEAR(Max(wf), expected, 12);
        EXPECT_NEAR(Min(wf), expected, 12);
        const auto middle = wf.subspan(wf.size() / 4, wf.size() / 2);
        EXPECT_NEAR(Max(middle), expected, 1);
        EXPECT_NEAR(Min(middle), expected, 1);
        // The estimate is 1000 Hz in every mode, including the ones that correct the offset away.
        EXPECT_NEAR(demodulator->FreqOffsetEstimate(), 1000, 0.5);
    }
}

TEST_F(DemodulationTest, FmDeviationOfTenKilohertzWithinOnePercent) {
    // The IF filter passes 1.25 x 20 kHz: all of the FM's sidebands that matter.
    Plan({.type = dsp::kDemodFm, .rbw = 300, .points = 101, .step = 200});
    // The phase index is deviation / rate = 10 rad. A 2 kHz carrier offset is added, and the
    // offset estimate must find it.
    constexpr double kDeviation = 10000, kRate = 1000;
    Acquire([](double) { return 1.0; },
            [](double t) { return kDeviation / kRate * std::sin(kTwoPi * kRate * t) + kTwoPi * 2000 * t; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    const auto wf = demodulator->Waveform();
    EXPECT_NEAR(HalfSwing(wf), kDeviation, 0.01 * kDeviation);
    EXPECT_NEAR(demodulator->FreqOffsetEstimate(), 2000, 20);
    // The modulation spectrum shows the deviation at the modulating rate.
    const auto spectrum = demodulator->Spectrum();
    // With 200 Hz points, point 5 is the 1 kHz rate and point 10 is 2 kHz. For a sinusoidal
    // deviation of 10 kHz the reading at point 5 is 10 kHz.
    EXPECT_NEAR(spectrum[5], kDeviation, 0.01 * kDeviation);
    EXPECT_LT(spectrum[10], 0.01 * kDeviation);
}

TEST_F(DemodulationTest, PmIndexBeyondPiIsUnwrappedAndReadWithinOnePercent) {
    Plan({.type = dsp::kDemodPm, .points = 101, .step = 100});
    constexpr double kIndex = 4;  // rad: the raw phase wraps
    // The constant 1 rad is an offset of the whole waveform. Because the mid-range is removed, the
    // maximum lands at the index and not at index + 1.
    Acquire([](double) { return 1.0; }, [](double t) { return kIndex * std::sin(kTwoPi * 1000 * t) + 1.0; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    const auto wf = demodulator->Waveform();
    EXPECT_NEAR(HalfSwing(wf), kIndex, 0.01 * kIndex);
    EXPECT_NEAR(Max(wf), kIndex, 0.01 * kIndex);  // the mid-range is removed
    const auto spectrum = demodulator->Spectrum();
    EXPECT_NEAR(spectrum[10], kIndex, 0.01 * kIndex);
}

// The IF filter is off here, so no edge ringing bends the line.
TEST_F(DemodulationTest, PmOfALinearlyRisingPhaseIsAStraightLine) {
    Plan({.type = dsp::kDemodPm, .filter = false});
    constexpr double kOffset = 3000;  // [Hz]: about 260 turns over the record
    Acquire([](double) { return 1.0; }, [](double t) { return kTwoPi * kOffset * t; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    const auto wf = demodulator->Waveform();
    // 2 pi x 3000 / 781250 is about 0.0241 rad per sample.
    const double slope = kTwoPi * kOffset / kFs;  // [rad/sample]
    double worst = 0;
    for (std::size_t i = 0; i < wf.size(); ++i)
        worst = std::max(worst, std::fabs(wf[i] - (wf[0] + slope * static_cast<double>(i))));
    EXPECT_LT(worst, 1e-6);
    // A straight line with its mid-range removed is symmetric about zero, so the first value is
    // minus the last.
    EXPECT_NEAR(wf.front(), -wf.back(), 1e-6);  // the mid-range is removed
    EXPECT_NEAR(demodulator->FreqOffsetEstimate(), kOffset, 1e-3);
}

TEST_F(DemodulationTest, PmCorrectionRemovesTheCarrierOffsetAndKeepsTheIndex) {
    // Mode 2 needs no freqCorrValue: it removes the estimated 300 Hz, leaving the 1 rad index at
    // 5000 Hz, which is point 25 at 200 Hz per point.
    Plan({.type = dsp::kDemodPm, .sweepTime = 0.1, .rbw = 300, .points = 101, .step = 200});
    demod.freqCorrMode = 2;
    Acquire([](double) { return 1.0; }, [](double t) { return kTwoPi * 300 * t + 1.0 * std::sin(kTwoPi * 5000 * t); });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_NEAR(demodulator->FreqOffsetEstimate(), 300, 0.1);
    EXPECT_NEAR(HalfSwing(demodulator->Waveform()), 1.0, 0.01);
    EXPECT_NEAR(demodulator->Spectrum()[25], 1.0, 0.01);
}

TEST_F(DemodulationTest, CalcDemodPMFreqOffsetFitsTheSlopeBelowTheModulationLine) {
    // A small offset under a strong modulation: the strongest line is the
    // modulation, and the slope is fitted to the low-passed phase.
    Plan({.type = dsp::kDemodPm, .sweepTime = 0.1, .rbw = 300, .points = 101, .step = 200});
    // 2 Hz over 0.1 s is only 0.2 of a turn, far below the index-2 modulation at 5 kHz, yet the
    // estimate must land within 0.05 Hz of it.
    Acquire([](double) { return 1.0; }, [](double t) { return kTwoPi * 2 * t + 2.0 * std::sin(kTwoPi * 5000 * t); });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_NEAR(demodulator->FreqOffsetEstimate(), 2, 0.05);
}

TEST_F(DemodulationTest, ModulationSpectrumFromOneBandFft) {
    // Points 100 Hz apart with a 30 Hz resolution: one FFT cut into points by
    // a peak detector.
    Plan({.type = dsp::kDemodAm, .rbw = 30, .points = 51, .step = 100, .detector = 2});
    ASSERT_TRUE(demodulator->Plan().useFft);
    int resets = 0;
    double peak = 0;
    // A test double for the detector: reset returns 0, first starts a new peak, and otherwise the
    // running maximum is kept. The run must call reset exactly once.
    hooks.applyDetector = [&](uint16_t type, double v, bool first, bool reset) {
        EXPECT_EQ(type, 2);
        if (reset) {
            ++resets;
            return 0.0;
        }
        peak = first ? v : std::max(peak, v);
        return peak;
    };
    Acquire([](double t) { return 1 + 0.5 * std::cos(kTwoPi * 1000 * t); }, [](double) { return 0.0; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_EQ(resets, 1);
    const auto spectrum = demodulator->Spectrum();
    ASSERT_EQ(spectrum.size(), 51u);
    const auto top = std::max_element(spectrum.begin(), spectrum.end());
    const auto at = top - spectrum.begin();
    // The points are cut from FFT bins, so the 1 kHz line may peak at point 9 or 10.
    EXPECT_TRUE(at == 9 || at == 10) << at;
    EXPECT_NEAR(*top, 50, 0.5);
    for (std::size_t i = 13; i < spectrum.size(); ++i) EXPECT_LT(spectrum[i], 0.05) << "point " << i;
}

TEST_F(DemodulationTest, MorePointsThanBandBinsFitTheResult) {
    // 301 points 50 Hz apart: more than the 200 bins a band holds.
    Plan({.type = dsp::kDemodAm, .rbw = 100, .points = 301, .step = 50});
    // 10000 / 50 = 200 bins per band, fewer than the 301 points. Point 140 is 140 x 50 = 7000 Hz,
    // where the 20 % line sits.
    EXPECT_EQ(demodulator->Plan().bins, 200);
    Acquire([](double t) { return 1 + 0.2 * std::cos(kTwoPi * 7000 * t); }, [](double) { return 0.0; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_NEAR(demodulator->Spectrum()[140], 20, 0.1);
}

TEST_F(DemodulationTest, StopRequestEndsTheSpectrumWithoutResult) {
    Plan({});
    Acquire([](double) { return 1.0; }, [](double) { return 0.0; });
    // A stop hook that always answers true ends the run before the spectrum is made. The waveform
    // is ready by then, so it is produced before the hook is asked.
    hooks.stopRequested = [] { return true; };
    EXPECT_EQ(Run(), dsp::EDemodRun::Stopped);
    EXPECT_TRUE(demodulator->Spectrum().empty());
    EXPECT_TRUE(demodulator->WaveformReady());
}

// ---- IF filter ----

TEST_F(DemodulationTest, IfFilterRemovesAToneBeyondItsCutOff) {
    // A strong tone 30 kHz away from the carrier beats with it in the
    // envelope unless the filter (cut-off 1.25 x 5 kHz) removes it.
    for (const bool filter : {false, true}) {
        SCOPED_TRACE(filter);
        Plan({.type = dsp::kDemodAm, .filter = filter});
        // The source is written directly because a carrier plus a tone is a sum, not amplitude x
        // e^(i phase). Without the filter, 1 + 0.3 e^(i phi) swings between 0.7 and 1.3, which
        // reads as +/-30 %.
        const std::size_t count = static_cast<std::size_t>(demodulator->Plan().lengths.runSamples);
        for (std::size_t n = 0; n < count; ++n) {
            const double ph = kTwoPi * 30000 * static_cast<double>(n) / kFs;
            buffers.m_pSrcData[2 * n] = 1 + 0.3 * std::cos(ph);
            buffers.m_pSrcData[2 * n + 1] = 0.3 * std::sin(ph);
        }
        ASSERT_EQ(Run(), dsp::EDemodRun::Done);
        const double swing = HalfSwing(demodulator->Waveform());
        if (filter) {
            // With the filter on, what remains of the 30 kHz beat must be under 0.5 %.
            EXPECT_LT(swing, 0.5);
        } else {
            EXPECT_NEAR(swing, 30, 0.5);
        }
    }
}

TEST_F(DemodulationTest, IfFilterEqualisesTheReceiverResponse) {
    // The receiver's response falls from 0 dB to -12 dB across 2 MHz; a tone
    // 4 kHz above the tuned frequency leaves the filter at the level it had
    // before the receiver.
    Plan({.type = dsp::kDemodAm});
    settings.responseFreqs = {kTuned - 1e6, kTuned + 1e6};
    settings.responseGains = {0, -12};
    constexpr double kToneHz = 4000;
    // The response falls 12 dB over 2 MHz, so it is -6 dB at the tuned frequency and 6 x 0.004 dB
    // lower at +4 kHz. Equalising by its inverse brings 0.25 up to about 0.501.
    const double responseDb = -6 - 6 * kToneHz / 1e6;
    Acquire([](double) { return 0.25; }, [](double t) { return kTwoPi * kToneHz * t; });
    // ProcessData alone is enough here: the filtered record is read back from the source buffer at
    // the middle of the acquisition, away from the ringing at its edges.
    ASSERT_EQ(demodulator->ProcessData(), 0);
    const dsp::SDemodLengths& l = demodulator->Plan().lengths;
    const std::size_t mid = static_cast<std::size_t>(l.acqSamples / 2);
    const double level = std::hypot(buffers.m_pSrcData[2 * mid], buffers.m_pSrcData[2 * mid + 1]);
    EXPECT_NEAR(level, 0.25 * std::pow(10.0, -responseDb / 20), 0.25 * 0.005);
}

TEST_F(DemodulationTest, IfFilterAtTunedZeroStillFilters) {
    Plan({.type = dsp::kDemodAm});
    // A tuned frequency of zero must not switch the filter path off; the AM reading is still 50.
    plan.lastTuned = 0;
    Acquire([](double t) { return 1 + 0.5 * std::cos(kTwoPi * 1000 * t); }, [](double) { return 0.0; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_NEAR(Max(demodulator->Waveform()), 50, 0.25);
}

// ---- guards ----

TEST_F(DemodulationTest, TypeChangedAfterPlanningKeepsToTheArrays) {
    // P_DEMODULATION does not replan: an FM plan demodulated as AM.
    Plan({.type = dsp::kDemodFm});
    // Only the settings change, so the arrays keep the FM plan. The AM waveform then has the full
    // waveform length, not one sample less, and still reads 50 % at point 10.
    settings.demodulationType = dsp::kDemodAm;
    Acquire([](double t) { return 1 + 0.5 * std::cos(kTwoPi * 1000 * t); }, [](double) { return 0.0; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_EQ(static_cast<int64_t>(demodulator->Waveform().size()), demodulator->Plan().lengths.samples);
    EXPECT_NEAR(demodulator->Spectrum()[10], 50, 0.25);
}

TEST_F(DemodulationTest, ProcessingRefusesABufferSmallerThanThePlan) {
    Plan({});
    // One complex sample short of the plan. Processing refuses it, no waveform is marked ready,
    // and a run reports Failed.
    buffers.m_pSrcData.resize(buffers.m_pSrcData.size() - 2);
    EXPECT_EQ(demodulator->ProcessData(), -1);
    EXPECT_FALSE(demodulator->WaveformReady());
    EXPECT_EQ(Run(), dsp::EDemodRun::Failed);
}

TEST_F(DemodulationTest, PlanningClearsTheWaveform) {
    Plan({});
    Acquire([](double) { return 1.0; }, [](double) { return 0.0; });
    ASSERT_EQ(Run(), dsp::EDemodRun::Done);
    EXPECT_TRUE(demodulator->WaveformReady());
    // Planning again drops the previous waveform and spectrum, so results from an old plan are
    // never read under a new one.
    ASSERT_EQ(demodulator->CalcParams(), 0);
    EXPECT_FALSE(demodulator->WaveformReady());
    EXPECT_TRUE(demodulator->Waveform().empty());
    EXPECT_TRUE(demodulator->Spectrum().empty());
}

TEST_F(DemodulationTest, ProcessingTimeEstimate) {
    // The expected time is the sum of the terms written out below. The last term has a floor of
    // 2e7, which covers any run of up to 2500 samples (2e7 / 8000).
    Plan({.rbw = 1000, .points = 51, .step = 100});  // fftLen 1465, filter 16384, run 8204... samples
    const dsp::SDemodLengths& l = demodulator->Plan().lengths;
    const double f = static_cast<double>(l.fftLen), len = static_cast<double>(l.acqLen);
    const double expected = 50 * f * std::log2(f) * 2 + 50 * 1465 * std::log2(1465.0) * 1 +
                            2 * 50 * len * std::log2(len) + std::max(8000.0 * static_cast<double>(l.runSamples), 2e7);
    EXPECT_DOUBLE_EQ(demodulator->ProcessingTimeNs(1465, true), expected);
}

// ---- pure pieces ----

TEST(AnalyserWindow, SumsToOneAndKeepsItsLengthAndScale) {
    // Lengths 1, 2 and 3 test the smallest windows, and 1465 is the nadc used elsewhere.
    for (const std::size_t n : {1u, 2u, 3u, 1465u, 4096u}) {
        SCOPED_TRACE(n);
        dsp::SAnalyserWindow w;
        w.Resize(n);
        std::vector<double> data(2 * n, 1.0);
        const double scale = 1.0 / static_cast<double>(n) / static_cast<double>(n) / dsp::kTonePowerFactor;
        // With scale 1 / n^2 / kTonePowerFactor, the windowed all-ones record sums to 1 for every
        // n. Real and imaginary parts get the same factor, and the window keeps its n and scale.
        dsp::ApplyAnalyserWindow(data, w, n, scale);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += data[2 * i];
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_EQ(data[0], data[1]);
        EXPECT_EQ(w.n, n);
        EXPECT_EQ(w.scale, scale);
    }
}

TEST(AnalyserMaths, UnwrappedPhaseCountsTurns) {
    // Steps of 0.9 pi: every raw phase jump beyond pi is a turn.
    std::vector<double> iq;
    std::vector<double> truth;
    for (int k = 0; k < 50; ++k) {
        // Each step is 0.9 pi, below pi, so every jump in the principal phase beyond pi is a full
        // turn. The start at -7 rad lies outside the principal range.
        const double p = 0.9 * dsp::kPi * k - 7;
        truth.push_back(p);
        iq.push_back(std::cos(p));
        iq.push_back(std::sin(p));
    }
    std::vector<double> out(50);
    dsp::UnwrappedPhase(iq, 50, out, 1);
    // The unwrapped phase may differ from the truth by a whole number of turns, fixed once from
    // the first sample.
    const double turns = std::round((out[0] - truth[0]) / kTwoPi);
    for (int k = 0; k < 50; ++k) EXPECT_NEAR(out[k], truth[k] + turns * kTwoPi, 1e-12) << k;
}

TEST(AnalyserMaths, WindowedSincKernelIsALowPassOfUnitGain) {
    constexpr std::size_t kLen = 4096;
    std::vector<double> k(2 * kLen);
    // q is 781250 / 10000 = 78.125. It is the ratio of sample rate to cut-off, so a cut-off of 0
    // makes it infinite.
    const double q = kFs / 10000;  // cut-off 10 kHz
    dsp::WindowedSincKernel(k, kLen, q);
    analyser_test::CoreFft(k.data(), 2 * kLen);
    const auto gainAt = [&](double hz) {
        // A frequency maps to bin hz x 4096 / Fs: 5000 Hz gives 26 and 20000 Hz gives 105.
        const std::size_t bin = static_cast<std::size_t>(std::lround(hz * kLen / kFs));
        return std::hypot(k[2 * bin], k[2 * bin + 1]);
    };
    EXPECT_NEAR(gainAt(0), 1, 1e-3);
    EXPECT_NEAR(gainAt(5000), 1, 1e-3);
    EXPECT_LT(gainAt(20000), 1e-3);
    // A cut-off of 0 gives no kernel rather than NaN.
    dsp::WindowedSincKernel(k, kLen, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::all_of(k.begin(), k.end(), [](double v) { return v == 0; }));
}

TEST(AnalyserMaths, ResponseInterpolatesAndHoldsItsEnds) {
    const std::vector<double> f = {1e6, 2e6, 4e6};
    const std::vector<double> g = {-1, -3, 5};
    EXPECT_EQ(dsp::ResponseDb(f, g, 0), -1);
    // Values between points are linear: 1.5e6 lies halfway between -1 and -3, and 3e6 halfway
    // between -3 and 5. Values beyond the ends are held, and an empty table gives 0 dB.
    EXPECT_EQ(dsp::ResponseDb(f, g, 1.5e6), -2);
    EXPECT_EQ(dsp::ResponseDb(f, g, 3e6), 1);
    EXPECT_EQ(dsp::ResponseDb(f, g, 9e6), 5);
    EXPECT_EQ(dsp::ResponseDb({}, {}, 9e6), 0);
}

// ---- host-mode-26 parameters ----

struct SSpectrumFrequencyRow {
    const char* name;
    dsp::SDemodSpectrumFrequency in;
    int16_t status;
    dsp::SDemodSpectrumFrequency out;
};

void PrintTo(const SSpectrumFrequencyRow& c, std::ostream* os) {
    *os << c.name;
}

class DemodSpectrumFrequencyTest : public ::testing::TestWithParam<SSpectrumFrequencyRow> {};

// For a refused request only the status is checked; for a corrected one the whole value is
// compared.
TEST_P(DemodSpectrumFrequencyTest, CorrectsOrRefuses) {
    const auto& r = GetParam();
    const auto c = dsp::CheckDemodSpectrumFrequency(r.in);
    EXPECT_EQ(c.status, r.status);
    if (c.status != protocol::DK_PARAMETER_INCORRECT) {
        EXPECT_DOUBLE_EQ(c.value.start, r.out.start);
        EXPECT_DOUBLE_EQ(c.value.points, r.out.points);
        EXPECT_DOUBLE_EQ(c.value.step, r.out.step);
        EXPECT_DOUBLE_EQ(c.value.stop, r.out.stop);
    }
}

// A stop above 1.5 MHz is cut to 1.5 MHz with the step recomputed: 1.5e6 / 100 = 15000. A start
// above the limit restarts at 0. A single point keeps its step. A stop one step short of start +
// (points - 1) x step is accepted, but two steps short is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, DemodSpectrumFrequencyTest,
    ::testing::Values(
        SSpectrumFrequencyRow{"plain", {0, 51, 100, 5000}, protocol::DK_NO_ERROR, {0, 51, 100, 5000}},
        SSpectrumFrequencyRow{
            "stopAboveLimit", {0, 101, 20000, 2000000}, protocol::DK_PARAMETER_CORRECTED, {0, 101, 15000, 1500000}},
        SSpectrumFrequencyRow{"startAboveLimit",
                              {1600000, 11, 1000, 1610000},
                              protocol::DK_PARAMETER_CORRECTED,
                              {0, 11, 150000, 1500000}},
        SSpectrumFrequencyRow{
            "singlePointKeepsStep", {0, 1, 10, 2000000}, protocol::DK_PARAMETER_CORRECTED, {0, 1, 10, 1500000}},
        SSpectrumFrequencyRow{"stepZero", {0, 51, 0, 5000}, protocol::DK_PARAMETER_INCORRECT, {}},
        SSpectrumFrequencyRow{"stopShort", {0, 51, 100, 4800}, protocol::DK_PARAMETER_INCORRECT, {}},
        SSpectrumFrequencyRow{"stopOneStepShortAllowed", {0, 51, 100, 4900}, protocol::DK_NO_ERROR, {0, 51, 100, 4900}},
        SSpectrumFrequencyRow{"noPoints", {0, 0, 100, 5000}, protocol::DK_PARAMETER_INCORRECT, {}},
        SSpectrumFrequencyRow{"negativeStep", {5000, 51, -100, 0}, protocol::DK_PARAMETER_INCORRECT, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SRbwRow {
    const char* name;
    int64_t in;
    int limit;
    int out;
    int16_t status;
};

void PrintTo(const SRbwRow& c, std::ostream* os) {
    *os << c.name;
}

class DemodRbwTest : public ::testing::TestWithParam<SRbwRow> {};

// Values snap to the nearest member of the series. 4000 becomes 3000, 5000 becomes 6366, the
// midpoint 2000 goes up to 3000, and 0 rises to 1. When the nearest member is above the limit (3e6
// against 2.5e6), the member below is taken; 900 against a limit of 500 gives 500.
TEST_P(DemodRbwTest, SnapsToTheSeries) {
    const auto c = dsp::CheckDemodRbw(GetParam().in, GetParam().limit);
    EXPECT_EQ(c.value, GetParam().out);
    EXPECT_EQ(c.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Rows, DemodRbwTest,
                         ::testing::Values(SRbwRow{"r4000", 4000, 0, 3000, protocol::DK_PARAMETER_CORRECTED},
                                           SRbwRow{"r1", 1, 0, 1, protocol::DK_NO_ERROR},
                                           SRbwRow{"r0", 0, 0, 1, protocol::DK_PARAMETER_CORRECTED},
                                           SRbwRow{"r5000", 5000, 0, 6366, protocol::DK_PARAMETER_CORRECTED},
                                           SRbwRow{"tieGoesUp", 2000, 0, 3000, protocol::DK_PARAMETER_CORRECTED},
                                           SRbwRow{"r6366", 6366, 0, 6366, protocol::DK_NO_ERROR},
                                           SRbwRow{"aboveLimit", 4000000, 0, 3000000, protocol::DK_PARAMETER_CORRECTED},
                                           SRbwRow{"neighbourAboveLimit", 2400000, 2500000, 1000000,
                                                   protocol::DK_PARAMETER_CORRECTED},
                                           SRbwRow{"lowLimit", 900, 500, 500, protocol::DK_PARAMETER_CORRECTED}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SDataRow {
    const char* name;
    double first, count;
    std::size_t available;
    int64_t outFirst, outCount;
    int16_t status;
};

void PrintTo(const SDataRow& c, std::ostream* os) {
    *os << c.name;
}

class DemodDataRequestTest : public ::testing::TestWithParam<SDataRow> {};

// The count is capped at 8186 per request. An index at or past the end moves to the last element,
// a negative index moves to 0, and a NaN count becomes 0. With no data available, the request is
// refused with SE_NO_DATA.
TEST_P(DemodDataRequestTest, ClampsToTheDataAndTheFrame) {
    const auto& r = GetParam();
    const auto c = dsp::CheckDataRequest(r.first, r.count, r.available);
    EXPECT_EQ(c.status, r.status);
    if (c.status != protocol::SE_NO_DATA) {
        EXPECT_EQ(c.value.first, r.outFirst);
        EXPECT_EQ(c.value.count, r.outCount);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DemodDataRequestTest,
    ::testing::Values(SDataRow{"tenThousand", 0, 10000, 82033, 0, 8186, protocol::DK_PARAMETER_CORRECTED},
                      SDataRow{"inside", 10, 20, 100, 10, 20, protocol::DK_NO_ERROR},
                      SDataRow{"exactlyTheMaximum", 100, 8186, 82033, 100, 8186, protocol::DK_NO_ERROR},
                      SDataRow{"pastTheEnd", 0, 100, 50, 0, 50, protocol::DK_PARAMETER_CORRECTED},
                      SDataRow{"indexAtTheEnd", 50, 10, 50, 49, 1, protocol::DK_PARAMETER_CORRECTED},
                      SDataRow{"negativeIndex", -5, 10, 50, 0, 10, protocol::DK_PARAMETER_CORRECTED},
                      SDataRow{"nanCount", 0, std::nan(""), 50, 0, 0, protocol::DK_PARAMETER_CORRECTED},
                      SDataRow{"noData", 0, 10, 0, 0, 0, protocol::SE_NO_DATA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemodParameters, TypeSweepTimeCorrectionAndTimes) {
    // Type 3 is out of range and is corrected to 2.
    EXPECT_EQ(dsp::CheckDemodulationType(3).value, 2);
    EXPECT_EQ(dsp::CheckDemodulationType(3).status, protocol::DK_PARAMETER_CORRECTED);
    EXPECT_EQ(dsp::CheckDemodulationType(1).status, protocol::DK_NO_ERROR);

    // A sweep of 500 is raised to the value that SweepTimeNs reads as 1000 ns. 1000000 is accepted
    // and reads back unchanged.
    const auto shortSweep = dsp::CheckSweepTime(500);
    EXPECT_EQ(shortSweep.status, protocol::DK_PARAMETER_CORRECTED);
    EXPECT_EQ(dsp::SweepTimeNs(shortSweep.value), 1000);
    EXPECT_EQ(dsp::CheckSweepTime(1000000).status, protocol::DK_NO_ERROR);
    EXPECT_EQ(dsp::SweepTimeNs(dsp::CheckSweepTime(1000000).value), 1000000);

    // Mode 5 is corrected to 2. The value 12.5 is kept as given in the accepted case.
    EXPECT_EQ(dsp::CheckFrequencyCorrection(5, 12.5).value.mode, 2);
    EXPECT_EQ(dsp::CheckFrequencyCorrection(5, 12.5).status, protocol::DK_PARAMETER_CORRECTED);
    EXPECT_EQ(dsp::CheckFrequencyCorrection(1, 12.5).value.value, 12.5);
    EXPECT_EQ(dsp::CheckFrequencyCorrection(1, 12.5).status, protocol::DK_NO_ERROR);

    const auto times = dsp::WaveformTimeNs(1465, kFs);
    // For 1465 samples at 781250 Hz the sample period is 1280 ns, and the last sample lies at 1464
    // x 1280 ns. The second element is the count itself.
    EXPECT_EQ(times, (std::array<int64_t, 4>{0, 1465, 1280, 1464 * 1280}));
}

}  // namespace
