// The analyser as a user meets it through "::SAM" (the relay between the
// server and rxsim), on both of its paths: the receiver sweeping by itself
// (a resolution bandwidth it sweeps) and the host computing the spectrum
// from samples (a finer one). Every reading is checked against the tone or
// the noise density rxsim was configured with, and the error queue against
// what the run met.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/TraceFormat.h"
#include "instrument/tests/receiver_fixture.h"
#include "sim/scenario.h"

namespace {

using namespace vinstr;
using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

constexpr double kCentreHz = 1000e6;
constexpr double kToneDbm = -20;
constexpr double kFloorDbmPerHz = -140;
// Host path, RBW 300 Hz at 781250 samples/s: bins of Fs / 8192.
constexpr double kHostBinHz = 781250.0 / 8192.0;

// How a sweep is set up, and where its tone lies.
struct SPath {
    const char* name;
    double rbwHz;
    double vbwHz;
    double spanHz;
    int points;
    double toneOffsetHz;  // from the centre
    int tonePoint;
    double floorToleranceDb;  // the floor's mean against the density
};

// The receiver sweeps 10 kHz itself (rxsim sweeps down to 1 kHz): the floor
// is exact. At 300 Hz the relay streams samples and computes the spectrum:
// 30 averages (VBW 10 Hz) of one bin per point under the sample detector.
const SPath kSwept{.name = "receiver_swept",
                   .rbwHz = 10000,
                   .vbwHz = 10000,
                   .spanHz = 1e6,
                   .points = 11,
                   .toneOffsetHz = 0,
                   .tonePoint = 5,
                   .floorToleranceDb = 0.01};
const SPath kHost{.name = "host",
                  .rbwHz = 300,
                  .vbwHz = 10,
                  .spanHz = 8000,
                  .points = 17,
                  .toneOffsetHz = 21 * kHostBinHz,
                  .tonePoint = 12,
                  .floorToleranceDb = 0.6};

void PrintTo(const SPath& p, std::ostream* os) {
    *os << p.name;
}

// The values of a REAL,64 block answer.
std::vector<double> ParseBlock(const std::string& answer) {
    std::vector<double> values;
    if (answer.size() < 3 || answer[0] != '#') return values;
    const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
    const std::size_t bytes = std::stoul(answer.substr(2, digits));
    values.resize(bytes / 8);
    std::memcpy(values.data(), answer.data() + 2 + digits, values.size() * 8);
    return values;
}

class AnalyserTest : public ReceiverTest {
protected:
    void OpenOn(sim::Scenario scene) {
        StartSimulator(std::move(scene));
        m_clientRequestsOnly = true;
        ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
    }
    // One single sweep of the path around kCentreHz; the errors it queued.
    std::vector<int> Sweep(const SPath& p, const std::string& detector) {
        char line[256];
        std::snprintf(line, sizeof line,
                      ":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\";:SENS:BAND %.0f;:SENS:BAND:VID %.0f;"
                      ":SENS:FREQ:CENT %.3f;SPAN %.3f;:SENS:SWE:POIN %d;:SENS:DET %s;:FORM REAL,64",
                      p.rbwHz, p.vbwHz, kCentreHz, p.spanHz, p.points, detector.c_str());
        Run(line);
        EXPECT_EQ(Errors(), std::vector<int>{}) << p.name;
        Run(":INIT");
        EXPECT_EQ(Run("*OPC?"), "+1\n");
        return Errors();
    }
    std::vector<double> Trace(const std::string& format) {
        Run(":CALC:FORM " + format);
        return ParseBlock(Run(":CALC:DATA? FDATA"));
    }
    static sim::Scenario ToneAndFloor(const SPath& p) {
        sim::Scenario s;
        s.tones = {{kCentreHz + p.toneOffsetHz, kToneDbm}};
        s.noiseFloorDbmPerHz = kFloorDbmPerHz;
        return s;
    }
};

// ---------------------------------------------------------------------------
// Trace units: a -20 dBm tone in every analyser format, on a 50 ohm
// reference; the floor in DBMHz is the density rxsim was given.

enum class EReading { Decibels, Power, Voltage };

struct SFormatRow {
    const char* keyword;
    EReading reading;  // how a 0.1 dB error of the tone shows in the value
    double tone;       // the -20 dBm tone in this unit
};

// Physics, not the code: 10 uW into 50 ohm is sqrt(1e-5 * 50) V RMS =
// 22.36 mV, i.e. -33.01 dBV, 86.99 dBuV. DBMHz is checked on its own below.
const SFormatRow kFormatRows[] = {
    {.keyword = "MW", .reading = EReading::Power, .tone = 0.01},
    {.keyword = "DBM", .reading = EReading::Decibels, .tone = -20},
    {.keyword = "W", .reading = EReading::Power, .tone = 1e-5},
    {.keyword = "DBW", .reading = EReading::Decibels, .tone = -50},
    {.keyword = "DBV", .reading = EReading::Decibels, .tone = -33.0103},
    {.keyword = "DBMV", .reading = EReading::Decibels, .tone = 26.9897},
    {.keyword = "DBUV", .reading = EReading::Decibels, .tone = 86.9897},
    {.keyword = "V", .reading = EReading::Voltage, .tone = 0.0223607},
    {.keyword = "MV", .reading = EReading::Voltage, .tone = 22.3607},
    {.keyword = "UV", .reading = EReading::Voltage, .tone = 22360.7},
    {.keyword = "NV", .reading = EReading::Voltage, .tone = 2.23607e7},
};

// The reading's error in dB of power.
double ErrorDb(EReading reading, double value, double expected) {
    switch (reading) {
        case EReading::Decibels:
            return value - expected;
        case EReading::Power:
            return 10 * std::log10(value / expected);
        case EReading::Voltage:
            return 20 * std::log10(value / expected);
    }
    return NAN;
}

class TraceUnitTest : public AnalyserTest, public ::testing::WithParamInterface<SPath> {};

TEST_P(TraceUnitTest, TheToneReadsItsLevelInEveryUnit) {
    const SPath& p = GetParam();
    OpenOn(ToneAndFloor(p));
    ASSERT_EQ(Sweep(p, "SAMP"), std::vector<int>{});
    for (const SFormatRow& row : kFormatRows) {
        const std::vector<double> values = Trace(row.keyword);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(p.points)) << row.keyword;
        EXPECT_EQ(Run(":CALC:FORM?"), std::string(row.keyword) + "\n");
        EXPECT_NEAR(ErrorDb(row.reading, values[p.tonePoint], row.tone), 0, 0.1)
            << row.keyword << ": " << values[p.tonePoint];
    }
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// DBMHz divides by the resolution bandwidth: the tone reads its power less
// 10 log10(RBW), and the floor (a scene without the tone, whose filter
// skirts would lift it) the density rxsim was given, within the factor
// between noise and resolution bandwidth that each path shows (README).
TEST_P(TraceUnitTest, DbmPerHertzDividesByTheResolutionBandwidth) {
    const SPath& p = GetParam();
    sim::Scenario floorOnly = ToneAndFloor(p);
    floorOnly.tones.clear();
    OpenOn(floorOnly);
    ASSERT_EQ(Sweep(p, "SAMP"), std::vector<int>{});
    const std::vector<double> perHz = Trace("DBMHz");
    EXPECT_EQ(Run(":CALC:FORM?"), "DBMHz\n");
    ASSERT_EQ(perHz.size(), static_cast<std::size_t>(p.points));
    double sumMwPerHz = 0;
    for (double x : perHz) {
        ASSERT_TRUE(std::isfinite(x));
        sumMwPerHz += std::pow(10.0, x / 10);
    }
    EXPECT_NEAR(10 * std::log10(sumMwPerHz / p.points), kFloorDbmPerHz, p.floorToleranceDb);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_P(TraceUnitTest, DbmPerHertzOfTheTone) {
    const SPath& p = GetParam();
    OpenOn(ToneAndFloor(p));
    ASSERT_EQ(Sweep(p, "SAMP"), std::vector<int>{});
    const std::vector<double> perHz = Trace("DBMHz");
    ASSERT_EQ(perHz.size(), static_cast<std::size_t>(p.points));
    EXPECT_NEAR(perHz[p.tonePoint], kToneDbm - 10 * std::log10(p.rbwHz), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Paths, TraceUnitTest, ::testing::Values(kSwept, kHost),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The sample detector samples at the point: the demo's scenario (three
// tones, each within 0.8 kHz of a point of 101 over 10 MHz) read at their
// points. At RBW 10 kHz the relay computes the spectrum on the host (rxsim
// sweeps no finer than 30 kHz there); at 30 kHz the receiver sweeps. The
// other detectors keep their intervals and show the tones too.
struct SDetectorCase {
    const char* name;
    double rbwHz;
    const char* detector;
};

void PrintTo(const SDetectorCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectorPointTest : public AnalyserTest, public ::testing::WithParamInterface<SDetectorCase> {};

TEST_P(DetectorPointTest, EachToneReadsItsLevelAtItsPoint) {
    const SDetectorCase& c = GetParam();
    sim::Scenario scene;
    std::string error;
    ASSERT_TRUE(sim::LoadScenarioFile(SCENARIO_DIR "/spectrum.json", &scene, &error)) << error;
    ASSERT_EQ(scene.tones.size(), 3u);
    OpenOn(scene);
    const SPath p{.name = c.name, .rbwHz = c.rbwHz, .vbwHz = 3000, .spanHz = 10e6, .points = 101, .toneOffsetHz = 0, .tonePoint = 0, .floorToleranceDb = 0};
    ASSERT_EQ(Sweep(p, c.detector), std::vector<int>{});
    const std::vector<double> dbm = Trace("DBM");
    ASSERT_EQ(dbm.size(), 101u);
    const double startHz = kCentreHz - 5e6, stepHz = 1e5;
    for (const sim::Tone& tone : scene.tones) {
        const long point = std::lround((tone.frequencyHz - startHz) / stepHz);
        // 0.2 dB: the -30 dBm tone lies between two bins (0.17 dB low in
        // every detector).
        EXPECT_NEAR(dbm[static_cast<std::size_t>(point)], tone.powerDbm, 0.2) << "tone at " << tone.frequencyHz;
    }
    EXPECT_EQ(Errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Table, DetectorPointTest,
                         ::testing::Values(SDetectorCase{"host_sample", 10000, "SAMP"},
                                           SDetectorCase{"host_positive", 10000, "POS"},
                                           SDetectorCase{"host_normal", 10000, "NORM"},
                                           SDetectorCase{"swept_sample", 30000, "SAMP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The conversions on their own: golden values, and what no measurement
// gives a number for stays so.
TEST(TraceFormat, ConversionsOfOneMilliwatt) {
    const struct {
        const char* keyword;
        double expected;
    } rows[] = {{"MW", 1},       {"DBM", 0},        {"W", 1e-3},      {"DBW", -30},           {"DBV", -13.0103},
                {"DBMV", 46.9897}, {"DBUV", 106.9897}, {"V", 0.2236068}, {"MV", 223.6068},        {"UV", 223606.8},
                {"NV", 2.236068e8}, {"DBMHz", -40},   {"MLOGarithmic", 0}, {"TEMPerature", 0}, {"MLINear", 1}};
    for (const auto& row : rows) {
        int32_t index = -1;
        for (std::size_t i = 0; i < std::size(kTraceFormats); ++i)
            if (std::string(kTraceFormats[i].keyword) == row.keyword) index = static_cast<int32_t>(i);
        ASSERT_GE(index, 0) << row.keyword;
        EXPECT_NEAR(ConvertTraceValue(index, 1.0, 10000), row.expected, 1e-4 * std::max(1.0, std::abs(row.expected)))
            << row.keyword;
        EXPECT_TRUE(std::isnan(ConvertTraceValue(index, NAN, 10000))) << row.keyword;
        EXPECT_TRUE(std::isfinite(ConvertTraceValue(index, 0.0, 10000))) << row.keyword;
    }
    // No bandwidth yet: DBMHz reads dBm rather than +inf.
    EXPECT_EQ(ConvertTraceValue(14, 1.0, 0), 0);
}

}  // namespace
