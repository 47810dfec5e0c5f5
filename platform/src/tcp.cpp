/*
 * Gives TCP client and listener operations a time limit on top of non-blocking POSIX sockets. Each
 * operation fixes one deadline at its start, then loops: it tries the call and, on EAGAIN or
 * EINPROGRESS, polls until the descriptor is ready or the deadline passes, so all addresses in
 * Connect or all bytes in SendAll share one limit. A TcpConnection owns one descriptor, and a move
 * hands it over and leaves -1 behind. TcpListener binds, listens and wraps each accepted
 * descriptor in a TcpConnection. Outcomes are NetStatus values, and kInfinite means no limit.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/event.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(): -1 means no limit.
int PollTimeout(uint32_t timeoutMs, Clock::time_point deadline) {
    // kInfinite becomes -1, which means no limit to poll. Otherwise the remainder is worked out
    // again on every call, so retries never stretch the total wait. A deadline already passed
    // gives 0, and poll then returns at once.
    if (timeoutMs == kInfinite) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
    // With kInfinite the deadline is just now, which does no harm because PollTimeout checks
    // timeoutMs before it reads the deadline.
    return Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
}

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetNoDelay(int fd) {
    // TCP_NODELAY turns off Nagle's algorithm, so short writes go out at once and are not held
    // back to be merged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One poll for `events`, retried on EINTR. Returns >0 ready, 0 time-out, <0 error.
int PollFor(int fd, short events, uint32_t timeoutMs, Clock::time_point deadline, short* revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, PollTimeout(timeoutMs, deadline));
        // After EINTR the poll is retried, and PollTimeout takes the time left from the fixed
        // deadline, so a signal never restarts the full time-out.
        if (n < 0 && errno == EINTR) continue;
        // revents is filled in on time-out and error as well, and callers may pass null.
        if (revents) *revents = p.revents;
        return n;
    }
}

}  // namespace

TcpConnection::~TcpConnection() {
    Close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        // Closing first keeps the descriptor already held from leaking when a live connection is
        // assigned over. The self-move check stops it from closing its own descriptor.
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NetStatus TcpConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, TcpConnection* out) {
    addrinfo hints{};
    // AF_UNSPEC returns both IPv4 and IPv6 candidates, and the loop below tries them in order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // When resolution fails or yields nothing, the result is BadAddress and no socket is created.
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return NetStatus::BadAddress;

    // One deadline covers every address: with 1000 ms and two addresses, the second gets whatever
    // the first left over.
    const auto deadline = DeadlineAfter(timeoutMs);
    NetStatus result = NetStatus::Refused;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // SOCK_CLOEXEC stops the descriptor from being inherited by programs started with exec.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            result = NetStatus::Error;
            continue;
        }
        SetNonBlocking(fd);
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect reports EINPROGRESS. The socket turning writable marks the end of
        // the attempt, and SO_ERROR tells whether it succeeded. An immediate success skips the
        // poll.
        if (rc != 0 && errno == EINPROGRESS) {
            short revents = 0;
            const int n = PollFor(fd, POLLOUT, timeoutMs, deadline, &revents);
            // A time-out ends the whole loop, because the shared deadline has passed and no later
            // address would get any time.
            if (n == 0) {
                close(fd);
                result = NetStatus::Timeout;
                break;
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            // Only a ready poll with no pending socket error counts as connected. A poll error or
            // a refused handshake falls through to the next address.
            rc = (n > 0 && soError == 0) ? 0 : -1;
        }
        if (rc == 0) {
            // The platform:: qualifier picks the free helper, because inside this member function
            // an unqualified name would find the member SetNoDelay(bool).
            platform::SetNoDelay(fd);
            *out = TcpConnection(fd);
            result = NetStatus::Ok;
            break;
        }
        close(fd);
        // The loop goes on, so a success at a later address replaces this Refused, and the final
        // status describes the last address tried.
        result = NetStatus::Refused;
    }
    freeaddrinfo(list);
    return result;
}

NetStatus TcpConnection::SendAll(const void* data, std::size_t length, uint32_t timeoutMs, std::size_t* sent) {
    // done counts the bytes the kernel has taken. It is reported through sent even when the call
    // fails, so the caller knows how much went out.
    std::size_t done = 0;
    const auto deadline = DeadlineAfter(timeoutMs);
    NetStatus status = NetStatus::Ok;
    while (done < length) {
        // With length 0 the loop never runs, so even a closed connection returns Ok with 0 sent.
        if (m_fd < 0) {
            status = NetStatus::Closed;
            break;
        }
        // MSG_NOSIGNAL makes a write to a peer that has gone fail with EPIPE instead of raising
        // SIGPIPE in the process.
        const ssize_t n = send(m_fd, static_cast<const char*>(data) + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The send buffer is full, so the call waits until the socket is writable or the shared
        // deadline passes.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            const int ready = PollFor(m_fd, POLLOUT, timeoutMs, deadline, &revents);
            if (ready == 0) {
                status = NetStatus::Timeout;
                break;
            }
            if (ready < 0) {
                status = NetStatus::Error;
                break;
            }
            // Once the socket is ready, send is tried again; revents is not checked here, so a
            // socket error surfaces from that next send.
            continue;
        }
        // Errors that mean the peer has gone map to Closed and anything else to Error, so callers
        // can tell a hang-up from a fault.
        status = (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) ? NetStatus::Closed : NetStatus::Error;
        break;
    }
    if (sent) *sent = done;
    return status;
}

NetStatus TcpConnection::RecvSome(void* buffer, std::size_t capacity, uint32_t timeoutMs, std::size_t* got) {
    *got = 0;
    if (m_fd < 0) return NetStatus::Closed;
    // A zero capacity returns Ok without reading, so it cannot be used to find out whether the
    // peer has closed.
    if (capacity == 0) return NetStatus::Ok;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // Each call returns at most one chunk of whatever has arrived, which may be fewer than
        // capacity bytes.
        const ssize_t n = recv(m_fd, buffer, capacity, 0);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return NetStatus::Ok;
        }
        // recv returning 0 is the peer's orderly shutdown.
        if (n == 0) return NetStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return (errno == ECONNRESET || errno == ENOTCONN) ? NetStatus::Closed : NetStatus::Error;
        short revents = 0;
        // After the socket becomes readable, the loop calls recv again, which yields data, 0 for a
        // close, or an error.
        const int ready = PollFor(m_fd, POLLIN, timeoutMs, deadline, &revents);
        if (ready == 0) return NetStatus::Timeout;
        if (ready < 0) return NetStatus::Error;
    }
}

// Reads away whatever is already queued without ever waiting, using a 4096-byte scratch buffer as
// often as needed. It returns Ok once recv would block, and Closed on end of stream or any other
// error.
NetStatus TcpConnection::DiscardPending() {
    if (m_fd < 0) return NetStatus::Closed;
    char scratch[4096];
    for (;;) {
        const ssize_t n = recv(m_fd, scratch, sizeof scratch, 0);
        if (n > 0) continue;
        if (n == 0) return NetStatus::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return NetStatus::Ok;
        return NetStatus::Closed;
    }
}

bool TcpConnection::SetNoDelay(bool enabled) {
    const int value = enabled ? 1 : 0;
    // A closed connection returns false without calling setsockopt.
    return m_fd >= 0 && setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool TcpConnection::SetKeepAlive(bool enabled) {
    const int value = enabled ? 1 : 0;
    return m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0;
}

void TcpConnection::Shutdown() {
    // Unlike Close, this ends both directions but keeps the descriptor open and owned, so m_fd
    // stays valid until Close.
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

void TcpConnection::Close() {
    // std::exchange sets m_fd to -1 before the close, so a second Close or the destructor does
    // nothing.
    if (m_fd >= 0) close(std::exchange(m_fd, -1));
}

TcpListener::~TcpListener() {
    Close();
}

bool TcpListener::Listen(const std::string& bindAddress, uint16_t port, std::string* error) {
    // Closing first lets Listen replace a listener that is already open.
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // An empty bindAddress passes null, which together with AI_PASSIVE gives the wildcard address
    // on all interfaces.
    const int gai = getaddrinfo(bindAddress.empty() ? nullptr : bindAddress.c_str(), service.c_str(), &hints, &list);
    if (gai != 0 || !list) {
        if (error) *error = std::string("cannot resolve bind address: ") + gai_strerror(gai);
        return false;
    }
    // Only the first resolved address is bound, and the other addresses are ignored.
    int fd = socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
    if (fd >= 0) {
        int one = 1;
        // SO_REUSEADDR lets a restarted server bind a port whose old connections are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, list->ai_addr, list->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            if (error) *error = std::string("cannot listen: ") + std::strerror(errno);
            close(fd);
            fd = -1;
        }
    } else if (error) {
        *error = std::string("cannot create socket: ") + std::strerror(errno);
    }
    freeaddrinfo(list);
    if (fd < 0) return false;
    // The socket is made non-blocking so that Accept can use poll to keep its time-out.
    SetNonBlocking(fd);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Port 0 asks the kernel for a free port, and getsockname reads back the one it picked. The
    // port is converted from network byte order for the address family in use.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    m_fd = fd;
    return true;
}

NetStatus TcpListener::Accept(uint32_t timeoutMs, TcpConnection* out) {
    if (m_fd < 0) return NetStatus::Closed;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // accept4 makes the new socket close-on-exec and non-blocking in one call, just like the
        // sockets Connect creates.
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            SetNoDelay(fd);
            *out = TcpConnection(fd);
            return NetStatus::Ok;
        }
        // ECONNABORTED means a pending connection went away before it was accepted, so the call
        // skips it and waits for the next one.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return NetStatus::Error;
        short revents = 0;
        const int ready = PollFor(m_fd, POLLIN, timeoutMs, deadline, &revents);
        if (ready == 0) return NetStatus::Timeout;
        // An error or invalid-descriptor flag on the listening socket reports Closed rather than
        // Error.
        if (ready < 0 || (revents & (POLLERR | POLLNVAL))) return NetStatus::Closed;
    }
}

void TcpListener::Close() {
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_RDWR);
        close(std::exchange(m_fd, -1));
    }
}

}  // namespace platform
