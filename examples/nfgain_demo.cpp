// nfgain_demo: the noise figure of one run of the noise-figure meter.
#include "console.h"

int main() {
    ViSession rm = 0, vi = 0;
    if (!console::OpenInstrument("NFM", &rm, &vi)) return 0;
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"Noise\",NOISe\n");
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"Gain\",TRANsmit\n");
    viPrintf(vi, ":SENSe:BANDwidth %d\n", 1000000);
    viPrintf(vi, ":SENSe:NOISe:AVERage 5\n");
    // 5000 to 9000 MHz over 41 points gives a step of 100 MHz, matching 4000/40 at print time.
    viPrintf(vi, "SENSe:FREQuency:STARt %lfMHz;STOP %lfMHz\n", 5000.0, 9000.0);
    viPrintf(vi, "SENSe:SWEEp:POINts %d\n", 41);
    viPrintf(vi, "SENSe:IF:ATTenuation 0\n");
    viPrintf(vi, "SENSe:POWer:RF:ATTenuation 0\n");
    console::PrintError(vi, answer);
    // With continuous mode off, RunAndWait's INITiate starts one sweep.
    viPrintf(vi, "INITiate:CONTinuous OFF\n");
    console::PrintError(vi, answer);

    // A failed wait skips the fetch, and the program goes straight to closing.
    if (console::RunAndWait(vi)) {
        std::vector<double> noise(41, std::nan(""));
        // The table prints only for Ok; ReadBlock has already printed the message for NoData.
        if (console::FetchTrace(vi, "Noise", "MLOGarithmic", &noise) == console::BlockResult::Ok)
            for (int i = 0; i <= 40; ++i)
                std::printf("%g MHz\t%f dB\r\n", 5000 + i * 4000.0 / 40, noise[static_cast<std::size_t>(i)]);
    }
    console::CloseInstrument(rm, vi);
    return 0;
}
