// The personality query, and the IEEE 488.2 common commands beyond *IDN, *RST, *CLS, *OPC, *ESR and
// *STB, in both personalities: each row a line, its answer and its errors.
#include <string>
#include <vector>

#include "SCPI_core/Errors.h"
#include "instrument/tests/receiver_fixture.h"
#include "sim/scenario.h"

namespace {

using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

struct SCommonRow {
    const char* name;
    std::vector<std::string> setup;
    std::string line;
    std::string answer;
    std::vector<int> errors;
};

// The status byte reads bit 0 first: bit 5 is the 6th character.
const SCommonRow kCommonRows[] = {
    {"ese_after_open", {}, "*ESE?", "255\n", {}},
    {"ese_set", {}, "*ESE 4;*ESE?", "4\n", {}},
    {"ese_out_of_range", {"*ESE 256"}, "*ESE?", "255\n", {}},
    {"sre_after_open", {}, "*SRE?", "0\n", {}},
    {"sre_set", {}, "*SRE 32;*SRE?", "32\n", {}},
    {"sre_negative", {}, "*SRE -1", "", {kDataOutOfRange}},
    {"summary_bit_of_an_event", {"*OPC"}, "*STB?", "00000100\n", {}},
    {"summary_bit_masked", {"*ESE 2", "*OPC"}, "*STB?", "00000000\n", {}},
    {"summary_bit_enabled", {"*ESE 1", "*OPC"}, "*STB?", "00000100\n", {}},
    {"service_request", {"*SRE 32", "*OPC"}, "*STB?", "00000110\n", {}},
    {"service_request_masked", {"*SRE 16", "*OPC"}, "*STB?", "00000100\n", {}},
    {"no_event_no_request", {"*SRE 255"}, "*STB?", "00000000\n", {}},
    {"self_test", {}, "*TST?", "0\n", {}},
    {"wai_without_a_run", {}, "*WAI;*ESR?", "0\n", {}},
    {"tst_has_no_set_form", {}, "*TST", "", {kUndefinedHeader}},
    {"wai_has_no_query", {}, "*WAI?", "\n", {kUndefinedHeader}},
    {"ese_refuses_256", {}, "*ESE 256", "", {kDataOutOfRange}},
};

// The personality: rows for a session opened as "::NFM"; a "::SAM" session
// answers the mirror image.
struct SPersonalityRow {
    const char* name;
    const char* suffix;
    std::string line;
    std::string answer;
    std::vector<int> errors;
};

const SPersonalityRow kPersonalityRows[] = {
    {"nfm_query", "::NFM", "INST?", "NFIG\n", {}},
    {"nfm_select_query", "::NFM", "INST:SEL?", "NFIG\n", {}},
    {"nfm_own", "::NFM", "INST NFIG;INST:SEL NFIGURE;INST?", "NFIG\n", {}},
    {"nfm_other", "::NFM", "INST:SEL SA", "", {kSettingsConflict}},
    {"nfm_other_short", "::NFM", "INST SA", "", {kSettingsConflict}},
    {"sam_query", "::SAM", "INST?", "SA\n", {}},
    {"sam_select_query", "::SAM", "INST:SEL?", "SA\n", {}},
    {"sam_own", "::SAM", "INST:SEL SA;INST?", "SA\n", {}},
    {"sam_other", "::SAM", "INST NFIG", "", {kSettingsConflict}},
    {"unknown_keyword", "::SAM", "INST XYZ", "", {kIllegalParameterValue}},
};

class PersonalityTest : public ReceiverTest, public ::testing::WithParamInterface<SPersonalityRow> {};

TEST_P(PersonalityTest, AnswerAndErrors) {
    const SPersonalityRow& r = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenDevice(r.suffix), VI_SUCCESS);
    EXPECT_EQ(Run(r.line), r.answer);
    EXPECT_EQ(Errors(), r.errors);
}

INSTANTIATE_TEST_SUITE_P(Table, PersonalityTest, ::testing::ValuesIn(kPersonalityRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct SCommonCase {
    SCommonRow row;
    const char* suffix;
};

class CommonCommandTest : public ReceiverTest, public ::testing::WithParamInterface<SCommonCase> {};

TEST_P(CommonCommandTest, AnswerAndErrors) {
    const SCommonCase& c = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenDevice(c.suffix), VI_SUCCESS);
    for (const std::string& line : c.row.setup) Run(line);
    Errors();
    EXPECT_EQ(Run(c.row.line), c.row.answer);
    EXPECT_EQ(Errors(), c.row.errors);
}

std::vector<SCommonCase> BothPersonalities() {
    std::vector<SCommonCase> cases;
    for (const char* suffix : {"::NFM", "::SAM"})
        for (const SCommonRow& row : kCommonRows) cases.push_back({row, suffix});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CommonCommandTest, ::testing::ValuesIn(BothPersonalities()), [](const auto& info) {
    return std::string(info.param.suffix + 2) + "_" + info.param.row.name;
});

// *OPT? names what the open learnt: rxsim's receiver takes frequency lists,
// fractional frequencies and four-value sweeps, and is of the family with a
// preselector; a receiver without lists leaves LIST out.
TEST_F(ReceiverTest, OptionsAreWhatTheOpenLearnt) {
    StartSimulator();
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    EXPECT_EQ(Run("*OPT?"), "LIST,FRAC,SWEEP4,PRESEL\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A receiver that no longer answers fails the self-test: 1, and the error
// in the queue.
TEST_F(ReceiverTest, SelfTestOfAReceiverGone) {
    StartSimulator();
    ASSERT_EQ(OpenDevice("::NFM"), VI_SUCCESS);
    m_sim->Stop();
    EXPECT_EQ(Run("*TST?"), "1\n");
    const std::vector<int> errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), kHardwareError);
}

}  // namespace
