// What the three console clients share: the key-press wait, the address
// prompt and the reading of a definite-length block. Only instlink's VISA
// calls are used.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "instlink/visa.h"

namespace console {

// A key press: one line of standard input (or its end), so that the
// programs also run with a pipe.
inline void WaitKey() {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

inline void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The receiver's port unless the address names another.
inline constexpr int kDefaultPort = 8888;

// The address word typed at the prompt: a host name or IP address, with
// ":port" after it for a receiver on another port than 8888
// ("192.168.1.20", "127.0.0.1:5025"). A word with more than one ':' (an IPv6
// address) or with anything but a port from 1 to 65535 after its ':' is
// taken whole as the host.
inline void SplitAddress(const std::string& word, std::string* host, int* port) {
    *host = word;
    *port = kDefaultPort;
    const std::size_t colon = word.find(':');
    if (colon == std::string::npos || colon == 0 || word.find(':', colon + 1) != std::string::npos) return;
    const std::string digits = word.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    const int value = std::atoi(digits.c_str());
    if (value < 1 || value > 65535) return;
    *host = word.substr(0, colon);
    *port = value;
}

// Prompts and reads one whitespace-delimited word; false at the end of input.
inline bool ReadAddress(char* address, std::size_t capacity) {
    std::printf("Enter instrument address: ");
    std::fflush(stdout);
    char format[16];
    std::snprintf(format, sizeof format, "%%%zus", capacity - 1);
    const bool ok = std::scanf(format, address) == 1;
    WaitKey();  // the rest of the address line
    return ok;
}

enum class BlockResult { Ok, NoData, Failed };

// Reads "#", the digit count n, n digits of the byte length L, then the L
// data bytes and the terminating line feed into `values`. The data go
// through a buffer of their own, so that a block longer than the array
// never writes past it; values beyond the array are dropped.
inline BlockResult ReadBlock(ViSession vi, std::vector<double>* values) {
    unsigned char head[2] = {0, 0};
    ViUInt32 got = 0;
    if (viRead(vi, head, 2, &got) < 0) return BlockResult::Failed;
    const int digits = head[1] >= '0' && head[1] <= '9' ? head[1] - '0' : 0;
    if (head[0] != '#' || digits == 0) {
        std::printf("No data in selected measurement\r\n");
        return BlockResult::NoData;
    }
    char length[10] = {0};
    if (viRead(vi, reinterpret_cast<ViBuf>(length), static_cast<ViUInt32>(digits), &got) < 0)
        return BlockResult::Failed;
    const long bytes = std::atol(length);
    if (bytes <= 0) return BlockResult::Ok;
    std::vector<unsigned char> data(static_cast<std::size_t>(bytes) + 1);
    std::size_t have = 0;
    while (have < data.size()) {
        const ViStatus status = viRead(vi, data.data() + have, static_cast<ViUInt32>(data.size() - have), &got);
        if (status < 0) return BlockResult::Failed;
        have += got;
        if (got == 0) break;
    }
    const std::size_t count = std::min(values->size(), static_cast<std::size_t>(bytes) / sizeof(double));
    std::memcpy(values->data(), data.data(), count * sizeof(double));
    return BlockResult::Ok;
}

// The opening sequence of every client: prompt for the address, open the
// resource with `suffix`, identify, set the 10 s read time-out and reset.
// False (after printing why and waiting for a key) when the open failed.
inline bool OpenInstrument(const char* suffix, ViSession* rm, ViSession* vi) {
    viOpenDefaultRM(rm);
    char address[256] = "";
    ReadAddress(address, sizeof address);
    std::string host;
    int port = kDefaultPort;
    SplitAddress(address, &host, &port);
    char resource[320];
    std::snprintf(resource, sizeof resource, "TCPIP::%s::%d::SOCKET::%s", host.c_str(), port, suffix);
    const ViStatus status = viOpen(*rm, resource, 1, 3000, vi);
    if (status != VI_SUCCESS) {
        char text[256];
        viStatusDesc(*rm, status, text);
        std::printf("viOpen: %s\r\n", text);
        WaitKey();
        viClose(*rm);
        return false;
    }
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    viQueryf(*vi, "*IDN?\n", "%T", answer);
    std::printf("IDN: %s\r\n", answer);
    viSetAttribute(*vi, VI_ATTR_TMO_VALUE, 10000);
    viPrintf(*vi, "*RST\r\n");
    viPrintf(*vi, "*CLS\r\n");
    viPrintf(*vi, ":CALCulate:PARameter:DELete:ALL\n");
    return true;
}

// Queries SYSTem:ERRor? and prints the answer.
inline void PrintError(ViSession vi, char* answer) {
    viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
    std::printf("Error: %s\r\n", answer);
}

// One run, waited for with *OPC? (up to the read time-out). False after
// printing the status when the wait failed.
inline bool RunAndWait(ViSession vi) {
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    viPrintf(vi, ":INITiate:IMMediate\n");
    PrintError(vi, answer);
    std::printf("Waiting for data...");
    std::fflush(stdout);
    const ViStatus status = viQueryf(vi, "*OPC?\n", "%T", answer);
    if (status != VI_SUCCESS) {
        std::printf("Error = %d\r\n", static_cast<int>(status));
        return false;
    }
    std::printf("Data ready\r\n");
    return true;
}

// Selects a measurement, sets its display format and REAL,64, and reads its
// values as a block.
inline BlockResult FetchTrace(ViSession vi, const char* name, const char* format, std::vector<double>* values) {
    char answer[VI_QUERYF_BUFFER_BYTES] = "";
    viPrintf(vi, ":CALCulate:PARameter:SELect \"%s\"\n", name);
    viPrintf(vi, ":CALCulate:FORMat %s\n", format);
    viPrintf(vi, ":FORMat REAL,64\n");
    viQueryf(vi, "SYSTem:ERRor?\n", "%T", answer);
    viPrintf(vi, ":CALCulate:DATA? FDATA\n");
    return ReadBlock(vi, values);
}

// The closing sequence: a key press, ABORt, and both sessions closed.
inline void CloseInstrument(ViSession rm, ViSession vi) {
    std::printf("Press any key to exit...");
    std::fflush(stdout);
    WaitKey();
    viPrintf(vi, ":ABORt\n");
    viClose(vi);
    viClose(rm);
}

}  // namespace console
