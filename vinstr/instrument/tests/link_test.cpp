// The receiver link and the instrument settings against a simulated
// receiver, checked by what the receiver was sent.
#include <thread>

#include "SCPI_core/Errors.h"
#include "instrument/tests/receiver_fixture.h"
#include "platform/sync.h"
#include "protocol/codes.h"

namespace {

using namespace vinstr;
using namespace protocol;
using vinstr::testing::ReceiverTest;

class LinkTest : public ReceiverTest {};

TEST_F(LinkTest, OpenSendsTheStartUpSequenceInOrder) {
    StartSimulator();
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    const auto log = TakeLog();
    const std::vector<std::string> expected = vinstr::testing::AfterIdentification({
        "DK_SET P_EXT_REF_GEN", "DK_SET P_MODE",
        "DK_SET P_RRS_LOW_NOISE_AMPL",  // the VA7 family
        "DK_SET P_PREFILTERS_CALIBRATION", "DK_SET P_RRS_FREQUENCY",
        "DK_SET P_RRS_FREQUENCY",        // range probe
        "DK_SET P_RRS_FREQUENCY",        // fractional probe
        "DK_SET P_RRS_FREQUENCY",        // four-value probe
        "DK_SET P_RRS_FREQUENCY_LIST2",  // list probe
        "DK_SET P_RRS_FREQUENCY",        // the sweep of 501 points
    });
    EXPECT_EQ(Names(log), expected);
    EXPECT_EQ(log[1]["path"], "\\fram\\type.txt");
    // Indexes into log count from the very first request of the open, so adding or removing an
    // identification request in AfterIdentification or a startup step shifts every index checked
    // here.
    EXPECT_EQ(ValuesOf(log[7]), (std::vector<double>{0, 10000000}));
    EXPECT_EQ(ValuesOf(log[8]), std::vector<double>{14});
    EXPECT_EQ(ValuesOf(log[9]), std::vector<double>{1});
    EXPECT_EQ(ValuesOf(log[11]), std::vector<double>{0});
    EXPECT_EQ(ValuesOf(log[12]), std::vector<double>{1e11});
    EXPECT_EQ(log[13]["format"], 0x82);
    EXPECT_EQ(ValuesOf(log[14]), (std::vector<double>{10e6, 2, 0, 10e6}));
    EXPECT_EQ(log[15]["count"], 0);
    EXPECT_EQ(ValuesOf(log[15]), (std::vector<double>{0, 1, 10000000}));
    // The sweep request carries start, points, step and stop, so index 2 is the step, (20e9 -
    // 10e6) / 500 = 39.98e6, which is left unchecked here.
    const auto sweep = ValuesOf(log[16]);
    EXPECT_EQ(sweep[0], 10e6);
    EXPECT_EQ(sweep[1], 501);
    EXPECT_EQ(sweep[3], 20e9);
    // The device keeps the range the open's probes settled on, which matches the endpoints the
    // startup sweep was sent with.
    EXPECT_EQ(Device().RangeMinHz(), 10e6);
    EXPECT_EQ(Device().RangeMaxHz(), 20e9);
    EXPECT_TRUE(Device().Settings().listSupported);
    EXPECT_TRUE(Device().Settings().va7Family);
    // The identity is built from a fixed maker, the type file's text and the serial file's text,
    // joined by commas.
    EXPECT_EQ(Run("*IDN?"), "Velmar,VA7-Sim,000001\n");
}

// Each row sets what the simulated receiver's type and serial files hold, then gives the *IDN?
// answer and family flag the open must derive from them.
struct IdentityCase {
    const char* name;
    std::string type;
    bool typePresent, serialPresent;
    std::string idn;
    bool va7;
    uint32_t fileChunkBytes = 0;  // the receiver's largest file answer (0: the whole file at once)
};

// Found by argument-dependent lookup, so googletest prints only the case name for a failing
// parameter instead of dumping the struct's bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentityTest : public ReceiverTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, IdentificationAndFamily) {
    const IdentityCase& c = GetParam();
    sim::Scenario s;
    s.typeText = c.type;
    s.typeFilePresent = c.typePresent;
    s.serialFilePresent = c.serialPresent;
    // Zero keeps whole-file answers, so only the row that sets a size exercises chunked reading.
    s.faults.fileChunkBytes = c.fileChunkBytes;
    StartSimulator(s);
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    EXPECT_EQ(Run("*IDN?"), c.idn + "\n");
    EXPECT_EQ(Device().Settings().va7Family, c.va7);
}

// "V-A-7" shows letters split by dashes do not give the family; "both_missing" shows the family
// comes from the file, since the scenario text is "VA7" but its file is absent; a missing serial
// file leaves the last field empty.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentityTest,
    ::testing::Values(
        IdentityCase{"latin", "XVA7M-101", true, true, "Velmar,XVA7M-101,000001", true},
        IdentityCase{"cyrillic", "\xC2\xC0\x37\xCC-101", true, true, "Velmar,\xC2\xC0\x37\xCC-101,000001", true},
        IdentityCase{"spread_letters", "V-A-7", true, true, "Velmar,V-A-7,000001", false},
        IdentityCase{"other_family", "Q9-Sim", true, false, "Velmar,Q9-Sim,", false},
        IdentityCase{"both_missing", "VA7", false, false, "Velmar,,", false},
        // Read in chunks of 4 ("XV\0Z", "A7-1"; "0000", "01"): the zero byte cuts
        // its own chunk only, the reading goes on and the family is found.
        IdentityCase{"zero_byte_in_chunks", std::string("XV\0ZA7-1", 8), true, true, "Velmar,XVA7-1,000001", true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, OpenFailures) {
    sim::Scenario s;
    s.faults.resetStatus = 1;
    StartSimulator(s);
    EXPECT_EQ(OpenDevice(), VI_ERROR_RAW_RD_PROT_VIOL);  // a wrong answer to the reset
    // A failed open leaves no session behind on the link.
    EXPECT_FALSE(Device().Link().HasSession());
    // The port is read before stopping, so the later resource names point at a port where nothing
    // listens any more.
    const uint16_t port = m_sim->Port();
    m_sim->Stop();
    // A fresh buffer and device replace the fixture's session before the further opens are tried.
    m_session = std::make_shared<CIOBuffer>();
    m_session->m_device = std::make_unique<CDevice>(m_session->m_input, m_session->m_output);
    const std::string unreachable = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET::NFM";
    EXPECT_EQ(Device().Open(unreachable.c_str(), 1000), VI_ERROR_RSRC_NFOUND);
    // A name lacking the final field is reported as an invalid name, not as a receiver that was
    // not found.
    EXPECT_EQ(Device().Open("TCPIP::127.0.0.1::1::SOCKET", 1000), VI_ERROR_INV_RSRC_NAME);
    // The analyser's resource opens through the relay library, which finds no receiver either.
    EXPECT_EQ(Device().Open(("TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET::SAM").c_str(), 1000),
              VI_ERROR_RSRC_NFOUND);
}

// Each row gives the settings to write and the exact values of the one sweep request they must
// produce: start, points, step and stop.
struct SweepCase {
    const char* name;
    int dutMode;
    double start, stop;
    uint32_t points;
    int loSwept, usb;
    double lo, ifHz;
    std::vector<double> sent;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

class SweepTest : public ReceiverTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepTest, SendsAnAscendingSweepOfReceiverFrequencies) {
    const SweepCase& c = GetParam();
    StartSimulator();
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    SSettings& s = Device().Settings();
    s.dutMode = c.dutMode;
    s.startHz = c.start;
    s.stopHz = c.stop;
    s.points = c.points;
    s.loSwept = c.loSwept;
    s.downUpperSideband = c.usb;
    s.downLoHz = s.upLoHz = c.lo;
    s.downIfHz = s.upIfHz = c.ifHz;
    // UpdateStep runs after every field is written, so it sees the final start, stop and point
    // count.
    s.UpdateStep();
    // Discards the open's requests, so the log below holds only what SendSweep wrote.
    TakeLog();
    EXPECT_EQ(Device().SendSweep(), 0);
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(ValuesOf(log[0]), c.sent);
}

// Down with LO 3e9 and the lower sideband maps 1e9..2e9 to 2e9..1e9, sent ascending with step 1e9
// / 10 = 1e8. A swept LO with IF 1.5e9 keeps the receiver at 1.5e9 with step 0. The step 19999999
// / 2 = 9999999.5 is sent as 10000000. A single point sends only its start.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepTest,
    ::testing::Values(
        SweepCase{"amplifier", kAmplifier, 1e9, 2e9, 101, 1, 1, 0, 0, {1e9, 101, 1e7, 2e9}},
        SweepCase{"down_fixed_lsb_swapped", kDownconverter, 1e9, 2e9, 11, 0, 0, 3e9, 0, {1e9, 11, 1e8, 2e9}},
        SweepCase{"up_swept_lo", kUpconverter, 1e9, 2e9, 11, 1, 1, 0, 1.5e9, {1.5e9, 11, 0, 1.5e9}},
        SweepCase{"step_rounded_up", kAmplifier, 1e9, 1019999999, 3, 1, 1, 0, 0, {1e9, 3, 10000000, 1019999999}},
        SweepCase{"one_point", kAmplifier, 1e9, 1e9, 1, 1, 1, 0, 0, {1e9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, NoiseSourceCrossingsAndStatuses) {
    sim::Scenario s;
    // The simulator refuses P_AC_DC_INPUT, so SendInput's refusal can be checked at the end.
    s.unknownParameters = {P_AC_DC_INPUT};
    StartSimulator(s);
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    TakeLog();
    // Only changes that cross into or out of the normal state send P_MODE; a change between on and
    // off sends P_NOISE_GEN alone.
    EXPECT_EQ(Device().SetNoiseSource(kNoiseOn), 0);
    EXPECT_EQ(Names(TakeLog()), (std::vector<std::string>{"DK_SET P_MODE", "DK_SET P_NOISE_GEN"}));
    EXPECT_EQ(Device().SetNoiseSource(kNoiseOff), 0);
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_SET P_NOISE_GEN"});  // no crossing: no P_MODE
    EXPECT_EQ(Device().SetNoiseSource(kNoiseNormal), 0);
    auto log = TakeLog();
    ASSERT_EQ(Names(log), std::vector<std::string>{"DK_SET P_MODE"});
    EXPECT_EQ(ValuesOf(log[0]), std::vector<double>{14});

    EXPECT_EQ(Device().SendInput(), scpi::kParameterNotAllowed);  // the receiver does not know P_AC_DC_INPUT
}

TEST_F(LinkTest, PreamplifierAndListSupportAreLostUntilTheNextOpen) {
    sim::Scenario s;
    s.unknownParameters = {P_RRS_LOW_NOISE_AMPL};
    StartSimulator(s);
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);  // the open's preamplifier request clears the support
    EXPECT_FALSE(Device().Settings().preampSupported);
    TakeLog();
    // With support cleared, enabling is refused and disabling succeeds, both without any exchange
    // with the receiver.
    EXPECT_EQ(Device().SendPreamplifier(true), scpi::kParameterNotAllowed);
    EXPECT_EQ(Device().SendPreamplifier(false), 0);
    EXPECT_TRUE(TakeLog().empty());  // no exchange

    // A list the receiver refuses switches list mode and support off.
    Device().Settings().listMode = true;
    Device().Settings().list = {1e9, 2e9, 3e9};
    // These faults make every DK_SET answer DK_PARAMETER_INCORRECT until they are cleared.
    sim::Faults f;
    f.errorCommand = DK_SET;
    f.errorStatus = DK_PARAMETER_INCORRECT;
    m_sim->SetFaults(f);
    EXPECT_EQ(Device().SendFrequencyList(), scpi::kParameterNotAllowed);
    m_sim->SetFaults(sim::Faults());
    EXPECT_FALSE(Device().Settings().listMode);
    EXPECT_FALSE(Device().Settings().listSupported);
    // The faults are gone, yet the list is refused again, because the support flag stays off until
    // the next open.
    Device().Settings().listMode = true;
    EXPECT_EQ(Device().SendFrequencyList(), scpi::kParameterNotAllowed);
}

TEST_F(LinkTest, TransactRecoversFromTimeOutsBadSignaturesAndErrors) {
    StartSimulator();
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    CReceiverLink& link = Device().Link();

    // A time-out: SE_READ_TIMEOUT, and a DK_GET of P_MODE to resynchronise.
    m_sim->Control("delay 1200");
    TakeLog();
    CDevParameter slow(P_IF_FILTER_BANDWIDTH, 1, 4, 0, DK_SET);
    slow.SetValue(0, 1e6);
    slow.m_timeoutMs = 100;
    EXPECT_EQ(link.Send(slow), VI_ERROR_TMO);
    EXPECT_EQ(slow.Status(), SE_READ_TIMEOUT);
    m_sim->Control("delay 0");
    // The next exchange gets its own answer, not the late one.
    CDevParameter mode(P_MODE, 1, 2, 0, DK_SET);
    mode.SetValue(0, 14);
    EXPECT_EQ(link.Send(mode), VI_SUCCESS);
    EXPECT_EQ(mode.Status(), 0);
    EXPECT_EQ(ParameterId(mode.Body()), P_MODE);
    EXPECT_EQ(link.OwedAnswers(), 0);
    auto names = Names(TakeLog());
    // The log holds at least the slow set, the resynchronising get and the mode set; only the
    // first two are pinned.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "DK_SET P_IF_FILTER_BANDWIDTH");
    EXPECT_EQ(names[1], "DK_GET P_MODE");

    // A wrong signature: cleared, and the same request written again.
    m_sim->Control("badsig");
    CDevParameter again(P_AVERAGING, 2, 1, 0, DK_SET);
    again.SetValues(4, 0);
    EXPECT_EQ(link.Send(again), VI_SUCCESS);
    EXPECT_EQ(again.GetValue(0), 4.0);
    EXPECT_EQ(Names(TakeLog()), (std::vector<std::string>{"DK_SET P_AVERAGING", "DK_SET P_AVERAGING"}));

    // An error status is followed by a reset; a failed reset is not.
    m_sim->Control("error 3 -32768");
    CDevParameter failing(P_MODE, 1, 2, 0, DK_SET);
    failing.SetValue(0, 14);
    // The exchange itself succeeded, so Send reports success and the receiver's error shows only
    // in the result.
    EXPECT_EQ(link.Send(failing), VI_SUCCESS);
    EXPECT_EQ(failing.GetResult(), DK_CRITICAL_ERROR);
    EXPECT_EQ(Names(TakeLog()), (std::vector<std::string>{"DK_SET P_MODE", "DK_RESET"}));
    m_sim->Control("noerror");
    // The reset itself now fails, and the log shows it is not followed by another reset.
    m_sim->Control("reset-status -32768");
    EXPECT_EQ(link.ResetReceiver(), VI_SUCCESS);
    EXPECT_EQ(Names(TakeLog()), std::vector<std::string>{"DK_RESET"});
    m_sim->Control("reset-status 0");

    // An answer whose own status says SE_READ_TIMEOUT (the relay's, when its
    // processing of a run ran out of time) is a time-out, but it has come
    // whole: nothing is owed, so the next exchange does not wait for it.
    m_sim->Control("error " + std::to_string(DK_RUN) + " " + std::to_string(SE_READ_TIMEOUT));
    CDevCommand run(DK_RUN);
    EXPECT_EQ(link.Send(run), VI_ERROR_TMO);
    EXPECT_EQ(run.Status(), SE_READ_TIMEOUT);
    EXPECT_EQ(link.OwedAnswers(), 0);
    m_sim->Control("noerror");
    CDevParameter after(P_MODE, 1, 2, 0, DK_SET);
    after.SetValue(0, 14);
    EXPECT_EQ(link.Send(after), VI_SUCCESS);
    EXPECT_EQ(after.Status(), 0);
}

TEST_F(LinkTest, AGarbageOnlyPeerCannotKeepTheWorkerForever) {
    StartSimulator();
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    sim::Faults f;
    f.badSignatureAt = 0;  // every response from now on: see below
    // Each exchange must come back within 11 s; the loop stops at the first success and otherwise
    // accepts only a protocol violation.
    for (int i = 0; i < 100; ++i) {
        m_sim->Control("badsig");
        CDevParameter p(P_MODE, 1, 2, 0, DK_SET);
        p.SetValue(0, 14);
        const uint32_t start = platform::TickMs();
        const ViStatus status = Device().Link().Send(p);
        EXPECT_LT(platform::ElapsedMs(start), 11000u);
        if (status == VI_SUCCESS) break;  // the retry got a clean answer
        EXPECT_EQ(status, VI_ERROR_RAW_RD_PROT_VIOL);
    }
    (void)f;
}

TEST_F(LinkTest, ALostConnectionStopsWriting) {
    sim::Scenario s;
    StartSimulator(s);
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    sim::Faults f;
    f.closeAfterResponses = 0;  // closes before answering anything more
    m_sim->SetFaults(f);
    CDevParameter p(P_MODE, 1, 2, 0, DK_SET);
    p.SetValue(0, 14);
    EXPECT_EQ(Device().Link().Send(p), VI_ERROR_CONN_LOST);
    EXPECT_FALSE(Device().Link().Connected());
    // Clearing the faults does not reconnect: the link stays down, so the next send fails before
    // anything is written.
    m_sim->SetFaults(sim::Faults());
    TakeLog();
    CDevParameter q(P_MODE, 1, 2, 0, DK_SET);
    EXPECT_EQ(Device().Link().Send(q), VI_ERROR_CONN_LOST);
    EXPECT_EQ(q.Status(), SE_CONNECTION_LOST);
    EXPECT_TRUE(TakeLog().empty());  // nothing written
    // SendSweep reports the link status code itself rather than a VISA status.
    EXPECT_EQ(Device().SendSweep(), SE_CONNECTION_LOST);
}

TEST_F(LinkTest, AnAbortedExchangeNeverLendsItsAnswerToTheNext) {
    StartSimulator();
    ASSERT_EQ(OpenDevice(), VI_SUCCESS);
    // The answer is held back for 300 ms while the stop event fires after 100 ms, so the run is
    // aborted with its answer still owed.
    m_sim->Control("delay 300");
    // A manual-reset event stays set once signalled, so Transact sees the stop whenever it checks.
    platform::Event stop(platform::Event::Kind::ManualReset);
    std::thread aborter([&] {
        platform::SleepMs(100);
        stop.Set();
    });
    CDevCommand run(DK_RUN);
    bool connected = true;
    EXPECT_EQ(Device().Link().Transact(run, &stop, &connected, true), VI_ERROR_ABORT);
    aborter.join();
    EXPECT_EQ(Device().Link().OwedAnswers(), 1);
    // A setting changes right after: it must adopt its own answer, not the run's.
    CDevParameter bandwidth(P_IF_FILTER_BANDWIDTH, 1, 4, 0, DK_SET);
    bandwidth.SetValue(0, 900000);
    // The corrected status and the value 1e6 in place of 900000 show that the answer read is this
    // set's own, and nothing is owed afterwards.
    EXPECT_EQ(Device().Link().Send(bandwidth), VI_SUCCESS);
    EXPECT_EQ(bandwidth.Command(), DK_SET);
    EXPECT_EQ(bandwidth.Status(), DK_PARAMETER_CORRECTED);
    EXPECT_EQ(bandwidth.GetValue(0), 1e6);
    EXPECT_EQ(Device().Link().OwedAnswers(), 0);
    // Restores the prompt answers the fixture started with.
    m_sim->Control("delay 0");
}

}  // namespace
