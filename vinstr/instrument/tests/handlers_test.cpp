// Every instrument handler header: its answer, its error and the request the
// simulated receiver logged, in the personality it belongs to.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "SCPI_core/Errors.h"
#include "instrument/tests/receiver_fixture.h"
#include "protocol/codes.h"
#include "protocol/packet.h"

namespace {

using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

// Parameterised test cases drive each SCPI header of two personalities, the noise-figure meter and
// the spectrum analyser, through a simulated receiver. Each case runs its setup lines, then drains
// the error queue and the request log, runs one line, and compares the answer, the errors and the
// last logged request's name and values. The same case tables run twice: on the device directly
// and through the relay resource. For the relay runs, m_clientRequestsOnly keeps the relay's own
// requests out of the log. A long-list test sends the largest frequency list one packet can carry,
// as numbers and as a binary block. A keyword-table test walks the parsed node's first keyword
// list and checks that each coded keyword reaches the request and comes back from the query.
struct HandlerCase {
    // Also the gtest case name returned by CaseName, so it must be unique within its table and use
    // only letters, digits and underscores.
    const char* name;
    // Lines run before the checked line; their answers, errors and requests are drained and never
    // compared.
    std::vector<std::string> setup;
    std::string line;
    std::string answer;  // the whole answer ("" when none)
    // The exact error codes, in the order Errors() returns them; empty means the line must leave
    // the queue empty.
    std::vector<int> errors;
    std::string request;         // "DK_SET P_..." of the last logged request, "" for none, "*" unchecked
    std::vector<double> values;  // its values (unchecked when empty)
};

// gtest prints a failing parameter as its command line alone, which is shorter than dumping every
// field.
void PrintTo(const HandlerCase& c, std::ostream* os) {
    *os << c.line;
}

// The meter and analyser suites, direct and through the relay, all reuse this fixture; only the
// test bodies differ in how they open the device.
class NfmHandlerTest : public ReceiverTest, public ::testing::WithParamInterface<HandlerCase> {
protected:
    // The order matters: setup first, then Errors() and TakeLog() discard everything the setup
    // produced, so the checks below see only the effects of c.line.
    void Check(const HandlerCase& c) {
        for (const auto& line : c.setup) Run(line);
        Errors();
        TakeLog();
        EXPECT_EQ(Run(c.line), c.answer) << c.line;
        EXPECT_EQ(Errors(), c.errors) << c.line;
        const auto log = TakeLog();
        // "*" skips the request check for lines whose request depends on earlier state. The answer
        // and errors are still checked above.
        if (c.request == "*") return;
        if (c.request.empty()) {
            // On failure, the message includes the dump of the last logged request, showing what
            // was sent when nothing should have been.
            EXPECT_TRUE(log.empty()) << c.line << ": " << (log.empty() ? "" : log.back().dump());
            return;
        }
        // ASSERT rather than EXPECT, so the back() calls below are never reached on an empty log.
        ASSERT_FALSE(log.empty()) << c.line;
        const auto names = Names(log);
        // Only the final request is compared. A line that sends several requests passes as long as
        // its last one has the expected name.
        EXPECT_EQ(names.back(), c.request) << c.line;
        // An empty values vector checks the request name only. This is used where the values
        // depend on defaults the case does not pin down.
        if (!c.values.empty()) {
            EXPECT_EQ(ValuesOf(log.back()), c.values) << c.line;
        }
    }
};

// The simulator's frequency limit is raised to 40 GHz before the device is opened. The limit must
// be in place when the personality reads it.
TEST_P(NfmHandlerTest, SetQueryAndRequest) {
    sim::Scenario wide;
    // span_max expects 10 MHz to 39.99 GHz and start_max_query expects 40 GHz; both answers rest
    // on this limit.
    wide.maxFrequencyHz = 40e9;  // the device's own limits, so no correction interferes
    StartSimulator(wide);
    // The "::NFM" suffix selects the noise-figure meter personality, opened directly on the
    // receiver.
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    Check(GetParam());
}

// Every handler header of the noise-figure meter.
const HandlerCase kNfmCases[] = {
    // The frequency family.
    HandlerCase{
        "start_above_stop", {"FREQ:STAR 1GHZ", "FREQ:STOP 1GHZ"}, "FREQ:STAR 2GHZ;STOP?", "2000000000\n", {}, "*", {}},
    HandlerCase{"start_sends_twice",
                {"FREQ:STAR 1GHZ", "FREQ:STOP 1GHZ", "SWE:POIN 3"},
                "FREQ:STAR 2 GHz",
                "",
                {},
                "DK_SET P_RRS_FREQUENCY",
                {2e9, 3, 0, 2e9}},
    HandlerCase{"centre_shrinks_span",
                {"FREQ:STAR 10MHZ", "FREQ:STOP 1GHZ"},
                "FREQ:CENT 20MHZ;STAR?;STOP?",
                "10000000;30000000\n",
                {},
                "*",
                {}},
    HandlerCase{"span_max",
                {"FREQ:STAR 19GHZ", "FREQ:STOP 21GHZ"},
                "FREQ:SPAN MAX;STAR?;STOP?",
                "10000000;39990000000\n",
                {},
                "*",
                {}},
    HandlerCase{"start_max_query", {}, "FREQ:STAR? MAX", "40000000000\n", {}, "", {}},
    HandlerCase{"span_min_query", {}, "FREQ:SPAN? MIN", "0\n", {}, "", {}},
    HandlerCase{"start_out_of_range", {}, "FREQ:STAR 5MHZ", "", {kDataOutOfRange}, "", {}},
    HandlerCase{"cw_zero_span",
                {"SWE:POIN 3"},
                "FREQ 1.5GHZ;FREQ:STAR?;STOP?",
                "1500000000;1500000000\n",
                {},
                "DK_SET P_RRS_FREQUENCY",
                {1.5e9, 3, 0, 1.5e9}},
    HandlerCase{"offset_refused", {}, "FREQ:OFFS 1MHZ", "", {kUndefinedHeader}, "", {}},
    HandlerCase{"offset_out_of_range", {}, "FREQ:OFFS 50GHZ", "", {kDataOutOfRange}, "", {}},
    // Numeric settings.
    HandlerCase{"points_zero", {}, "SWE:POIN 0", "", {kDataOutOfRange}, "", {}},
    HandlerCase{"points_max", {}, "SWE:POIN MAX;SWE:POIN?", "100001\n", {}, "DK_SET P_RRS_FREQUENCY", {}},
    HandlerCase{"bandwidth", {}, "BAND 999999;BAND?", "1000000\n", {}, "DK_SET P_IF_FILTER_BANDWIDTH", {999999}},
    HandlerCase{"bandwidth_limit", {}, "BAND 20MHZ", "", {kDataOutOfRange}, "", {}},
    HandlerCase{"averaging_keyword", {}, "NOIS:AVER MAX;NOIS:AVER?", "1\n", {}, "DK_SET P_AVERAGING", {1, 0}},
    HandlerCase{"noise_delay", {}, "NOIS:DEL 2MS;NOIS:DEL?", "0.002\n", {}, "DK_SET P_INTERVAL", {0, 2000000}},
    HandlerCase{"ambient", {}, "NOIS:TEMP 296.7;NOIS:TEMP?", "296\n", {}, "", {}},
    HandlerCase{"hot_temperature", {}, "NFIG:CORR:ENR:THOT 9000;NFIG:CORR:ENR:THOT?", "9000\n", {}, "", {}},
    HandlerCase{
        "down_if_default", {}, "NFIG:MODE:DOWN:IF:FREQ DEF;NFIG:MODE:DOWN:IF:FREQ?", "1000000000\n", {}, "", {}},
    HandlerCase{"up_lo_limit", {}, "NFIG:MODE:UPC:LOSC:FREQ 2E11", "", {kDataOutOfRange}, "", {}},
    HandlerCase{"rf_attenuation", {}, "POW:ATT 10;POW:ATT?", "10\n", {}, "DK_GET P_RRS_ATTENUATE", {}},
    HandlerCase{"if_attenuation", {}, "IF:ATT 3", "", {}, "DK_SET P_RRS_ATTENUATE", {3, 0}},
    HandlerCase{"rosc_frequency",
                {},
                "ROSC:EXT:FREQ 5MHZ;ROSC:EXT:FREQ?",
                "5000000\n",
                {},
                "DK_SET P_EXT_REF_GEN",
                {0, 5000000}},
    HandlerCase{"rosc_limit", {}, "ROSC:EXT:FREQ 200MHZ", "", {kDataOutOfRange}, "", {}},
    HandlerCase{"attenuation_limit",
                {},
                "POW:RLEV:ATT:LIM 20;POW:RLEV:ATT:LIM?",
                "20\n",
                {},
                "DK_SET P_RRS_REFERENCE_LEVEL",
                {30, 20, 1}},
    // TRIGger:AUXiliary and its suffix.
    HandlerCase{
        "aux_interval", {}, "TRIG:AUX:INT AUX;TRIG:AUX:INT?", "AUXiliary\n", {}, "DK_SET P_SYNC_OUT", {7, 0, 1, 0, 0}},
    HandlerCase{"aux_suffix", {}, "TRIG:AUX1 ON", "", {kHeaderSuffixOutOfRange}, "", {}},
    HandlerCase{"aux_plain", {}, "TRIG:AUX ON;TRIG:AUX?", "1\n", {}, "DK_SET P_SYNC_OUT", {0, 0, 1, 0, 0}},
    HandlerCase{
        "aux_duration", {}, "TRIG:AUX:DUR 5US;TRIG:AUX:DUR?", "5e-06\n", {}, "DK_SET P_SYNC_OUT", {0, 0, 5, 0, 0}},
    HandlerCase{"aux_polarities",
                {},
                "TRIG:AUX:IPOL NEG;TRIG:AUX:IPOL?",
                "NEGative\n",
                {},
                "DK_SET P_SYNC_IN",
                {0, 1, 0, 0, 0}},
    HandlerCase{
        "trigger_source", {}, "TRIG:SOUR IMM;TRIG:SOUR?", "IMMediate\n", {}, "DK_SET P_SYNC_IN", {1, 0, 0, 0, 0}},
    HandlerCase{"sweep_trigger_mode", {}, "SWE:TRIG:MODE POIN;SWE:TRIG:MODE?", "SWEep\n", {}, "DK_SET P_SYNC_IN", {}},
    // Keyword and boolean settings.
    HandlerCase{
        "noise_source", {}, "SOUR:NFIG:NOIS:STAT ON;SOUR:NFIG:NOIS:STAT?", "ON\n", {}, "DK_SET P_NOISE_GEN", {1}},
    HandlerCase{"dut_mode", {}, "NFIG:MODE:DUT DOWN;NFIG:MODE:DUT?", "DOWNconv\n", {}, "DK_SET P_RRS_FREQUENCY", {}},
    HandlerCase{"dut_lo",
                {"NFIG:MODE:DUT DOWN"},
                "NFIG:MODE:DUT:LOSC FIX;NFIG:MODE:DUT:LOSC?",
                "FIXed\n",
                {},
                "DK_SET P_RRS_FREQUENCY",
                {}},
    HandlerCase{"sideband", {}, "NFIG:MODE:DOWN:LOSC:OFFS LSB;NFIG:MODE:DOWN:LOSC:OFFS?", "LSB\n", {}, "", {}},
    HandlerCase{"enr_mode", {}, "NFIG:CORR:MODE THOT;NFIG:CORR:MODE?", "THOT\n", {}, "", {}},
    HandlerCase{"loss_modes", {}, "NFIG:CORR:LOSS:BEF:MODE TABL;NFIG:CORR:LOSS:BEF:MODE?", "TABLe\n", {}, "", {}},
    HandlerCase{"correction_state", {}, "CORR ON;CORR?;NFIG:CAL:STAT?", "1;1\n", {}, "", {}},
    HandlerCase{"rosc_source", {}, "ROSC:SOUR EXT;ROSC:SOUR?", "EXTernal\n", {}, "DK_SET P_EXT_REF_GEN", {1, 10000000}},
    HandlerCase{"frequency_mode_list",
                {},
                "LIST:FREQ 1GHZ,2GHZ;FREQ:MODE LIST;FREQ:MODE?",
                "LIST\n",
                {},
                "DK_SET P_RRS_FREQUENCY_LIST2",
                {0, 2, 1e9, 2e9}},
    HandlerCase{"list_points", {"LIST:FREQ 1GHZ,2GHZ,3GHZ"}, "LIST:FREQ:POIN?", "3\n", {}, "", {}},
    HandlerCase{"list_as_block",
                {"FREQ:MODE LIST"},
                std::string("LIST:FREQ #216") +
                    std::string("\x00\x00\x00\x00\x65\xCD\xCD\x41\x00\x00\x00\x00\x65\xCD\xDD\x41", 16),
                "",
                {},
                "DK_SET P_RRS_FREQUENCY_LIST2",
                {0, 2, 1e9, 2e9}},
    HandlerCase{"list_block_not_doubles", {}, "LIST:FREQ #13abc", "", {kInvalidBlockData}, "", {}},
    HandlerCase{"calibration_delete", {}, "NFIG:CAL:DEL", "", {}, "", {}},
    // The other personality's headers.
    HandlerCase{"detector_refused", {}, "DET NORM", "", {kUndefinedHeader}, "", {}},
    HandlerCase{"video_refused", {}, "BAND:VID 1KHZ", "", {kUndefinedHeader}, "", {}},
    HandlerCase{"synthesis_refused", {}, "FREQ:SYNT:AUTO?", "\n", {kUndefinedHeader}, "", {}},
    HandlerCase{"preamp_refused", {}, "POW:GAIN ON", "", {kUndefinedHeader}, "", {}},
    HandlerCase{"coupling_refused", {}, "INP:COUP AC", "", {kUndefinedHeader}, "", {}},
};

// Turns each case's name field into the suffix of the generated test name.
std::string CaseName(const ::testing::TestParamInfo<HandlerCase>& info) {
    return info.param.name;
}

// Every meter case runs against the device opened directly.
INSTANTIATE_TEST_SUITE_P(Nfm, NfmHandlerTest, ::testing::ValuesIn(kNfmCases), CaseName);

// The same headers with the receiver reached through the relay library: the
// resource names the relay ("::FFTSRV") before the personality's suffix. The
// requests the relay sends on its own account are left out of the check.
class NfmRelayHandlerTest : public NfmHandlerTest {};

// Same scenario as the direct meter test, so every kNfmCases expectation carries over unchanged.
TEST_P(NfmRelayHandlerTest, SetQueryAndRequest) {
    sim::Scenario wide;
    wide.maxFrequencyHz = 40e9;
    StartSimulator(wide);
    // Set before OpenDevice, so the filter is already in force while the relay opens its
    // connection and sends its own requests.
    m_clientRequestsOnly = true;
    // The relay prefix comes first, then the personality suffix.
    ASSERT_EQ(OpenDevice("::FFTSRV::NFM"), VI_SUCCESS);
    Check(GetParam());
}

// The same table again, so any difference between direct and relayed handling shows up as a
// failing case with the same name.
INSTANTIATE_TEST_SUITE_P(Nfm, NfmRelayHandlerTest, ::testing::ValuesIn(kNfmCases), CaseName);

// The longest list one packet carries, written as numbers with units and as
// one block of binary64: every entry reaches the receiver, in order.
enum class ListForm { kNumbers, kBlock };

// Lets gtest print the form parameter as a readable word.
void PrintTo(ListForm form, std::ostream* os) {
    *os << (form == ListForm::kNumbers ? "numbers" : "block");
}

// Builds the LIST:FREQ line for the longest list and checks that one request carries every entry,
// in order.
class LongListTest : public ReceiverTest, public ::testing::WithParamInterface<ListForm> {
protected:
    // The most entries whose request (list type, count, 6 bytes per value)
    // fits the 16-bit body length.
    static std::size_t LongestList() {
        // n grows while a request holding n+1 values plus the list type and the count still fits
        // 0xFFFF. The loop therefore stops at the largest n that fits. It starts at 1, so it never
        // returns less than 1.
        std::size_t n = 1;
        while (protocol::ParameterBodyLength(n + 1 + 2, 6, protocol::Padding::Even) <= 0xFFFF) ++n;
        // The result depends only on ParameterBodyLength, so the test follows any change to the
        // packet layout.
        return n;
    }
    // Entry i [Hz]: whole hertz, distinct, inside the receiver's range.
    static double Entry(std::size_t i) { return 10e6 + static_cast<double>(i) * 1234567.0; }
    // Both forms must give the same doubles on the receiver, which is why Entry values are whole
    // hertz.
    static std::string Line(std::size_t entries, ListForm form) {
        std::string line = "LIST:FREQ ";
        // Worked example: entry 0 is 10e6 Hz, written "10000.000 kHz"; entry 1 is 11234567 Hz,
        // written "11234.567 kHz". Three decimals of kHz are exact whole hertz, so the unit
        // conversion must give back Entry(i).
        if (form == ListForm::kNumbers) {
            // Kilohertz with three decimals: the unit path for every entry.
            char number[40];
            // The separator ", " is put before every entry except the first, giving "a kHz, b kHz,
            // ...".
            for (std::size_t i = 0; i < entries; ++i) {
                // A 40-byte buffer holds the separator, the formatted kilohertz value and the unit
                // with room to spare for these magnitudes.
                std::snprintf(number, sizeof number, "%s%.3f kHz", i ? ", " : "", Entry(i) / 1000.0);
                line += number;
            }
            return line;
        }
        // A definite-length block: '#', the digit count of the length, the length, then the bytes.
        // For example, 3 entries give 24 bytes and the header "#224".
        const std::string length = std::to_string(entries * 8);
        line += "#" + std::to_string(length.size()) + length;
        for (std::size_t i = 0; i < entries; ++i) {
            const double f = Entry(i);
            uint64_t raw;
            // memcpy copies the double's bit pattern into an integer without breaking aliasing
            // rules.
            std::memcpy(&raw, &f, 8);
            // Shifting by 8*b emits the least significant byte first, so the block is
            // little-endian whatever the host's byte order.
            for (int b = 0; b < 8; ++b) line += static_cast<char>(raw >> (8 * b));
        }
        return line;
    }
};

// Uses the default scenario, whose range must contain the highest Entry value.
TEST_P(LongListTest, EveryEntryReachesTheReceiver) {
    StartSimulator();
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    // Switches to list mode first, as list_as_block's setup does, then drains that switch's
    // request so only the list line is logged.
    Run("FREQ:MODE LIST");
    TakeLog();
    const std::size_t n = LongestList();
    // The point-count query on the same line proves the device stored all n entries before
    // answering.
    EXPECT_EQ(Run(Line(n, GetParam()) + ";LIST:FREQ:POIN?"), std::to_string(n) + "\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
    const auto log = TakeLog();
    // Exactly one request: the whole list has to travel in a single packet, not be split.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Names(log)[0], "DK_SET P_RRS_FREQUENCY_LIST2");
    // The expected values are the list type 0, then the count n, then every entry in order,
    // matching the layout LongestList measures.
    std::vector<double> expected = {0, static_cast<double>(n)};
    for (std::size_t i = 0; i < n; ++i) expected.push_back(Entry(i));
    EXPECT_EQ(ValuesOf(log[0]), expected);
}

// The lambda gives the two instantiations readable names in place of gtest's numeric indices.
INSTANTIATE_TEST_SUITE_P(Nfm, LongListTest, ::testing::Values(ListForm::kNumbers, ListForm::kBlock),
                         [](const auto& info) { return info.param == ListForm::kNumbers ? "numbers" : "block"; });

// The analyser's handlers on a device opened as an analyser directly on the
// receiver...
class SamHandlerTest : public NfmHandlerTest {};

// Opens the meter, then replaces its settings with analyser defaults and sets va7Family. This runs
// the analyser handlers on a direct connection without the relay.
TEST_P(SamHandlerTest, SetQueryAndRequest) {
    StartSimulator();
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    // A reference, so the assignment below replaces the open device's live settings; it must
    // happen before Check runs any line.
    auto& s = Device().Settings();
    s = vinstr::SSettings::Defaults(vinstr::kSpectrumAnalyser);
    s.va7Family = true;
    Check(GetParam());
}

// ...and end to end, as "::SAM" opens: through the relay.
class SamRelayHandlerTest : public NfmHandlerTest {};

// No wide scenario here, so kSamCases expectations rest on the simulator's default limits.
TEST_P(SamRelayHandlerTest, SetQueryAndRequest) {
    StartSimulator();
    // As in the meter relay test, set before opening so the relay's own traffic never enters the
    // log.
    m_clientRequestsOnly = true;
    ASSERT_EQ(OpenDevice("::SAM"), VI_SUCCESS);
    // Opening "::SAM" itself must produce the va7Family setting that SamHandlerTest sets by hand.
    ASSERT_TRUE(Device().Settings().va7Family);
    Check(GetParam());
}

// Every handler header of the analyser.
const HandlerCase kSamCases[] = {
    HandlerCase{"detector", {}, "DET:FUNC NORM;DET?", "NORMal\n", {}, "DK_SET P_DISPLAY_DETECTOR", {1}},
    HandlerCase{
        "video_bandwidth", {}, "BAND:VID 3000;BAND:VID?", "3000\n", {}, "DK_SET P_VIDEO_FILTER_BANDWIDTH", {3000}},
    HandlerCase{"synthesis_auto_default", {}, "FREQ:SYNT:AUTO?", "1\n", {}, "", {}},
    HandlerCase{"synthesis_mode", {}, "FREQ:SYNT CLOS;FREQ:SYNT?", "CLOSe\n", {}, "DK_SET P_LO1_MODE", {0, 0, 2}},
    HandlerCase{"synthesis_manual", {}, "FREQ:SYNT:AUTO OFF", "", {}, "DK_SET P_LO1_MODE", {1, 0, 0}},
    HandlerCase{
        "reference_level", {}, "POW:RLEV -10;POW:RLEV?", "-10\n", {}, "DK_SET P_RRS_REFERENCE_LEVEL", {-10, 10, 1}},
    HandlerCase{"attenuation_mode",
                {},
                "POW:RLEV:ATT:MODE OPT;POW:RLEV:ATT:MODE?",
                "OPTimal\n",
                {},
                "DK_SET P_RRS_REFERENCE_LEVEL",
                {30, 10, 3}},
    HandlerCase{"attenuation_mode_distortion", {}, "POW:RLEV:ATT:MODE DIST", "", {kIllegalParameterValue}, "", {}},
    HandlerCase{"coupling", {}, "INP:COUP AC;INP:COUP?", "AC\n", {}, "DK_SET P_AC_DC_INPUT", {1, 0}},
    HandlerCase{"input_power", {}, "INP:POW ON;INP:POW?", "1\n", {}, "DK_SET P_AC_DC_INPUT", {0, 1}},
    HandlerCase{"preamplifier", {}, "POW:GAIN ON;POW:GAIN?", "1\n", {}, "DK_GET P_RRS_LOW_NOISE_AMPL", {}},
    HandlerCase{"preselector", {}, "POW:PADJ 3;POW:PADJ?", "3\n", {}, "DK_SET P_PRESELECTOR_OFFSET", {3}},
    HandlerCase{"power_class", {}, "CALC:PAR:DEF \"P\",POW;CALC:PAR:CAT?", "\"P,Power\"\n", {}, "", {}},
    HandlerCase{"format_dbm",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM DBM;CALC:FORM?",
                "DBM\n",
                {},
                "",
                {}},
    HandlerCase{"noise_class_refused", {}, "CALC:PAR:DEF \"N\",NOIS", "", {kParameterNotAllowed}, "", {}},
    HandlerCase{"averaging_refused", {}, "NOIS:AVER 4", "", {kUndefinedHeader}, "", {}},
    HandlerCase{"file_commands_refused", {}, "MMEM:LOAD:ENR \"x.enr\"", "", {kUndefinedHeader}, "", {}},
    HandlerCase{"list_refused", {}, "FREQ:MODE LIST", "", {kUndefinedHeader}, "", {}},
    // The frequency family.
    HandlerCase{
        "start_above_stop", {"FREQ:STAR 1GHZ", "FREQ:STOP 1GHZ"}, "FREQ:STAR 2GHZ;STOP?", "2000000000\n", {}, "*", {}},
    HandlerCase{
        "stop_below_start", {"FREQ:STAR 2GHZ", "FREQ:STOP 3GHZ"}, "FREQ:STOP 1GHZ;STAR?", "1000000000\n", {}, "*", {}},
    HandlerCase{"start_sends",
                {"FREQ:STAR 1GHZ", "FREQ:STOP 3GHZ", "SWE:POIN 3"},
                "FREQ:STAR 2 GHz",
                "",
                {},
                "DK_SET P_RRS_FREQUENCY",
                {2e9, 3, 5e8, 3e9}},
    HandlerCase{"cw_zero_span",
                {"SWE:POIN 3"},
                "FREQ 1.5GHZ;FREQ:STAR?;STOP?",
                "1500000000;1500000000\n",
                {},
                "DK_SET P_RRS_FREQUENCY",
                {1.5e9, 3, 0, 1.5e9}},
    HandlerCase{"start_out_of_range", {}, "FREQ:STAR 5MHZ", "", {kDataOutOfRange}, "", {}},
    // Trigger, reference oscillator, noise source, converter settings.
    HandlerCase{"trigger_source", {}, "TRIG:SOUR EXT;TRIG:SOUR?", "EXTernal\n", {}, "DK_SET P_SYNC_IN", {}},
    HandlerCase{"aux_interval", {}, "TRIG:AUX:INT PULS;TRIG:AUX:INT?", "PULSe\n", {}, "DK_SET P_SYNC_OUT", {}},
    HandlerCase{"aux_suffix", {}, "TRIG:AUX1 ON", "", {kHeaderSuffixOutOfRange}, "", {}},
    HandlerCase{"rosc_source", {}, "ROSC:SOUR EXT;ROSC:SOUR?", "EXTernal\n", {}, "DK_SET P_EXT_REF_GEN", {}},
    HandlerCase{"rosc_frequency",
                {},
                "ROSC:EXT:FREQ 5MHZ;ROSC:EXT:FREQ?",
                "5000000\n",
                {},
                "DK_SET P_EXT_REF_GEN",
                {0, 5000000}},
    HandlerCase{"rosc_limit", {}, "ROSC:EXT:FREQ 200MHZ", "", {kDataOutOfRange}, "", {}},
    HandlerCase{
        "noise_source", {}, "SOUR:NFIG:NOIS:STAT ON;SOUR:NFIG:NOIS:STAT?", "ON\n", {}, "DK_SET P_NOISE_GEN", {1}},
    HandlerCase{
        "down_if_default", {}, "NFIG:MODE:DOWN:IF:FREQ DEF;NFIG:MODE:DOWN:IF:FREQ?", "1000000000\n", {}, "*", {}},
    HandlerCase{"up_lo_limit", {}, "NFIG:MODE:UPC:LOSC:FREQ 2E11", "", {kDataOutOfRange}, "", {}},
    // Run control: ABORt leaves the continuous setting, so INITiate is
    // still ignored; OFF stops the run.
    HandlerCase{"continuous_on", {"CALC:PAR:DEF \"P\",POW"}, "INIT:CONT ON;INIT:CONT?", "on\n", {}, "*", {}},
    HandlerCase{"abort_keeps_continuous", {"INIT:CONT ON"}, "ABOR;INIT:CONT?", "on\n", {}, "*", {}},
    HandlerCase{"initiate_after_abort", {"INIT:CONT ON", "ABOR"}, "INIT", "", {kInitiationIgnored}, "", {}},
    HandlerCase{"continuous_off", {"INIT:CONT ON"}, "INIT:CONT OFF;INIT:CONT?", "off\n", {}, "*", {}},
    // Every analyser format is taken and answered; the meter's are refused.
    HandlerCase{
        "format_mw", {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""}, "CALC:FORM MW;CALC:FORM?", "MW\n", {}, "", {}},
    HandlerCase{
        "format_w", {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""}, "CALC:FORM W;CALC:FORM?", "W\n", {}, "", {}},
    HandlerCase{"format_dbw",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM DBW;CALC:FORM?",
                "DBW\n",
                {},
                "",
                {}},
    HandlerCase{"format_dbv",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM DBV;CALC:FORM?",
                "DBV\n",
                {},
                "",
                {}},
    HandlerCase{"format_dbmv",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM DBMV;CALC:FORM?",
                "DBMV\n",
                {},
                "",
                {}},
    HandlerCase{"format_dbuv",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM DBUV;CALC:FORM?",
                "DBUV\n",
                {},
                "",
                {}},
    HandlerCase{
        "format_v", {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""}, "CALC:FORM V;CALC:FORM?", "V\n", {}, "", {}},
    HandlerCase{
        "format_mv", {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""}, "CALC:FORM MV;CALC:FORM?", "MV\n", {}, "", {}},
    HandlerCase{
        "format_uv", {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""}, "CALC:FORM UV;CALC:FORM?", "UV\n", {}, "", {}},
    HandlerCase{
        "format_nv", {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""}, "CALC:FORM NV;CALC:FORM?", "NV\n", {}, "", {}},
    HandlerCase{"format_dbmhz",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM DBMH;CALC:FORM?",
                "DBMHz\n",
                {},
                "",
                {}},
    HandlerCase{"format_of_the_meter_refused",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:FORM MLOG",
                "",
                {kParameterNotAllowed},
                "",
                {}},
    HandlerCase{"data_sdata_before_any_run",
                {"CALC:PAR:DEF \"P\",POW", "CALC:PAR:SEL \"P\""},
                "CALC:DATA? SDATA",
                "\n",
                {kNoValidData},
                "",
                {}},
};

// Both analyser suites share one table, so a case name identifies the same check in the direct and
// relayed runs.
INSTANTIATE_TEST_SUITE_P(Sam, SamHandlerTest, ::testing::ValuesIn(kSamCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Sam, SamRelayHandlerTest, ::testing::ValuesIn(kSamCases), CaseName);

// A keyword list whose handler sends or stores a code: every keyword, set,
// sends the code written beside it in the tree (not its position in the
// list), and the query then answers that keyword again.
struct KeywordCodeCase {
    const char* name;
    // When true, the device's settings are replaced with analyser defaults after opening, as in
    // SamHandlerTest.
    bool analyser;        // the spectrum analyser's headers
    std::string header;   // the set form without its parameter
    std::string request;  // "DK_SET P_..." that carries the code; "" when it stays on the host
    // Index into the request's values; the test asserts that the index exists before reading it.
    std::size_t value;    // the code's position among the request's values
};

// gtest prints a case by its header alone.
void PrintTo(const KeywordCodeCase& c, std::ostream* os) {
    *os << c.header;
}

// No helpers beyond ReceiverTest; the whole check lives in the single test body.
class KeywordCodeTest : public ReceiverTest, public ::testing::WithParamInterface<KeywordCodeCase> {};

TEST_P(KeywordCodeTest, EachKeywordSendsItsCodeAndAnswersItself) {
    const KeywordCodeCase& c = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    if (c.analyser) {
        Device().Settings() = vinstr::SSettings::Defaults(vinstr::kSpectrumAnalyser);
        Device().Settings().va7Family = true;
    }
    // Cleared so that a non-null pointer after the query proves this header was resolved by this
    // run, not left over from OpenDevice.
    Device().m_currentNode = nullptr;
    // The query's answer is discarded; the run is there only to make the parser record the node.
    Run(c.header + "?");
    // Drains any error from the probing query before the first keyword is checked.
    Errors();
    const sTreeNode* node = Device().m_currentNode;
    ASSERT_NE(node, nullptr) << c.header;
    ASSERT_GT(node->descriptorCount, 0u);
    // Only the first parameter's keyword list is walked; any other descriptors on the node are not
    // checked.
    const sParamDesc& list = node->descriptors[0];
    int coded = 0;
    for (std::size_t k = 0; k < list.keywordCount; ++k) {
        const sKeyword& keyword = list.keywords[k];
        // Keywords with kNoCode are neither set nor counted, so only coded keywords count toward
        // the minimum below.
        if (keyword.code == kNoCode) continue;
        ++coded;
        // Drains the previous iteration's requests, so the search below sees only this keyword's
        // set.
        TakeLog();
        const std::string line = c.header + " " + keyword.text;
        EXPECT_EQ(Run(line), "") << line;
        EXPECT_EQ(Errors(), std::vector<int>{}) << line;
        if (!c.request.empty()) {
            const auto log = TakeLog();
            const auto names = Names(log);
            // Searches from the end, so the last matching request is used even if other requests
            // follow it.
            const auto sent = std::find(names.rbegin(), names.rend(), c.request);
            ASSERT_NE(sent, names.rend()) << line;
            // Converts the reverse iterator to a forward index. With 3 names and the match at
            // index 1, sent is rbegin()+1, rend()-sent is 2, minus 1 gives 1.
            const auto values = ValuesOf(log[static_cast<std::size_t>(names.rend() - sent - 1)]);
            ASSERT_GT(values.size(), c.value) << line;
            // Compared with the code stored beside the keyword, not with k, so a reordered table
            // cannot pass by accident.
            EXPECT_EQ(values[c.value], keyword.code) << line;
        }
        // SCPI capitalisation: the short form in capitals, the rest as it stands.
        std::string answer = keyword.text;
        // A negative shortLength capitalises the whole text. Otherwise only the first shortLength
        // characters are capitalised; for example, "pulse" with 4 becomes "PULSe".
        const std::size_t upper = keyword.shortLength < 0 ? answer.size() : std::size_t(keyword.shortLength);
        for (std::size_t i = 0; i < upper; ++i)
            answer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[i])));
        // The query must echo the keyword just set, so each code also round-trips back to its
        // keyword.
        EXPECT_EQ(Run(c.header + "?"), answer + "\n") << line;
    }
    // Fails if fewer than two coded keywords were walked, so a node with one or no coded keywords
    // cannot pass trivially.
    EXPECT_GE(coded, 2) << c.header;
}

// Cases with an empty request only check that each keyword is accepted and answered; their values
// stay on the host.
INSTANTIATE_TEST_SUITE_P(
    Table, KeywordCodeTest,
    ::testing::Values(KeywordCodeCase{"detector", true, "DET", "DK_SET P_DISPLAY_DETECTOR", 0},
                      KeywordCodeCase{"attenuation_mode", true, "POW:RLEV:ATT:MODE", "DK_SET P_RRS_REFERENCE_LEVEL", 2},
                      KeywordCodeCase{"synthesis", true, "FREQ:SYNT", "DK_SET P_LO1_MODE", 2},
                      KeywordCodeCase{"coupling", true, "INP:COUP", "DK_SET P_AC_DC_INPUT", 0},
                      KeywordCodeCase{"aux_interval", false, "TRIG:AUX:INT", "DK_SET P_SYNC_OUT", 0},
                      KeywordCodeCase{"rosc_source", false, "ROSC:SOUR", "DK_SET P_EXT_REF_GEN", 0},
                      KeywordCodeCase{"noise_source", false, "SOUR:NFIG:NOIS:STAT", "", 0},
                      KeywordCodeCase{"dut", false, "NFIG:MODE:DUT", "", 0},
                      KeywordCodeCase{"enr_mode", false, "NFIG:CORR:MODE", "", 0},
                      KeywordCodeCase{"dut_lo", false, "NFIG:MODE:DUT:LOSC", "", 0},
                      KeywordCodeCase{"down_sideband", false, "NFIG:MODE:DOWN:LOSC:OFFS", "", 0},
                      KeywordCodeCase{"up_sideband", false, "NFIG:MODE:UPC:LOSC:OFFS", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
