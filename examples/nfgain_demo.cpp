// nfgain_demo: the noise figure of one run of the noise-figure meter.
#include "console.h"

int main() {
    ViSession rm = 0, vi = 0;
    viOpenDefaultRM(&rm);
    char address[256] = "";
    console::ReadAddress(address, sizeof address);
    char resource[320];
    std::snprintf(resource, sizeof resource, "TCPIP::%s::8888::SOCKET::NFM", address);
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

    viPrintf(vi, ":CALCulate:PARameter:DEFine \"Noise\",NOISe\n");
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"Gain\",TRANsmit\n");
    viPrintf(vi, ":SENSe:BANDwidth %d\n", 1000000);
    viPrintf(vi, ":SENSe:NOISe:AVERage 5\n");
    viPrintf(vi, "SENSe:FREQuency:STARt %lfMHz;STOP %lfMHz\n", 5000.0, 9000.0);
    viPrintf(vi, "SENSe:SWEEp:POINts %d\n", 41);
    viPrintf(vi, "SENSe:IF:ATTenuation 0\n");
    viPrintf(vi, "SENSe:POWer:RF:ATTenuation 0\n");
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
        viPrintf(vi, ":CALCulate:PARameter:SELect \"Noise\"\n");
        viPrintf(vi, ":CALCulate:FORMat MLOGarithmic\n");
        viPrintf(vi, ":FORMat REAL,64\n");
        viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
        viPrintf(vi, ":CALCulate:DATA? FDATA\n");
        std::vector<double> noise(41, std::nan(""));
        if (console::ReadBlock(vi, &noise) == console::BlockResult::Ok)
            for (int i = 0; i <= 40; ++i) std::printf("%g MHz\t%f dB\r\n", 5000 + i * 4000.0 / 40, noise[static_cast<std::size_t>(i)]);
    }
    std::printf("Press any key to exit...");
    std::fflush(stdout);
    console::WaitKey();
    viPrintf(vi, ":ABORt\n");
    viClose(vi);
    viClose(rm);
    return 0;
}
