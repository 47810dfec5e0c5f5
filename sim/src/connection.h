// One simulated receiver behind one TCP connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/tcp.h"
#include "protocol/packet.h"
#include "sim/scenario.h"
#include "sim/stream.h"

namespace sim {

class Simulator;

class Connection {
public:
    Connection(Simulator& owner, platform::TcpConnection socket, int id);
    // Serves requests until the peer closes, a fault closes, or the
    // simulator stops; then closes the socket, so its descriptor goes back
    // at once.
    void Serve();
    // Wakes a Serve() blocked on the socket; any thread.
    void Shutdown();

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
    // The answer to a request refused with `status`: its body echoed, nothing executed.
    static Response Refuse(const protocol::Header& request, const std::vector<uint8_t>& body, int16_t status);
    bool ReadExact(uint8_t* buffer, std::size_t length);
    bool WriteResponse(Response& response);
    Response Handle(const protocol::Header& request, const std::vector<uint8_t>& body, const Scenario& scene);
    Response HandleParameter(const protocol::Header& request, const std::vector<uint8_t>& body, const Scenario& scene);
    Response HandleFile(const protocol::Header& request, const std::vector<uint8_t>& body, const Scenario& scene);
    Response HandleRun(const protocol::Header& request, const Scenario& scene);
    Response HandleStreamRun(const protocol::Header& request, const Scenario& scene);
    // The answer to a DK_GET the receiver computes, or false when it only
    // reports the stored value.
    bool AnswerGet(uint16_t id, const protocol::Header& request, const Scenario& scene, std::vector<double>* values,
                   protocol::Format* format);
    double TunedHz() const;
    double NoiseDensityMwPerHz(const Scenario& scene) const;
    // Applies the receiver's limits to a DK_SET; returns the status.
    int16_t ApplySet(uint16_t id, uint8_t format, std::vector<double>* values, const Scenario& scene);
    bool SleepModelled(double seconds, const Scenario& scene);
    std::vector<double> ReceiverFrequencies(std::size_t maxPoints) const;
    void ServeRequests();
    // `fate`: null when the answer goes out, else "closed" or "withheld".
    void LogRequest(const protocol::Header& request, const std::vector<uint8_t>& body, const Response& response,
                    const char* fate);

    Simulator& m_owner;
    std::mutex m_socketMutex;  // Shutdown() from another thread against the closing here
    platform::TcpConnection m_socket;
    int m_id;
    int m_responses = 0;
    std::mt19937_64 m_random;

    // The receiver's state.
    std::map<uint16_t, Stored> m_parameters;
    int m_mode = protocol::kModeNoiseFigure;
    bool m_noiseOn = false;
    double m_startHz = 10e6, m_stepHz = 0, m_stopHz = 10e6;
    unsigned m_points = 1;
    bool m_listMode = false;
    std::vector<double> m_list;
    double m_rbwHz = 1e6;
    unsigned m_averaging = 3;
    unsigned m_detector = 0;
    bool m_prefiltersCalibrated = false;

    // The streaming side: the chunk announced by P_CLK (mode 17), the record
    // of P_STREAM_POINTS and the position in it (mode 25), the IF mode.
    std::unique_ptr<SignalSource> m_source;
    uint32_t m_clockChunk = kMaxComplexChunk;
    double m_clockTotal = 0;  // P_CLK value 3: samples of the whole acquisition (0: not given)
    uint32_t m_streamPoints = kMaxComplexChunk;
    uint32_t m_recordPosition = 0;
    int m_ifMode = 0;
};

}  // namespace sim
