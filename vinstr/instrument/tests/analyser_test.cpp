// The analyser as a user meets it through "::SAM" (the relay between the
// server and rxsim), on both of its paths: the receiver sweeping by itself
// (a resolution bandwidth it sweeps) and the host computing the spectrum
// from samples (a finer one). Every reading is checked against the tone or
// the noise density rxsim was configured with, and the error queue against
// what the run met.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/HandlerSupport.h"
#include "instrument/TraceFormat.h"
#include "instrument/tests/receiver_fixture.h"
#include "protocol/codes.h"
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
    // A path swept first on the same session, whose settings must not stay
    // behind (none: a fresh session).
    const SPath* sweptBefore = nullptr;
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

// The receiver sweeps again after the host computed a sweep at 300 Hz: the
// relay goes back to the receiver's own sweep, and nothing of the host path
// stays in force (the floor exact again, the runs the receiver's).
const SPath kSweptAfterHost = [] {
    SPath p = kSwept;
    p.name = "receiver_swept_after_host";
    p.sweptBefore = &kHost;
    return p;
}();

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
        const double receiverMinRbwHz = scene.stream.minSweepRbwHz;
        StartSimulator(std::move(scene));
        m_clientRequestsOnly = true;
        m_powerDefined = false;
        m_receiverMinRbwHz = receiverMinRbwHz;
        ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
    }
    // One single sweep of the path around kCentreHz (after the path to be
    // swept before it, if any); the errors it queued.
    std::vector<int> Sweep(const SPath& p, const std::string& detector) {
        if (p.sweptBefore) {
            EXPECT_EQ(Sweep(*p.sweptBefore, detector), std::vector<int>{}) << p.sweptBefore->name;
            TakeLog();
        }
        if (!m_powerDefined) Run(":CALC:PAR:DEF \"P\",POW;:CALC:PAR:SEL \"P\"");
        m_powerDefined = true;
        char line[256];
        std::snprintf(line, sizeof line,
                      ":SENS:BAND %.0f;:SENS:BAND:VID %.0f;"
                      ":SENS:FREQ:CENT %.3f;SPAN %.3f;:SENS:SWE:POIN %d;:SENS:DET %s;:FORM REAL,64",
                      p.rbwHz, p.vbwHz, kCentreHz, p.spanHz, p.points, detector.c_str());
        Run(line);
        EXPECT_EQ(Errors(), std::vector<int>{}) << p.name;
        Run(":INIT");
        EXPECT_EQ(Run("*OPC?"), "+1\n");
        if (p.rbwHz >= m_receiverMinRbwHz) {
            // The receiver swept by itself: the run reached it in its own spectrum mode.
            int runs = 0;
            for (const auto& l : TakeLog())
                if (l["command"] == "DK_RUN") {
                    ++runs;
                    EXPECT_EQ(l["mode"], 15) << p.name;
                }
            EXPECT_GT(runs, 0) << p.name;
        }
        return Errors();
    }
    std::vector<double> Trace(const std::string& format) {
        Run(":CALC:FORM " + format);
        return ParseBlock(Run(":CALC:DATA? FDATA"));
    }
    bool m_powerDefined = false;  // the measurement "P" of the session
    // The finest resolution bandwidth the receiver sweeps by itself.
    double m_receiverMinRbwHz = sim::Scenario().stream.minSweepRbwHz;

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
    // SDATA answers the same data as FDATA, in ASCii as in REAL.
    for (const char* form : {":FORM REAL,64", ":FORM ASC"}) {
        Run(form);
        const std::string formatted = Run(":CALC:DATA? FDATA");
        EXPECT_GT(formatted.size(), 2u * static_cast<std::size_t>(p.points)) << form;
        EXPECT_EQ(Run(":CALC:DATA? SDATA"), formatted) << form;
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

INSTANTIATE_TEST_SUITE_P(Paths, TraceUnitTest, ::testing::Values(kSwept, kHost, kSweptAfterHost),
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
    const SPath p{.name = c.name,
                  .rbwHz = c.rbwHz,
                  .vbwHz = 3000,
                  .spanHz = 10e6,
                  .points = 101,
                  .toneOffsetHz = 0,
                  .tonePoint = 0,
                  .floorToleranceDb = 0};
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

// ---------------------------------------------------------------------------
// Receiver notices: a run measured with a notice queues its error once per
// sweep, in both personalities, and the data are delivered. On the host
// path, a tone above the receiver's full scale (+10 dBm) clips the samples
// and rxsim flags DK_ADC_OVERLOAD on them.
struct SNoticeCase {
    const char* name;
    const char* suffix;  // "::SAM" or "::NFM"
    int16_t runNotice;   // the body result of rxsim's swept run answers
    double toneDbm;
    bool host;  // the analyser's host path (RBW 300 Hz)
    std::vector<int> errors;
};

void PrintTo(const SNoticeCase& c, std::ostream* os) {
    *os << c.name;
}

class NoticeTest : public AnalyserTest, public ::testing::WithParamInterface<SNoticeCase> {};

TEST_P(NoticeTest, TheNoticeIsQueuedOnceAndTheDataDelivered) {
    const SNoticeCase& c = GetParam();
    const SPath& p = c.host ? kHost : kSwept;
    const bool analyser = std::string(c.suffix) == "::SAM";
    // The meter measures rxsim's amplifier (no tone, no floor of its own).
    sim::Scenario scene = analyser ? ToneAndFloor(p) : sim::Scenario();
    if (analyser) scene.tones[0].powerDbm = c.toneDbm;
    scene.faults.runNotice = c.runNotice;
    StartSimulator(scene);
    ASSERT_EQ(OpenDevice(c.suffix), VI_SUCCESS);
    std::size_t points = static_cast<std::size_t>(p.points);
    if (analyser) {
        EXPECT_EQ(Sweep(p, "SAMP"), c.errors);
        const std::vector<double> dbm = Trace("DBM");
        ASSERT_EQ(dbm.size(), points);
        if (c.toneDbm < 10) {
            EXPECT_NEAR(dbm[p.tonePoint], c.toneDbm, 0.1);  // a notice that does not spoil the data
        }
    } else {
        points = 11;
        Run(":CALC:PAR:DEF \"N\",NOIS;:CALC:PAR:SEL \"N\";:SENS:BAND 1000000;:SENS:FREQ:STAR 1GHz;STOP 2GHz;"
            ":SENS:SWE:POIN 11;:FORM REAL,64;:INIT");
        EXPECT_EQ(Run("*OPC?"), "+1\n");
        EXPECT_EQ(Errors(), c.errors);
        const std::vector<double> nf = ParseBlock(Run(":CALC:DATA? FDATA"));
        ASSERT_EQ(nf.size(), points);
        for (double x : nf) EXPECT_NEAR(x, 3.0103, 1e-3);  // rxsim's amplifier
    }
    // Once per sweep: nothing more is queued by reading.
    EXPECT_EQ(Errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoticeTest,
    ::testing::Values(
        SNoticeCase{"sam_swept_adc_overload", "::SAM", protocol::DK_ADC_OVERLOAD, -20, false, {kAdcOverload}},
        SNoticeCase{"sam_swept_unlevel", "::SAM", protocol::DK_UNLEVEL, -20, false, {kSourcePowerUnlevel}},
        SNoticeCase{"sam_swept_not_finished", "::SAM", protocol::DK_NOT_FINISH, -20, false, {kOperationNotComplete}},
        SNoticeCase{"sam_swept_no_notice", "::SAM", 0, -20, false, {}},
        // A warning that is no notice of the measurement stays quiet.
        SNoticeCase{"sam_swept_parameter_corrected", "::SAM", protocol::DK_PARAMETER_CORRECTED, -20, false, {}},
        SNoticeCase{"sam_host_clipped_tone", "::SAM", 0, 20, true, {kAdcOverload}},
        SNoticeCase{"sam_host_tone_below_full_scale", "::SAM", 0, -20, true, {}},
        SNoticeCase{"nfm_if2_overload", "::NFM", protocol::DK_IF2_OVERLOAD, -20, false, {kIf2Overload}},
        SNoticeCase{"nfm_rf_overload", "::NFM", protocol::DK_RF_OVERLOAD, -20, false, {kRfOverload}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every notice of the receiver has its own error, and nothing else has one.
TEST(NoticeErrors, OneRowPerNoticeInStatusOrder) {
    ASSERT_EQ(std::size(kNoticeErrors), 16u);
    for (std::size_t i = 0; i < std::size(kNoticeErrors); ++i) {
        EXPECT_EQ(kNoticeErrors[i].status, protocol::DK_UNLEVEL + static_cast<int>(i));
        EXPECT_EQ(kNoticeErrors[i].error, kSourcePowerUnlevel + static_cast<int>(i));
        EXPECT_EQ(ErrorOfNotice(kNoticeErrors[i].status), kNoticeErrors[i].error);
        EXPECT_NE(ErrorMessage(kNoticeErrors[i].error), nullptr);
    }
    for (int64_t status :
         {0, 1, 5, 22, 24, static_cast<int>(protocol::SE_READ_TIMEOUT), static_cast<int>(protocol::DK_CRITICAL_ERROR)})
        EXPECT_EQ(ErrorOfNotice(status), kNoError) << status;
}

// ---------------------------------------------------------------------------
// The start-up sequence of "::SAM" after open, as the receiver sees the
// server's own requests behind the relay.
// A run answer whose header says SE_READ_TIMEOUT (what the relay answers
// when its processing of a run ran out of time) is an expired time-out: the
// session is cleared, the sweep ends as a read time-out with no trace left,
// and the next sweep measures. rxsim
// answers every DK_RUN with that status and the relay passes it on as it
// would pass its own.
TEST_F(AnalyserTest, ARunAnsweredWithReadTimeoutIsATimeOut) {
    OpenOn(ToneAndFloor(kSwept));
    ASSERT_EQ(Sweep(kSwept, "SAMP"), std::vector<int>{});
    ASSERT_EQ(Trace("DBM").size(), static_cast<std::size_t>(kSwept.points));
    TakeLog();
    ASSERT_EQ(
        m_sim->Control("error " + std::to_string(protocol::DK_RUN) + " " + std::to_string(protocol::SE_READ_TIMEOUT)),
        "ok");
    Run(":INIT");
    EXPECT_EQ(Run("*OPC?"), "+1\n");
    EXPECT_EQ(Errors(), std::vector<int>{kReadTimeout});
    const std::vector<std::string> names = Names(TakeLog());
    EXPECT_EQ(std::count(names.begin(), names.end(), "DK_RUN"), 1);  // ended, not retried
    EXPECT_EQ(Run(":CALC:DATA? FDATA"), "\n");
    EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
    // The receiver answers again: the next sweep measures the tone.
    ASSERT_EQ(m_sim->Control("noerror"), "ok");
    Run(":INIT");
    EXPECT_EQ(Run("*OPC?"), "+1\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
    EXPECT_EQ(Trace("DBM").size(), static_cast<std::size_t>(kSwept.points));
}

TEST_F(AnalyserTest, OpenSendsTheAnalysersStartUpSequence) {
    OpenOn(sim::Scenario());
    const auto log = TakeLog();
    const std::vector<std::string> expected = vinstr::testing::AfterIdentification({
        "DK_SET P_EXT_REF_GEN",
        "DK_SET P_MODE",                // the spectrum mode
        "DK_SET P_RRS_LOW_NOISE_AMPL",  // the VA7 family: preamplifier off
        "DK_SET P_PREFILTERS_CALIBRATION",
        "DK_SET P_RRS_REFERENCE_LEVEL",  // the analyser's own settings
        "DK_SET P_IF_FILTER_BANDWIDTH", "DK_SET P_VIDEO_FILTER_BANDWIDTH", "DK_SET P_DISPLAY_DETECTOR",
        "DK_SET P_RRS_FREQUENCY",
        "DK_SET P_RRS_FREQUENCY",        // range probe
        "DK_SET P_RRS_FREQUENCY",        // fractional probe
        "DK_SET P_RRS_FREQUENCY",        // four-value probe
        "DK_SET P_RRS_FREQUENCY_LIST2",  // list probe
        "DK_SET P_RRS_FREQUENCY",        // the sweep of 501 points
    });
    ASSERT_EQ(Names(log), expected);
    EXPECT_EQ(ValuesOf(log[7]), (std::vector<double>{0, 10000000}));
    EXPECT_EQ(ValuesOf(log[8]), std::vector<double>{15});
    EXPECT_EQ(ValuesOf(log[9]), std::vector<double>{0});
    EXPECT_EQ(ValuesOf(log[10]), std::vector<double>{1});
    EXPECT_EQ(ValuesOf(log[12]), std::vector<double>{10000000});
    EXPECT_EQ(ValuesOf(log[13]), std::vector<double>{10000000});
    EXPECT_EQ(ValuesOf(log[14]), std::vector<double>{1});  // the normal detector
    EXPECT_EQ(ValuesOf(log[15]), std::vector<double>{0});
    EXPECT_EQ(ValuesOf(log[16]), std::vector<double>{1e11});
    EXPECT_EQ(ValuesOf(log[20]), (std::vector<double>{10e6, 501, 39980000, 20e9}));
    EXPECT_EQ(Run("*IDN?;:DET?;:BAND?;:BAND:VID?"), "Velmar,VA7-Sim,000001;NORMal;10000000;10000000\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// The conversions on their own: golden values, and what no measurement
// gives a number for stays so.
TEST(TraceFormat, ConversionsOfOneMilliwatt) {
    const struct {
        const char* keyword;
        double expected;
    } rows[] = {{"MW", 1},          {"DBM", 0},         {"W", 1e-3},         {"DBW", -30},       {"DBV", -13.0103},
                {"DBMV", 46.9897},  {"DBUV", 106.9897}, {"V", 0.2236068},    {"MV", 223.6068},   {"UV", 223606.8},
                {"NV", 2.236068e8}, {"DBMHz", -40},     {"MLOGarithmic", 0}, {"TEMPerature", 0}, {"MLINear", 1}};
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
