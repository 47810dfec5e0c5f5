// A device opened on a simulated receiver (in-process rxsim on 127.0.0.1),
// driven on the test's thread, with the simulator's request log at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SCPI_core/tests/scpi_fixture.h"
#include "instrument/Device.h"
#include "sim/server.h"
#include "visa/IOBuffer.h"

namespace vinstr::testing {

// What every open asks first, as rxsim logs it: the link tested with a
// reset, then the type and serial files, each read whole and then past its
// end (a receiver error, which resets the receiver).
inline const std::vector<std::string> kIdentificationRequests = {
    "DK_RESET",      "DK_GET P_FILE", "DK_GET P_FILE",
    "DK_RESET",  // type: the whole file, then past its end
    "DK_GET P_FILE", "DK_GET P_FILE",
    "DK_RESET",  // serial
};

// The identification requests followed by `rest`.
inline std::vector<std::string> AfterIdentification(std::vector<std::string> rest) {
    std::vector<std::string> all = kIdentificationRequests;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

class ReceiverTest : public ::testing::Test {
protected:
    // Starts the simulator; the device is not opened yet.
    void StartSimulator(sim::Scenario scenario = sim::Scenario()) {
        m_sim = std::make_unique<sim::Simulator>(std::move(scenario));
        std::string error;
        ASSERT_TRUE(m_sim->Start("127.0.0.1", 0, -1, &error)) << error;
    }
    std::string Resource(const std::string& suffix = "::NFM") const {
        return "TCPIP::127.0.0.1::" + std::to_string(m_sim->Port()) + "::SOCKET" + suffix;
    }
    // A device over its own rings, opened synchronously (no worker).
    ViStatus OpenDevice(const std::string& suffix = "::NFM") {
        m_session = std::make_shared<CIOBuffer>();
        m_session->m_device = std::make_unique<CDevice>(m_session->m_input, m_session->m_output);
        return Device().Open(Resource(suffix).c_str(), 3000);
    }
    void TearDown() override {
        if (m_session) Device().Close();
        m_session.reset();
        if (m_sim) m_sim->Stop();
    }
    CDevice& Device() { return static_cast<CDevice&>(*m_session->m_device); }

    // Runs one SCPI line on the device; returns the answer bytes.
    std::string Run(const std::string& line) {
        const std::string full = line + "\n";
        Device().ExecuteLine(full.data(), full.size());
        return DrainAnswers(m_session->m_output);
    }
    std::vector<int> Errors() { return TakeErrors(Device()); }

    // The requests logged since the last call, parsed (with
    // m_clientRequestsOnly, only the device's own: a relay between device and
    // receiver numbers its own requests from 101 on, the device's carry 0).
    std::vector<nlohmann::json> TakeLog() {
        std::vector<nlohmann::json> lines;
        for (const auto& l : m_sim->LogLines()) {
            auto line = nlohmann::json::parse(l);
            if (m_clientRequestsOnly && line.value("sequence", 0) != 0) continue;
            lines.push_back(std::move(line));
        }
        m_sim->ClearLog();
        return lines;
    }
    // "DK_SET P_MODE", "DK_RUN", ... for each logged request.
    static std::vector<std::string> Names(const std::vector<nlohmann::json>& log) {
        std::vector<std::string> names;
        for (const auto& l : log)
            names.push_back(l["command"].get<std::string>() +
                            (l.contains("parameter") ? " " + l["parameter"].get<std::string>() : ""));
        return names;
    }
    static std::vector<double> ValuesOf(const nlohmann::json& line) {
        return line["values"].get<std::vector<double>>();
    }

    std::unique_ptr<sim::Simulator> m_sim;
    std::shared_ptr<CIOBuffer> m_session;
    bool m_clientRequestsOnly = false;
};

}  // namespace vinstr::testing
