// spectrum_demo: the power spectrum of one run of the spectrum analyser.
#include "console.h"

int main() {
    ViSession rm = 0, vi = 0;
    // The "SAM" suffix opens the spectrum analyser resource instead of the noise-figure meter.
    if (!console::OpenInstrument("SAM", &rm, &vi)) return 0;
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"Power\",POWer\n");
    viPrintf(vi, ":SENSe:BANDwidth %d\n", 10000);
    // Centre 1000 MHz and span 10 MHz cover 995 to 1005 MHz; over 101 points that is 0.1 MHz per
    // point, as printed.
    viPrintf(vi, "SENSe:FREQuency:CENTer %lfMHz;SPAN %lfMHz\n", 1000.0, 10.0);
    viPrintf(vi, "SENSe:SWEEp:POINts %d\n", 101);
    viPrintf(vi, "SENSe:POWer:RLEVel %lf\n", 0.0);
    viPrintf(vi, ":SENSe:BANDwidth:VIDeo 3000\n");
    viPrintf(vi, ":SENSe:DETector:FUNCtion NORMal\n");
    console::PrintError(vi, answer);
    viPrintf(vi, "INITiate:CONTinuous OFF\n");
    console::PrintError(vi, answer);

    if (console::RunAndWait(vi)) {
        std::vector<double> power(101, std::nan(""));
        // The "dbm" display format gives the values in dBm, the unit printed in the table.
        if (console::FetchTrace(vi, "Power", "dbm", &power) == console::BlockResult::Ok)
            for (int i = 0; i <= 100; ++i)
                std::printf("%g MHz\t%f dBm\t\r\n", 995 + i * 0.1, power[static_cast<std::size_t>(i)]);
    }
    console::CloseInstrument(rm, vi);
    return 0;
}
