// A C++ program against an installed instlink: opens the resource given on
// the command line, identifies the instrument with viQueryf and reads its
// status byte.
//   consumer_cpp "TCPIP::127.0.0.1::8888::SOCKET::NFM"
#include <instlink/visa.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
    ViStatus status = viOpen(rm, argv[1], VI_NO_LOCK, 3000, &vi);
    if (status != VI_SUCCESS) {
        char text[256];
        viStatusDesc(rm, status, text);
        std::fprintf(stderr, "viOpen: %s\n", text);
        return 1;
    }
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    status = viQueryf(vi, "%s\n", "%T", "*IDN?", answer);
    ViUInt16 statusByte = 0xFFFF;
    const ViStatus stb = viReadSTB(vi, &statusByte);
    std::printf("IDN: %sSTB: %u\n", answer, static_cast<unsigned>(statusByte));
    viClose(rm);  // closes the instrument session too
    return status == VI_SUCCESS && stb == VI_SUCCESS && statusByte == 0 && std::string(answer).rfind("Velmar,", 0) == 0
               ? 0
               : 1;
}
