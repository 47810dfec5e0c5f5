// Resource strings of instlink: "TCPIP[board]::host::port::SOCKET", and the
// suffixes that route a session to an extension library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace instlink {

struct SocketResource {
    int board = 0;
    std::string host;
    uint16_t port = 0;
};

// Parses a socket resource; the keywords are case-insensitive, the board
// number optional, the port 1..65535. False for anything else.
bool ParseSocketResource(std::string_view text, SocketResource* out);

}  // namespace instlink
