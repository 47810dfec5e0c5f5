// The relay session as a VISA session: the exports of libfftsrv.so, opening
// and closing, the byte-level pass-through, the responses the session builds
// itself, and the transform library's loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "instlink/visa.h"
#include "instlink/visa_api.h"
#include "platform/dynlib.h"
#include "relay/FftLibrary.h"
#include "relay/Trace.h"
#include "relay_fixture.h"

namespace {

using namespace protocol;
using namespace relay;
using relay::testing::Bare;
using relay::testing::RelayTest;
using relay::testing::Request;
using relay::testing::SAnswer;

// Resolves the directory of the module that contains this very function, so libfftsrv.so and
// libfft.so are looked up beside the test binary rather than on the loader's search path.
std::string BinaryFolder() {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&BinaryFolder));
}

// libfftsrv.so loaded directly, called through its export table, as instlink
// calls it.
class ExportsTest : public RelayTest {
protected:
    // Every ExportsTest loads the library afresh and fills m_visa from its export table; an ASSERT
    // failure here ends the test before its body runs.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_library.Load(BinaryFolder() + "/libfftsrv.so", &error)) << error;
        ASSERT_TRUE(instlink::ResolveVisaFunctions(m_library, &m_visa, &error)) << error;
    }
    platform::SharedLibrary m_library;
    instlink::VisaFunctions m_visa;
};

// One handle goes through the whole export table: open, a reset passed through, a zero-length
// read, clear and close, after which every call on that same handle gives VI_ERROR_INV_OBJECT.
TEST_F(ExportsTest, OpenReadWriteAndClose) {
    StartSimulator();
    ViSession rm = 0;
    ASSERT_NE(m_visa.openDefaultRM, nullptr);
    EXPECT_EQ(m_visa.openDefaultRM(&rm), VI_SUCCESS);
    EXPECT_NE(rm, 0u);
    ViSession vi = 0;
    ASSERT_EQ(m_visa.open(rm, Resource().c_str(), VI_EXCLUSIVE_LOCK, 2000, &vi), VI_SUCCESS);
    EXPECT_NE(vi, 0u);

    // A reset passes through and its answer comes back unchanged.
    const auto reset = Bare(DK_RESET);
    ViUInt32 n = 0;
    EXPECT_EQ(m_visa.write(vi, reset.data(), static_cast<ViUInt32>(reset.size()), &n), VI_SUCCESS);
    EXPECT_EQ(n, reset.size());
    uint8_t answer[16] = {};
    // EXPECT_GE rather than EQ because a read that fills the requested count may return a positive
    // success code such as VI_SUCCESS_MAX_CNT.
    EXPECT_GE(m_visa.read(vi, answer, 16, &n), VI_SUCCESS);
    EXPECT_EQ(n, 16u);
    const Header h = PeekHeader(answer);
    EXPECT_EQ(h.signature, kSignature);
    EXPECT_EQ(h.command, DK_RESET);
    EXPECT_EQ(h.status, 0);

    EXPECT_EQ(m_visa.read(vi, answer, 0, &n), VI_SUCCESS);  // a count of 0 reads nothing
    EXPECT_EQ(n, 0u);
    ASSERT_NE(m_visa.clear, nullptr);
    EXPECT_EQ(m_visa.clear(vi), VI_SUCCESS);
    EXPECT_EQ(m_visa.close(vi), VI_SUCCESS);
    // A second close finds no session, so the handle is forgotten on the first close rather than
    // merely marked closed.
    EXPECT_EQ(m_visa.close(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(m_visa.read(vi, answer, 16, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(m_visa.write(vi, reset.data(), 16, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(m_visa.setAttribute(vi, VI_ATTR_TMO_VALUE, 10), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(m_visa.clear(vi), VI_ERROR_INV_OBJECT);
}

TEST_F(ExportsTest, OpenFailuresLeaveNoSession) {
    StartSimulator();
    ViSession vi = 0;
    // Without the suffix nothing is opened.
    EXPECT_EQ(m_visa.open(0, Resource("").c_str(), 0, 2000, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(vi, 0u);
    // The empty log shows the bad name is refused before anything reaches the simulator.
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(m_visa.open(0, nullptr, 0, 2000, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(m_visa.open(0, Resource().c_str(), 0, 2000, nullptr), VI_ERROR_USER_BUF);
    // Nobody listens on the port any more.
    const std::string gone = Resource();
    m_sim->Stop();
    EXPECT_EQ(m_visa.open(0, gone.c_str(), 0, 500, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, 0u);
}

// Exports that are called only for their fixed result, some with no arguments at all, since the
// checked result must not depend on them.
TEST_F(ExportsTest, FixedResultsOfTheOtherEntryPoints) {
    using Fn = ViStatus (*)(...);
    auto call = [&](const char* name) { return reinterpret_cast<Fn>(m_library.Symbol(name))(); };
    EXPECT_EQ(call("viFlush"), VI_ERROR_INV_OBJECT);
    for (const char* name : {"viPrintf", "viScanf", "viSPrintf", "viSScanf", "viQueryf", "viFindRsrc", "viLock",
                             "viMoveIn32", "viUsbControlIn", "viReadAsync"})
        EXPECT_EQ(call(name), VI_ERROR_NIMPL_OPER) << name;
    ASSERT_NE(m_visa.statusDesc, nullptr);
    ViChar text[256] = "untouched";
    // statusDesc reports success yet leaves the text buffer exactly as it was.
    EXPECT_EQ(m_visa.statusDesc(0, VI_ERROR_TMO, text), VI_SUCCESS);
    EXPECT_STREQ(text, "untouched");
    ViSession rm = 0;
    EXPECT_EQ(reinterpret_cast<ViStatus (*)(ViSession*)>(m_library.Symbol("viGetDefaultRM"))(&rm), VI_SUCCESS);
    EXPECT_NE(rm, 0u);
    // viPoke8 is only checked to be exported, never called.
    EXPECT_NE(m_library.Symbol("viPoke8"), nullptr);
}

// CFftLibrary::Acquire hands out shared holders of one per-process instance; the library is loaded
// at the first Acquire and unloaded when the last holder goes.
TEST(FftLibraryTest, LoadedOncePerProcessAndReleasedWithTheLastHolder) {
    // FFTW's planner keeps memory for the process; FFTW itself stays loaded
    // here so that it remains reachable once libfft.so is gone.
    static platform::SharedLibrary* fftw = [] {
        auto* library = new platform::SharedLibrary;
        library->Load("libfftw3.so.3", nullptr);
        return library;
    }();
    ASSERT_TRUE(fftw->IsLoaded());
    const std::string path = BinaryFolder() + "/libfft.so";
    platform::SharedLibrary probe;
    // Attach succeeds only for a library already in the process, so it serves as a probe both
    // before the first Acquire and after the last release.
    ASSERT_FALSE(probe.Attach(path)) << "libfft.so must not be loaded before the first session";
    {
        auto first = CFftLibrary::Acquire();
        auto second = CFftLibrary::Acquire();
        ASSERT_TRUE(first->Complete());
        EXPECT_EQ(first, second);
        EXPECT_TRUE(CFftLibrary::InUse());
        const auto& fft = first->EntryPoints();
        // Read as two complex samples 1+0i: bin 0 is 1+1 = 2 and bin 1 is 1-1 = 0, the values
        // checked at data[0] and data[2].
        double data[4] = {1, 0, 1, 0};  // two samples of 1
        fft.GetFFT(data, 4);
        EXPECT_DOUBLE_EQ(data[0], 2);
        EXPECT_DOUBLE_EQ(data[2], 0);
        // Only the first holder is dropped; second still holds the instance, so it stays in use
        // until the block ends.
        first.reset();
        EXPECT_TRUE(CFftLibrary::InUse());
    }
    EXPECT_FALSE(CFftLibrary::InUse());
    EXPECT_FALSE(probe.Attach(path)) << "released with the last holder";
}

// The copy sits alone in a folder named after the process id, so runs in parallel do not share it
// and libfft.so cannot be found next to it.
TEST(FftLibraryTest, AMissingLibraryShowsTheBoxAndRefusesTheOpen) {
    // A copy of libfftsrv.so in a folder without libfft.so.
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) / ("nofft_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(BinaryFolder() + "/libfftsrv.so", folder / "libfftsrv.so", fs::copy_options::overwrite_existing);
    {
        platform::SharedLibrary library;
        std::string error;
        ASSERT_TRUE(library.Load((folder / "libfftsrv.so").string(), &error)) << error;
        instlink::VisaFunctions visa;
        ASSERT_TRUE(instlink::ResolveVisaFunctions(library, &visa, &error)) << error;
        ::testing::internal::CaptureStderr();
        ViSession vi = 0;
        EXPECT_EQ(visa.open(0, "TCPIP::127.0.0.1::1::SOCKET::FFTSRV", 0, 100, &vi), VI_ERROR_LIBRARY_NFOUND);
        const std::string box = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(box.find("Run-time library error"), std::string::npos) << box;
        EXPECT_NE(box.find("Ошибка загрузки библиотеки FFT.dll"), std::string::npos) << box;
        EXPECT_EQ(vi, 0u);
    }
    fs::remove_all(folder);
}

class PassThroughTest : public RelayTest {};

// A DK_TEST request with a 6-byte body is echoed; the sequence 0x01020304 is neither the client's
// 0 nor a session number from 101, so seeing it in both the answer and the log shows it passed
// untouched.
TEST_F(PassThroughTest, TestRequestsPassUnchangedBothWays) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    std::vector<uint8_t> request = Bare(DK_TEST);
    const uint8_t payload[] = {1, 2, 3, 4, 5, 6};
    request.insert(request.end(), std::begin(payload), std::end(payload));
    Header h = PeekHeader(request);
    h.bodylen = sizeof payload;
    h.sequence = 0x01020304;
    // The payload is appended after the header, so the header is rewritten for bodylen to cover
    // its 6 bytes.
    EncodeHeader(h, request);
    const SAnswer a = Transact(request);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.command, DK_TEST);
    EXPECT_EQ(a.header.sequence, 0x01020304u);
    EXPECT_NE(a.header.mark, kRelayMark);
    EXPECT_EQ(a.body, std::vector<uint8_t>(std::begin(payload), std::end(payload)));
    const auto log = TakeLog();
    ASSERT_EQ(Names(log), std::vector<std::string>{"DK_TEST"});
    EXPECT_EQ(log[0]["sequence"], 0x01020304u);
}

TEST_F(PassThroughTest, ReadsUseTheSessionTimeOut) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    // A freshly opened session starts at 3000 ms.
    EXPECT_EQ(Session().TimeoutMs(), 3000u);
    EXPECT_EQ(Session().SetAttribute(VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    EXPECT_EQ(Session().TimeoutMs(), 5000u);
    // Something else changes the receiver session's time-out behind the relay.
    const ViSession inner = Session().InstrumentSession();
    // The inner receiver session is set to 100 ms directly, behind the relay's back.
    ASSERT_EQ(viSetAttribute(inner, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ASSERT_EQ(Send(Bare(DK_RESET)), VI_SUCCESS);
    ASSERT_GE(Receive().status, VI_SUCCESS);
    ViUInt32 timeout = 0;
    EXPECT_EQ(Session().GetAttribute(VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 5000u);  // the pass-through read set it again
}

// The session reads forwarded answers to keep its own copy of the settings; this holds however the
// client slices its reads.
TEST_F(PassThroughTest, ResponsesReadInAnySlicesAreStillLearnt) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(15).header.status, 0);
    TakeLog();
    ASSERT_EQ(Send(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {3000})), VI_SUCCESS);
    // Slices of 5 read the 16-byte header as 5+5+5+1.
    const SAnswer a = Receive(5);  // the header over four reads
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.command, DK_SET);
    EXPECT_EQ(a.Value(0), 3000);
    EXPECT_EQ(Session().Settings().vbw, 3000);
    EXPECT_TRUE(Session().Readiness().bandwidth & dsp::kBitVbw);
    // A header and body read at once are learnt too.
    ASSERT_EQ(Send(Request(DK_SET, P_VIDEO_FILTER_BANDWIDTH, {300})), VI_SUCCESS);
    uint8_t whole[64] = {};
    // One read of 22 bytes takes header and body together.
    ASSERT_GE(ReadExact(whole, 16 + 6), VI_SUCCESS);
    EXPECT_EQ(Session().Settings().vbw, 300);
}

// In mode 26 this GET is answered by the session itself; the built answer is served from a buffer
// across as many reads as the client makes.
TEST_F(PassThroughTest, ALocallyBuiltAnswerIsHandedOutHeaderFirst) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    ASSERT_EQ(SetMode(26).header.status, 0);
    TakeLog();
    ASSERT_EQ(Send(Request(DK_GET, P_IF_FILTER_BANDWIDTH, {0})), VI_SUCCESS);  // answered here: 16 + 6 bytes
    uint8_t buffer[64] = {};
    ViUInt32 got = 0;
    // Asking for just the header leaves body bytes waiting, hence VI_SUCCESS_MAX_CNT rather than
    // VI_SUCCESS.
    EXPECT_EQ(Session().Read(buffer, 16, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, 16u);
    const Header h = PeekHeader(buffer);
    EXPECT_EQ(h.mark, kRelayMark);
    EXPECT_EQ(h.bodylen, 6);
    EXPECT_EQ(h.count, 1);
    EXPECT_EQ(h.format, 0x40);
    // A larger buffer then gets only the 6 remaining body bytes and plain VI_SUCCESS.
    EXPECT_EQ(Session().Read(buffer, 64, &got), VI_SUCCESS);
    EXPECT_EQ(got, 6u);
    // The body opens with the parameter code, low byte first.
    EXPECT_EQ(buffer[0] | buffer[1] << 8, P_IF_FILTER_BANDWIDTH);
    EXPECT_TRUE(TakeLog().empty());  // the receiver saw nothing of it
    // The next read is the receiver's again.
    ASSERT_EQ(Send(Bare(DK_RESET)), VI_SUCCESS);
    const SAnswer reset = Receive();
    EXPECT_EQ(reset.header.command, DK_RESET);
    EXPECT_NE(reset.header.mark, kRelayMark);
}

TEST_F(PassThroughTest, ALocallyAnsweredRequestLongerThanTheAreaIsRefused) {
    StartSimulator();
    ASSERT_EQ(OpenSession(), VI_SUCCESS);
    std::vector<uint8_t> request = Request(DK_SET, P_DEMODULATION, {1}, 0x20);
    request.resize(kRequestAreaBytes + 10, 0);  // bodylen 65529: fits its field, not the area
    Header h = PeekHeader(request);
    h.bodylen = static_cast<uint16_t>(request.size() - kHeaderBytes);
    EncodeHeader(h, request);
    // Refused locally: a 2-byte body, the relay's mark and DK_PARAMETER_INCORRECT, with nothing
    // logged by the simulator.
    const SAnswer a = Transact(request);
    ASSERT_GE(a.status, VI_SUCCESS);
    EXPECT_EQ(a.header.status, DK_PARAMETER_INCORRECT);
    EXPECT_EQ(a.header.mark, kRelayMark);
    EXPECT_EQ(a.body.size(), 2u);
    EXPECT_TRUE(TakeLog().empty());
    // A forwarded request of that size still goes to the receiver.
    std::vector<uint8_t> test = Bare(DK_TEST);
    test.resize(kRequestAreaBytes + 8, 7);
    h = PeekHeader(test);
    h.bodylen = static_cast<uint16_t>(test.size() - kHeaderBytes);
    EncodeHeader(h, test);
    const SAnswer echo = Transact(test);
    EXPECT_EQ(echo.body.size(), h.bodylen);
}

// The session is constructed but never opened, so a write has no receiver session to go to.
TEST_F(PassThroughTest, WritesWithoutAReceiverSessionAreRefused) {
    StartSimulator();
    m_session = std::make_shared<CSessionSA>(CSessionSA::DefaultLinks());
    ViUInt32 n = 0;
    const auto reset = Bare(DK_RESET);
    EXPECT_EQ(Session().Write(reset.data(), 16, &n), VI_ERROR_RSRC_NFOUND);
    // A suffix other than the one Resource() appends by default is refused as a bad name, and no
    // receiver session is left behind.
    EXPECT_EQ(Session().Open(Resource("::NFM").c_str(), 0, 1000), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(Session().InstrumentSession(), 0u);
}

}  // namespace
