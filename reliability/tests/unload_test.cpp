// Unloading an extension library (libvinstr.so, libfftsrv.so) while its
// client left sessions open, one of them busy measuring: the library is
// loaded as instlink loads it (local binding, called through its table of
// VISA functions), then unloaded. Every session must be closed (rxsim sees
// its connections end), no thread of the library may remain, no descriptor
// stay open, and the library must really leave the process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "instlink/visa_api.h"
#include "platform/dynlib.h"
#include "platform/test_support.h"
#include "protocol/codes.h"
#include "protocol/packet.h"
#include "sim/scenario.h"
#include "sim/server.h"

namespace {

using platform::testing::CountsOf;
using platform::testing::ProcessCounts;
using platform::testing::WaitUntil;

// How long a state may take to come about on a loaded machine [ms]: a close
// that finds a run in flight stops it within one read slice, and rxsim sees
// the end of a connection once its current answer is out.
constexpr uint32_t kSettleMs = 10000;
// Every run rxsim answers takes this long [ms]: a measurement in flight
// whenever the library is unloaded.
constexpr uint32_t kRunMs = 200;
constexpr double kCarrierHz = 1000e6;

// The library's own sessions, driven through its table.
class CLibraryClient {
public:
    explicit CLibraryClient(const instlink::VisaFunctions& visa) : m_visa(visa) {}

    ViStatus Open(const std::string& resource, ViSession* vi) {
        ViSession rm = 0;
        if (m_visa.openDefaultRM) m_visa.openDefaultRM(&rm);
        return m_visa.open(rm, resource.c_str(), VI_NULL, 5000, vi);
    }
    ViStatus Write(ViSession vi, const void* bytes, std::size_t count) {
        ViUInt32 written = 0;
        const ViStatus status =
            m_visa.write(vi, static_cast<ViConstBuf>(bytes), static_cast<ViUInt32>(count), &written);
        return status >= 0 && written != count ? VI_ERROR_IO : status;
    }
    ViStatus WriteLine(ViSession vi, const std::string& line) {
        const std::string text = line + "\n";
        return Write(vi, text.data(), text.size());
    }
    // Reads up to a line feed (answers of "::NFM").
    std::string ReadLine(ViSession vi) {
        std::string text;
        char buffer[256];
        for (;;) {
            ViUInt32 got = 0;
            const ViStatus status = m_visa.read(vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &got);
            text.append(buffer, got);
            if (status < 0 || got == 0 || text.back() == '\n') return text;
        }
    }
    // Writes a request and reads its whole response (the protocol of "::FFTSRV").
    int16_t Transact(ViSession vi, const std::vector<uint8_t>& packet) {
        if (Write(vi, packet.data(), packet.size()) < 0) return protocol::SE_WRITE_TIMEOUT;
        uint8_t header[protocol::kHeaderBytes];
        if (!ReadExact(vi, header, sizeof header)) return protocol::SE_READ_TIMEOUT;
        const protocol::Header h = protocol::PeekHeader(header);
        std::vector<uint8_t> body(h.bodylen);
        if (!ReadExact(vi, body.data(), body.size())) return protocol::SE_READ_TIMEOUT;
        return h.status;
    }

private:
    bool ReadExact(ViSession vi, uint8_t* out, std::size_t count) {
        for (std::size_t have = 0; have < count;) {
            ViUInt32 got = 0;
            const ViStatus status = m_visa.read(vi, out + have, static_cast<ViUInt32>(count - have), &got);
            have += got;
            if (status < 0 || got == 0) return false;
        }
        return true;
    }
    const instlink::VisaFunctions& m_visa;
};

std::vector<uint8_t> Set(uint16_t parameter, std::vector<double> values, uint8_t format) {
    return protocol::EncodeParameterPacket(protocol::DK_SET, parameter, values.size(), format >> 4, format & 0x0F,
                                           values, protocol::Padding::Even, 0);
}

bool Logged(sim::Simulator& sim, const char* command) {
    const std::string wanted = std::string("\"command\":\"") + command + "\"";
    return sim.WaitForLogLine([&](const std::string& l) { return l.find(wanted) != std::string::npos; }, kSettleMs);
}

struct SUnloadRow {
    const char* name;
    const char* library;  // the file, beside this program
    const char* suffix;   // of the resources it serves
    // Sets the session to measure and returns once the receiver has been
    // asked for a run; false (with a failed expectation) when it could not.
    std::function<bool(CLibraryClient&, ViSession, sim::Simulator&)> startRun;
};

void PrintTo(const SUnloadRow& row, std::ostream* os) {
    *os << row.name;
}

// "::NFM": continuous sweeps, the run thread always waiting on the receiver.
bool StartSweeps(CLibraryClient& client, ViSession vi, sim::Simulator& sim) {
    EXPECT_EQ(client.WriteLine(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(client.ReadLine(vi).rfind("Velmar,", 0), 0u);
    EXPECT_EQ(client.WriteLine(vi, ":INIT:CONT ON"), VI_SUCCESS);
    return Logged(sim, "DK_RUN");
}

// "::FFTSRV": a phase-noise run, the processing thread acquiring samples;
// its answer is never read.
bool StartPhaseNoise(CLibraryClient& client, ViSession vi, sim::Simulator& sim) {
    using namespace protocol;
    EXPECT_EQ(client.Transact(vi, Set(P_MODE, {30}, 0x20)), DK_NO_ERROR);
    EXPECT_EQ(client.Transact(vi, Set(P_RRS_FREQUENCY, {kCarrierHz}, 0x60)), DK_NO_ERROR);
    EXPECT_EQ(client.Transact(vi, Set(P_PHASE_NOISE_FREQ_OFFSETS, {1000, 100000}, 0x82)), DK_NO_ERROR);
    const auto run = EncodeBareRequest(DK_RUN, 0);
    EXPECT_EQ(client.Write(vi, run.data(), run.size()), VI_SUCCESS);
    return Logged(sim, "DK_RUN");
}

const SUnloadRow kRows[] = {
    {.name = "vinstr", .library = "libvinstr.so", .suffix = "::NFM", .startRun = StartSweeps},
    {.name = "fftsrv", .library = "libfftsrv.so", .suffix = "::FFTSRV", .startRun = StartPhaseNoise},
};

std::string BinaryFolder() {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&BinaryFolder));
}

class UnloadTest : public ::testing::TestWithParam<SUnloadRow> {
protected:
    void SetUp() override {
        sim::Scenario scene;
        sim::Carrier carrier;
        carrier.frequencyHz = kCarrierHz;
        carrier.powerDbm = -20;
        scene.carriers = {carrier};
        scene.faults.runDelayMs = kRunMs;
        m_sim = std::make_unique<sim::Simulator>(std::move(scene));
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
    }
    std::string Resource(const char* suffix) const {
        return "TCPIP::127.0.0.1::" + std::to_string(m_sim->Port()) + "::SOCKET" + suffix;
    }
    std::unique_ptr<sim::Simulator> m_sim;
};

TEST_P(UnloadTest, ClosesEverySessionAndLeavesNoThreadBehind) {
    const SUnloadRow& row = GetParam();
    const std::string path = BinaryFolder() + "/" + row.library;
    {
        platform::SharedLibrary resident;
        if (resident.Attach(path)) GTEST_SKIP() << row.library << " is already held by this process";
    }
    const ProcessCounts before = CountsOf("self");

    platform::SharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(path, &error)) << error;
    instlink::VisaFunctions visa;
    ASSERT_TRUE(instlink::ResolveVisaFunctions(library, &visa, &error)) << error;
    CLibraryClient client(visa);
    ViSession busy = 0, idle = 0;
    ASSERT_EQ(client.Open(Resource(row.suffix), &busy), VI_SUCCESS);
    ASSERT_EQ(client.Open(Resource(row.suffix), &idle), VI_SUCCESS);
    ASSERT_TRUE(row.startRun(client, busy, *m_sim)) << "the receiver was never asked for a run";
    EXPECT_EQ(m_sim->LiveConnections(), 2);
    EXPECT_GT(CountsOf("self").threads, before.threads);  // the library's threads serve the sessions

    // The client goes without closing anything.
    ASSERT_TRUE(library.Unload(&error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return m_sim->LiveConnections() == 0; }, kSettleMs))
        << m_sim->LiveConnections() << " connections still open";
    EXPECT_TRUE(WaitUntil([&] { return CountsOf("self").SameHandles(before); }, kSettleMs))
        << "before: " << before << "; after: " << CountsOf("self");
    platform::SharedLibrary resident;
    EXPECT_FALSE(resident.Attach(path)) << row.library << " stayed in the process";
}

INSTANTIATE_TEST_SUITE_P(Libraries, UnloadTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
