// A client that starts a noise-figure run and then waits to be killed: the
// fault suite kills it mid-run and checks that the next client is served.
//   run_and_wait RESOURCE
// Prints "running" once the run has been started; exits 1 when the open fails.
#include <cstdio>
#include <cstring>

#include "instlink/visa.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_and_wait RESOURCE\n");
        return 2;
    }
    ViSession rm = 0, vi = 0;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, argv[1], VI_NULL, 3000, &vi) != VI_SUCCESS) return 1;
    const char* lines = ":SENSe:FREQuency:STARt 1GHz;STOP 2GHz;:SENSe:SWEep:POINts 11\n:INITiate:IMMediate\n";
    ViUInt32 written = 0;
    if (viWrite(vi, reinterpret_cast<ViConstBuf>(lines), static_cast<ViUInt32>(std::strlen(lines)), &written) !=
        VI_SUCCESS)
        return 1;
    std::printf("running\n");
    std::fflush(stdout);
    // Until killed (or until the test closes the pipe).
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    viClose(vi);
    viClose(rm);
    return 0;
}
