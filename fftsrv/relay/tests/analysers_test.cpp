// The host analysers end to end: a client of the receiver protocol opens
// "::FFTSRV" through instlink (as the server would, had it a reason to select
// host mode 26 or 30), sets the analyser's parameters and runs, against
// rxsim carriers whose modulation, noise, spurs and pulses are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dsp/testing/PulseImages.h"
#include "instlink/visa.h"
#include "relay_fixture.h"

namespace {

using namespace protocol;
using relay::testing::Bare;
using relay::testing::CProtocolClient;
using relay::testing::Request;
using relay::testing::SAnswer;

constexpr uint8_t kFixed = 0x82;  // signed 64-bit x 65536

// The doubles of an answer's body from value `first` on.
std::vector<double> Doubles(const SAnswer& a, std::size_t first = 0) {
    std::vector<double> v;
    for (std::size_t at = 2 + 8 * first; at + 8 <= a.body.size(); at += 8) {
        double x = 0;
        std::memcpy(&x, a.body.data() + at, 8);
        v.push_back(x);
    }
    return v;
}

class AnalyserTest : public relay::testing::RelayTest {
protected:
    static constexpr double kCarrierHz = 1000e6;

    // The carrier offsetHz away from the tuned frequency.
    // Called again, it closes the client before the simulator it talks to.
    void Start(sim::Carrier carrier, double offsetHz = 0) {
        m_client.reset();
        sim::Scenario scenario;
        carrier.frequencyHz = kCarrierHz + offsetHz;
        carrier.powerDbm = -20;
        scenario.carriers = {carrier};
        scenario.noiseFloorDbmPerHz = -200;
        StartSimulator(std::move(scenario));
        m_client = std::make_unique<CProtocolClient>(Resource());
        ASSERT_EQ(m_client->OpenStatus(), VI_SUCCESS);
    }
    void TearDown() override {
        m_client.reset();
        RelayTest::TearDown();
    }
    CProtocolClient& Client() { return *m_client; }

    // Host mode 26 on the carrier: a span of 11 points around it, the given
    // waveform length and a modulation spectrum of 0..10 kHz. The default
    // span of 10 kHz is one band of the receiver (its usable width), centred
    // on the carrier: the record a run demodulates is the last band's, so
    // only then is its tuning the carrier's frequency.
    void EnterDemodulation(int type, double sweepTimeNs = 2e6, double spanHz = 10000) {
        ASSERT_EQ(Client().Set(P_MODE, {26}, 0x20).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DEMODULATION, {double(type)}, 0x20).header.status, DK_NO_ERROR);
        ASSERT_GE(Client()
                      .Set(P_RRS_FREQUENCY, {kCarrierHz - spanHz / 2, 11, spanHz / 10, kCarrierHz + spanHz / 2}, 0x60)
                      .header.status,
                  DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_IF_FILTER_BANDWIDTH, {10000}).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DISPLAY_DETECTOR, {1}, 0x10).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_SWEEP_TIME, {sweepTimeNs}, 0x80).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 101, 100, 10000}, kFixed).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_DEMOD_SPECTRUM_RBW, {100}).header.status, DK_NO_ERROR);
    }

    std::unique_ptr<CProtocolClient> m_client;
};

// ---------------------------------------------------------------------------
// Host mode 26: the parameters the library answers itself.

TEST_F(AnalyserTest, DemodulationParametersAreCheckedAndCorrected) {
    Start({});
    ASSERT_EQ(Client().Set(P_MODE, {26}, 0x20).header.status, DK_NO_ERROR);
    // Before the settings are complete nothing can be fetched.
    EXPECT_EQ(Client().GetData(P_DEMOD_WAVEFORM_DATA, 0, 10).header.status, DK_NO_PARAMETERS);
    EXPECT_EQ(Client().Get(P_DEMOD_WAVEFORM_TIME).header.status, DK_NO_PARAMETERS);

    SAnswer a = Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 11, 200000, 2000000}, kFixed);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(a.Value(1, true), 11);
    EXPECT_DOUBLE_EQ(a.Value(2, true), 150000);
    EXPECT_DOUBLE_EQ(a.Value(3, true), 1500000);
    a = Client().Get(P_DEMOD_SPECTRUM_FREQUENCY);
    EXPECT_DOUBLE_EQ(a.Value(3, true), 1500000);
    EXPECT_EQ(Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 11, 0, 1000}, kFixed).header.status, DK_PARAMETER_INCORRECT);

    struct SRbwCase {
        double asked, kept;
        int16_t status;
    };
    for (const SRbwCase& c :
         {SRbwCase{4000, 3000, DK_PARAMETER_CORRECTED}, SRbwCase{1, 1, DK_NO_ERROR},
          SRbwCase{0, 1, DK_PARAMETER_CORRECTED}, SRbwCase{8000000, 3000000, DK_PARAMETER_CORRECTED}}) {
        SCOPED_TRACE(c.asked);
        a = Client().Set(P_DEMOD_SPECTRUM_RBW, {c.asked});
        EXPECT_EQ(a.header.status, c.status);
        EXPECT_DOUBLE_EQ(a.Value(0), c.kept);
        EXPECT_DOUBLE_EQ(Client().Get(P_DEMOD_SPECTRUM_RBW).Value(0), c.kept);
    }
    // A bandwidth that is not a number is refused, and the one in force stays.
    a = Client().Set(P_DEMOD_SPECTRUM_RBW, {std::nan("")}, kFormatDouble);
    EXPECT_EQ(a.header.status, DK_PARAMETER_INCORRECT);
    EXPECT_DOUBLE_EQ(Client().Get(P_DEMOD_SPECTRUM_RBW).Value(0), 3000000);

    a = Client().Set(P_DEMODULATION, {7}, 0x20);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_DEMODULATION).Value(0), 2);
    a = Client().Set(P_SWEEP_TIME, {10}, 0x80);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_SWEEP_TIME).Value(0, true), 1000);
    a = Client().Set(P_DEMOD_FREQUENCY_CORR, {5, 250}, kFixed);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    a = Client().Get(P_DEMOD_FREQUENCY_CORR);
    EXPECT_DOUBLE_EQ(a.Value(0, true), 2);
    EXPECT_DOUBLE_EQ(a.Value(1, true), 250);
    EXPECT_EQ(Client().Set(P_DEMOD_WAVEFORM_TIME, {0}).header.status, DK_UNKNOWN_PARAMETER);
}

// The IF bandwidth the demodulator asks of the receiver follows the span,
// rounded up to 1, 3, 10, 30, ...
struct SIfCase {
    const char* name;
    double spanHz;
    double pushedHz;
};
class IfBandwidthTest : public AnalyserTest, public ::testing::WithParamInterface<SIfCase> {};

TEST_P(IfBandwidthTest, TheSpanSetsTheReceiverBandwidth) {
    Start({});
    EnterDemodulation(0, 1e6, GetParam().spanHz);
    double pushed = -1;
    for (const auto& line : TakeLog()) {
        if (line["command"] == "DK_SET" && line.value("parameter", "") == "P_IF_FILTER_BANDWIDTH" &&
            line["sequence"].get<int>() != 0)
            pushed = ValuesOf(line).at(0);
    }
    EXPECT_DOUBLE_EQ(pushed, GetParam().pushedHz);
}

INSTANTIATE_TEST_SUITE_P(Spans, IfBandwidthTest,
                         ::testing::Values(SIfCase{"Span25k", 25000, 30000}, SIfCase{"Span100", 100, 100},
                                           SIfCase{"Span150", 150, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Host mode 30: the parameters.

TEST_F(AnalyserTest, PhaseNoiseOffsetsMakeTheGrid) {
    Start({});
    ASSERT_EQ(Client().Set(P_MODE, {30}, 0x20).header.status, DK_NO_ERROR);
    ASSERT_EQ(Client().Set(P_RRS_FREQUENCY, {kCarrierHz}, 0x60).header.status, DK_NO_ERROR);
    SAnswer a = Client().Set(P_PHASE_NOISE_FREQ_OFFSETS, {5, 100000}, kFixed);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(a.Value(0, true), 10);
    EXPECT_EQ(Client().Set(P_PHASE_NOISE_FREQ_OFFSETS, {1000, 1000}, kFixed).header.status, DK_PARAMETER_INCORRECT);
    a = Client().Get(P_PHASE_NOISE_FREQ_OFFSETS);
    EXPECT_DOUBLE_EQ(a.Value(0, true), 10);
    EXPECT_DOUBLE_EQ(a.Value(1, true), 100000);

    a = Client().Get(P_PHASE_NOISE_FREQ_LIST);
    ASSERT_EQ(a.header.status, DK_NO_ERROR);
    const std::size_t count = static_cast<std::size_t>(a.Value(1, true));
    ASSERT_EQ(count + 2, a.header.count);
    std::vector<double> grid;
    for (std::size_t i = 0; i < count; ++i) grid.push_back(a.Value(2 + i, true));
    EXPECT_DOUBLE_EQ(grid.front(), 10);
    EXPECT_DOUBLE_EQ(grid.back(), 100000);
    for (double decade : {100.0, 1000.0, 10000.0}) EXPECT_NE(std::find(grid.begin(), grid.end(), decade), grid.end());
    for (std::size_t i = 1; i < grid.size(); ++i) EXPECT_GT(grid[i], grid[i - 1]);
    // About 16 offsets per octave between 1 kHz and 64 kHz.
    const auto inOctaves = std::count_if(grid.begin(), grid.end(), [](double f) { return f > 1000 && f <= 64000; });
    EXPECT_NEAR(static_cast<double>(inOctaves) / 6, 16, 2);
    EXPECT_DOUBLE_EQ(Client().Get(P_OPTIMUM_POINTS).Value(0), static_cast<double>(count));
    // 600 N log2 N + max(16000 L, 2e7) ns with L = 312500, N = 524288.
    EXPECT_NEAR(Client().Get(P_MEASURE_TIME).Value(0), 600.0 * 524288 * 19 + 16000.0 * 312500, 1);
    EXPECT_EQ(Client().Set(P_PHASE_NOISE_FREQ_LIST, {0}, kFixed).header.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(Client().Set(P_HARMONICS_FREQUENCY_LIST, {0}, 0x60).header.status, DK_PARAMETER_INCORRECT);
    a = Client().Set(P_HARMONICS_PROC_MODE, {3}, 0x20);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_HARMONICS_PROC_MODE).Value(0), 0);
    a = Client().Set(P_PULSE_MODE, {4}, 0x20);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(Client().Get(P_PULSE_MODE).Value(0), 1);
    EXPECT_EQ(Client().Set(P_PULSE_PARAM, {0, 0}).header.status, DK_UNKNOWN_PARAMETER);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Host mode 26: runs against modulated carriers.

// The whole waveform of the last run, fetched as a client must: in requests
// of at most 8186 values, each answer naming its first index and count.
std::vector<double> Waveform(CProtocolClient& client) {
    const SAnswer time = client.Get(P_DEMOD_WAVEFORM_TIME);
    EXPECT_EQ(time.header.status, DK_NO_ERROR);
    const auto length = static_cast<std::size_t>(time.Value(1, true));
    std::vector<double> w;
    while (w.size() < length) {
        const std::size_t asked = std::min<std::size_t>(8186, length - w.size());
        const SAnswer a = client.GetData(P_DEMOD_WAVEFORM_DATA, static_cast<double>(w.size()), asked);
        EXPECT_EQ(a.header.status, DK_NO_ERROR);
        const std::vector<double> v = Doubles(a);
        if (a.header.status != DK_NO_ERROR || v.size() != asked + 2) {
            ADD_FAILURE() << "the chunk from " << w.size() << " holds " << v.size() << " values";
            return w;
        }
        EXPECT_EQ(v[0], static_cast<double>(w.size()));
        EXPECT_EQ(v[1], static_cast<double>(asked));
        w.insert(w.end(), v.begin() + 2, v.end());
    }
    return w;
}

struct SDemodCase {
    const char* name = "";
    sim::Carrier carrier = {};
    double offsetHz = 0;  // of the carrier from the tuned frequency
    int type = 0;
    int correction = 0;              // P_DEMOD_FREQUENCY_CORR mode
    double correctionHz = 0;         // and its value
    double expectLow = 0;            // waveform minimum
    double expectHigh = 0;           // waveform maximum
    double tolerance = 0;            // absolute, in the waveform's unit
    double estimateToleranceHz = 0;  // of the carrier offset estimate (FM, PM); 0: none is made
    double sweepTimeNs = 2e6;        // the waveform's length
};

class DemodulationRunTest : public AnalyserTest, public ::testing::WithParamInterface<SDemodCase> {};

TEST_P(DemodulationRunTest, TheWaveformReadsTheModulation) {
    const SDemodCase& c = GetParam();
    Start(c.carrier, c.offsetHz);
    EnterDemodulation(c.type, c.sweepTimeNs);
    ASSERT_EQ(Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 101, 1000, 100000}, kFixed).header.status, DK_NO_ERROR);
    ASSERT_EQ(Client().Set(P_DEMOD_FREQUENCY_CORR, {double(c.correction), c.correctionHz}, kFixed).header.status,
              DK_NO_ERROR);
    const SAnswer run = Client().Run();
    ASSERT_EQ(run.header.status, DK_NO_ERROR);
    const std::vector<double> w = Waveform(Client());
    // The sweep time and 5 % at 781250 samples/s, at least the modulation
    // spectrum's record (1.875 Fs / 100 Hz = 14648 samples); FM has one value
    // less.
    const auto samples =
        static_cast<std::size_t>(std::max(14648.0, std::ceil(c.sweepTimeNs * 1e-9 * 1.05 * 781250) + 1));
    ASSERT_EQ(w.size(), c.type == 1 ? samples - 1 : samples);
    for (double x : w) ASSERT_TRUE(std::isfinite(x));
    // The ends carry the filter's settling: the middle 80 % is judged.
    const std::vector<double> middle(w.begin() + w.size() / 10, w.end() - w.size() / 10);
    const auto [lo, hi] = std::minmax_element(middle.begin(), middle.end());
    EXPECT_NEAR(*lo, c.expectLow, c.tolerance);
    EXPECT_NEAR(*hi, c.expectHigh, c.tolerance);
    if (c.estimateToleranceHz > 0) {
        const SAnswer corr = Client().Get(P_DEMOD_FREQUENCY_CORR);
        ASSERT_EQ(corr.header.status, DK_NO_ERROR);
        EXPECT_NEAR(corr.Value(2, true), c.offsetHz, c.estimateToleranceHz);
    }
}

sim::Carrier Am(double depth) {
    sim::Carrier c;
    c.amRateHz = 1000;
    c.amDepth = depth;
    return c;
}
sim::Carrier Fm(double deviationHz) {
    sim::Carrier c;
    c.fmRateHz = 1000;
    c.fmDeviationHz = deviationHz;
    return c;
}
sim::Carrier Pm(double indexRad) {
    sim::Carrier c;
    c.pmRateHz = 1000;
    c.pmIndexRad = indexRad;
    return c;
}

// AM in percent, FM in hertz, PM in radians; deviation and index within 1 %.
// The filter's settling at the ends of the record reaches 8 Hz of FM at the
// edges of the judged part. The PM estimate is the slope of the modulated
// phase, 0.4 Hz off with a 1 rad index at 1 kHz: corrected by it, the phase
// keeps a ramp of +-0.017 rad over the judged part.
INSTANTIATE_TEST_SUITE_P(Signals, DemodulationRunTest,
                         ::testing::Values(SDemodCase{.name = "AmHalfDepth",
                                                      .carrier = Am(0.5),
                                                      .type = 0,
                                                      .expectLow = -50,
                                                      .expectHigh = 50,
                                                      .tolerance = 0.5},
                                           SDemodCase{.name = "FmOffsetTone",
                                                      .offsetHz = 1000,
                                                      .type = 1,
                                                      .expectLow = 1000,
                                                      .expectHigh = 1000,
                                                      .tolerance = 10,
                                                      .estimateToleranceHz = 1},
                                           SDemodCase{.name = "FmOffsetCorrected",
                                                      .offsetHz = 1000,
                                                      .type = 1,
                                                      .correction = 2,
                                                      .expectLow = 0,
                                                      .expectHigh = 0,
                                                      .tolerance = 10,
                                                      .estimateToleranceHz = 1},
                                           SDemodCase{.name = "FmOffsetCorrectedByValue",
                                                      .offsetHz = 1000,
                                                      .type = 1,
                                                      .correction = 1,
                                                      .correctionHz = 990,
                                                      .expectLow = 10,
                                                      .expectHigh = 10,
                                                      .tolerance = 10,
                                                      .estimateToleranceHz = 1},
                                           SDemodCase{.name = "FmDeviation10k",
                                                      .carrier = Fm(10000),
                                                      .type = 1,
                                                      .expectLow = -10000,
                                                      .expectHigh = 10000,
                                                      .tolerance = 100,
                                                      .estimateToleranceHz = 10},
                                           SDemodCase{.name = "FmDeviation10kLongRecord",
                                                      .carrier = Fm(10000),
                                                      .type = 1,
                                                      .expectLow = -10000,
                                                      .expectHigh = 10000,
                                                      .tolerance = 100,
                                                      .estimateToleranceHz = 10,
                                                      .sweepTimeNs = 100e6},
                                           SDemodCase{.name = "PmIndexOne",
                                                      .carrier = Pm(1.0),
                                                      .type = 2,
                                                      .expectLow = -1.0,
                                                      .expectHigh = 1.0,
                                                      .tolerance = 0.01,
                                                      .estimateToleranceHz = 0.5},
                                           SDemodCase{.name = "PmOffsetCorrected",
                                                      .carrier = Pm(1.0),
                                                      .offsetHz = 1000,
                                                      .type = 2,
                                                      .correction = 2,
                                                      .expectLow = -1.0,
                                                      .expectHigh = 1.0,
                                                      .tolerance = 0.02,
                                                      .estimateToleranceHz = 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The modulation spectrum: the modulating tone at its point with its
// amplitude in the waveform's unit, by the chirp at every point (points no
// further apart than the RBW) and cut from one FFT (further apart).
struct SSpectrumCase {
    const char* name;
    sim::Carrier carrier = {};
    int type;
    double stepHz;      // the points from 0 Hz, 101 of them
    int detector;       // P_DISPLAY_DETECTOR (the FFT cut's points)
    std::size_t point;  // where the 1 kHz tone shows
    double amplitude;   // of the tone, in the waveform's unit
};

class ModulationSpectrumTest : public AnalyserTest, public ::testing::WithParamInterface<SSpectrumCase> {};

TEST_P(ModulationSpectrumTest, ShowsTheToneAtItsFrequencyAndAmplitude) {
    const SSpectrumCase& c = GetParam();
    Start(c.carrier);
    EnterDemodulation(c.type);
    ASSERT_EQ(Client().Set(P_DISPLAY_DETECTOR, {double(c.detector)}, 0x10).header.status, DK_NO_ERROR);
    ASSERT_EQ(Client().Set(P_DEMOD_SPECTRUM_FREQUENCY, {0, 101, c.stepHz, 100 * c.stepHz}, kFixed).header.status,
              DK_NO_ERROR);
    ASSERT_EQ(Client().Run().header.status, DK_NO_ERROR);
    const SAnswer a = Client().GetData(P_DEMOD_SPECTRUM_DATA, 0, 101);
    ASSERT_EQ(a.header.status, DK_NO_ERROR);
    const std::vector<double> spectrum = Doubles(a, 2);
    ASSERT_EQ(spectrum.size(), 101u);
    for (double x : spectrum) ASSERT_TRUE(std::isfinite(x));
    // Past the carrier's own line at 0 Hz (AM) the tone is the peak.
    const auto peak = std::max_element(spectrum.begin() + 1, spectrum.end()) - spectrum.begin();
    EXPECT_EQ(static_cast<std::size_t>(peak), c.point);
    EXPECT_NEAR(spectrum[c.point], c.amplitude, 0.01 * c.amplitude);
    // Away from the tone and its harmonics there is nothing of its size.
    for (std::size_t i = 1; i < spectrum.size(); ++i) {
        const double hz = c.stepHz * static_cast<double>(i);
        if (std::fabs(hz - 1000 * std::round(hz / 1000)) > 200) {
            EXPECT_LT(spectrum[i], 0.01 * c.amplitude) << hz;
        }
    }
}

// Point p of the FFT cut takes the bins from its frequency up to the next
// point's; the positive-peak detector shows their maximum. The normal
// detector shows the minimum in an odd interval where the values rose and
// fell, and carries the maximum to the next point: the tone shows there.
INSTANTIATE_TEST_SUITE_P(Signals, ModulationSpectrumTest,
                         ::testing::Values(SSpectrumCase{.name = "AmByChirp",
                                                         .carrier = Am(0.5),
                                                         .type = 0,
                                                         .stepHz = 100,
                                                         .detector = 1,
                                                         .point = 10,
                                                         .amplitude = 50},
                                           SSpectrumCase{.name = "AmByFft",
                                                         .carrier = Am(0.5),
                                                         .type = 0,
                                                         .stepHz = 1000,
                                                         .detector = 2,
                                                         .point = 1,
                                                         .amplitude = 50},
                                           SSpectrumCase{.name = "AmByFftNormalDetector",
                                                         .carrier = Am(0.5),
                                                         .type = 0,
                                                         .stepHz = 1000,
                                                         .detector = 1,
                                                         .point = 2,
                                                         .amplitude = 50},
                                           SSpectrumCase{.name = "FmByFft",
                                                         .carrier = Fm(10000),
                                                         .type = 1,
                                                         .stepHz = 1000,
                                                         .detector = 2,
                                                         .point = 1,
                                                         .amplitude = 10000},
                                           SSpectrumCase{.name = "PmByChirp",
                                                         .carrier = Pm(1.0),
                                                         .type = 2,
                                                         .stepHz = 100,
                                                         .detector = 1,
                                                         .point = 10,
                                                         .amplitude = 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyserTest, WaveformDataRequestsAreCorrected) {
    Start(Am(0.5));
    EnterDemodulation(0);
    ASSERT_EQ(Client().Run().header.status, DK_NO_ERROR);
    const std::vector<double> whole = Waveform(Client());
    ASSERT_EQ(whole.size(), 14648u);
    // More than one answer holds: 8186.
    SAnswer a = Client().GetData(P_DEMOD_WAVEFORM_DATA, 0, 10000);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    std::vector<double> v = Doubles(a);
    ASSERT_EQ(v.size(), 8186u + 2);
    EXPECT_EQ(v[1], 8186);
    EXPECT_TRUE(std::equal(v.begin() + 2, v.end(), whole.begin()));
    // A count reaching past the end is shortened.
    a = Client().GetData(P_DEMOD_WAVEFORM_DATA, 14640, 100);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    v = Doubles(a);
    ASSERT_EQ(v.size(), 8u + 2);
    EXPECT_EQ(v[0], 14640);
    EXPECT_EQ(v[1], 8);
    EXPECT_TRUE(std::equal(v.begin() + 2, v.end(), whole.end() - 8));
    // An index past the end is the last element.
    a = Client().GetData(P_DEMOD_WAVEFORM_DATA, 20000, 1);
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    v = Doubles(a);
    ASSERT_EQ(v.size(), 1u + 2);
    EXPECT_EQ(v[0], 14647);
    EXPECT_EQ(v[2], whole.back());
}

// ---------------------------------------------------------------------------
// Waveform files.

class WaveformFileTest : public AnalyserTest {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("fftsrv_wave_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        AnalyserTest::TearDown();
    }
    std::u16string Path(const std::string& name) const {
        const std::string p = (m_dir / name).string();
        return std::u16string(p.begin(), p.end());
    }
    static std::string Contents(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path m_dir;
};

TEST_F(WaveformFileTest, FilesOfTheLastRun) {
    Start(Am(0.5));
    EnterDemodulation(0);
    // No run yet: no waveform.
    EXPECT_EQ(Client().SaveWaveform(Path("none.bin")).header.status, SE_NO_DATA);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "none.bin"));
    ASSERT_EQ(Client().Run().header.status, DK_NO_ERROR);
    const SAnswer time = Client().Get(P_DEMOD_WAVEFORM_TIME);
    ASSERT_EQ(time.header.status, DK_NO_ERROR);
    const auto samples = static_cast<std::size_t>(time.Value(1, true));
    ASSERT_GT(samples, 1000u);
    EXPECT_DOUBLE_EQ(time.Value(2, true), 1280);  // 1e9/781250 ns

    EXPECT_EQ(Client().SaveWaveform(Path("w.bin")).header.status, DK_NO_ERROR);
    EXPECT_EQ(Client().SaveWaveform(Path("W2.BIN")).header.status, DK_NO_ERROR);
    EXPECT_EQ(Client().SaveWaveform(Path("w.qwv")).header.status, DK_NO_ERROR);
    const std::string bin = Contents(m_dir / "w.bin");
    EXPECT_EQ(bin.size(), 16 * samples);
    EXPECT_EQ(Contents(m_dir / "W2.BIN"), bin);
    const std::string qwv = Contents(m_dir / "w.qwv");
    const std::string head = "{TYPE: QWVD}{DATE: ";
    ASSERT_EQ(qwv.substr(0, head.size()), head);
    const std::size_t dateEnd = qwv.find('}', head.size());
    ASSERT_NE(dateEnd, std::string::npos);
    EXPECT_EQ(dateEnd - head.size(), std::string("2024-05-01;13:45:07").size());
    // The fields after the date; FREQUENCY is the tuned band centre.
    const std::string clock = "}{CLOCK: 781250}{FREQUENCY: ";
    EXPECT_EQ(qwv.substr(dateEnd, clock.size()), clock);
    const std::string tail = "{POWER: 0}{SCALING FACTOR: 1}{SAMPLES: " + std::to_string(samples) + "}{WAVEFORM-" +
                             std::to_string(16 * samples + 1) + ": #";
    const std::size_t at = qwv.find(tail);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(qwv.substr(at + tail.size()), bin + "}");
    // The samples are the carrier's, scaled: no NaN, and an envelope.
    for (std::size_t i = 0; i < samples; ++i) {
        double re = 0;
        std::memcpy(&re, bin.data() + 16 * i, 8);
        ASSERT_TRUE(std::isfinite(re));
    }

    struct SRefusal {
        std::u16string path;
        int16_t status;
    };
    for (const SRefusal& r :
         {SRefusal{Path("w.txt"), SE_NSUP_FILE_FORMAT}, SRefusal{Path("missing/w.bin"), SE_PATH_NOTFOUND},
          SRefusal{u"w.bin", SE_PATH_NOTFOUND}}) {
        EXPECT_EQ(Client().SaveWaveform(r.path).header.status, r.status);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "w.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing"));
    // An empty path is refused.
    EXPECT_EQ(Client().SaveWaveform(u"").header.status, DK_PARAMETER_INCORRECT);
}

// ---------------------------------------------------------------------------
// Host mode 30: runs against a carrier with noise profiles.

// Reported value over L(f): the window's noise bandwidth, 1.9761 bins
// (+2.96 dB): the densities are divided by the bin spacing, not by the
// window's equivalent noise bandwidth.
constexpr double kEnbw = 1.9761;

sim::Table Profile() {
    return sim::Table{{{100, -80}, {1000, -95}, {10000, -105}, {100000, -115}}};
}

class PhaseNoiseRunTest : public AnalyserTest {
protected:
    // Offsets and the PN and AN values of `runs` runs, summed.
    void Measure(double start, double stop, int runs) {
        ASSERT_EQ(Client().Set(P_MODE, {30}, 0x20).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_RRS_FREQUENCY, {kCarrierHz}, 0x60).header.status, DK_NO_ERROR);
        ASSERT_EQ(Client().Set(P_PHASE_NOISE_FREQ_OFFSETS, {start, stop}, kFixed).header.status, DK_NO_ERROR);
        const SAnswer list = Client().Get(P_PHASE_NOISE_FREQ_LIST);
        const std::size_t count = static_cast<std::size_t>(list.Value(1, true));
        offsets.clear();
        for (std::size_t i = 0; i < count; ++i) offsets.push_back(list.Value(2 + i, true));
        pn.assign(count, 0);
        an.assign(count, 0);
        for (int r = 0; r < runs; ++r) {
            const SAnswer a = Client().Run();
            ASSERT_EQ(a.header.status, DK_NO_ERROR);
            ASSERT_EQ(a.header.bodylen, 16 * count + 2);
            const std::vector<double> v = Doubles(SAnswer{a.status, a.header, [&] {
                                                              std::vector<uint8_t> b(2, 0);
                                                              b.insert(b.end(), a.body.begin(), a.body.end() - 2);
                                                              return b;
                                                          }()});
            for (std::size_t i = 0; i < count; ++i) {
                pn[i] += v[2 * i] / runs;
                an[i] += v[2 * i + 1] / runs;
            }
        }
    }
    // 10 log10 of the mean ratio of measured to expected over [lo, hi).
    // `gain` multiplies the expected density (1 when absent).
    double DecadeErrorDb(const std::vector<double>& measured, const sim::Table& profile, double lo, double hi,
                         const std::function<double(double)>& gain = nullptr) const {
        double sum = 0;
        int n = 0;
        for (std::size_t j = 1; j < offsets.size(); ++j) {
            if (offsets[j] < lo || offsets[j] >= hi) continue;
            const double lf = std::pow(10.0, LogLinear(profile, offsets[j]) / 10);
            sum += measured[j] / (kEnbw * lf * (gain ? gain(offsets[j]) : 1.0));
            ++n;
        }
        EXPECT_GT(n, 5);
        return 10 * std::log10(sum / n);
    }
    static double LogLinear(const sim::Table& t, double f) {
        const auto& r = t.rows;
        if (f <= r.front().first) return r.front().second;
        for (std::size_t i = 1; i < r.size(); ++i)
            if (f <= r[i].first) {
                const double x = std::log10(f / r[i - 1].first) / std::log10(r[i].first / r[i - 1].first);
                return r[i - 1].second + x * (r[i].second - r[i - 1].second);
            }
        return r.back().second;
    }
    std::vector<double> offsets, pn, an;
};

TEST_F(PhaseNoiseRunTest, DensitiesFollowTheProfilesPerDecade) {
    sim::Carrier c;
    c.phaseNoiseDbcPerHz = Profile();
    c.amplitudeNoiseDbcPerHz = sim::Table{{{100, -100}, {100000, -120}}};
    Start(c);
    Measure(10, 100000, 3);
    for (const auto& d : {std::pair{100.0, 1000.0}, std::pair{1000.0, 10000.0}, std::pair{10000.0, 100000.0}}) {
        SCOPED_TRACE(d.first);
        EXPECT_NEAR(DecadeErrorDb(pn, Profile(), d.first, d.second), 0, 1.0);
        EXPECT_NEAR(DecadeErrorDb(an, c.amplitudeNoiseDbcPerHz, d.first, d.second), 0, 1.0);
    }
}

// A stop above 100 kHz adds record 1, and each bin keeps the record with the
// lower phase noise. rxsim's LO adds no noise of its own, so both records
// hold the carrier's noise: the minimum of two independent exponential powers
// has half their mean, and the densities below 100 kHz read about 3 dB under
// those of one record. From a start of 100 Hz (records of 31250 samples),
// three runs each; the densities stay ENBW x L(f) = L(f) + 2.96 dB for one
// record.
TEST_F(PhaseNoiseRunTest, TwoRecordsReadAboutThreeDecibelsBelowOne) {
    sim::Carrier c;
    c.phaseNoiseDbcPerHz = Profile();
    Start(c);
    constexpr std::pair<double, double> kDecades[] = {{100, 1000}, {1000, 10000}, {10000, 100000}};
    double oneRecordDb[3], twoRecordsDb[3];
    Measure(100, 100000, 3);
    for (int d = 0; d < 3; ++d) oneRecordDb[d] = DecadeErrorDb(pn, Profile(), kDecades[d].first, kDecades[d].second);
    Measure(100, 200000, 3);
    for (int d = 0; d < 3; ++d) twoRecordsDb[d] = DecadeErrorDb(pn, Profile(), kDecades[d].first, kDecades[d].second);
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(kDecades[d].first);
        RecordProperty("one_record_db_from_" + std::to_string(int(kDecades[d].first)), std::to_string(oneRecordDb[d]));
        RecordProperty("two_records_db_from_" + std::to_string(int(kDecades[d].first)),
                       std::to_string(twoRecordsDb[d]));
        // Measured: -3.2, -2.9, -2.9 dB from ENBW x L(f), and -1.9, -2.4,
        // -3.0 dB from one record (record 1's phase keeps the slope fitted on
        // record 0, so its lowest bins hold a little more).
        EXPECT_NEAR(twoRecordsDb[d], -3.0, 1.0);
        EXPECT_LT(twoRecordsDb[d], oneRecordDb[d] - 1.0);
        EXPECT_GT(twoRecordsDb[d], oneRecordDb[d] - 4.5);
    }
    // The offsets above 100 kHz come from record 1 (and the minimum) too.
    for (std::size_t j = 0; j < offsets.size(); ++j) ASSERT_TRUE(std::isfinite(pn[j]) && pn[j] > 0) << offsets[j];
}

// Lines are looked for only in groups of more than 7 bins: from a start of
// 100 Hz (bins of 781250/32768 Hz) that is from bin 129 on, 3.08 kHz; a line
// at 3 kHz would only raise its group's mean.
// Two lines on offsets of the grid (bins 1280 and 2560, in groups of 64 and
// 128 bins): a phase modulation whose sidebands lie 50 dB below the carrier,
// and one added line 50 dB below it, which is half a phase and half an
// amplitude modulation (m = 10^(-50/20) rad: each sideband m^2/4, -56.02 dBc).
TEST_F(PhaseNoiseRunTest, SpurListedInModeOneAndRemovedInModeTwo) {
    constexpr double kBinHz = 781250.0 / 32768;
    constexpr double kAddedHz = 1280 * kBinHz;  // 30517.578125
    constexpr double kPmHz = 2560 * kBinHz;     // 61035.15625
    const double addedDbc = -50 - 20 * std::log10(2.0);
    sim::Carrier c;
    c.phaseNoiseDbcPerHz = Profile();
    c.spurs = {{kAddedHz, -50}};
    c.pmRateHz = kPmHz;
    c.pmIndexRad = 2 * std::pow(10.0, -50.0 / 20);  // sidebands of (m/2)^2 = -50 dBc
    Start(c);
    const auto indexOf = [&](double hz) {
        const auto at = std::find(offsets.begin(), offsets.end(), hz);
        EXPECT_NE(at, offsets.end()) << hz << " Hz is not an offset of the grid";
        return static_cast<std::size_t>(at - offsets.begin());
    };
    // Measured over expected density, in dB.
    const auto aboveProfileDb = [&](std::size_t j) {
        return 10 * std::log10(pn[j] / (kEnbw * std::pow(10.0, LogLinear(Profile(), offsets[j]) / 10)));
    };

    // Spur mode 0: both lines sit in their groups' means, far above the noise.
    Measure(100, 100000, 1);
    const std::size_t added = indexOf(kAddedHz);
    const std::size_t pm = indexOf(kPmHz);
    EXPECT_GT(aboveProfileDb(added), 15);
    EXPECT_GT(aboveProfileDb(pm), 15);

    // Spur mode 1: exactly the two lines are listed, and their offsets carry
    // the lines' powers relative to the carrier instead of a density.
    ASSERT_EQ(Client().Set(P_HARMONICS_PROC_MODE, {1}, 0x20).header.status, DK_NO_ERROR);
    Measure(100, 100000, 1);
    const SAnswer list = Client().Get(P_HARMONICS_FREQUENCY_LIST);
    ASSERT_EQ(list.header.status, DK_NO_ERROR);
    std::vector<double> listed;
    for (std::size_t i = 0; i < static_cast<std::size_t>(list.Value(1, true)); ++i)
        listed.push_back(list.Value(2 + i, true));
    // 6-byte integers: the offsets in whole hertz.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_NEAR(listed[0], kAddedHz, 1);
    EXPECT_NEAR(listed[1], kPmHz, 1);
    EXPECT_NEAR(10 * std::log10(pn[added]), addedDbc, 0.3);
    EXPECT_NEAR(10 * std::log10(an[added]), addedDbc, 0.3);  // the amplitude half
    EXPECT_NEAR(10 * std::log10(pn[pm]), -50, 0.3);
    for (std::size_t j = 1; j < offsets.size(); ++j) {
        if (j == added || j == pm) continue;
        ASSERT_LT(pn[j], 1e-6) << offsets[j] << " Hz";  // densities elsewhere, no line
    }

    // Spur mode 2: the groups' means leave the lines out and read the noise.
    ASSERT_EQ(Client().Set(P_HARMONICS_PROC_MODE, {2}, 0x20).header.status, DK_NO_ERROR);
    Measure(100, 100000, 1);
    EXPECT_NEAR(aboveProfileDb(added), 0, 1.5);
    EXPECT_NEAR(aboveProfileDb(pm), 0, 1.5);
    const SAnswer after = Client().Get(P_HARMONICS_FREQUENCY_LIST);
    ASSERT_EQ(after.header.status, DK_NO_ERROR);
}

// Runs whose answers carry no samples: after 100 of them the acquisition
// ends with DK_ADC_ERROR in the run's answer, and nothing more is asked of
// the receiver; once it streams again the next run measures.
TEST_F(PhaseNoiseRunTest, AnswersWithoutSamplesEndTheRunWithAnAdcError) {
    sim::Carrier c;
    c.phaseNoiseDbcPerHz = Profile();
    Start(c);
    ASSERT_EQ(Client().Set(P_MODE, {30}, 0x20).header.status, DK_NO_ERROR);
    ASSERT_EQ(Client().Set(P_RRS_FREQUENCY, {kCarrierHz}, 0x60).header.status, DK_NO_ERROR);
    ASSERT_EQ(Client().Set(P_PHASE_NOISE_FREQ_OFFSETS, {1000, 100000}, kFixed).header.status, DK_NO_ERROR);
    ASSERT_EQ(m_sim->Control("nosamples"), "ok");
    TakeLog();
    const SAnswer failed = Client().Run();
    EXPECT_EQ(failed.header.status, DK_ADC_ERROR);
    const auto names = Names(TakeLog());
    EXPECT_EQ(std::count(names.begin(), names.end(), "DK_RUN"), 100);
    ASSERT_EQ(m_sim->Control("samples"), "ok");
    EXPECT_EQ(Client().Run().header.status, DK_NO_ERROR);
}

// Pulsed carriers: the width and period from the envelope's crossings, in
// 10 ns steps (whole samples of 1280 ns here, so exact), the records
// low-passed at 2/3 of the repetition frequency, and every offset above half
// of it reads 0 while those below carry the carrier's noise.
struct SPulseCase {
    const char* name;
    double widthS, periodS;
    double startHz;
};

class PulsedCarrierTest : public PhaseNoiseRunTest, public ::testing::WithParamInterface<SPulseCase> {};

TEST_P(PulsedCarrierTest, WidthPeriodAndTheOffsetsItLeaves) {
    const SPulseCase& p = GetParam();
    sim::Carrier c;
    c.phaseNoiseDbcPerHz = Profile();
    c.pulseWidthS = p.widthS;
    c.pulsePeriodS = p.periodS;
    Start(c);
    ASSERT_EQ(Client().Set(P_PULSE_MODE, {1}, 0x20).header.status, DK_NO_ERROR);
    Measure(p.startHz, 100000, 1);
    const SAnswer a = Client().Get(P_PULSE_PARAM);
    ASSERT_EQ(a.header.status, DK_NO_ERROR);
    EXPECT_EQ(a.Value(0, true), std::round(p.widthS * 1e9));
    EXPECT_EQ(a.Value(1, true), std::round(p.periodS * 1e9));
    const double binHz = 781250.0 / static_cast<double>(std::bit_ceil(static_cast<uint64_t>(4 * 781250 / p.startHz)));
    const double limitHz = std::floor(0.5 / p.periodS / binHz) * binHz;
    std::size_t below = 0;
    for (std::size_t j = 0; j < offsets.size(); ++j) {
        SCOPED_TRACE(offsets[j]);
        ASSERT_TRUE(std::isfinite(pn[j]) && std::isfinite(an[j]));
        if (offsets[j] > limitHz + binHz) {
            EXPECT_EQ(pn[j], 0);
            EXPECT_EQ(an[j], 0);
        } else if (j > 0 && offsets[j] < limitHz / 2) {
            EXPECT_GT(pn[j], 0);
            ++below;
        }
    }
    EXPECT_EQ(below > 0, limitHz > 2 * p.startHz);
    // The low-passed record keeps the carrier's phase noise: from 100 Hz to
    // 1 kHz it follows the profile as a continuous carrier's does.
    if (limitHz > 2000) {
        EXPECT_NEAR(DecadeErrorDb(pn, Profile(), 100, 1000), 0, 1.5);
    }
}

// Pulses of 10 in 100 samples (7.8 kHz repetition): each repetition image of
// the carrier brings its own phase noise into the filtered record, and the
// densities below a quarter of the repetition frequency read the carrier's
// profile times dsp::testing::PulseImageNoiseGain: +0.9, +2.5 and +4.0 dB in
// the bands below (fftsrv/README.md, "Pulsed carriers"). Sixteen runs: one
// scatters by about 1 dB in a band.
TEST_F(PhaseNoiseRunTest, PulsedCarrierReadsItsImagesNoise) {
    sim::Carrier c;
    c.phaseNoiseDbcPerHz = Profile();
    c.pulseWidthS = 12.8e-6;
    c.pulsePeriodS = 128e-6;
    Start(c);
    ASSERT_EQ(Client().Set(P_PULSE_MODE, {1}, 0x20).header.status, DK_NO_ERROR);
    Measure(100, 100000, 16);
    // rxsim's gate as sampled: its 2-sample sine edges are centred on the
    // nominal edges, so the samples there hold half the carrier.
    std::vector<double> gate(100, 0.0);
    for (std::size_t n = 0; n <= 10; ++n) gate[n] = n == 0 || n == 10 ? 0.5 : 1.0;
    const auto profile = [](double f) { return std::pow(10.0, LogLinear(Profile(), std::fabs(f)) / 10); };
    const auto images = [&](double f) { return dsp::testing::PulseImageNoiseGain(gate, 781250, profile, f); };
    constexpr struct {
        double loHz, hiHz, imagesDb;
    } kBands[] = {{100, 1000, 0.9}, {1000, 2000, 2.5}, {2000, 3900, 4.0}};
    for (const auto& band : kBands) {
        SCOPED_TRACE(band.loHz);
        const double aboveDb = DecadeErrorDb(pn, Profile(), band.loHz, band.hiHz);
        const double unexplainedDb = DecadeErrorDb(pn, Profile(), band.loHz, band.hiHz, images);
        RecordProperty("above_profile_db_from_" + std::to_string(int(band.loHz)), std::to_string(aboveDb));
        RecordProperty("unexplained_db_from_" + std::to_string(int(band.loHz)), std::to_string(unexplainedDb));
        // Measured: +0.73, +2.88 and +3.68 dB above the profile. Offset by
        // offset, the images' sum leaves +0.03, +0.61 and -0.35 dB (rxsim's
        // continuous carrier reads +0.1, +0.3 and -0.6 dB in these bands
        // over sixteen runs, within the 1 dB of the end-to-end densities).
        EXPECT_NEAR(unexplainedDb, 0, 1.0);
        EXPECT_NEAR(aboveDb, band.imagesDb, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pulses, PulsedCarrierTest,
    ::testing::Values(SPulseCase{"Width100Period1000Samples", 128e-6, 1.28e-3, 1000},  // every offset above
                      SPulseCase{"Width10Period100Samples", 12.8e-6, 128e-6, 100}),    // 3.9 kHz: some below
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
