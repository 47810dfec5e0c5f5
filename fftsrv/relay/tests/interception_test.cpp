// What the session does with the client's parameter requests: mode switching
// and its fall-backs, the receiver type, the corrections it applies and the
// answers it gives itself, checked by the answer the client reads and by what
// the simulated receiver logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/Plan.h"
#include "relay/Rules.h"
#include "relay/Trace.h"
#include "relay_fixture.h"

namespace {

using namespace protocol;
using namespace relay;
using relay::testing::Bare;
using relay::testing::RelayTest;
using relay::testing::Request;
using relay::testing::SAnswer;

// ---------------------------------------------------------------------------
// The rules as pure functions.

struct RbwCase {
    // Also the generated test name, so each must be unique and contain only letters, digits and
    // underscores.
    const char* name;
    // The RBW in hertz handed to SnapRbw; `expected` is the exact integer it must return.
    int requested;
    // The rows use only two pairings: analyser rows (false, true) and stream rows (true, false).
    bool streamReal, hostAnalyser;
    // Analyser rows pass -1. Stream rows show the minimum caps the request first, then the result
    // is snapped: with 2000 Hz, a request of 5000 yields 3000.
    int minSweepRbw;
    // Analyser rows all use 1e5. Stream rows show a narrow span pulling the result down: 800 Hz
    // over a 500 Hz span gives 300, and over 0.5 Hz gives 1.
    double span;
    int expected;
};

class RbwRuleTest : public ::testing::TestWithParam<RbwCase> {};

// Builds the rule context from the row alone; fields the row does not set keep their default
// values.
TEST_P(RbwRuleTest, Snaps) {
    const RbwCase& c = GetParam();
    SRbwRuleContext context;
    context.streamReal = c.streamReal;
    context.hostAnalyser = c.hostAnalyser;
    context.minSweepRbwHz = c.minSweepRbw;
    context.spanHz = c.span;
    // Exact comparison, because SnapRbw returns an int.
    EXPECT_EQ(SnapRbw(c.requested, context), c.expected);
}

// Analyser rows snap onto a fixed step list: 4000 goes down to 3000, 5000 goes up to 6366, 140 is
// already a step, 0 becomes 1, and anything above 3000000 is capped there. Stream rows never come
// out above 100000 Hz, even when the minimum allows 1 MHz.
INSTANTIATE_TEST_SUITE_P(
    Table, RbwRuleTest,
    ::testing::Values(RbwCase{"analyser_4000_down", 4000, false, true, -1, 1e5, 3000},
                      RbwCase{"analyser_5000_up", 5000, false, true, -1, 1e5, 6366},
                      RbwCase{"analyser_2000_tie_goes_up", 2000, false, true, -1, 1e5, 3000},
                      RbwCase{"analyser_exact_step", 140, false, true, -1, 1e5, 140},
                      RbwCase{"analyser_zero_is_one", 0, false, true, -1, 1e5, 1},
                      RbwCase{"analyser_limit", 5000000, false, true, -1, 1e5, 3000000},
                      RbwCase{"analyser_2500000_up", 2500000, false, true, -1, 1e5, 3000000},
                      RbwCase{"stream_above_minimum_100000", 150000, true, false, 200000, 1e7, 100000},
                      RbwCase{"stream_default_span", 150000, true, false, 200000, 1e5, 100000},
                      RbwCase{"stream_limited_to_minimum", 5000, true, false, 2000, 1e7, 3000},
                      RbwCase{"stream_never_up_past_100k", 120000, true, false, 1000000, 1e7, 100000},
                      RbwCase{"stream_narrow_span", 800, true, false, 200000, 500, 300},
                      RbwCase{"stream_steps_1_3", 20, true, false, 200000, 1e7, 30},
                      RbwCase{"stream_span_below_a_hertz", 800, true, false, 200000, 0.5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypeCase {
    const char* name;
    // ClassifyDeviceType takes this text through a pointer and may rewrite it in place;
    // `normalised` is what the text must read afterwards.
    std::string text;
    // The classification result; the unknown row expects -1.
    int type;
    std::string normalised;
};

class DeviceTypeTest : public ::testing::TestWithParam<TypeCase> {};

// The row's text is copied first, because the call may modify the string it is given.
TEST_P(DeviceTypeTest, Classifies) {
    const TypeCase& c = GetParam();
    std::string text = c.text;
    EXPECT_EQ(ClassifyDeviceType(&text), c.type);
    // Rows the function does not rewrite expect the text back unchanged.
    EXPECT_EQ(text, c.normalised);
}

// Windows-1251: "В" C2, "А" C0, "М" CC, "Ж" C6.
INSTANTIATE_TEST_SUITE_P(Table, DeviceTypeTest,
                         ::testing::Values(TypeCase{"cyrillic_va7m_101",
                                                    "\xC2\xC0"
                                                    "7\xCC-101",
                                                    1, "VA7M-101"},
                                           TypeCase{"cyrillic_va7m_other",
                                                    "\xC2\xC0"
                                                    "7\xCC-102",
                                                    0, "VA7M-102"},
                                           TypeCase{"cyrillic_va7",
                                                    "\xC2\xC0"
                                                    "7-Sim",
                                                    0,
                                                    "\xC2\xC0"
                                                    "7-Sim"},
                                           TypeCase{"latin_va7", "VA7-Sim", 0, "VA7-Sim"},
                                           TypeCase{"cyrillic_q9",
                                                    "\xC6"
                                                    "9\xCC-2",
                                                    2, "Q9M-2"},
                                           TypeCase{"latin_q9", "Q9\xCC", 2, "Q9M"},
                                           TypeCase{"unknown", "XYZ", -1, "XYZ"}),
                         [](const auto& info) { return std::string(info.param.name); });

// CheckSpan takes the plan as start, points, step, stop, a span limit in hertz, and a flag that
// allows a fractional step. It corrects the plan in place.
TEST(SpanRuleTest, NarrowsToTheLimitAroundTheCentre) {
    // The span is 10 MHz against a 3 MHz limit. The plan narrows around the 1000 MHz centre to
    // 998.5–1001.5 MHz, and the step becomes 3e6 / (101 - 1) = 30000.
    std::vector<double> plan = {995e6, 101, 1e5, 1005e6};
    EXPECT_EQ(CheckSpan(plan, 3000000, false), DK_PARAMETER_CORRECTED);
    EXPECT_EQ(plan, (std::vector<double>{998.5e6, 101, 30000, 1001.5e6}));
    // With 7 points, the narrowed 3 MHz divides evenly: 3e6 / 6 = 500000. Only the step is
    // checked.
    std::vector<double> odd = {0, 7, 1e6, 6e6};
    EXPECT_EQ(CheckSpan(odd, 3000000, false), DK_PARAMETER_CORRECTED);
    EXPECT_EQ(odd[2], 500000);
    // With the third argument true, the step is the exact quotient 3e6 / 7 for 8 points, so it is
    // compared as a double.
    std::vector<double> fractional = {0, 8, 1e6, 7e6};
    EXPECT_EQ(CheckSpan(fractional, 3000000, true), DK_PARAMETER_CORRECTED);
    EXPECT_DOUBLE_EQ(fractional[2], 3e6 / 7);
    // Two plans in a row. Both come out as the narrowed 995–1005 MHz plan, including the first,
    // which spanned only 1 MHz.
    std::vector<double> eight = {1e9, 11, 1e5, 1.001e9, 995e6, 101, 1e5, 1005e6};
    EXPECT_EQ(CheckSpan(eight, 3000000, false), DK_PARAMETER_CORRECTED);
    EXPECT_EQ(eight, (std::vector<double>{998.5e6, 101, 30000, 1001.5e6, 998.5e6, 101, 30000, 1001.5e6}));
    // A 1 MHz span is within the limit, so the plan is left as is and DK_NO_ERROR is returned.
    std::vector<double> narrow = {1e9, 11, 1e5, 1.001e9};
    EXPECT_EQ(CheckSpan(narrow, 3000000, false), DK_NO_ERROR);
    // Start, points and step alone, with no stop value, are accepted.
    std::vector<double> three = {1e9, 11, 1e5};
    EXPECT_EQ(CheckSpan(three, 3000000, false), DK_NO_ERROR);
    // A single point gives no span to spread, so the plan is refused rather than corrected.
    std::vector<double> onePoint = {1e9, 1, 1e5, 1e9};
    EXPECT_EQ(CheckSpan(onePoint, 3000000, false), DK_PARAMETER_INCORRECT);
    // A zero step is refused.
    std::vector<double> noStep = {1e9, 11, 0};
    EXPECT_EQ(CheckSpan(noStep, 3000000, false), DK_PARAMETER_INCORRECT);
    // Fewer than three values is refused.
    std::vector<double> two = {1e9, 11};
    EXPECT_EQ(CheckSpan(two, 3000000, false), DK_PARAMETER_INCORRECT);
}

// ---------------------------------------------------------------------------
// Mode switching against the simulated receiver.

class ModeTest : public RelayTest {};

// The default simulator accepts mode 15. This test checks what the client receives and the exact
// sequence of requests the receiver logged.
TEST_F(ModeTest, ASweepingReceiverTakesMode15AndTellsItsType) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    const SAnswer a = SetMode(15);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.status, 0);
    // The answer carries the relay's mark even though the receiver itself accepted the mode.
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.header.command, DK_SET);
    EXPECT_EQ(a.Value(0), 15);
    EXPECT_EQ(Session().Settings().hostMode, 15);
    EXPECT_EQ(Session().Settings().deviceMode, 15);
    EXPECT_EQ(Session().Settings().deviceType, 0);
    EXPECT_EQ(Session().DeviceTypeText(), "VA7-Sim");
    // The receiver sweeps in mode 15 itself, so the session starts no processing thread.
    EXPECT_FALSE(Session().HasProcessingThread());
    const auto log = TakeLog();
    ASSERT_EQ(Names(log), (std::vector<std::string>{"DK_SET P_MODE", "DK_GET P_FILE"}));
    // Sequence 0 is kept for the client's requests; the relay numbers its own from 101, which
    // end_to_end_test relies on as well.
    EXPECT_EQ(log[0]["sequence"], 0);  // the client's own request
    EXPECT_EQ(log[1]["sequence"], 101);
    EXPECT_EQ(log[1]["path"], "\\fram\\type.txt");
    // The type is read once per session.
    SetMode(14);
    // After TakeLog has emptied the log, a second mode change shows only the mode request, because
    // the type file is not read again.
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_SET P_MODE"});
}

struct TypeTextCase {
    const char* name;
    // The contents the simulator serves as its type file.
    std::string file;
    int type;
    // The text the session keeps. In the "other" row it is empty, whereas ClassifyDeviceType on an
    // unknown string leaves that string unchanged.
    std::string text;
};

class TypeTextTest : public RelayTest, public ::testing::WithParamInterface<TypeTextCase> {};

TEST_P(TypeTextTest, FromTheReceiversTypeFile) {
    sim::Scenario s;
    s.typeText = GetParam().file;
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    // Setting mode 15 is what makes the session read the type file, so it has to come before the
    // two checks.
    ASSERT_EQ(SetMode(15).header.status, 0);
    EXPECT_EQ(Session().Settings().deviceType, GetParam().type);
    EXPECT_EQ(Session().DeviceTypeText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, TypeTextTest,
                         ::testing::Values(TypeTextCase{"va7m_101",
                                                        "\xC2\xC0"
                                                        "7\xCC-101",
                                                        1, "VA7M-101"},
                                           TypeTextCase{"q9",
                                                        "\xC6"
                                                        "9\xCC",
                                                        2, "Q9M"},
                                           TypeTextCase{"other", "RX-1", -1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a type-2 receiver, the session remembers the detector the client set and answers later
// reads of it itself.
TEST_F(ModeTest, AType2ReceiverHasItsDetectorAnsweredHere) {
    sim::Scenario s;
    s.typeText = "Q9-Sim";
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {2}, 0x10)).header.status, 0);
    // Discards the log so far, so the emptiness check below covers only the GET.
    TakeLog();
    const SAnswer a = Transact(Request(DK_GET, P_DISPLAY_DETECTOR, {0}, 0x10));
    EXPECT_EQ(a.header.mark, kRelayMark);
    // The answer keeps the request's 4-byte body and echoes its format, carrying back the detector
    // value set earlier.
    EXPECT_EQ(a.header.bodylen, 4);
    EXPECT_EQ(a.header.format, 0x10);
    EXPECT_EQ(a.Value(0), 2);
    EXPECT_TRUE(TakeLog().empty());
}

// When every mode is refused, each fallback is preceded by DK_RESET. The order is 15, then 25,
// then 24. The client receives DK_PARAMETER_INCORRECT together with its own value.
TEST_F(ModeTest, Mode15RefusedFallsBackTo25Then24AndReportsTheRefusal) {
    sim::Scenario s;
    s.refusedModes = {15, 25, 24};
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    const SAnswer a = SetMode(15);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(a.Value(0), 15);  // the client's own request comes back
    const auto log = TakeLog();
    ASSERT_EQ(Names(log),
              (std::vector<std::string>{"DK_SET P_MODE", "DK_RESET", "DK_SET P_MODE", "DK_RESET", "DK_SET P_MODE"}));
    EXPECT_EQ(ValuesOf(log[0]), std::vector<double>{15});
    EXPECT_EQ(ValuesOf(log[2]), std::vector<double>{25});
    EXPECT_EQ(ValuesOf(log[4]), std::vector<double>{24});
    // The relay's own fallback request uses format 0x20, and its sequence 102 lies in the relay's
    // own range.
    EXPECT_EQ(log[2]["format"], 0x20);
    EXPECT_EQ(log[2]["sequence"], 102);
    // Since no fallback took, the host mode is left unknown and no thread starts.
    EXPECT_EQ(Session().Settings().hostMode, dsp::kModeUnknown);
    EXPECT_FALSE(Session().HasProcessingThread());
}

// The client still sees mode 15 accepted, while the receiver actually runs mode 25 and the session
// processes its samples on a thread.
TEST_F(ModeTest, Mode15RefusedStreamsComplexSamplesInMode25) {
    sim::Scenario s;
    s.refusedModes = {15};
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    const SAnswer a = SetMode(15);
    EXPECT_EQ(a.header.status, 0);
    EXPECT_EQ(a.Value(0), 15);
    EXPECT_EQ(Names(TakeLog()), (std::vector<std::string>{"DK_SET P_MODE", "DK_RESET", "DK_SET P_MODE"}));
    EXPECT_EQ(Session().Settings().hostMode, 15);
    EXPECT_EQ(Session().Settings().deviceMode, 25);
    EXPECT_TRUE(Session().HasProcessingThread());
}

// Mode 24 is the last fallback. Here the RBW, the video bandwidth and the detector are all
// answered by the session, and the receiver sees only one read of its minimum.
TEST_F(ModeTest, Mode15And25RefusedStreamsRealSamplesInMode24) {
    sim::Scenario s;
    s.refusedModes = {15, 25};
    s.stream.minSweepRbwHz = 200000;
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    const SAnswer a = SetMode(15);
    EXPECT_EQ(a.header.status, 0);
    const auto log = TakeLog();
    ASSERT_EQ(Names(log),
              (std::vector<std::string>{"DK_SET P_MODE", "DK_RESET", "DK_SET P_MODE", "DK_RESET", "DK_SET P_MODE"}));
    EXPECT_EQ(ValuesOf(log[4]), std::vector<double>{24});
    EXPECT_EQ(Session().Settings().deviceMode, 24);
    EXPECT_TRUE(Session().HasProcessingThread());

    // In mode 24 the RBW is the session's, answered here: below the
    // receiver's minimum sweep RBW (200 kHz), 150 kHz snaps down to 100 kHz.
    TakeLog();
    // The receiver's minimum is 200 kHz and the stream ceiling is 100 kHz, so 150000 is corrected
    // down to 100000.
    const SAnswer rbw = Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {150000}));
    EXPECT_EQ(rbw.header.mark, kRelayMark);
    EXPECT_EQ(rbw.header.status, DK_PARAMETER_CORRECTED);
    EXPECT_EQ(rbw.Value(0), 100000);
    // The minimum is read once, on the first RBW set, and then kept in the settings.
    EXPECT_EQ(Session().Settings().minSweepRbw, 200000);
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_GET P_SWEEP_MIN_IF_FILTER"});
    // Above the minimum it is limited to it first.
    EXPECT_EQ(Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {250000})).Value(0), 100000);
    // 2000 lies midway between steps and goes up to 3000, the same as in the rule table.
    EXPECT_EQ(Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {2000})).Value(0), 3000);
    // So are the video bandwidth, the detector and their queries.
    EXPECT_EQ(Transact(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {200000})).Value(0), 100000);
    // Detector 7 is answered as 5.
    EXPECT_EQ(Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {7}, 0x10)).Value(0), 5);
    // Reads return the last value the session stored, not what the receiver holds.
    EXPECT_EQ(Transact(Request(DK_GET, P_IF_FILTER_BANDWIDTH, {0})).Value(0), 3000);
    EXPECT_EQ(Transact(Request(DK_GET, P_DISPLAY_DETECTOR, {0}, 0x10)).Value(0), 5);
    EXPECT_TRUE(TakeLog().empty());
    // A reset read back re-arms the stream.
    TakeLog();
    // A reset is relayed, and the session follows it at once with P_STREAM_MODE 0 so the stream
    // runs again.
    ASSERT_GE(Transact(Bare(DK_RESET)).status, VI_SUCCESS);
    const auto rearm = TakeLog();
    ASSERT_EQ(Names(rearm), (std::vector<std::string>{"DK_RESET", "DK_SET P_STREAM_MODE"}));
    EXPECT_EQ(ValuesOf(rearm[1]), std::vector<double>{0});
}

// An RBW of 100 Hz is below what the receiver sweeps. The request is still relayed, and then the
// session reads the minimum, moves the receiver to mode 17, reads the response frequency and sets
// P_CLK.
TEST_F(ModeTest, AnRbwBelowTheReceiversMinimumMovesItToMode17AndBack) {
    StartSimulator();  // sweeps down to 1000 Hz itself
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    TakeLog();
    const SAnswer narrow = Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {100}));
    // Because the set itself was relayed, the client receives the receiver's own answer, with 100
    // kept.
    EXPECT_NE(narrow.header.mark, kRelayMark);  // the receiver's answer
    EXPECT_EQ(narrow.Value(0), 100);
    auto log = TakeLog();
    // Only the first five entries are checked; any requests after them are not.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(Names(log)[0], "DK_SET P_IF_FILTER_BANDWIDTH");
    EXPECT_EQ(Names(log)[1], "DK_GET P_SWEEP_MIN_IF_FILTER");
    EXPECT_EQ(Names(log)[2], "DK_SET P_MODE");
    EXPECT_EQ(ValuesOf(log[2]), std::vector<double>{17});
    EXPECT_EQ(Names(log)[3], "DK_GET P_RESPONSE_FREQUENCY");
    EXPECT_EQ(Names(log)[4], "DK_SET P_CLK");
    // The host mode the client sees stays 15 throughout.
    EXPECT_EQ(Session().Settings().hostMode, 15);
    EXPECT_EQ(Session().Settings().deviceMode, 17);
    EXPECT_TRUE(Session().HasProcessingThread());
    // A wider RBW gives the sweep back to the receiver.
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {10000}));
    log = TakeLog();
    ASSERT_EQ(Names(log), (std::vector<std::string>{"DK_SET P_IF_FILTER_BANDWIDTH", "DK_SET P_MODE"}));
    EXPECT_EQ(ValuesOf(log[1]), std::vector<double>{15});
    EXPECT_EQ(Session().Settings().deviceMode, 15);
    EXPECT_FALSE(Session().HasProcessingThread());
    // So does the IF filter type 1, answered here.
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {100}));
    EXPECT_EQ(Session().Settings().deviceMode, 17);
    TakeLog();
    // The session answers IF filter type 1 itself; the only request the receiver sees is the
    // switch back to mode 15.
    const SAnswer type = Transact(Request(DK_SET, P_IF_FILTER_TYPE, {1}, 0x20));
    EXPECT_EQ(type.header.mark, kRelayMark);
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_SET P_MODE"});
    EXPECT_EQ(Session().Settings().deviceMode, 15);
}

// Planning in mode 25 waits for an RBW. Once it has one, the session reads the sample rate and
// tells the receiver how many samples to record.
TEST_F(ModeTest, PlanningInMode25ReadsTheRateAndGivesTheReceiverTheRecordLength) {
    sim::Scenario s;
    s.refusedModes = {15};
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    ASSERT_EQ(Session().Settings().deviceMode, 25);
    Transact(Request(DK_SET, P_RRS_FREQUENCY, {999.5e6, 11, 1e5, 1000.5e6}, 0x60));
    Transact(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {300}));
    Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {1}, 0x10));
    // Frequency, video bandwidth and detector are set, but without an RBW the buffer bit stays
    // clear.
    EXPECT_FALSE(Session().Readiness().spectrum & dsp::kBitBuffers);  // no RBW yet
    TakeLog();
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {300}));  // below the receiver's 1000 Hz
    const auto log = TakeLog();
    std::vector<std::string> names = Names(log);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "DK_SET P_IF_FILTER_BANDWIDTH");
    // The planning reads the rate, then tells the receiver its record length.
    const auto rate = std::find(names.begin(), names.end(), "DK_GET P_SAMPLE_RATE");
    ASSERT_NE(rate, names.end());
    // The rate read is logged with a count of 7.
    EXPECT_EQ(log[rate - names.begin()]["count"], 7);
    ASSERT_NE(rate + 1, names.end());
    EXPECT_EQ(*(rate + 1), "DK_SET P_STREAM_POINTS");
    // The record length is recomputed with the same dsp helper and the rate 781250, then compared
    // with what the receiver was sent and with the session's plan.
    const int nadc = dsp::RecordSamples(781250, Session().Settings().rbw);
    EXPECT_EQ(ValuesOf(log[rate - names.begin() + 1]), std::vector<double>{static_cast<double>(nadc)});
    EXPECT_EQ(Session().Plan().nadc, nadc);
    // The FFT length is the smallest power of two not below the record length.
    EXPECT_EQ(Session().Plan().nfft, dsp::PowerOfTwoAtLeast(nadc));
    EXPECT_EQ(Session().Settings().usableBandwidth, 600000);  // mode 25's edges of +-300 kHz
    EXPECT_EQ(Session().Settings().rbw, 300);
    // A video bandwidth equal to the RBW (300 and 300) means a single average.
    EXPECT_EQ(Session().Settings().averages, 1);  // vbw = rbw
    EXPECT_TRUE(Session().Readiness().spectrum & dsp::kBitBuffers);
    // The measurement time of a stream is two records and 0.2 s, answered here.
    TakeLog();
    const SAnswer time = Transact(Request(DK_GET, P_MEASURE_TIME, {0}, 0x60));
    EXPECT_EQ(time.header.mark, kRelayMark);
    EXPECT_EQ(time.header.bodylen, 8);
    // The session computes this from the record length and the rate and rounds it, so no request
    // reaches the receiver.
    EXPECT_EQ(time.Value(0), std::round(dsp::StreamMeasureTimeNs(nadc, 781250)));
    EXPECT_TRUE(TakeLog().empty());
}

// Analyser mode 26 is carried out on receiver mode 17. The first change probes the response
// frequency and the clock, and the video bandwidth is set to 10000000.
TEST_F(ModeTest, AnAnalyserModeStreamsInMode17AndProbesTheReceiverOnce) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    const SAnswer a = SetMode(26);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.status, 0);
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.Value(0), 26);  // the client's own request comes back
    auto log = TakeLog();
    ASSERT_EQ(Names(log), (std::vector<std::string>{"DK_SET P_MODE", "DK_GET P_RESPONSE_FREQUENCY", "DK_SET P_CLK",
                                                    "DK_SET P_VIDEO_FILTER_BANDWIDTH"}));
    EXPECT_EQ(ValuesOf(log[0]), std::vector<double>{17});
    // The response frequency read goes out with a count of 0.
    EXPECT_EQ(log[1]["count"], 0);
    EXPECT_EQ(ValuesOf(log[2]), (std::vector<double>{0, 4, 1, 1}));
    EXPECT_EQ(ValuesOf(log[3]), std::vector<double>{10000000});
    EXPECT_EQ(Session().Settings().hostMode, 26);
    EXPECT_EQ(Session().Settings().deviceMode, 17);
    EXPECT_EQ(Session().Settings().packsSupported, dsp::ETriState::Yes);
    // The probe leaves the response support known, whichever answer it got.
    EXPECT_NE(Session().Settings().responseSupported, dsp::ETriState::Unknown);
    EXPECT_TRUE(Session().HasProcessingThread());
    // The probes run once per session.
    EXPECT_EQ(SetMode(30).header.status, 0);
    log = TakeLog();
    EXPECT_EQ(Names(log), (std::vector<std::string>{"DK_SET P_MODE", "DK_SET P_VIDEO_FILTER_BANDWIDTH"}));
    EXPECT_EQ(Session().Settings().hostMode, 30);
    // Leaving the analyser modes ends the processing thread.
    EXPECT_EQ(SetMode(15).header.status, 0);
    EXPECT_FALSE(Session().HasProcessingThread());
}

// If the receiver refuses mode 17, no analyser mode can run. The client gets
// DK_PARAMETER_INCORRECT and its own value back.
TEST_F(ModeTest, AnAnalyserModeWithoutMode17IsRefused) {
    sim::Scenario s;
    s.refusedModes = {17};
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    const SAnswer a = SetMode(26);
    EXPECT_EQ(a.header.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(a.Value(0), 26);
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_SET P_MODE"});
    // The host mode is kept, the device mode is not known.
    EXPECT_EQ(Session().Settings().hostMode, 26);
    EXPECT_EQ(Session().Settings().deviceMode, dsp::kModeUnknown);
    // The processing thread still exists even though the device mode is unknown.
    EXPECT_TRUE(Session().HasProcessingThread());
}

// ---------------------------------------------------------------------------
// The answers of host mode 26.

struct AnswerCase {
    const char* name;
    uint16_t command, parameter;
    std::vector<double> values;
    uint8_t format;
    int16_t status;
    // Compared value by value, for as many values as ParameterValueCount finds in the answer
    // header.
    std::vector<double> answer;  // the answer's values
    // Corrected rows answer with a 6-byte body; a zero means the answer keeps the request's body
    // length.
    uint16_t bodylen;            // 0: the request's
    // The receiver requests expected after the SetMode traffic has been discarded; empty means
    // fully answered here.
    std::vector<std::string> logged;
};

// gtest calls PrintTo to show a parameter in failure output; printing the name keeps vectors and
// raw bytes out of the message.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerTest : public RelayTest, public ::testing::WithParamInterface<AnswerCase> {};

// Every row enters mode 26 first and discards that traffic, so only the row's own request is
// checked.
TEST_P(AnswerTest, AnsweredHere) {
    const AnswerCase& c = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(26);
    TakeLog();
    const auto request = Request(c.command, c.parameter, c.values, c.format);
    const SAnswer a = Transact(request);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.header.command, c.command);
    EXPECT_EQ(a.header.status, c.status);
    // Falls back to the request's own body length when the row gives 0.
    EXPECT_EQ(a.header.bodylen, c.bodylen ? c.bodylen : PeekHeader(request).bodylen);
    std::vector<double> values;
    for (std::size_t i = 0; i < ParameterValueCount(a.header); ++i) values.push_back(a.Value(i));
    EXPECT_EQ(values, c.answer);
    EXPECT_EQ(Names(TakeLog()), c.logged);
}

// Setting the RBW learns it, and the first one asks the receiver for its
// minimum sweep RBW.
const std::vector<std::string> kMinimumRead = {"DK_GET P_SWEEP_MIN_IF_FILTER"};

// The RBW rows match the analyser rows of the rule table (4000 to 3000, 5000 to 6366). Other
// corrections in mode 26: a video bandwidth of 300 is forced to 3000000, demodulation 3 to 2,
// pulse mode 2 to 1, harmonics 3 to 0, and a sweep time of 500 to 1000. The pulse parameters can
// be read but not set.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerTest,
    ::testing::Values(
        AnswerCase{
            "rbw_4000", DK_SET, P_IF_FILTER_BANDWIDTH, {4000}, 0x40, DK_PARAMETER_CORRECTED, {3000}, 6, kMinimumRead},
        AnswerCase{
            "rbw_5000", DK_SET, P_IF_FILTER_BANDWIDTH, {5000}, 0x40, DK_PARAMETER_CORRECTED, {6366}, 6, kMinimumRead},
        AnswerCase{
            "rbw_2000", DK_SET, P_IF_FILTER_BANDWIDTH, {2000}, 0x40, DK_PARAMETER_CORRECTED, {3000}, 6, kMinimumRead},
        AnswerCase{"rbw_on_a_step", DK_SET, P_IF_FILTER_BANDWIDTH, {10000}, 0x40, 0, {10000}, 0, kMinimumRead},
        AnswerCase{"rbw_zero", DK_SET, P_IF_FILTER_BANDWIDTH, {0}, 0x40, DK_PARAMETER_CORRECTED, {1}, 6, kMinimumRead},
        AnswerCase{"rbw_get", DK_GET, P_IF_FILTER_BANDWIDTH, {0}, 0x40, 0, {0}, 6, {}},
        AnswerCase{"vbw_forced_to_the_limit",
                   DK_SET,
                   P_VIDEO_FILTER_BANDWIDTH,
                   {300},
                   0x40,
                   DK_PARAMETER_CORRECTED,
                   {3000000},
                   0,
                   {}},
        AnswerCase{"vbw_at_the_limit", DK_SET, P_VIDEO_FILTER_BANDWIDTH, {3000000}, 0x40, 0, {3000000}, 0, {}},
        AnswerCase{"demodulation_3", DK_SET, P_DEMODULATION, {3}, 0x20, DK_PARAMETER_CORRECTED, {2}, 0, {}},
        AnswerCase{"demodulation_1", DK_SET, P_DEMODULATION, {1}, 0x20, 0, {1}, 0, {}},
        AnswerCase{"demodulation_get", DK_GET, P_DEMODULATION, {0}, 0x20, 0, {0}, 4, {}},
        AnswerCase{"pulse_param_get", DK_GET, P_PULSE_PARAM, {0, 0}, 0x40, 0, {0, 0}, 10, {}},
        AnswerCase{
            "pulse_param_set_refused", DK_SET, P_PULSE_PARAM, {10, 100}, 0x40, DK_UNKNOWN_PARAMETER, {10, 100}, 0, {}},
        AnswerCase{"pulse_mode_2", DK_SET, P_PULSE_MODE, {2}, 0x20, DK_PARAMETER_CORRECTED, {1}, 0, {}},
        AnswerCase{"pulse_mode_get", DK_GET, P_PULSE_MODE, {0}, 0x20, 0, {0}, 4, {}},
        AnswerCase{"harmonics_3", DK_SET, P_HARMONICS_PROC_MODE, {3}, 0x20, DK_PARAMETER_CORRECTED, {0}, 0, {}},
        AnswerCase{"harmonics_2", DK_SET, P_HARMONICS_PROC_MODE, {2}, 0x20, 0, {2}, 0, {}},
        AnswerCase{"sweep_time_short", DK_SET, P_SWEEP_TIME, {500}, 0x60, DK_PARAMETER_CORRECTED, {1000}, 0, {}},
        AnswerCase{"sweep_time_get", DK_GET, P_SWEEP_TIME, {0}, 0x60, 0, {0}, 10, {}},
        AnswerCase{"if_filter_type", DK_SET, P_IF_FILTER_TYPE, {1}, 0x20, 0, {1}, 0, {}},
        AnswerCase{"optimum_points", DK_GET, P_OPTIMUM_POINTS, {0}, 0x40, 0, {0}, 6, {}},
        AnswerCase{
            "waveform_file_without_path", DK_EXEC, P_DEMOD_DATA_TO_FILE, {}, 0x10, DK_PARAMETER_INCORRECT, {}, 0, {}},
        AnswerCase{"waveform_file_before_any_waveform",
                   DK_EXEC,
                   P_DEMOD_DATA_TO_FILE,
                   {0x2F, 0},
                   0x20,
                   SE_NO_DATA,
                   {0x2F, 0},
                   0,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The data requests of host mode 26: the header's `count` declares the
// values, and the first index and the count follow them as doubles, so the
// body is longer than the declared values on purpose. Before any run a
// well-formed request finds no data; a malformed one is refused for its form.
struct DataRequestCase {
    const char* name;
    uint16_t parameter;
    // Written into the header after Request has built the packet, so it can disagree with the
    // number of values in the body.
    uint8_t declared;            // the header's count
    // The declared values come first; the first index and the count follow them.
    std::vector<double> values;  // the declared values, then what follows them
    uint8_t format;
    int16_t status;
};

void PrintTo(const DataRequestCase& c, std::ostream* os) {
    *os << c.name;
}

class DataRequestTest : public RelayTest, public ::testing::WithParamInterface<DataRequestCase> {};

// The full set of spectrum and demodulation parameters is made first, so the only thing that can
// refuse a request is its form or the absence of a run.
TEST_P(DataRequestTest, TheDeclaredValuesAreTheHeadersCount) {
    const DataRequestCase& c = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(26);
    ASSERT_GE(Transact(Request(DK_SET, P_RRS_FREQUENCY, {999995000, 11, 1000, 1000005000}, 0x60)).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {10000})).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {1}, 0x10)).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_SWEEP_TIME, {2000000}, 0x80)).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_DEMOD_SPECTRUM_FREQUENCY, {0, 101, 100, 10000}, 0x82)).header.status, 0);
    ASSERT_EQ(Transact(Request(DK_SET, P_DEMOD_SPECTRUM_RBW, {100})).header.status, 0);
    TakeLog();

    std::vector<uint8_t> request = Request(DK_GET, c.parameter, c.values, c.format);
    // The header is read back, only its count is changed, and it is encoded over the packet again;
    // the body bytes stay as Request wrote them.
    Header h = PeekHeader(request);
    h.count = c.declared;
    EncodeHeader(h, request);
    const SAnswer a = Transact(request);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.header.status, c.status);
    // Every row is answered by the session, including the refused ones.
    EXPECT_TRUE(TakeLog().empty());  // answered here, never relayed
}

// A count of 0 with an index and a count, or 2 declared values followed by index and count, is
// well formed and finds no data. An index alone, or declared values with nothing after them, is
// too short. The 0x80 format is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DataRequestTest,
    ::testing::Values(
        DataRequestCase{"waveform_index_and_count_alone", P_DEMOD_WAVEFORM_DATA, 0, {0, 10}, kFormatDouble, SE_NO_DATA},
        DataRequestCase{
            "waveform_after_two_declared", P_DEMOD_WAVEFORM_DATA, 2, {0, 0, 0, 10}, kFormatDouble, SE_NO_DATA},
        DataRequestCase{"spectrum_index_and_count_alone", P_DEMOD_SPECTRUM_DATA, 0, {0, 10}, kFormatDouble, SE_NO_DATA},
        DataRequestCase{"index_without_count", P_DEMOD_WAVEFORM_DATA, 0, {0}, kFormatDouble, DK_SMALL_SIZE},
        DataRequestCase{"declared_values_only", P_DEMOD_SPECTRUM_DATA, 2, {0, 10}, kFormatDouble, DK_SMALL_SIZE},
        DataRequestCase{"integer_format", P_DEMOD_WAVEFORM_DATA, 0, {0, 10}, 0x80, DK_PARAMETER_INCORRECT}),
    [](const auto& info) { return std::string(info.param.name); });

// Values the session answers for itself are read back as it stored them, including the RBW after
// snapping (5000 became 6366).
TEST_F(ModeTest, SettingsAnsweredHereAreReadBack) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(26);
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {5000}));
    Transact(Request(DK_SET, P_SWEEP_TIME, {2500000}, 0x60));
    Transact(Request(DK_SET, P_DEMODULATION, {1}, 0x20));
    Transact(Request(DK_SET, P_PULSE_MODE, {1}, 0x20));
    EXPECT_EQ(Transact(Request(DK_GET, P_IF_FILTER_BANDWIDTH, {0})).Value(0), 6366);
    // No video bandwidth has been set by the client, so the read answers 0.
    EXPECT_EQ(Transact(Request(DK_GET, P_VIDEO_FILTER_BANDWIDTH, {0})).Value(0), 0);
    // Set with format 0x60 and read with 0x80, the sweep time still comes back as 2500000.
    EXPECT_EQ(Transact(Request(DK_GET, P_SWEEP_TIME, {0}, 0x80)).Value(0), 2500000);
    EXPECT_EQ(Transact(Request(DK_GET, P_DEMODULATION, {0}, 0x20)).Value(0), 1);
    EXPECT_EQ(Transact(Request(DK_GET, P_PULSE_MODE, {0}, 0x20)).Value(0), 1);
    EXPECT_EQ(Session().Settings().rbw, 6366);
    EXPECT_TRUE(Session().Readiness().demodulation & dsp::kBitRbw);
    EXPECT_TRUE(Session().Readiness().demodulation & dsp::kBitSweepTime);
}

// The session rewrites a too-wide plan before relaying it, so the receiver logs the narrowed
// values under the client's sequence 0. The receiver answers, but with the status marked
// corrected.
TEST_F(ModeTest, AWideSpanIsNarrowedToTheLimitAndReportedCorrected) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(26);
    TakeLog();
    // 10 MHz of 101 points around 1000 MHz.
    const SAnswer a = Transact(Request(DK_SET, P_RRS_FREQUENCY, {995e6, 101, 1e5, 1005e6}, 0x60));
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_NE(a.header.mark, kRelayMark);  // the receiver's answer
    EXPECT_EQ(a.header.status, DK_PARAMETER_CORRECTED);
    const auto log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(Names(log)[0], "DK_SET P_RRS_FREQUENCY");
    // Same arithmetic as in SpanRuleTest: 998.5–1001.5 MHz with a step of 30000.
    EXPECT_EQ(ValuesOf(log[0]), (std::vector<double>{998.5e6, 101, 30000, 1001.5e6}));
    EXPECT_EQ(log[0]["sequence"], 0);
    EXPECT_EQ(Session().Settings().segStart, 998.5e6);
    EXPECT_EQ(Session().Settings().segStep, 30000);
    EXPECT_TRUE(Session().Readiness().demodulation & dsp::kBitFrequency);
    // The rewrite is marked once: the next answer is the receiver's own.
    EXPECT_EQ(Transact(Request(DK_SET, P_RRS_FREQUENCY, {999e6, 11, 1e5, 1000e6}, 0x60)).header.status, 0);
    // A plan of one point is refused here.
    TakeLog();
    // A single-point plan is refused by the session itself, and nothing reaches the receiver.
    const SAnswer refused = Transact(Request(DK_SET, P_RRS_FREQUENCY, {1e9, 1, 0, 1e9}, 0x60));
    EXPECT_EQ(refused.header.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(refused.header.mark, kRelayMark);
    EXPECT_TRUE(TakeLog().empty());
}

// In mode 26, a run before any parameters gets a 2-byte zero body in double format from the
// session, and the receiver is not asked.
TEST_F(ModeTest, ARunBeforeItsParametersHasNone) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(26);
    TakeLog();
    const SAnswer a = Transact(Bare(DK_RUN));
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.command, DK_RUN);
    EXPECT_EQ(a.header.status, DK_NO_PARAMETERS);
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.header.bodylen, 2);
    EXPECT_EQ(a.header.format, kFormatDouble);
    EXPECT_EQ(a.body, (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(TakeLog().empty());
}

// The receiver's answer to a P_MODE read: 0 means it restarted and knows
// none of the settings, so whatever the session learnt is dropped and a run
// waits for its parameters again; any other mode changes nothing.
struct SModeAnswerRow {
    const char* name;
    // Passed to the simulator's Control, which must answer "ok" before the mode is read.
    const char* control;  // rxsim's state when the mode is read
    double mode;          // what the read answers
    bool cleared;
};

void PrintTo(const SModeAnswerRow& r, std::ostream* os) {
    *os << r.name;
}

class ModeAnswerTest : public ModeTest, public ::testing::WithParamInterface<SModeAnswerRow> {};

// First the session learns a frequency and an RBW, so there are bits to lose; then the simulator's
// state is changed and the mode is read through the relay.
TEST_P(ModeAnswerTest, ModeZeroClearsWhatTheSessionLearnt) {
    const SModeAnswerRow& r = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(26);
    Transact(Request(DK_SET, P_RRS_FREQUENCY, {999.5e6, 11, 1e5, 1000.5e6}, 0x60));
    Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {5000}));
    const dsp::SReadiness before = Session().Readiness();
    // Has requires both bits to be set in the demodulation readiness.
    ASSERT_TRUE(dsp::SReadiness::Has(before.demodulation, dsp::kBitFrequency | dsp::kBitRbw));
    ASSERT_TRUE(before.spectrum & dsp::kBitFrequency);
    ASSERT_EQ(m_sim->Control(r.control), "ok");
    const SAnswer a = Transact(Request(DK_GET, P_MODE, {0}, 0x20));
    ASSERT_EQ(a.header.status, DK_NO_ERROR);
    EXPECT_EQ(a.Value(0), r.mode);
    const dsp::SReadiness after = Session().Readiness();
    if (r.cleared) {
        EXPECT_EQ(after.spectrum, 0u);
        EXPECT_EQ(after.bandwidth, 0u);
        EXPECT_EQ(after.demodulation, 0u);
        EXPECT_EQ(after.phaseNoise, 0u);
        // With its settings dropped, a run is once more refused for lack of parameters.
        EXPECT_EQ(Transact(Bare(DK_RUN)).header.status, DK_NO_PARAMETERS);
    } else {
        EXPECT_EQ(after.spectrum, before.spectrum);
        EXPECT_EQ(after.bandwidth, before.bandwidth);
        EXPECT_EQ(after.demodulation, before.demodulation);
        EXPECT_EQ(after.phaseNoise, before.phaseNoise);
    }
}

// Only an answer of 0 clears; an answer of 17 leaves every readiness field as it was.
INSTANTIATE_TEST_SUITE_P(Table, ModeAnswerTest,
                         ::testing::Values(SModeAnswerRow{"restarted", "restarted", 0, true},
                                           SModeAnswerRow{"running", "running", 17, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// In mode 25 a run with no RBW is also refused with a 2-byte body, but the format is kFormatC2,
// not the double format of mode 26.
TEST_F(ModeTest, ARunInMode25BeforeAnyRbwHasNoParameters) {
    sim::Scenario s;
    s.refusedModes = {15};
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    ASSERT_EQ(Session().Settings().deviceMode, 25);
    const SAnswer a = Transact(Bare(DK_RUN));
    EXPECT_EQ(a.header.status, DK_NO_PARAMETERS);
    EXPECT_EQ(a.header.bodylen, 2);
    EXPECT_EQ(a.header.format, kFormatC2);
}

// ---------------------------------------------------------------------------
// Mode 15 with a receiver that sweeps the RBW itself: everything passes.

TEST_F(ModeTest, Mode15PassesSettingsAndRunsThrough) {
    // In mode 15, with a receiver that sweeps the RBW itself, settings and runs pass through. The
    // only extra request is the single read of the minimum after the first RBW set.
    sim::Scenario s;
    s.tones = {{1000e6, -30}};
    StartSimulator(s);
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    TakeLog();
    EXPECT_EQ(Transact(Request(DK_SET, P_RRS_FREQUENCY, {995e6, 101, 1e5, 1005e6}, 0x60)).header.status, 0);
    EXPECT_EQ(Transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {10000})).Value(0), 10000);
    EXPECT_EQ(Transact(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {3000})).Value(0), 3000);
    EXPECT_EQ(Transact(Request(DK_SET, P_DISPLAY_DETECTOR, {1}, 0x10)).header.status, 0);
    EXPECT_EQ(Transact(Request(DK_GET, P_IF_FILTER_BANDWIDTH, {0})).Value(0), 10000);  // the receiver's answer
    const auto log = TakeLog();
    EXPECT_EQ(Names(log), (std::vector<std::string>{"DK_SET P_RRS_FREQUENCY", "DK_SET P_IF_FILTER_BANDWIDTH",
                                                    "DK_GET P_SWEEP_MIN_IF_FILTER", "DK_SET P_VIDEO_FILTER_BANDWIDTH",
                                                    "DK_SET P_DISPLAY_DETECTOR", "DK_GET P_IF_FILTER_BANDWIDTH"}));
    EXPECT_EQ(Session().Settings().deviceMode, 15);
    EXPECT_EQ(Session().Settings().segPoints, 101u);
    EXPECT_EQ(Session().Settings().rbw, 10000);

    const SAnswer run = Transact(Bare(DK_RUN));
    ASSERT_GE(run.status, VI_SUCCESS);
    EXPECT_NE(run.header.mark, kRelayMark);
    // A 10 MHz span of 101 points puts the 1000 MHz tone on point 50, because 995e6 + 50 × 1e5 =
    // 1000e6.
    ASSERT_EQ(RunPointCount(run.header), 101u);
    // The byte offset 50 × 12 reads point 50, one 12-byte record per point; point 0, at 995 MHz,
    // must lie below -80 dB.
    const double centre = 10 * std::log10(DecodeC2(run.body, 50 * 12));
    EXPECT_NEAR(centre, -30, 0.1);
    EXPECT_LT(10 * std::log10(DecodeC2(run.body, 0)), -80);
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_RUN"});
}

// Each of these settings is relayed and resets the last tuned frequency to -1, so the next run
// tunes again.
TEST_F(ModeTest, RetuningRequestsPassAndForceANewTuning) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(15);
    TakeLog();
    for (uint16_t parameter : {P_RRS_ATTENUATE, P_RRS_LOW_NOISE_AMPL, P_AC_DC_INPUT, P_INSTRUMENT_INPUT}) {
        EXPECT_NE(Transact(Request(DK_SET, parameter, {0, 0}, 0x20)).header.mark, kRelayMark);
        EXPECT_EQ(Session().Plan().lastTuned, -1.0);
    }
    EXPECT_NE(Transact(Request(DK_EXEC, P_PREFILTERS_CALIBRATION, {1}, 0x20)).header.mark, kRelayMark);
    EXPECT_NE(Transact(Request(DK_GET, P_RRS_FREQUENCY_COUNTER, {0}, 0x60)).header.mark, kRelayMark);
    // Four sets, the calibration and the counter read make six entries; nothing else was sent.
    EXPECT_EQ(TakeLog().size(), 6u);
}

TEST_F(ModeTest, LearntFromTheReceiversAnswers) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    SetMode(15);
    // Averaging 2^3 spectra, the video bandwidth given up.
    Transact(Request(DK_SET, P_AVERAGING, {3, 0}, 0x20));
    EXPECT_EQ(Session().Settings().averages, 8);
    EXPECT_EQ(Session().Settings().vbw, 0);
    EXPECT_TRUE(Session().Readiness().bandwidth & dsp::kBitVbw);
    // The reference level is signed with two fraction bytes.
    Transact(Request(DK_SET, P_RRS_REFERENCE_LEVEL, {-12.5}, 0x42));
    EXPECT_EQ(Session().Settings().referenceLevel, -12.5);
    // A list of frequencies gives the trace's start and stop.
    std::vector<uint8_t> list = Request(DK_SET, P_RRS_FREQUENCY_LIST2, {0, 3, 1e9, 2e9, 3e9}, 0x60);
    Header h = PeekHeader(list);
    h.count = 0;
    EncodeHeader(h, list);
    Transact(list);
    EXPECT_EQ(Session().Settings().traceStart, 1e9);
    EXPECT_EQ(Session().Settings().traceStop, 3e9);
    // A single frequency: the receiver is asked how many points it measures.
    TakeLog();
    // A single frequency has no points or stop, so the session reads them back from the receiver
    // and stores 1 point, with the stop equal to 1.5e9.
    Transact(Request(DK_SET, P_RRS_FREQUENCY, {1.5e9}, 0x60));
    EXPECT_EQ(Names(TakeLog()), (std::vector<std::string>{"DK_SET P_RRS_FREQUENCY", "DK_GET P_RRS_FREQUENCY"}));
    EXPECT_EQ(Session().Settings().segPoints, 1u);
    EXPECT_EQ(Session().Settings().segStop, 1.5e9);
    // The receiver without P_IF_MODE acknowledges it all the same.
    EXPECT_FALSE(Session().Settings().ifModeAck);
    // The flag starts false and is set by the receiver's answer to P_IF_MODE.
    Transact(Request(DK_SET, P_IF_MODE, {1, 0}, 0x60));
    EXPECT_TRUE(Session().Settings().ifModeAck);
}

}  // namespace
