// A short smoke session through instlink: a loopback peer that answers one
// query, opened, written, queried and closed with the VISA calls a client
// uses. Shows that instlink, its socket resources and formatted I/O work on
// this machine.
#include <cstdio>
#include <string>
#include <thread>

#include "instlink/visa.h"
#include "platform/tcp.h"

int main() {
    platform::TcpListener listener;
    std::string error;
    if (!listener.Listen("127.0.0.1", 0, &error)) {
        std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
        return 1;
    }
    std::thread peer([&] {
        platform::TcpConnection connection;
        if (listener.Accept(5000, &connection) != platform::NetStatus::Ok) return;
        std::string request;
        char buffer[256];
        while (request.find('\n') == std::string::npos) {
            std::size_t got = 0;
            if (connection.RecvSome(buffer, sizeof buffer, 5000, &got) != platform::NetStatus::Ok) return;
            request.append(buffer, got);
        }
        const std::string answer = "smoke peer answers: " + request;
        std::size_t sent = 0;
        connection.SendAll(answer.data(), answer.size(), 1000, &sent);
    });

    ViSession rm = 0, vi = 0;
    ViStatus status = viOpenDefaultRM(&rm);
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(listener.Port()) + "::SOCKET";
    if (status == VI_SUCCESS) status = viOpen(rm, resource.c_str(), VI_NULL, 3000, &vi);
    char text[VI_QUERYF_BUFFER_BYTES] = "";
    if (status == VI_SUCCESS) status = viQueryf(vi, "*IDN? %d %lf %s\n", "%T", 42, 1.5, "hello", text);
    char description[256];
    viStatusDesc(rm, status, description);
    std::printf("resource: %s\nstatus:   %s\nanswer:   %s", resource.c_str(), description, text);
    viClose(rm);
    peer.join();
    return status == VI_SUCCESS ? 0 : 1;
}
