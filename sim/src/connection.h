// One simulated receiver behind one TCP connection.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/tcp.h"
#include "protocol/packet.h"
#include "sim/scenario.h"

namespace sim {

class Simulator;

class Connection {
public:
    Connection(Simulator& owner, platform::TcpConnection socket, int id);
    // Serves requests until the peer closes, a fault closes, or the
    // simulator stops.
    void Serve();
    void Shutdown() { m_socket.Shutdown(); }

private:
    struct Stored {
        uint8_t format = 0;
        std::vector<double> values;
    };
    struct Response {
        protocol::Header header;
        std::vector<uint8_t> body;
    };

    // An empty success answer to `request`.
    static Response AnswerTo(const protocol::Header& request);
    bool ReadExact(uint8_t* buffer, std::size_t length);
    bool WriteResponse(Response& response);
    Response Handle(const protocol::Header& request, const std::vector<uint8_t>& body, const Scenario& scene);
    Response HandleParameter(const protocol::Header& request, const std::vector<uint8_t>& body, const Scenario& scene);
    Response HandleFile(const protocol::Header& request, const std::vector<uint8_t>& body, const Scenario& scene);
    Response HandleRun(const protocol::Header& request, const Scenario& scene);
    // Applies the receiver's limits to a DK_SET; returns the status.
    int16_t ApplySet(uint16_t id, uint8_t format, std::vector<double>* values, const Scenario& scene);
    bool SleepModelled(double seconds, const Scenario& scene);
    std::vector<double> ReceiverFrequencies(std::size_t maxPoints) const;
    void LogRequest(const protocol::Header& request, const std::vector<uint8_t>& body, const Response& response);

    Simulator& m_owner;
    platform::TcpConnection m_socket;
    int m_id;
    int m_responses = 0;
    std::mt19937_64 m_random;

    // The receiver's state.
    std::map<uint16_t, Stored> m_parameters;
    int m_mode = 14;
    bool m_noiseOn = false;
    double m_startHz = 10e6, m_stepHz = 0, m_stopHz = 10e6;
    unsigned m_points = 1;
    bool m_listMode = false;
    std::vector<double> m_list;
    double m_rbwHz = 1e6;
    unsigned m_averaging = 3;
    unsigned m_detector = 0;
    bool m_prefiltersCalibrated = false;
};

}  // namespace sim
