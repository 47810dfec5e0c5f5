// spectrum_demo: the power spectrum of one run of the spectrum analyser.
#include "console.h"

int main() {
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    char address[256] = "";
    console::ReadAddress(address, sizeof address);
    char resource[320];
    std::snprintf(resource, sizeof resource, "TCPIP::%s::8888::SOCKET::SAM", address);
    ViStatus status = viOpen(rm, resource, 1, 3000, &vi);
    if (status != VI_SUCCESS) {
        char text[256];
        viStatusDesc(rm, status, text);
        std::printf("viOpen: %s\r\n", text);
        console::WaitKey();
        viClose(rm);
        return 0;
    }
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    viQueryf(vi, "*IDN?\n", "%T", answer);
    std::printf("IDN: %s\r\n", answer);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000);
    viPrintf(vi, "*RST\r\n");
    viPrintf(vi, "*CLS\r\n");
    viPrintf(vi, ":CALCulate:PARameter:DELete:ALL\n");

    viPrintf(vi, ":CALCulate:PARameter:DEFine \"Power\",POWer\n");
    viPrintf(vi, ":SENSe:BANDwidth %d\n", 10000);
    viPrintf(vi, "SENSe:FREQuency:CENTer %lfMHz;SPAN %lfMHz\n", 1000.0, 10.0);
    viPrintf(vi, "SENSe:SWEEp:POINts %d\n", 101);
    viPrintf(vi, "SENSe:POWer:RLEVel %lf\n", 0.0);
    viPrintf(vi, ":SENSe:BANDwidth:VIDeo 3000\n");
    viPrintf(vi, ":SENSe:DETector:FUNCtion NORMal\n");
    viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
    std::printf("Error: %s\r\n", answer);
    viPrintf(vi, "INITiate:CONTinuous OFF\n");
    viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
    std::printf("Error: %s\r\n", answer);

    viPrintf(vi, ":INITiate:IMMediate\n");
    viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
    std::printf("Error: %s\r\n", answer);
    std::printf("Waiting for data...");
    std::fflush(stdout);
    status = viQueryf(vi, "*OPC?\n", "%T", answer);
    if (status != VI_SUCCESS) {
        std::printf("Error = %d\r\n", static_cast<int>(status));
    } else {
        std::printf("Data ready\r\n");
        viPrintf(vi, ":CALCulate:PARameter:SELect \"Power\"\n");
        viPrintf(vi, ":CALCulate:FORMat dbm\n");
        viPrintf(vi, ":FORMat REAL,64\n");
        viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
        viPrintf(vi, ":CALCulate:DATA? FDATA\n");
        std::vector<double> power(101, std::nan(""));
        if (console::ReadBlock(vi, &power) == console::BlockResult::Ok)
            for (int i = 0; i <= 100; ++i) std::printf("%g MHz\t%f dBm\t\r\n", 995 + i * 0.1, power[static_cast<std::size_t>(i)]);
    }
    std::printf("Press any key to exit...");
    std::fflush(stdout);
    console::WaitKey();
    viPrintf(vi, ":ABORt\n");
    viClose(vi);
    viClose(rm);
    return 0;
}
