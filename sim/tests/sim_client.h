// A client of the simulator speaking raw packets over real TCP, for the
// simulator's own tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/tcp.h"
#include "protocol/packet.h"

namespace sim::testing {

class Client {
public:
    // Connects to the loopback address with a 2000 ms time-out; a failed connect is only recorded
    // by EXPECT_EQ, so the constructor still returns and the test goes on.
    explicit Client(uint16_t port) {
        EXPECT_EQ(platform::TcpConnection::Connect("127.0.0.1", port, 2000, &m_socket), platform::NetStatus::Ok);
    }
    void Send(const std::vector<uint8_t>& packet) {
        std::size_t sent = 0;
        // ASSERT_EQ inside a void member returns from Send only, not from the calling test, so the
        // test carries on after a failed send.
        ASSERT_EQ(m_socket.SendAll(packet.data(), packet.size(), 2000, &sent), platform::NetStatus::Ok);
    }
    // false on time-out or close.
    bool Receive(protocol::Header* header, std::vector<uint8_t>* body, uint32_t timeoutMs = 3000) {
        std::vector<uint8_t> head(protocol::kHeaderBytes);
        // The fixed-size header is read first, because only it tells how long the body is.
        if (!ReadExact(head.data(), head.size(), timeoutMs)) return false;
        *header = protocol::PeekHeader(head);
        // A header with bodylen 0 gives an empty body, and no second read is made.
        body->assign(header->bodylen, 0);
        return body->empty() || ReadExact(body->data(), body->size(), timeoutMs);
    }
    // Pairs a request with its answer by order alone, so an answer still unread from an earlier
    // Send would be taken as this one's.
    std::pair<protocol::Header, std::vector<uint8_t>> Exchange(const std::vector<uint8_t>& packet) {
        Send(packet);
        protocol::Header h;
        std::vector<uint8_t> body;
        EXPECT_TRUE(Receive(&h, &body));
        return {h, body};
    }
    platform::TcpConnection& Socket() { return m_socket; }

private:
    bool ReadExact(uint8_t* buffer, std::size_t length, uint32_t timeoutMs) {
        std::size_t have = 0;
        while (have < length) {
            std::size_t got = 0;
            // RecvSome may deliver fewer bytes than asked, hence the loop; each call gets the
            // whole timeoutMs, so a trickling answer can take longer overall.
            if (m_socket.RecvSome(buffer + have, length - have, timeoutMs, &got) != platform::NetStatus::Ok)
                return false;
            have += got;
        }
        return true;
    }
    platform::TcpConnection m_socket;
};

// A parameter request of `values` in `size`-byte values of `encoding`.
inline std::vector<uint8_t> Set(uint16_t id, std::vector<double> values, std::size_t size, uint8_t encoding = 0,
                                uint16_t command = protocol::DK_SET) {
    // values.size() becomes the count in the packet, which is how Get asks for count values.
    return protocol::EncodeParameterPacket(command, id, values.size(), size, encoding, values, protocol::Padding::Even);
}
inline std::vector<uint8_t> Get(uint16_t id, std::size_t count, std::size_t size, uint8_t encoding = 0) {
    // A get has the same layout as a set of count zero values of size bytes each, only with DK_GET
    // as its command.
    return Set(id, std::vector<double>(count, 0.0), size, encoding, protocol::DK_GET);
}

// The values of a parameter answer (signed integers, fractions as encoded).
inline std::vector<double> ValuesOf(const protocol::Header& h, const std::vector<uint8_t>& body) {
    std::vector<double> v;
    // The count comes from the header, not from the body's length.
    for (std::size_t i = 0; i < protocol::ParameterValueCount(h); ++i)
        v.push_back(protocol::ParameterValue(h, body, i, true));
    return v;
}

}  // namespace sim::testing
