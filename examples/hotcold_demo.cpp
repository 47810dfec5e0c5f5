// hotcold_demo: hot and cold powers and the noise figure computed from them,
// from two runs of the noise-figure meter with the noise source on and off.
#include "console.h"

int main() {
    ViSession rm = 0, vi = 0;
    // OpenInstrument has already printed the failure and closed the resource manager, so the
    // program only ends here.
    if (!console::OpenInstrument("NFM", &rm, &vi)) return 0;
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    ViStatus status = VI_SUCCESS;

    // The same names define the parameters and are later selected by FetchTrace through index i,
    // so their order fixes the table's columns: Hot, Cold, then Noise.
    const char* names[3] = {"Hot", "Cold", "Noise"};
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"%s\",POWHot\n", names[0]);
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"%s\",POWCold\n", names[1]);
    viPrintf(vi, ":CALCulate:PARameter:DEFine \"%s\",NOISe\n", names[2]);
    viPrintf(vi, ":SENSe:BANDwidth %d\n", 1000000);
    viPrintf(vi, ":SENSe:NOISe:AVERage 5\n");
    // 200 to 20000 MHz over 100 points gives a step of 19800/99 = 200 MHz, the step used when the
    // table is printed.
    viPrintf(vi, "SENSe:FREQuency:STARt %lfMHz;STOP %lfMHz\n", 200.0, 20000.0);
    viPrintf(vi, "SENSe:SWEEp:POINts %d\n", 100);
    viPrintf(vi, "SENSe:IF:ATTenuation 0\n");
    viPrintf(vi, "SENSe:POWer:RF:ATTenuation 0\n");
    viPrintf(vi, "INITiate:CONTinuous OFF\n");
    console::PrintError(vi, answer);

    // An index whose wait failed keeps "nan" in its column.
    std::vector<std::vector<double>> traces(3, std::vector<double>(100, std::nan("")));
    // i lives outside the loop so that i == 3 afterwards shows no break happened.
    int i = 0;
    bool fetchFailed = false;
    for (; i < 3; ++i) {
        bool waitFailed = false;
        // Only indices 0 (source ON, hot) and 1 (source OFF, cold) start a run; index 2 fetches
        // Noise without a new run.
        if (i < 2) {
            viPrintf(vi, "SOURce:NFIGure:NOISe:STATe %s\n", i == 0 ? "ON" : "OFF");
            viPrintf(vi, ":INITiate:IMMediate\n");
            console::PrintError(vi, answer);
            // Any answer other than this exact text, newline included, ends the loop with i below
            // 3, so no table is printed.
            if (std::strcmp(answer, "+0,\"No error\"\n") != 0) break;
            std::printf("Waiting for data");
            std::fflush(stdout);
            viPrintf(vi, "*OPC\n");
            for (;;) {
                // *OPC sets a bit in the event status register once the run completes; an answer
                // starting with '0' keeps polling, 100 ms apart.
                status = viQueryf(vi, "*ESR?\n", "%T", answer);
                std::printf(".");
                std::fflush(stdout);
                console::SleepMs(100);
                if (status != VI_SUCCESS) {
                    std::printf("Error = %d\r\n", static_cast<int>(status));
                    waitFailed = true;
                    break;
                }
                if (answer[0] == '0') continue;
                std::printf("Data ready\r\n");
                break;
            }
        }
        if (waitFailed) continue;
        const console::BlockResult block =
            console::FetchTrace(vi, names[i], "MLOGarithmic", &traces[static_cast<std::size_t>(i)]);
        // NoData or Failed ends the loop, so no table is printed.
        if (block != console::BlockResult::Ok) {
            fetchFailed = true;
            break;
        }
    }
    if (i == 3 && !fetchFailed) {
        std::printf("F,MHz\tPow Hot,dBm\tPow Cold,dBm\tNF,dB\r\n");
        // For k = 99 the frequency is 200 + 99 * 19800 / 99 = 20000 MHz, the stop frequency.
        for (int k = 0; k < 100; ++k)
            std::printf("%g\t%f\t%f\t%f\r\n", 200 + k * 19800.0 / 99, traces[0][static_cast<std::size_t>(k)],
                        traces[1][static_cast<std::size_t>(k)], traces[2][static_cast<std::size_t>(k)]);
    }
    console::CloseInstrument(rm, vi);
    return 0;
}
