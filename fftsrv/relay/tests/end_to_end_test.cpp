// The analyser personality end to end: a client opens "::SAM" through
// instlink, vinstr reaches the receiver through libfftsrv.so, and the relay
// passes the spectrum the receiver sweeps itself. Several such sessions run at
// once (each its own relay session), next to relay sessions whose runs go to
// processing threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "instlink/visa.h"
#include "relay_fixture.h"
#include "sam_client.h"
#include "sim/model.h"

namespace {

using namespace protocol;
using relay::testing::Bare;
using relay::testing::RelayTest;
using relay::testing::Request;

using relay::testing::Client;

class EndToEndTest : public RelayTest {
protected:
    void SetUp() override {
        m_scene.tones = {{1000e6, -30}};
        StartSimulator(m_scene);
    }
    // The spectrum demo's measurement on one "::SAM" session; failures as
    // gtest failures (thread-safe).
    void MeasureSpectrum() {
        Client client(Resource("::SAM"));
        ASSERT_EQ(client.OpenStatus(), VI_SUCCESS);
        EXPECT_EQ(client.Query("*IDN?"), "Velmar,VA7-Sim,000001\n");
        client.Send(":CALC:PAR:DEF \"Power\",POW");
        client.Send(":SENS:BAND 10000");
        client.Send("SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ");
        client.Send("SENS:SWE:POIN 101");
        client.Send(":SENS:BAND:VID 3000");
        client.Send(":SENS:DET:FUNC NORM");
        client.Send("INIT:CONT OFF");
        EXPECT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
        client.Send(":INIT:IMM");
        EXPECT_EQ(client.Query("*OPC?"), "+1\n");
        client.Send(":CALC:PAR:SEL \"Power\"");
        client.Send(":CALC:FORM DBM");
        client.Send(":FORM REAL,64");
        const std::vector<double> dbm = client.Block(":CALC:DATA? FDATA");
        ASSERT_EQ(dbm.size(), 101u);
        for (std::size_t i = 0; i < dbm.size(); ++i) {
            const double f = 995e6 + 1e5 * static_cast<double>(i);
            const double floor = 10 * std::log10(sim::ChainNoise(m_scene, f, 10000).coldMw);
            if (i == 50) {
                EXPECT_NEAR(dbm[i], -30, 0.1);
            } else {
                EXPECT_NEAR(dbm[i], floor, 0.1) << i;
            }
        }
    }
    sim::Scenario m_scene;
};

TEST_F(EndToEndTest, TheAnalyserMeasuresThroughTheRelay) {
    MeasureSpectrum();
    // The receiver saw the server's requests relayed, and the relay's own.
    bool relayed = false, own = false;
    for (const auto& line : TakeLog()) {
        if (line["sequence"] == 0) relayed = true;
        if (line["sequence"] >= 101) own = true;
    }
    EXPECT_TRUE(relayed);
    EXPECT_TRUE(own);
}

TEST_F(EndToEndTest, SeveralSessionsAtOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { MeasureSpectrum(); });
    // Relay sessions of their own, whose runs go to processing threads.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([this] {
            auto owned = std::make_shared<relay::CSessionSA>(relay::CSessionSA::DefaultLinks());
            relay::CSessionSA& session = *owned;
            ASSERT_EQ(session.Open(Resource().c_str(), 0, 2000), VI_SUCCESS);
            auto transact = [&](const std::vector<uint8_t>& packet) {
                ViUInt32 n = 0;
                EXPECT_EQ(session.Write(packet.data(), static_cast<ViUInt32>(packet.size()), &n), VI_SUCCESS);
                uint8_t header[16];
                EXPECT_GE(session.Read(header, 16, &n), VI_SUCCESS);
                const Header h = PeekHeader(header);
                std::vector<uint8_t> body(h.bodylen);
                if (!body.empty()) {
                    EXPECT_GE(session.Read(body.data(), h.bodylen, &n), VI_SUCCESS);
                }
                return h;
            };
            transact(Request(DK_SET, P_MODE, {26}, 0x20));
            transact(Request(DK_SET, P_RRS_FREQUENCY, {999.5e6, 11, 1e5, 1000.5e6}, 0x60));
            transact(Request(DK_SET, P_IF_FILTER_BANDWIDTH, {10000}));
            transact(Request(DK_SET, P_DISPLAY_DETECTOR, {1}, 0x10));
            transact(Request(DK_SET, P_SWEEP_TIME, {1000000}, 0x60));
            transact(Request(DK_SET, P_DEMOD_SPECTRUM_FREQUENCY, {0, 11, 1000, 10000}, 0x60));
            transact(Request(DK_SET, P_DEMOD_SPECTRUM_RBW, {1000}));
            for (int run = 0; run < 5; ++run) {
                const Header h = transact(Bare(DK_RUN));
                EXPECT_EQ(h.status, DK_NO_ERROR);
                EXPECT_EQ(h.bodylen, 11 * 8 + 2);
            }
            session.Close();
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace
