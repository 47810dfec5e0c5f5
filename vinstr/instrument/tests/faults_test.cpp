// Faults a client meets when it uses the instrument, each against a simulated
// receiver: what the client sees (answers, the error queue, the requests the
// receiver got) and that the next command works.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

#include "SCPI_core/Errors.h"
#include "instlink/visa.h"
#include "instrument/tests/receiver_fixture.h"
#include "platform/sync.h"
#include "platform/test_support.h"
#include "protocol/codes.h"

namespace {

using namespace vinstr;
using namespace vinstr::scpi;
using vinstr::testing::ReceiverTest;

// The values of a definite-length block of 8-byte floats ("#" d n... data "\n").
std::vector<double> ParseBlock64(const std::string& answer) {
    std::vector<double> values;
    if (answer.size() < 3 || answer[0] != '#') return values;
    const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
    const std::size_t bytes = std::stoul(answer.substr(2, digits));
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        double v;
        std::memcpy(&v, answer.data() + 2 + digits + i, 8);
        values.push_back(v);
    }
    return values;
}

// A binary64 block of the given frequencies, as LIST:FREQ takes it.
std::string FrequencyBlock(const std::vector<double>& frequencies) {
    const std::string length = std::to_string(frequencies.size() * 8);
    std::string block = "#" + std::to_string(length.size()) + length;
    for (double f : frequencies) {
        char bytes[8];
        std::memcpy(bytes, &f, 8);
        block.append(bytes, 8);
    }
    return block;
}

std::string NumberList(std::size_t entries) {
    std::string list;
    for (std::size_t i = 0; i < entries; ++i) list += (i ? "," : "") + std::to_string(1000 + i) + "MHZ";
    return list;
}

// A device opened on a receiver with an amplifier in front of it (noise
// figure 3.0103 dB, gain 20 dB) and the traces a client defines.
class FaultTest : public ReceiverTest {
protected:
    void OpenWith(sim::Scenario s = sim::Scenario()) {
        s.maxFrequencyHz = 40e9;  // the device's own limits: no correction interferes
        StartSimulator(std::move(s));
        ASSERT_EQ(OpenDevice(), VI_SUCCESS);
        Run(":CALC:PAR:DEF \"Noise\",NOIS;:CALC:PAR:DEF \"Gain\",TRAN;:FORMat REAL,64");
        Run(":SENS:BAND 1MHZ;:SENS:FREQ:STAR 1GHZ;STOP 2GHZ;:SENS:SWE:POIN 11");
        ASSERT_EQ(Errors(), std::vector<int>{});
    }
    void Measure() {
        Run(":INIT");
        ASSERT_EQ(Run("*OPC?"), "+1\n");
    }
    std::vector<double> Trace(const std::string& name) {
        Run(":CALC:PAR:SEL \"" + name + "\";:CALC:FORM MLOG");
        return ParseBlock64(Run(":CALC:DATA? FDATA"));
    }
    static void ExpectAll(const std::vector<double>& values, double expected, double tolerance, std::size_t count) {
        ASSERT_EQ(values.size(), count);
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expected, tolerance) << "point " << i;
    }
};

// ---- Non-finite and out-of-range numbers: refused, nothing changes, nothing is sent ----

struct NumberCase {
    const char* name;
    bool analyser;
    std::string line;   // the refused setting
    std::string query;  // answers the same before and after
    int error;
    std::string next;  // a valid setting of the same header, which then works
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class NonFiniteNumberTest : public FaultTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NonFiniteNumberTest, IsRefusedAndChangesNothing) {
    const NumberCase& c = GetParam();
    OpenWith();
    if (c.analyser) {
        Device().Settings() = SSettings::Defaults(kSpectrumAnalyser);
        Device().Settings().va7Family = true;
    }
    const std::string before = Run(c.query);
    TakeLog();
    EXPECT_EQ(Run(c.line), "") << c.line;
    EXPECT_EQ(Errors(), std::vector<int>{c.error}) << c.line;
    EXPECT_TRUE(TakeLog().empty()) << c.line << ": the receiver was sent something";
    EXPECT_EQ(Run(c.query), before) << c.line;
    EXPECT_EQ(Run(c.next), "") << c.next;
    EXPECT_EQ(Errors(), std::vector<int>{}) << c.next;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NonFiniteNumberTest,
    ::testing::Values(
        NumberCase{"cw", false, "FREQ NAN", "FREQ:STAR?;STOP?", kDataOutOfRange, "FREQ 1.5GHZ"},
        NumberCase{"start", false, "FREQ:STAR NAN", "FREQ:STAR?", kDataOutOfRange, "FREQ:STAR 1.2GHZ"},
        NumberCase{"start_overflow", false, "FREQ:STAR 1E400", "FREQ:STAR?", kDataOutOfRange, "FREQ:STAR 1.2GHZ"},
        NumberCase{"start_unit_overflow", false, "FREQ:STAR 1E300 GHZ", "FREQ:STAR?", kDataOutOfRange,
                   "FREQ:STAR 1.2 GHZ"},
        NumberCase{"stop", false, "FREQ:STOP INF", "FREQ:STOP?", kDataOutOfRange, "FREQ:STOP 3GHZ"},
        NumberCase{"centre", false, "FREQ:CENT -INF", "FREQ:STAR?;STOP?", kDataOutOfRange, "FREQ:CENT 1.5GHZ"},
        NumberCase{"span", false, "FREQ:SPAN NAN", "FREQ:STAR?;STOP?", kDataOutOfRange, "FREQ:SPAN 100MHZ"},
        NumberCase{"offset", false, "FREQ:OFFS NAN", "FREQ:STAR?", kDataOutOfRange, "*CLS"},
        NumberCase{"bandwidth", false, "BAND NAN", "BAND?", kDataOutOfRange, "BAND 3MHZ"},
        NumberCase{"points", false, "SWE:POIN NAN", "SWE:POIN?", kDataOutOfRange, "SWE:POIN 21"},
        NumberCase{"points_infinite", false, "SWE:POIN INF", "SWE:POIN?", kDataOutOfRange, "SWE:POIN 21"},
        NumberCase{"averaging", false, "NOIS:AVER NAN", "NOIS:AVER?", kDataOutOfRange, "NOIS:AVER 4"},
        NumberCase{"averaging_negative", false, "NOIS:AVER -1", "NOIS:AVER?", kDataOutOfRange, "NOIS:AVER 4"},
        NumberCase{"averaging_beyond_a_count", false, "NOIS:AVER 1E10", "NOIS:AVER?", kDataOutOfRange, "NOIS:AVER 4"},
        NumberCase{"noise_delay", false, "NOIS:DEL NAN", "NOIS:DEL?", kDataOutOfRange, "NOIS:DEL 1MS"},
        NumberCase{"ambient", false, "NOIS:TEMP NAN", "NOIS:TEMP?", kDataOutOfRange, "NOIS:TEMP 300"},
        NumberCase{"ambient_infinite", false, "NOIS:TEMP INF", "NOIS:TEMP?", kDataOutOfRange, "NOIS:TEMP 300"},
        NumberCase{"ambient_beyond_int", false, "NOIS:TEMP 3E9", "NOIS:TEMP?", kDataOutOfRange, "NOIS:TEMP 300"},
        NumberCase{"hot", false, "NFIG:CORR:ENR:THOT -INF", "NFIG:CORR:ENR:THOT?", kDataOutOfRange,
                   "NFIG:CORR:ENR:THOT 9000"},
        NumberCase{"hot_beyond_int", false, "NFIG:CORR:ENR:THOT -3E9", "NFIG:CORR:ENR:THOT?", kDataOutOfRange,
                   "NFIG:CORR:ENR:THOT 9000"},
        NumberCase{"down_if", false, "NFIG:MODE:DOWN:IF:FREQ NAN", "NFIG:MODE:DOWN:IF:FREQ?", kDataOutOfRange,
                   "NFIG:MODE:DOWN:IF:FREQ 2GHZ"},
        NumberCase{"up_if", false, "NFIG:MODE:UPC:IF:FREQ INF", "NFIG:MODE:UPC:IF:FREQ?", kDataOutOfRange,
                   "NFIG:MODE:UPC:IF:FREQ 2GHZ"},
        NumberCase{"down_lo", false, "NFIG:MODE:DOWN:LOSC:FREQ NAN", "NFIG:MODE:DOWN:LOSC:FREQ?", kDataOutOfRange,
                   "NFIG:MODE:DOWN:LOSC:FREQ 3GHZ"},
        NumberCase{"up_lo", false, "NFIG:MODE:UPC:LOSC:FREQ NAN", "NFIG:MODE:UPC:LOSC:FREQ?", kDataOutOfRange,
                   "NFIG:MODE:UPC:LOSC:FREQ 3GHZ"},
        NumberCase{"rf_attenuation", false, "POW:ATT NAN", "*ESR?", kDataOutOfRange, "POW:ATT 10"},
        NumberCase{"if_attenuation", false, "IF:ATT INF", "*ESR?", kDataOutOfRange, "IF:ATT 3"},
        NumberCase{"reference_frequency", false, "ROSC:EXT:FREQ NAN", "ROSC:EXT:FREQ?", kDataOutOfRange,
                   "ROSC:EXT:FREQ 5MHZ"},
        NumberCase{"attenuation_limit", false, "POW:RLEV:ATT:LIM NAN", "POW:RLEV:ATT:LIM?", kDataOutOfRange,
                   "POW:RLEV:ATT:LIM 20"},
        NumberCase{"aux_duration", false, "TRIG:AUX:DUR NAN", "TRIG:AUX:DUR?", kDataOutOfRange, "TRIG:AUX:DUR 5US"},
        NumberCase{"aux_duration_beyond_int", false, "TRIG:AUX:DUR 3000", "TRIG:AUX:DUR?", kDataOutOfRange,
                   "TRIG:AUX:DUR 5US"},
        NumberCase{"format_width", false, "FORM REAL,NAN", "FORM?", kDataOutOfRange, "FORM REAL,32"},
        NumberCase{"format_width_beyond_int", false, "FORM REAL,4444444444", "FORM?", kIllegalParameterValue,
                   "FORM REAL,32"},
        NumberCase{"list_number", false, "LIST:FREQ 1GHZ,NAN,2GHZ", "LIST:FREQ:POIN?", kDataOutOfRange,
                   "LIST:FREQ 1GHZ,2GHZ"},
        NumberCase{"list_block", false, "LIST:FREQ " + FrequencyBlock({1e9, std::numeric_limits<double>::quiet_NaN()}),
                   "LIST:FREQ:POIN?", kDataOutOfRange, "LIST:FREQ " + FrequencyBlock({1e9, 2e9})},
        NumberCase{"list_block_infinite", false,
                   "LIST:FREQ " + FrequencyBlock({std::numeric_limits<double>::infinity()}), "LIST:FREQ:POIN?",
                   kDataOutOfRange, "LIST:FREQ " + FrequencyBlock({1e9})},
        NumberCase{"video_bandwidth", true, "BAND:VID NAN", "BAND:VID?", kDataOutOfRange, "BAND:VID 3KHZ"},
        NumberCase{"preselector", true, "POW:PADJ NAN", "POW:PADJ?", kDataOutOfRange, "POW:PADJ 3"},
        NumberCase{"reference_level", true, "POW:RLEV INF", "POW:RLEV?", kDataOutOfRange, "POW:RLEV -10"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Frequency lists beyond one request ----

// A list one packet cannot carry is refused before anything is sent (the
// receiver's list request has no way to continue a list in a second one).
TEST_F(FaultTest, AListLongerThanOneRequestIsRefusedBeforeAnythingIsSent) {
    OpenWith();
    Run("LIST:FREQ 1GHZ,2GHZ;:FREQ:MODE LIST");
    ASSERT_EQ(Errors(), std::vector<int>{});
    TakeLog();
    std::vector<double> longest(kMaxListEntries + 1);
    for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = 1e9 + static_cast<double>(i) * 1e5;
    for (const std::string& line :
         {"LIST:FREQ " + NumberList(kMaxListEntries + 1), "LIST:FREQ " + FrequencyBlock(longest)}) {
        EXPECT_EQ(Run(line + ";:LIST:FREQ:POIN?"), "");
        EXPECT_EQ(Errors(), std::vector<int>{kDataOutOfRange});
        EXPECT_TRUE(TakeLog().empty());
        EXPECT_EQ(Run("LIST:FREQ:POIN?"), "2\n");
    }
    // The longest list that fits goes out whole, in one request.
    longest.pop_back();
    EXPECT_EQ(Run("LIST:FREQ " + FrequencyBlock(longest) + ";:LIST:FREQ:POIN?"),
              std::to_string(kMaxListEntries) + "\n");
    EXPECT_EQ(Errors(), std::vector<int>{});
    const auto log = TakeLog();
    ASSERT_EQ(Names(log), std::vector<std::string>{"DK_SET P_RRS_FREQUENCY_LIST2"});
    EXPECT_EQ(ValuesOf(log[0]).size(), kMaxListEntries + 2);
}

// The packet itself: a body beyond 16 bits is never encoded, and the link
// writes nothing for it.
TEST_F(FaultTest, ThePacketOfAListBeyondOneBodyIsNeverWritten) {
    OpenWith();
    TakeLog();
    CDevParameter list(protocol::P_RRS_FREQUENCY_LIST2, kMaxListEntries + 3, 6, 0, protocol::DK_SET);
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(Device().Link().Send(list), VI_ERROR_INV_PARAMETER);
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(Run("*IDN?"), "Velmar,VA7-Sim,000001\n");
    CDevParameter fits(protocol::P_RRS_FREQUENCY_LIST2, kMaxListEntries + 2, 6, 0, protocol::DK_SET);
    EXPECT_EQ(fits.Size(), protocol::kHeaderBytes + 65534);
}

// ---- Calibration in converter modes ----

struct ConverterCase {
    const char* name;
    sim::Converter converter;
    std::vector<std::string> setup;  // the DUT mode and its LO
    double startHz, stopHz;          // at the DUT input
};

void PrintTo(const ConverterCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterCalibrationTest : public FaultTest, public ::testing::WithParamInterface<ConverterCase> {};

// A lossy mixer (noise figure 7.5 dB, conversion gain -7 dB) behind a source
// whose ENR rises from 14 dB at 1 GHz to 16 dB at 5 GHz, in front of a noisy
// receiver: a calibration in the mode corrects a measurement in the same
// mode to the mixer's own figures.
TEST_P(ConverterCalibrationTest, CorrectsAMeasurementInTheSameModeToTheMixer) {
    const ConverterCase& c = GetParam();
    sim::Scenario s;
    s.converter = c.converter;
    s.enrDb = {{{1e9, 14.0}, {5e9, 16.0}}};
    s.dutNoiseFigureDb = {{{10e6, 7.5}, {40e9, 7.5}}};
    s.dutGainDb = {{{10e6, -7.0}, {40e9, -7.0}}};
    s.receiverNoiseFigureDb = 6;
    s.receiverGainDb = 3;
    OpenWith(s);
    // The same table in the server, one row a gigahertz (linear in dB between
    // rows, as the simulator reads it).
    const std::string enr = ::testing::TempDir() + "/sloped_" + c.name + ".enr";
    std::ofstream(enr) << "[Filetype ENR]\n[Version 1.1]\n1e9 14\n2e9 14.5\n3e9 15\n4e9 15.5\n5e9 16\n";
    Run(":MMEM:LOAD:ENR \"" + enr + "\"");
    Run(":SENS:FREQ:STAR " + std::to_string(c.startHz) + ";STOP " + std::to_string(c.stopHz));
    for (const auto& line : c.setup) Run(line);
    ASSERT_EQ(Errors(), std::vector<int>{});

    // Calibrate with the source on the receiver (a through in the mixer's place).
    m_sim->SetThrough(true);
    Run(":CALC:PAR:SEL \"Noise\";:INIT:CONT ON;:SENS:NFIG:CAL:INIT;:INIT:CONT OFF");
    m_sim->SetThrough(false);
    ASSERT_EQ(Errors(), std::vector<int>{});
    // Uncorrected, the receiver's noise is the mixer's too (Friis).
    Measure();
    const auto uncorrected = Trace("Noise");
    ASSERT_EQ(uncorrected.size(), 11u);
    EXPECT_GT(uncorrected[0], 10.0);
    Run(":SENS:CORR ON");
    ExpectAll(Trace("Noise"), 7.5, 0.01, 11);
    ExpectAll(Trace("Gain"), -7.0, 0.01, 11);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConverterCalibrationTest,
    ::testing::Values(
        // RF 4-5 GHz, LO 3 GHz fixed, IF = RF - LO: 1-2 GHz.
        ConverterCase{"down_upper_sideband",
                      {sim::Converter::Kind::Down, 3e9, true},
                      {":SENS:NFIG:MODE:DUT DOWN;:SENS:NFIG:MODE:DUT:LOSC FIX;:SENS:NFIG:MODE:DOWN:LOSC:FREQ 3GHZ",
                       ":SENS:NFIG:MODE:DOWN:LOSC:OFFS USB"},
                      4e9,
                      5e9},
        // RF 1-2 GHz, IF = LO - RF: 4-3 GHz, descending.
        ConverterCase{"down_lower_sideband",
                      {sim::Converter::Kind::Down, 5e9, false},
                      {":SENS:NFIG:MODE:DUT DOWN;:SENS:NFIG:MODE:DUT:LOSC FIX;:SENS:NFIG:MODE:DOWN:LOSC:FREQ 5GHZ",
                       ":SENS:NFIG:MODE:DOWN:LOSC:OFFS LSB"},
                      1e9,
                      2e9},
        // RF 1-2 GHz, LO 3 GHz fixed, output at RF + LO: 4-5 GHz.
        ConverterCase{"up",
                      {sim::Converter::Kind::Up, 3e9, true},
                      {":SENS:NFIG:MODE:DUT UPC;:SENS:NFIG:MODE:DUT:LOSC FIX;:SENS:NFIG:MODE:UPC:LOSC:FREQ 3GHZ"},
                      1e9,
                      2e9}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Table files: every form loads, a table short of a column is refused ----

struct TableCase {
    const char* name;
    std::string command;  // "MMEM:LOAD:ENR", "MMEM:LOAD:CORR", "MMEM:LOAD:LOSS BEF,"
    std::string file;
    std::string text;
    int error;                              // 0: loads
    std::vector<std::vector<double>> rows;  // of the table in force afterwards
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class TableFormTest : public FaultTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableFormTest, LoadsOrLeavesTheTableInForce) {
    const TableCase& c = GetParam();
    OpenWith();
    const std::string path = ::testing::TempDir() + "/" + c.file;
    std::ofstream(path, std::ios::binary) << c.text;
    const std::string separator = c.command.back() == ',' ? "" : " ";
    EXPECT_EQ(Run(c.command + separator + "\"" + path + "\""), "");
    EXPECT_EQ(Errors(), c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.text;
    const CDoubleMatrix& table = c.command == "MMEM:LOAD:ENR"    ? Device().m_enrTable
                                 : c.command == "MMEM:LOAD:CORR" ? Device().m_calibrationTable
                                                                 : Device().m_lossBeforeTable;
    ASSERT_EQ(table.GetRowCount(), c.rows.size());
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        ASSERT_EQ(table.GetColumnCount(), c.rows[r].size());
        for (std::size_t k = 0; k < c.rows[r].size(); ++k)
            EXPECT_NEAR(table.GetValue(k, r), c.rows[r][k], 1e-9 * std::abs(c.rows[r][k])) << r << "," << k;
    }
    // Whatever happened, the measurement goes on with the tables in force.
    Measure();
    EXPECT_EQ(Trace("Gain").size(), 11u);
    if (c.error) {
        ExpectAll(Trace("Noise"), 3.0103, 1e-3, 11);
    }
}

const std::vector<std::vector<double>> kDefaultEnr = {{1e7, 15}};
const std::vector<std::vector<double>> kDefaultCalibration = {{1e7, 0, 0}};
const std::vector<std::vector<double>> kDefaultLoss = {{1e7, 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, TableFormTest,
    ::testing::Values(
        // The forms that load.
        TableCase{"enr_v10_units",
                  "MMEM:LOAD:ENR",
                  "a.enr",
                  "[Filetype ENR]\n[Version 1.0]\n# Serial 1\n10 MHz 15.1\n18 GHz 14.2\n#CRC 0\n",
                  0,
                  {{1e7, 15.1}, {1.8e10, 14.2}}},
        TableCase{
            "enr_v11", "MMEM:LOAD:ENR", "b.ENR", "[Filetype ENR]\n[Version 1.1]\n10000000 15.1\n", 0, {{1e7, 15.1}}},
        TableCase{"enr_without_version",
                  "MMEM:LOAD:ENR",
                  "c.enr",
                  "[Filetype ENR]\n1e9 14.5\n2e9 15\n",
                  0,
                  {{1e9, 14.5}, {2e9, 15}}},
        TableCase{"enr_plain", "MMEM:LOAD:ENR", "d.txt", "! source\n1e9 14,5\n2e9\t15\n", 0, {{1e9, 14.5}, {2e9, 15}}},
        TableCase{"enr_csv", "MMEM:LOAD:ENR", "e.csv", "1e9,14.5\r\n2e9,15\r\n", 0, {{1e9, 14.5}, {2e9, 15}}},
        TableCase{"enr_extra_columns", "MMEM:LOAD:ENR", "f.csv", "1e9,14.5,0.1\n", 0, {{1e9, 14.5, 0.1}}},
        TableCase{"calibration_csv",
                  "MMEM:LOAD:CORR",
                  "g.csv",
                  "1e9,1e-9,2e-10\n2e9,1.5e-9,2.5e-10\n",
                  0,
                  {{1e9, 1e-9, 2e-10}, {2e9, 1.5e-9, 2.5e-10}}},
        TableCase{"calibration_tabs", "MMEM:LOAD:CORR", "h.txt", "1e9\t1e-9\t2e-10\n", 0, {{1e9, 1e-9, 2e-10}}},
        TableCase{"loss_tr",
                  "MMEM:LOAD:LOSS BEF,",
                  "i.tr",
                  "1e9 -3\n2e9 -3\n",
                  0,
                  {{1e9, std::pow(10.0, -0.3)}, {2e9, std::pow(10.0, -0.3)}}},
        TableCase{"loss_s2p",
                  "MMEM:LOAD:LOSS BEF,",
                  "j.s2p",
                  "# MHZ S MA R 50\n100 0.5 0 0.5 90 0.5 90 0.5 0\n",
                  0,
                  {{1e8, 0.25}}},
        // Tables short of a column, or holding no number: refused.
        TableCase{"enr_one_value_per_line", "MMEM:LOAD:ENR", "k.txt", "14.5\n15\n", kInvalidFileName, kDefaultEnr},
        TableCase{"enr_semicolon_csv", "MMEM:LOAD:ENR", "l.csv", "1000000000;14,5\n2000000000;15,0\n", kInvalidFileName,
                  kDefaultEnr},
        TableCase{"enr_v10_capital_units", "MMEM:LOAD:ENR", "m.enr",
                  "[Filetype ENR]\n[Version 1.0]\n1000 MHZ 14.5\n2000 MHZ 15\n", kInvalidFileName, kDefaultEnr},
        TableCase{"enr_version_before_filetype", "MMEM:LOAD:ENR", "n.enr",
                  "[Version 1.0]\n[Filetype ENR]\n10 MHz 15.1\n18 GHz 14.2\n", kInvalidFileName, kDefaultEnr},
        TableCase{"enr_not_a_number", "MMEM:LOAD:ENR", "o.txt", "1e9 nan\n", kInvalidFileName, kDefaultEnr},
        TableCase{"enr_infinite", "MMEM:LOAD:ENR", "p.txt", "1e9 1e400\n", kInvalidFileName, kDefaultEnr},
        TableCase{"calibration_two_columns", "MMEM:LOAD:CORR", "q.csv", "1e9,1e-9\n", kInvalidFileName,
                  kDefaultCalibration},
        TableCase{"calibration_not_a_number", "MMEM:LOAD:CORR", "r.csv", "1e9,inf,1e-10\n", kInvalidFileName,
                  kDefaultCalibration},
        TableCase{"loss_tr_one_column", "MMEM:LOAD:LOSS BEF,", "s.tr", "-3\n-3\n", kInvalidFileName, kDefaultLoss},
        TableCase{"loss_tr_overflowing", "MMEM:LOAD:LOSS BEF,", "t.tr", "1e9 4000\n", kInvalidFileName, kDefaultLoss}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused file leaves a table loaded before it in force.
TEST_F(FaultTest, ARefusedFileLeavesTheLoadedTableInForce) {
    sim::Scenario s;
    s.enrDb = {{{1e9, 14.0}, {2e9, 16.0}}};
    OpenWith(s);
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "/good.csv") << "1e9,14\n2e9,16\n";
    std::ofstream(dir + "/bad.csv") << "1000000000;14,5\n";
    Run(":MMEM:LOAD:ENR \"" + dir + "/good.csv\"");
    Run(":MMEM:LOAD:ENR \"" + dir + "/bad.csv\"");
    EXPECT_EQ(Errors(), std::vector<int>{kInvalidFileName});
    Measure();
    ExpectAll(Trace("Noise"), 3.0103, 1e-3, 11);
    ExpectAll(Trace("Gain"), 20.0, 1e-3, 11);
}

// ---- Failed acquisitions ----

struct RunFaultCase {
    const char* name;
    std::string control;  // the receiver's fault, through the control interface ("" for a closed connection)
    int error;
    bool recovers;  // after the fault is gone, the next run measures again
};

void PrintTo(const RunFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFaultTest : public FaultTest, public ::testing::WithParamInterface<RunFaultCase> {};

TEST_P(RunFaultTest, IsQueuedAndLeavesNoDataLookingFresh) {
    const RunFaultCase& c = GetParam();
    OpenWith();
    Measure();
    ExpectAll(Trace("Gain"), 20.0, 1e-3, 11);
    ASSERT_EQ(Errors(), std::vector<int>{});

    if (c.control.empty()) {
        sim::Faults f;
        f.closeAfterResponses = 0;
        m_sim->SetFaults(f);
    } else {
        ASSERT_EQ(m_sim->Control(c.control), "ok");
    }
    // *OPC? completes, and the error is queued before it answers.
    EXPECT_EQ(Run(":INIT;*OPC?;:SYST:ERR:COUN?"), "+1;1\n");
    EXPECT_EQ(Errors(), std::vector<int>{c.error});
    // The previous acquisition's data are gone.
    EXPECT_EQ(Run(":CALC:PAR:SEL \"Gain\";:CALC:DATA? FDATA"), "\n");
    EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
    // *OPC with *ESR? polling completes too, rather than never.
    Run(":INIT;*OPC");
    ASSERT_EQ(platform::WaitForEvent(Device().RunThread()->DataReady(), 10000), platform::kWaitSignalled);
    EXPECT_EQ(Run("*ESR?"), "1\n");
    EXPECT_EQ(Errors(), std::vector<int>{c.error});

    m_sim->Control("noerror");
    m_sim->SetFaults(sim::Faults());
    EXPECT_EQ(Run("*IDN?"), "Velmar,VA7-Sim,000001\n");
    Measure();
    if (c.recovers) {
        ExpectAll(Trace("Gain"), 20.0, 1e-3, 11);
        EXPECT_EQ(Errors(), std::vector<int>{});
    } else {
        EXPECT_EQ(Errors(), std::vector<int>{c.error});
        EXPECT_EQ(Run(":CALC:DATA? FDATA"), "\n");
        EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RunFaultTest,
                         ::testing::Values(RunFaultCase{"critical_error", "error 6 -32768", kDeviceCriticalState, true},
                                           RunFaultCase{"adc_error", "error 6 -32756", kAdcError, true},
                                           RunFaultCase{"parameter_incorrect", "error 6 -32765", kDataOutOfRange, true},
                                           RunFaultCase{"controller_timeout", "error 6 -32491", kInternalRequestTimeout,
                                                        true},
                                           RunFaultCase{"connection_dropped", "", kConnectionLost, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- More points than one run answer carries ----

// A sweep longer than one answer carries (2730 points of hot and cold) is
// measured in segments: each segment's frequencies (the eight-value form:
// the segment, then the whole sweep), then its run; the trace reads whole.
TEST_F(FaultTest, ASweepLongerThanOneAnswerIsMeasuredInSegments) {
    OpenWith();
    Measure();  // the first run after an open checks the prefilters too
    Run(":SENS:SWE:POIN 2730");
    TakeLog();
    Measure();
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_RUN"});
    ExpectAll(Trace("Noise"), 3.0103, 1e-3, 2730);
    EXPECT_EQ(Errors(), std::vector<int>{});

    Run(":SENS:SWE:POIN 5461");
    TakeLog();
    Measure();
    const auto log = TakeLog();
    EXPECT_EQ(Names(log), (std::vector<std::string>{"DK_SET P_RRS_FREQUENCY", "DK_RUN", "DK_SET P_RRS_FREQUENCY",
                                                    "DK_RUN", "DK_SET P_RRS_FREQUENCY", "DK_RUN"}));
    // 1 GHz to 2 GHz in 5461 points: the step rounded up to whole hertz, and
    // the stop where the receiver put it with that step.
    const double step = std::ceil(1e9 / 5460);
    const double stop = 1e9 + 5460 * step;
    const std::vector<double> whole = {1e9, 5461, step, stop};
    auto plan = [&](double first, double points, bool last) {
        std::vector<double> v = {1e9 + first * step, points, step, last ? stop : 1e9 + (first + points - 1) * step};
        v.insert(v.end(), whole.begin(), whole.end());
        return v;
    };
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(ValuesOf(log[0]), plan(0, 2730, false));
    EXPECT_EQ(ValuesOf(log[2]), plan(2730, 2730, false));
    EXPECT_EQ(ValuesOf(log[4]), plan(5460, 1, true));
    for (const char* name : {"Noise", "Gain"})
        ExpectAll(Trace(name), std::string(name) == "Noise" ? 3.0103 : 20.0, 1e-3, 5461);
    EXPECT_EQ(Errors(), std::vector<int>{});

    // Back to a sweep that fits one answer: the receiver, left on the last
    // segment, is given the whole sweep again before the run.
    Run(":SOUR:NFIG:NOIS:STAT OFF");
    ASSERT_EQ(Errors(), std::vector<int>{});
    TakeLog();
    Measure();
    const auto single = TakeLog();
    ASSERT_EQ(Names(single), (std::vector<std::string>{"DK_SET P_RRS_FREQUENCY", "DK_RUN"}));
    EXPECT_EQ(ValuesOf(single[0]), whole);
}

// Points an answer does not hold read NaN (never a power of 1e-40 mW that
// looks measured), and the run queues kDataOutOfRange: once per single run,
// once for a whole continuous run.
TEST_F(FaultTest, PointsAnAnswerDoesNotHoldReadNanAndAreReported) {
    OpenWith();
    ASSERT_EQ(m_sim->Control("short 2000"), "ok");
    Run(":SENS:SWE:POIN 2731");
    Measure();
    for (const char* name : {"Noise", "Gain"}) {
        const auto values = Trace(name);
        ASSERT_EQ(values.size(), 2731u);
        EXPECT_NEAR(values[1999], std::string(name) == "Noise" ? 3.0103 : 20.0, 1e-3);
        EXPECT_TRUE(std::isnan(values[2000])) << name << ": " << values[2000];
        EXPECT_TRUE(std::isnan(values[2729])) << name << ": " << values[2729];
        // The second segment's one point was answered.
        EXPECT_NEAR(values[2730], std::string(name) == "Noise" ? 3.0103 : 20.0, 1e-3);
    }
    EXPECT_EQ(Errors(), std::vector<int>{kDataOutOfRange});
    Run(":FORMat ASCii");
    const std::string ascii = Run(":CALC:DATA? FDATA");
    EXPECT_NE(ascii.find(",nan,"), std::string::npos);
    Run(":FORMat REAL,64");

    // A continuous run: three acquisitions, one error.
    Run(":INIT:CONT ON");
    for (int i = 0; i < 3; ++i) {
        m_sim->ClearLog();
        ASSERT_TRUE(
            m_sim->WaitForLogLine([](const std::string& l) { return l.find("DK_RUN") != std::string::npos; }, 10000));
    }
    Run(":INIT:CONT OFF");
    EXPECT_EQ(Errors(), std::vector<int>{kDataOutOfRange});
}

// A list is sent to the receiver whole, so one longer than an answer carries
// is refused at INITiate, naming the limit, and the previous trace goes.
TEST_F(FaultTest, AListLongerThanOneAnswerIsRefusedAtInitiate) {
    OpenWith();
    Measure();
    ASSERT_EQ(Trace("Noise").size(), 11u);
    Run(":SENS:LIST:FREQ " + NumberList(3000) + ";:SENS:FREQ:MODE LIST");
    ASSERT_EQ(Errors(), std::vector<int>{});
    TakeLog();
    Run(":INIT");
    EXPECT_EQ(Run("SYST:ERR?"),
              "-221,\"Settings conflict;a list of 3000 frequencies; a run measures at most 2730 in list mode\"\n");
    EXPECT_EQ(Run("*OPC?"), "+1\n");
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{});  // no run
    EXPECT_EQ(Run(":CALC:DATA? FDATA"), "\n");
    EXPECT_EQ(Errors(), std::vector<int>{kNoValidData});
    // Continuous likewise.
    Run(":INIT:CONT ON");
    EXPECT_EQ(Errors(), std::vector<int>{kSettingsConflict});
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{});
    Run(":INIT:CONT OFF");
    // A list that fits is measured.
    Run(":SENS:LIST:FREQ " + NumberList(2730));
    Errors();
    Measure();
    ExpectAll(Trace("Noise"), 3.0103, 1e-3, 2730);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// ---- Settings the receiver refuses ----

struct RefusalCase {
    const char* name;
    bool analyser;
    std::string line;
    std::string query;
    std::string status;  // what the receiver answers every DK_SET with
    int error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSettingTest : public FaultTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedSettingTest, RestoresThePreviousValueAndReportsTheRefusal) {
    const RefusalCase& c = GetParam();
    OpenWith();
    if (c.analyser) {
        Device().Settings() = SSettings::Defaults(kSpectrumAnalyser);
        Device().Settings().va7Family = true;
    }
    const std::string before = Run(c.query);
    ASSERT_EQ(Errors(), std::vector<int>{});
    ASSERT_EQ(m_sim->Control("error 3 " + c.status), "ok");
    EXPECT_EQ(Run(c.line), "");
    EXPECT_EQ(Errors(), std::vector<int>{c.error}) << c.line;
    EXPECT_EQ(Run(c.query), before) << c.line;
    // Taken, the same setting changes the answer.
    m_sim->Control("noerror");
    EXPECT_EQ(Run(c.line), "");
    EXPECT_EQ(Errors(), std::vector<int>{}) << c.line;
    EXPECT_NE(Run(c.query), before) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSettingTest,
    ::testing::Values(
        RefusalCase{"bandwidth", false, "BAND 300KHZ", "BAND?", "-32765", kDataOutOfRange},
        RefusalCase{"start", false, "FREQ:STAR 1.5GHZ", "FREQ:STAR?;STOP?", "-32765", kDataOutOfRange},
        RefusalCase{"start_above_stop", false, "FREQ:STAR 2.5GHZ", "FREQ:STAR?;STOP?", "-32765", kDataOutOfRange},
        RefusalCase{"cw", false, "FREQ 1.5GHZ", "FREQ:STAR?;STOP?", "-32768", kDeviceCriticalState},
        RefusalCase{"centre", false, "FREQ:CENT 3GHZ", "FREQ:STAR?;STOP?", "-32765", kDataOutOfRange},
        RefusalCase{"points", false, "SWE:POIN 21", "SWE:POIN?", "-32757", kSynthesizerTimeout},
        RefusalCase{"averaging", false, "NOIS:AVER 5", "NOIS:AVER?", "-32765", kDataOutOfRange},
        RefusalCase{"noise_delay", false, "NOIS:DEL 2MS", "NOIS:DEL?", "-32765", kDataOutOfRange},
        RefusalCase{"dut_mode", false, "NFIG:MODE:DUT DOWN", "NFIG:MODE:DUT?", "-32765", kDataOutOfRange},
        RefusalCase{"noise_source", false, "SOUR:NFIG:NOIS:STAT ON", "SOUR:NFIG:NOIS:STAT?", "-32765", kDataOutOfRange},
        RefusalCase{"aux_interval", false, "TRIG:AUX:INT AUX", "TRIG:AUX:INT?", "-32765", kDataOutOfRange},
        RefusalCase{"reference_frequency", false, "ROSC:EXT:FREQ 5MHZ", "ROSC:EXT:FREQ?", "-32765", kDataOutOfRange},
        RefusalCase{"list", false, "LIST:FREQ 1GHZ,2GHZ;:FREQ:MODE LIST", "FREQ:MODE?", "-32766", kDeviceSpecificError},
        RefusalCase{"detector", true, "DET POS", "DET?", "-32765", kDataOutOfRange},
        RefusalCase{"video_bandwidth", true, "BAND:VID 3KHZ", "BAND:VID?", "-32765", kDataOutOfRange},
        RefusalCase{"reference_level", true, "POW:RLEV -10", "POW:RLEV?", "-32765", kDataOutOfRange}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefilter check of a VA7-family receiver: before the first run, then
// again only once 60 s have passed since the last check. The run thread's
// clock is moved by hand, from just below the tick counter's wrap.
std::atomic<uint32_t> g_fakeTickMs{0};
uint32_t FakeTickMs() {
    return g_fakeTickMs.load();
}

struct PrefilterCase {
    const char* name;
    std::string type;    // the receiver's type text
    uint32_t elapsedMs;  // between the first run and the second
    bool first, second;  // whether each run was preceded by a check
};

void PrintTo(const PrefilterCase& c, std::ostream* os) {
    *os << c.name;
}

class PrefilterCheckTest : public FaultTest, public ::testing::WithParamInterface<PrefilterCase> {};

TEST_P(PrefilterCheckTest, BeforeTheFirstRunAndAfterAMinute) {
    const PrefilterCase& c = GetParam();
    sim::Scenario s;
    s.typeText = c.type;
    OpenWith(s);
    g_fakeTickMs = 0xFFFFFFFFu - 30000;
    Device().RunThread()->SetTickSource(FakeTickMs);
    const auto checkedBeforeTheRun = [&] {
        const auto names = Names(TakeLog());
        const auto run = std::find(names.begin(), names.end(), "DK_RUN");
        EXPECT_NE(run, names.end());
        return std::find(names.begin(), run, "DK_GET P_PREFILTERS_CALIBRATION") != run;
    };
    TakeLog();
    Measure();
    EXPECT_EQ(checkedBeforeTheRun(), c.first);
    g_fakeTickMs += c.elapsedMs;
    Measure();
    EXPECT_EQ(checkedBeforeTheRun(), c.second);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Table, PrefilterCheckTest,
                         ::testing::Values(PrefilterCase{"va7_within_a_minute", "VA7-Sim", 59999, true, false},
                                           PrefilterCase{"va7_after_a_minute", "VA7-Sim", 60000, true, true},
                                           PrefilterCase{"other_family", "NX-Sim", 60000, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The numbers of a refused setting: the gain is computed with the bandwidth
// the receiver measured in, and a trace is labelled with the sweep it holds.
TEST_F(FaultTest, ARefusedSettingNeverReachesTheNumbers) {
    OpenWith();
    Measure();
    ExpectAll(Trace("Gain"), 20.0, 1e-3, 11);
    m_sim->Control("error 3 -32765");
    Run(":SENS:BAND 300KHZ;:SENS:FREQ:STAR 1.5GHZ");
    EXPECT_EQ(Errors(), std::vector<int>{kDataOutOfRange});  // the line ends at the first refusal
    Run(":SENS:FREQ:STAR 1.5GHZ");
    EXPECT_EQ(Errors(), std::vector<int>{kDataOutOfRange});
    m_sim->Control("noerror");
    TakeLog();
    Measure();
    ExpectAll(Trace("Gain"), 20.0, 1e-3, 11);
    // The frequencies the data are filed under are those the receiver swept.
    const SRunData data = Device().RunThread()->Copy();
    ASSERT_EQ(data.frequency.size(), 11u);
    EXPECT_EQ(data.frequency.front(), 1e9);
    EXPECT_EQ(data.frequency.back(), 2e9);
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// ---- Opening a receiver that does not answer ----

using platform::testing::CountsOf;
using platform::testing::WaitUntil;

// Through instlink, as a client opens the instrument.
TEST(SilentReceiver, FailsTheOpenWithinTheResetsTimeOutAndLeavesNothingBehind) {
    sim::Simulator simulator{sim::Scenario()};
    std::string error;
    ASSERT_TRUE(simulator.Start("127.0.0.1", 0, -1, &error)) << error;
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET::NFM";
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const auto baseline = CountsOf("self");
    // Once through: a session that closes gives everything back (the
    // libraries it loaded hold no descriptor or thread).
    ASSERT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 3000, &vi), VI_SUCCESS);
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return CountsOf("self").SameHandles(baseline); }, 5000))
        << CountsOf("self") << "; at the start " << baseline;
    simulator.Control("silent");
    auto settled = [&] { return WaitUntil([&] { return CountsOf("self").SameHandles(baseline); }, 5000); };

    // An open time-out shorter than the reset's: the open times out, and
    // nothing of it stays.
    vi = 0;
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 1000, &vi), VI_ERROR_TMO);
    EXPECT_EQ(vi, 0u);
    EXPECT_TRUE(settled()) << CountsOf("self") << "; at the start " << baseline;

    // A longer one: the reset's 5 s decide, and the receiver is not found.
    const uint32_t start = platform::TickMs();
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 8000, &vi), VI_ERROR_RSRC_NFOUND);
    const uint32_t elapsedMs = platform::ElapsedMs(start);
    EXPECT_GE(elapsedMs, static_cast<uint32_t>(kOpenResetTimeoutMs) - 50);
    EXPECT_LT(elapsedMs, static_cast<uint32_t>(kOpenResetTimeoutMs) + 1000);
    EXPECT_TRUE(settled()) << CountsOf("self") << "; at the start " << baseline;

    // The receiver talks again: the next open works.
    simulator.Control("talk");
    ASSERT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 3000, &vi), VI_SUCCESS);
    char answer[256] = {};
    EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%T", answer), VI_SUCCESS);
    EXPECT_STREQ(answer, "Velmar,VA7-Sim,000001\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    viClose(rm);
}

}  // namespace
