// TCP streams on IPv4/IPv6 with time-outs, for instlink's socket resources,
// the receiver simulator and test peers. Every socket call of the project
// lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class NetStatus {
    Ok,
    Timeout,     // nothing (more) happened within the time-out
    Closed,      // the peer closed the connection, or it was shut down here
    Refused,     // nobody listens there, or the host cannot be reached
    BadAddress,  // the host name does not resolve
    Error,       // any other system failure
};

// An owned, connected stream socket. Safe to use from one reader and one
// writer thread at once; Shutdown() from any thread wakes both.
class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects within timeoutMs (kInfinite: the system's own limit).
    static NetStatus Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, TcpConnection* out);

    // Sends every byte unless the time-out, a close or an error comes first;
    // *sent tells how many went out in any case.
    NetStatus SendAll(const void* data, std::size_t length, uint32_t timeoutMs, std::size_t* sent);
    // Waits up to timeoutMs for input and takes what is there, at most
    // `capacity` bytes: Ok with *got > 0, Timeout, Closed or Error.
    NetStatus RecvSome(void* buffer, std::size_t capacity, uint32_t timeoutMs, std::size_t* got);
    // Throws away whatever input has already arrived, without waiting.
    // Returns Closed when the peer has gone.
    NetStatus DiscardPending();
    // Small writes go out at once (true, the default after Connect) or are
    // gathered by the system (Nagle's algorithm). False when the system refuses.
    bool SetNoDelay(bool enabled);
    // The system probes an idle connection and reports a dead peer.
    bool SetKeepAlive(bool enabled);
    // Ends both directions; blocked calls on other threads return Closed.
    void Shutdown();
    void Close();

private:
    explicit TcpConnection(int fd) : m_fd(fd) {}
    friend class TcpListener;
    int m_fd = -1;
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on bindAddress:port (port 0 picks a free one).
    bool Listen(const std::string& bindAddress, uint16_t port, std::string* error);
    uint16_t Port() const { return m_port; }
    NetStatus Accept(uint32_t timeoutMs, TcpConnection* out);
    // Stops listening; a blocked Accept returns Closed.
    void Close();

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace platform
