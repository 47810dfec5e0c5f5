// A relay session opened on a simulated receiver (in-process rxsim on
// 127.0.0.1), driven as its client drives it: whole request packets written,
// responses read header first, then body. The simulator's request log shows
// what reached the receiver; the client's own requests carry sequence 0, the
// session's from 101 on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "protocol/packet.h"
#include "protocol_client.h"
#include "relay/SessionSA.h"
#include "sim/scenario.h"
#include "sim/server.h"

namespace relay::testing {

class RelayTest : public ::testing::Test {
protected:
    void StartSimulator(sim::Scenario scenario = sim::Scenario()) {
        m_sim = std::make_unique<sim::Simulator>(std::move(scenario));
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
    }
    std::string Resource(const std::string& suffix = "::FFTSRV") const {
        return "TCPIP::127.0.0.1::" + std::to_string(m_sim->Port()) + "::SOCKET" + suffix;
    }
    // A session of the given class on the simulator, with the library's links.
    template <typename Session = CSessionSA>
    ViStatus OpenSession() {
        auto session = std::make_shared<Session>(CSessionSA::DefaultLinks());
        m_session = session;
        return m_session->Open(Resource().c_str(), VI_EXCLUSIVE_LOCK, 2000);
    }
    void TearDown() override {
        if (m_session) m_session->Close();
        m_session.reset();
        if (m_sim) m_sim->Stop();
    }
    CSessionSA& Session() { return *m_session; }

    ViStatus Send(const std::vector<uint8_t>& packet) {
        ViUInt32 written = 0;
        const ViStatus status = m_session->Write(packet.data(), static_cast<ViUInt32>(packet.size()), &written);
        if (status >= 0) {
            EXPECT_EQ(written, packet.size());
        }
        return status;
    }
    // Reads exactly `count` bytes in reads of at most `slice`.
    ViStatus ReadExact(uint8_t* out, std::size_t count, std::size_t slice = 0) {
        std::size_t have = 0;
        while (have < count) {
            const std::size_t want = slice ? std::min(slice, count - have) : count - have;
            ViUInt32 got = 0;
            const ViStatus status = m_session->Read(out + have, static_cast<ViUInt32>(want), &got);
            have += got;
            if (status < 0) return status;
            if (got == 0) return VI_ERROR_IO;
        }
        return VI_SUCCESS;
    }
    SAnswer Receive(std::size_t slice = 0) {
        SAnswer a;
        uint8_t header[protocol::kHeaderBytes];
        a.status = ReadExact(header, sizeof header, slice);
        if (a.status < 0) return a;
        a.header = protocol::PeekHeader(header);
        a.body.resize(a.header.bodylen);
        a.status = ReadExact(a.body.data(), a.body.size(), slice);
        return a;
    }
    SAnswer Transact(const std::vector<uint8_t>& packet) {
        const ViStatus status = Send(packet);
        if (status < 0) {
            SAnswer a;
            a.status = status;
            return a;
        }
        return Receive();
    }
    SAnswer SetMode(int mode) { return Transact(Request(protocol::DK_SET, protocol::P_MODE, {double(mode)}, 0x20)); }

    // The requests logged since the last call.
    std::vector<nlohmann::json> TakeLog() {
        std::vector<nlohmann::json> lines;
        for (const auto& l : m_sim->LogLines()) lines.push_back(nlohmann::json::parse(l));
        m_sim->ClearLog();
        return lines;
    }
    // "DK_SET P_MODE 15", "DK_RESET", ... for each logged request (the first
    // value, when there is one).
    static std::vector<std::string> Names(const std::vector<nlohmann::json>& log) {
        std::vector<std::string> names;
        for (const auto& l : log) {
            std::string name = l["command"].get<std::string>();
            if (l.contains("parameter")) name += " " + l["parameter"].get<std::string>();
            names.push_back(name);
        }
        return names;
    }
    static std::vector<double> ValuesOf(const nlohmann::json& line) {
        return line.contains("values") ? line["values"].get<std::vector<double>>() : std::vector<double>{};
    }

    std::unique_ptr<sim::Simulator> m_sim;
    std::shared_ptr<CSessionSA> m_session;
};

}  // namespace relay::testing
