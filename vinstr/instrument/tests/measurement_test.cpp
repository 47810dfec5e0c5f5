// Measurements end to end on a simulated receiver: runs, noise figure and
// gain against the truth the simulator was configured with, corrections,
// tables and their files, traces and their formats.
#include <cmath>
#include <cstring>
#include <fstream>

#include "SCPI_core/Errors.h"
#include "instrument/NoiseFigure.h"
#include "instrument/RunThread.h"
#include "instrument/TableFiles.h"
#include "instrument/tests/receiver_fixture.h"
#include "platform/sync.h"
#include "protocol/codes.h"

namespace {

using namespace vinstr;
using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

// The values of a definite-length block answer ("#" d n... data "\n").
std::vector<double> ParseBlock(const std::string& answer, int width) {
    // Returns an empty vector for anything that is not a definite-length block, such as the bare
    // "\n" answered when there is no data, so callers can check sizes without a special case.
    std::vector<double> values;
    if (answer.size() < 3 || answer[0] != '#') return values;
    // The single digit after '#' tells how many decimal digits the byte count has: in "#42004" it
    // is 4, and the count is 2004.
    const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
    const std::size_t bytes = std::stoul(answer.substr(2, digits));
    // The data starts after '#', the count digit and the count itself; the trailing "\n" lies
    // beyond the counted bytes, so the loop never reads it.
    const char* data = answer.data() + 2 + digits;
    // Only whole values are taken, and bytes left over when the count is not a multiple of width
    // are dropped. With 2004 bytes and width 4, this gives 501 values.
    for (std::size_t i = 0; i + width <= bytes; i += static_cast<std::size_t>(width)) {
        if (width == 8) {
            double v;
            // memcpy instead of a pointer cast because the block's data has no alignment; the
            // bytes are read in the host's byte order.
            std::memcpy(&v, data + i, 8);
            values.push_back(v);
        } else {
            // Any width other than 8 is read as a 4-byte float and widened to double.
            float v;
            std::memcpy(&v, data + i, 4);
            values.push_back(v);
        }
    }
    return values;
}

// OpenWith must run first: it defines the measurements Noise, Gain, Hot and Cold and sets 11
// points and REAL,64, which Trace and ExpectAll's default count rely on.
class MeasurementTest : public ReceiverTest {
protected:
    void OpenWith(sim::Scenario s) {
        StartSimulator(std::move(s));
        ASSERT_EQ(OpenDevice(), VI_SUCCESS);
        Run(":CALCulate:PARameter:DEFine \"Noise\",NOISe;:CALCulate:PARameter:DEFine \"Gain\",TRANsmit");
        Run(":CALC:PAR:DEF \"Hot\",POWHot;:CALC:PAR:DEF \"Cold\",POWCold");
        // 11 points from 1 GHz to 2 GHz are 100 MHz apart; REAL,64 matches the width of 8 that
        // Trace passes to ParseBlock.
        Run(":SENSe:BANDwidth 1000000;:SENSe:FREQuency:STARt 1GHz;STOP 2GHz;:SENSe:SWEep:POINts 11;:FORMat REAL,64");
        ASSERT_EQ(Errors(), std::vector<int>{});
    }
    // One single run, waited for with *OPC?.
    void Measure() {
        Run(":INITiate:IMMediate");
        // *OPC? answers "+1\n" only once the run has completed, so the traces read afterwards come
        // from this run.
        ASSERT_EQ(Run("*OPC?"), "+1\n");
    }
    std::vector<double> Trace(const std::string& name, const std::string& format = "MLOGarithmic") {
        // Selection and format are set again on every call, so each read uses the format it asks
        // for, whatever an earlier call left.
        Run(":CALCulate:PARameter:SELect \"" + name + "\";:CALCulate:FORMat " + format);
        return ParseBlock(Run(":CALCulate:DATA? FDATA"), 8);
    }
    static void ExpectAll(const std::vector<double>& values, double expected, double tolerance,
                          std::size_t count = 11) {
        // An ASSERT in this helper returns only from ExpectAll; the calling test goes on with its
        // next check.
        ASSERT_EQ(values.size(), count);
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expected, tolerance) << "point " << i;
    }
};

TEST_F(MeasurementTest, NoiseFigureAndGainOfTheDutInNormalAndManualModes) {
    OpenWith(sim::Scenario());  // noise factor 2, gain 20 dB, ENR 15 dB; an ideal receiver
    Measure();
    // Noise factor 2 is 10*log10(2) = 3.0103 dB.
    ExpectAll(Trace("Noise"), 3.0103, 1e-3);
    ExpectAll(Trace("Gain"), 20.0, 1e-3);
    // As a temperature, factor 2 is (2 - 1) * 290 K = 290 K.
    ExpectAll(Trace("Noise", "TEMPerature"), 290.0, 1e-3);

    // Manual: the noise source switched by the server, one run each.
    Run("SOURce:NFIGure:NOISe:STATe ON;:INIT");
    // Each state change of the source is followed by its own run and *OPC?, so the source-on run
    // has finished before the source goes off.
    ASSERT_EQ(Run("*OPC?"), "+1\n");
    Run("SOURce:NFIGure:NOISe:STATe OFF;:INIT");
    ASSERT_EQ(Run("*OPC?"), "+1\n");
    ExpectAll(Trace("Noise"), 3.0103, 1e-3);
    ExpectAll(Trace("Gain"), 20.0, 1e-3);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(MeasurementTest, ACalibrationThroughAThroughRemovesTheReceiver) {
    sim::Scenario s;
    s.receiverNoiseFigureDb = 10;
    s.receiverGainDb = 5;
    // Receiver factor 10 behind a DUT of factor 2 and gain 100 gives 2 + (10 - 1) / 100 = 2.09,
    // about 3.20 dB, before any correction.
    OpenWith(s);
    Measure();
    // Uncorrected: the system's noise figure, as Friis says.
    ExpectAll(Trace("Noise"), 10 * std::log10(2.0 + 9.0 / 100.0), 1e-3);
    // The user swaps the DUT for a through and calibrates.
    m_sim->SetThrough(true);
    Run(":CALC:PAR:SEL \"Noise\";:INITiate:CONTinuous ON");
    Run(":SENSe:NFIGure:CALibration:INITiate");
    // Continuous runs stop before the DUT comes back, so no run under calibration sees it.
    Run(":INITiate:CONTinuous OFF");
    m_sim->SetThrough(false);
    Run(":SENSe:CORRection ON");
    Measure();
    // Corrected results get a tolerance of 0.01 dB rather than 1e-3.
    ExpectAll(Trace("Noise"), 3.0103, 0.01);
    ExpectAll(Trace("Gain"), 20.0, 0.01);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(MeasurementTest, LossTablesBeforeAndAfterTheDut) {
    sim::Scenario s;
    // The tables hold a flat 3 dB before and 6 dB after; the files below give the same values, so
    // a full correction brings the DUT back to 20 dB.
    s.lossBeforeDb = {{{1e6, 3.0}}};
    s.lossAfterDb = {{{1e6, 6.0}}};
    OpenWith(s);
    const std::string dir = ::testing::TempDir();
    // Before: a Touchstone two-port with |S21| of -3 dB; after: a .tr file of -6 dB.
    {
        std::ofstream s2p(dir + "/before.s2p");
        // The first line is a comment and the second sets GHz and dB; after the frequency come
        // magnitude-angle pairs, with -3 dB in the second pair (S21).
        s2p << "! a 3 dB pad\n# GHZ S DB R 50\n0.5 -30 0 -3 0 -3 0 -30 0\n3 -30 0 -3 0 -3 0 -30 0\n";
        std::ofstream tr(dir + "/after.tr");
        // A .tr row is a frequency in Hz and the loss as a negative dB value.
        tr << "100000000 -6\n3000000000 -6\n";
    }
    Run(":MMEMory:LOAD:LOSS BEFore,\"" + dir + "/before.s2p\"");
    Run(":MMEMory:LOAD:LOSS AFTer,\"" + dir + "/after.tr\"");
    ASSERT_EQ(Errors(), std::vector<int>{});
    Measure();
    // Without the corrections the losses are part of the DUT.
    ExpectAll(Trace("Gain"), 20.0 - 9.0, 1e-3);
    // No run happens between switching the modes to TABLe and the reads, so the correction applies
    // to data already measured.
    Run(":SENS:NFIG:CORR:LOSS:BEF:MODE TABLe;:SENS:NFIG:CORR:LOSS:AFT:MODE TABLe");
    ExpectAll(Trace("Gain"), 20.0, 1e-3);
    ExpectAll(Trace("Noise"), 3.0103, 1e-3);
    // Wrong files leave the tables alone.
    Run(":MMEMory:LOAD:LOSS AFTer,\"" + dir + "/missing.tr\"");
    // Both loads are refused with the same error, and the table from after.tr stays, as the
    // unchanged noise figure shows.
    Run(":MMEMory:LOAD:LOSS AFTer,\"" + dir + "/before.S2P\"");
    EXPECT_EQ(Errors(), (std::vector<int>{kFileNameNotFound, kFileNameNotFound}));
    ExpectAll(Trace("Noise"), 3.0103, 1e-3);
}

TEST_F(MeasurementTest, EnrFileWithUnitsAndAFrequencyDependentSource) {
    sim::Scenario s;
    s.enrDb = {{{1e9, 14.0}, {2e9, 16.0}}};
    OpenWith(s);
    const std::string path = ::testing::TempDir() + "/source.enr";
    // The bracketed lines and the '#' lines carry no rows; frequencies are given with units, and
    // 2000 MHz is stored as 2e9.
    std::ofstream(path) << "[Filetype ENR]\n[Version 1.0]\n# Serial 1234\n1 GHz 14.0\n2000 MHz 16.0\n#CRC 0000\n";
    Run(":MMEMory:LOAD:ENR \"" + path + "\"");
    ASSERT_EQ(Errors(), std::vector<int>{});
    EXPECT_EQ(Device().m_enrTable.GetRowCount(), 2u);
    // GetValue takes the column first: column 0 of row 1 is the second frequency.
    EXPECT_EQ(Device().m_enrTable.GetValue(0, 1), 2e9);
    Measure();
    ExpectAll(Trace("Noise"), 3.0103, 1e-3);
    ExpectAll(Trace("Gain"), 20.0, 1e-3);
}

TEST_F(MeasurementTest, ADownconverterReadsTheLossAfterAndTheCalibrationAtTheIf) {
    sim::Scenario s;
    // With LO 3 GHz and IF = LO - RF, RF 1 GHz gives IF 2 GHz and RF 2 GHz gives IF 1 GHz.
    s.converter = {sim::Converter::Kind::Down, 3e9, false};  // IF = LO - RF
    // A loss after the DUT that rises with the IF, given at every IF of the
    // sweep (the simulator interpolates in dB, the server in linear terms).
    std::ofstream file(::testing::TempDir() + "/if_loss.tr");
    for (int k = 0; k <= 10; ++k) {
        // The eleven IFs, 1 GHz to 2 GHz in 100 MHz steps, match the sweep's points; the loss
        // rises from 2.0 dB to 4.0 dB.
        const double ifHz = 1e9 + k * 1e8, lossDb = 2.0 + 0.2 * k;
        s.lossAfterDb.rows.emplace_back(ifHz, lossDb);
        file << ifHz << " " << -lossDb << "\n";
    }
    // The file is closed, and so flushed, before the server loads it.
    file.close();
    s.receiverNoiseFigureDb = 6;
    OpenWith(s);
    const std::string dir = ::testing::TempDir();
    // The server's LO settings match the simulator's converter: fixed at 3 GHz, lower sideband.
    Run(":SENS:NFIG:MODE:DUT DOWNconv;:SENS:NFIG:MODE:DUT:LOSC FIXed;:SENS:NFIG:MODE:DOWN:LOSC:FREQ 3GHz;"
        ":SENS:NFIG:MODE:DOWN:LOSC:OFFS LSB");
    Run(":MMEM:LOAD:LOSS AFT,\"" + dir + "/if_loss.tr\";:SENS:NFIG:CORR:LOSS:AFT:MODE TABL");
    ASSERT_EQ(Errors(), std::vector<int>{});
    // Calibration at the IF with a through, then the converter.
    m_sim->SetThrough(true);
    Run(":CALC:PAR:SEL \"Noise\";:INIT:CONT ON;:SENS:NFIG:CAL:INIT;:INIT:CONT OFF");
    m_sim->SetThrough(false);
    Run(":SENS:CORR ON");
    Measure();
    ExpectAll(Trace("Noise"), 3.0103, 0.01);
    ExpectAll(Trace("Gain"), 20.0, 0.01);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

struct EdgeCase {
    const char* name;
    std::vector<std::string> setup;
    std::string line;
    std::string answer;  // "" when no answer is checked
    std::vector<int> errors;
};

// Makes gtest print the case's name instead of the struct's bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class TraceEdgeTest : public MeasurementTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TraceEdgeTest, AnswersAndErrors) {
    const EdgeCase& c = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    for (const auto& line : c.setup) Run(line);
    // Reading the queue here drops the errors of the setup lines, so c.errors holds only those of
    // c.line.
    Errors();
    const std::string answer = Run(c.line);
    // An empty expected answer means the answer is not checked, so a row cannot demand an empty
    // one.
    if (!c.answer.empty()) {
        EXPECT_EQ(answer, c.answer) << c.line;
    }
    EXPECT_EQ(Errors(), c.errors) << c.line;
}

// The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceEdgeTest,
    ::testing::Values(
        EdgeCase{"duplicate_definition",
                 {"CALC:PAR:DEF \"A\",NOIS"},
                 "CALC:PAR:DEF \"A\",NOIS",
                 "",
                 {kIllegalParameterValue}},
        EdgeCase{"same_name_other_class",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:DEF \"A\",TRAN"},
                 "CALC:PAR:CAT?",
                 "\"A,Noise,A,Transmit\"\n",
                 {}},
        EdgeCase{"quoted_comma", {"CALC:PAR:DEF \"a,b\",NOIS"}, "CALC:PAR:CAT?", "\"a,b,Noise\"\n", {}},
        // A quote of the other kind is text inside a string; a "?" inside one
        // does not make the command a query.
        EdgeCase{
            "apostrophe_in_double_quotes", {"CALC:PAR:DEF \"it's\",NOIS"}, "CALC:PAR:CAT?", "\"it's,Noise\"\n", {}},
        EdgeCase{"double_quotes_in_single_quotes",
                 {"CALC:PAR:DEF 'say \"a;b\"',TRAN"},
                 "CALC:PAR:CAT?",
                 "\"say \"a;b\",Transmit\"\n",
                 {}},
        EdgeCase{"query_mark_in_a_name",
                 {},
                 "CALC:PAR:DEF \"what?\",NOIS;:CALC:PAR:SEL \"what?\";:CALC:PAR:SEL?",
                 "what?\n",
                 {}},
        EdgeCase{"query_mark_in_a_name_answers_nothing", {}, "CALC:PAR:DEF 'why?',NOIS", "", {}},
        // An empty name deletes every measurement and clears the selection.
        EdgeCase{"delete_empty_name",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:DEF \"B\",TRAN", "CALC:PAR:SEL \"A\""},
                 "CALC:PAR:DEL \"\";:CALC:PAR:CAT?;:CALC:PAR:SEL?;:CALC:DATA? FDATA",
                 "\"\";-;\n",
                 {kNoMeasurementSelected}},
        EdgeCase{"delete_empty_name_then_define",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:DEL ''"},
                 "CALC:PAR:DEF \"A\",NOIS;:CALC:PAR:CAT?",
                 "\"A,Noise\"\n",
                 {}},
        EdgeCase{"empty_catalogue", {}, "CALC:PAR:CAT?", "\"\"\n", {}},
        EdgeCase{"power_not_in_nfm", {}, "CALC:PAR:DEF \"P\",POWer", "", {kParameterNotAllowed}},
        EdgeCase{"select_first_delete_last",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:DEF \"A\",TRAN", "CALC:PAR:SEL \"A\"", "CALC:PAR:DEL \"A\""},
                 "CALC:PAR:SEL?;CALC:PAR:CAT?",
                 "-;\"A,Noise\"\n",
                 {}},
        EdgeCase{"select_unknown", {}, "CALC:PAR:SEL \"X\"", "", {kIllegalParameterValue}},
        EdgeCase{"format_of_the_other_personality",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:SEL \"A\""},
                 "CALC:FORM DBM;CALC:FORM?",
                 "",
                 {kParameterNotAllowed}},
        EdgeCase{"format_query",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:SEL \"A\"", "CALC:FORM TEMP"},
                 "CALC:FORM?",
                 "TEMPerature\n",
                 {}},
        EdgeCase{"format_without_selection", {}, "CALC:FORM MLOG", "", {kNoMeasurementSelected}},
        EdgeCase{"data_without_selection", {}, "CALC:DATA? FDATA", "\n", {kNoMeasurementSelected}},
        EdgeCase{"data_before_any_run",
                 {"CALC:PAR:DEF \"A\",NOIS", "CALC:PAR:SEL \"A\""},
                 "CALC:DATA? FDATA",
                 "\n",
                 {kNoValidData}},
        EdgeCase{"data_fmem", {}, "CALC:DATA? FMEM", "\n", {kDataOutOfRange}},
        EdgeCase{"data_set_fdata", {}, "CALC:DATA FDATA", "", {kDataOutOfRange}},
        EdgeCase{"data_set_fmem_without_block", {}, "CALC:DATA FMEM", "", {kBlockDataNotAllowed}},
        EdgeCase{"initiate_while_continuous", {"INIT:CONT ON"}, "INIT", "", {kInitiationIgnored}},
        EdgeCase{"continuous_on_twice", {"INIT:CONT ON"}, "INIT:CONT ON;INIT:CONT?", "", {kInitiationIgnored}},
        EdgeCase{"continuous_query", {"INIT:CONT ON", "INIT:CONT OFF"}, "INIT:CONT?", "off\n", {}},
        EdgeCase{"abort_without_run", {}, "ABORt", "", {}},
        EdgeCase{"file_commands_refused_for_query", {}, "MMEM:LOAD:ENR? \"x\"", "\n", {kUndefinedHeader}},
        EdgeCase{"load_state_names", {}, "MMEM:LOAD \"x.s2p\";MMEM:LOAD \"x.sta\"", "", {kUndefinedHeader}},
        EdgeCase{"load_state_other", {}, "MMEM:LOAD \"x.sta\"", "", {VI_ERROR_INV_PARAMETER}},
        EdgeCase{"loss_without_file", {}, "MMEM:LOAD:LOSS BEF", "", {kParameterNotAllowed}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementTest, BlocksListsShortResponsesAndOperationComplete) {
    OpenWith(sim::Scenario());
    // At 501 points REAL,32 takes 2004 bytes, so the header is "#4" plus "2004" and the block is 6
    // + 2004 + 1 bytes with its newline.
    Run(":SENS:SWE:POIN 501;:FORMat REAL,32;:CALC:PAR:SEL \"Hot\";:CALC:FORM MLOG");
    Measure();
    const std::string block = Run(":CALC:DATA? FDATA");
    EXPECT_EQ(block.substr(0, 6), "#42004");
    EXPECT_EQ(block.size(), 6u + 2004u + 1u);
    Run(":FORMat ASCii;:CALC:FORM MLIN");
    const std::string ascii = Run(":CALC:DATA? FDATA");
    // 501 ASCII values are separated by 500 commas.
    EXPECT_EQ(std::count(ascii.begin(), ascii.end(), ','), 500);
    EXPECT_NE(ascii.find("e-"), std::string::npos);  // mW values such as 4.0e-07

    // A sweep longer than a response can carry is measured in segments:
    // every point holds a power (see FaultTest for the segments' requests).
    Run(":FORMat REAL,64;:SENS:SWE:POIN 3000");
    Measure();
    const auto hot = ParseBlock(Run(":CALC:DATA? FDATA"), 8);
    ASSERT_EQ(hot.size(), 3000u);
    // Written as !(x > 1e-12), so a NaN point is counted as well as a zero one.
    EXPECT_EQ(std::count_if(hot.begin(), hot.end(), [](double x) { return !(x > 1e-12); }), 0);
    EXPECT_EQ(Errors(), std::vector<int>{});

    // List mode: the arrays hold the list's points.
    Run(":SENS:LIST:FREQ 1GHz,2GHz,3GHz;:SENS:FREQ:MODE LIST");
    // In list mode the point count comes from the list, not from SWE:POIN.
    EXPECT_EQ(Run(":SENS:LIST:FREQ:POIN?"), "3\n");
    Measure();
    EXPECT_EQ(ParseBlock(Run(":CALC:DATA? FDATA"), 8).size(), 3u);
    EXPECT_EQ(Errors(), std::vector<int>{});

    // *OPC completes with the run; *ESR? then reports it.
    Run(":SENS:FREQ:MODE SWE;:SENS:SWE:POIN 11");
    // The delay keeps the run going, so the first *ESR? reads before the operation completes and
    // answers 0.
    m_sim->Control("delay 200");
    Run(":INIT;*OPC");
    EXPECT_EQ(Run("*ESR?"), "0\n");
    // The run's completion comes after its data: wait for the data, then
    // for the single run's thread to end.
    ASSERT_EQ(platform::WaitForEvent(Device().RunThread()->DataReady(), 10000), platform::kWaitSignalled);
    ASSERT_EQ(Device().RunThread()->Stop(10000), 0u);
    EXPECT_EQ(Run("*ESR?"), "1\n");
    m_sim->Control("delay 0");
}

// *OPC? right after INITiate waits for that run, not for the previous one.
TEST_F(MeasurementTest, OpcAfterInitiateWaitsForTheNewRun) {
    OpenWith(sim::Scenario());
    Measure();
    // DataReady is still set from the earlier run; the timing below shows *OPC? did not answer on
    // that old signal.
    ASSERT_TRUE(Device().RunThread()->DataReady().IsSet());
    m_sim->Control("delay 400");
    const uint32_t start = platform::TickMs();
    Run(":INIT");
    EXPECT_EQ(Run("*OPC?"), "+1\n");
    // 350 ms against a 400 ms delay leaves room for timer granularity.
    EXPECT_GE(platform::ElapsedMs(start), 350u);
    m_sim->Control("delay 0");
}

// A run that ends before its acquisition (here the link goes during the
// prefilter check) never signals data: *OPC? must not hold the worker.
TEST_F(MeasurementTest, OpcReturnsWhenARunEndsWithoutData) {
    OpenWith(sim::Scenario());
    sim::Faults f;
    // With no responses allowed before the link closes, the run ends before it has any data.
    f.closeAfterResponses = 0;
    m_sim->SetFaults(f);
    const uint32_t start = platform::TickMs();
    Run(":INIT");
    EXPECT_EQ(Run("*OPC?"), "+1\n");
    EXPECT_LT(platform::ElapsedMs(start), 3000u);
    EXPECT_EQ(Run(":CALC:PAR:SEL \"Noise\";:CALC:DATA? FDATA"), "\n");
    // Errors come out in order: the lost link from the run, then the missing data from the read.
    EXPECT_EQ(Errors(), (std::vector<int>{kConnectionLost, kNoValidData}));
}

TEST_F(MeasurementTest, ScatterAveragesToTheTruth) {
    sim::Scenario s;
    s.scatter = true;
    // A fixed seed makes the scatter the same on every test run.
    s.seed = 11;
    OpenWith(s);
    Run(":CALC:PAR:SEL \"Noise\";:CALC:FORM MLIN");
    std::vector<double> sums(11, 0.0);
    double sumSquares = 0;
    int count = 0;
    const int runs = 20;
    for (int r = 0; r < runs; ++r) {
        Measure();
        const auto f = ParseBlock(Run(":CALC:DATA? FDATA"), 8);
        ASSERT_EQ(f.size(), 11u);
        for (std::size_t i = 0; i < f.size(); ++i) {
            sums[i] += f[i];
            // Deviations are taken from the true linear factor 2.0 (MLIN) and pooled over 11
            // points and 20 runs, 220 samples in all.
            sumSquares += (f[i] - 2.0) * (f[i] - 2.0);
            ++count;
        }
    }
    const double sigma = std::sqrt(sumSquares / count);
    // The mean of 20 runs varies by sigma / sqrt(20); each point's mean must lie within four such
    // errors of 2.0.
    const double standardError = sigma / std::sqrt(static_cast<double>(runs));
    // Without scatter sigma would be 0 and every bound below would demand an exact result.
    ASSERT_GT(sigma, 0.0);
    for (double sum : sums) EXPECT_NEAR(sum / runs, 2.0, 4 * standardError);
}

TEST(RunTimeout, TheFormulaAndItsLimits) {
    EXPECT_EQ(AcquisitionTimeoutMs(501, 0, 3, 1000000), 30000);
    EXPECT_EQ(AcquisitionTimeoutMs(501, 0, 3, 0), INT32_MIN);     // bandwidth 0: infinite
    EXPECT_EQ(AcquisitionTimeoutMs(1, 1000, 0, 1000000), 32000);  // 2 D N + 15 * 2000
    EXPECT_EQ(AcquisitionTimeoutMs(501, 0, 31, 1000), 30000);     // 2^31 as a signed number: W < 0, so 15 * 2000
}

TEST(Interpolation, TablesAndEnr) {
    CDoubleMatrix enr;
    // SetSize takes columns first: two columns, frequency and ENR, in one row; a single row gives
    // 15 dB at any frequency, 10^(15/10) = 31.6228.
    enr.SetSize(2, 1);
    enr.SetValue(0, 0, 1e7);
    enr.SetValue(1, 0, 15);
    SSettings s = SSettings::Defaults(kNoiseFigureMeter);
    EXPECT_NEAR(EnrAt(s, enr, 5e9), 31.6228, 1e-4);
    s.ambientK = 300;
    // The linear ENR scales with ambient temperature over 290 K: 31.6228 * 300 / 290.
    EXPECT_NEAR(EnrAt(s, enr, 5e9), 31.6228 * 300 / 290, 1e-4);
    s.ambientK = 290;
    s.enrMode = 1;
    EXPECT_NEAR(EnrAt(s, enr, 5e9), 33.1103, 1e-4);
    enr.SetSize(2, 2);
    enr.SetValue(0, 0, 1e9);
    enr.SetValue(1, 0, 14);
    enr.SetValue(0, 1, 2e9);
    enr.SetValue(1, 1, 16);
    // Halfway between 1 GHz and 2 GHz gives 15 dB; outside the table the nearest end's value
    // holds, 14 below and 16 above.
    EXPECT_NEAR(TableValueAt(enr, 1, 1.5e9), 15.0, 1e-12);
    EXPECT_NEAR(TableValueAt(enr, 1, 0.5e9), 14.0, 1e-12);
    EXPECT_NEAR(TableValueAt(enr, 1, 5e9), 16.0, 1e-12);
    const double descending[] = {4, 3, 2, 1};
    // In a descending table 2.5 lies between index 1 (value 3) and index 2 (value 2), halfway, so
    // the weight is 0.5.
    const SInterpolation i = Interpolate(descending, 2.5);
    EXPECT_EQ(i.lower, 1u);
    EXPECT_EQ(i.upper, 2u);
    EXPECT_NEAR(i.weight, 0.5, 1e-12);
}

struct FileCase {
    const char* name;
    const char* file;
    const char* text;
    int result;
    std::vector<std::vector<double>> rows;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class TableFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(TableFileTest, Reads) {
    const FileCase& c = GetParam();
    const std::string path = ::testing::TempDir() + "/" + c.file;
    std::ofstream(path, std::ios::binary) << c.text;
    CDoubleMatrix t;
    // 42 marks the table's old content; a failed read must leave it.
    t.SetSize(1, 1);
    t.SetValue(0, 0, 42);
    // Touchstone extensions go to ReadTouchstone (path first), all others to ReadTableFile (table
    // first).
    const bool touchstone = Extension(path) == "s2p" || Extension(path) == "s1p";
    EXPECT_EQ(touchstone ? ReadTouchstone(path, t) : ReadTableFile(t, path), c.result);
    if (c.result != 0) {
        EXPECT_EQ(t.GetValue(0, 0), 42.0);  // unchanged
        return;
    }
    ASSERT_EQ(t.GetRowCount(), c.rows.size());
    for (std::size_t r = 0; r < c.rows.size(); ++r)
        for (std::size_t k = 0; k < c.rows[r].size(); ++k)
            EXPECT_NEAR(t.GetValue(k, r), c.rows[r][k], 1e-9) << r << "," << k;
}

// In these rows MA pairs become real and imaginary parts (0.5 at 90 degrees is 0 + 0.5j), the
// 5-column noise rows after the S-parameters are not stored, and with the version line first only
// the numbers before the units are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, TableFileTest,
    ::testing::Values(
        FileCase{"enr_v10",
                 "a.enr",
                 "[Filetype ENR]\n[Version 1.0]\n10 MHz 15.1\n18 GHz 14.2\n",
                 0,
                 {{1e7, 15.1}, {1.8e10, 14.2}}},
        FileCase{"enr_v11", "b.ENR", "[Filetype ENR]\n[Version 1.1]\n10000000 15.1\n", 0, {{1e7, 15.1}}},
        FileCase{
            "enr_version_first", "c.enr", "[Version 1.0]\n[Filetype ENR]\n10 MHz 15.1\n18 GHz 14.2\n", 0, {{10}, {18}}},
        FileCase{"csv", "d.csv", "1e7,15.1\r\n", 0, {{1e7, 15.1}}},
        FileCase{"plain_decimal_comma", "e.txt", "! comment\n# Serial 1234\n1e7 15,1\n", 0, {{1e7, 15.1}}},
        FileCase{"ragged", "f.txt", "1 2\n3 4 5\n", kTableRagged, {}},
        FileCase{"no_data", "g.txt", "! nothing\n\n", kTableNoData, {}},
        FileCase{"touchstone_ma",
                 "h.s2p",
                 "# MHZ S MA R 50\n100 0.5 0 0.5 90 0.5 90 0.5 0\n",
                 0,
                 {{1e8, 0.5, 0, 0, 0.5, 0, 0.5, 0.5, 0}}},
        FileCase{"touchstone_noise_block",
                 "i.s2p",
                 "# HZ S RI R 50\n1 1 0 1 0 1 0 1 0\n2 1 0 1 0 1 0 1 0\n1 2 3 4 5\n2 2 3 4 5\n",
                 0,
                 {{1, 1, 0, 1, 0, 1, 0, 1, 0}, {2, 1, 0, 1, 0, 1, 0, 1, 0}}},
        FileCase{"touchstone_bad_unit", "j.s2p", "# PHZ S MA R 50\n1 1 0 1 0 1 0 1 0\n", kTouchstoneFault, {}},
        FileCase{"touchstone_bad_count", "k.s2p", "1 2 3 4\n", kTouchstoneFault, {}},
        FileCase{"touchstone_ragged", "l.s2p", "1 1 0 1 0 1 0 1 0\n2 1 0\n", kTableRagged, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableFiles, StoreCsvAndTabbedText) {
    CDoubleMatrix cal;
    cal.SetSize(3, 2);
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 3; ++c) cal.SetValue(c, r, (r + 1) * 10 + c + 0.5);
    const std::string dir = ::testing::TempDir();
    ASSERT_EQ(WriteTableFile(cal, dir + "/cal.csv"), 0);
    // The extension picks the separator: commas for .csv, tabs for .txt, as the first lines read
    // back show.
    ASSERT_EQ(WriteTableFile(cal, dir + "/cal.txt"), 0);
    std::ifstream csv(dir + "/cal.csv"), txt(dir + "/cal.txt");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "10.5,11.5,12.5");
    std::getline(txt, line);
    EXPECT_EQ(line, "10.5\t11.5\t12.5");
    CDoubleMatrix back;
    ASSERT_EQ(ReadTableFile(back, dir + "/cal.csv"), 0);
    // Column 2 of row 1 is (1 + 1) * 10 + 2 + 0.5 = 22.5, so the CSV reads back unchanged.
    EXPECT_EQ(back.GetValue(2, 1), 22.5);
    CDoubleMatrix empty;
    // An empty matrix is refused with kTableNoData.
    EXPECT_EQ(WriteTableFile(empty, dir + "/x.csv"), kTableNoData);
}

}  // namespace
