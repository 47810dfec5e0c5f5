/*
 * Thin wrappers over the standard library: a 32-bit millisecond tick from the steady clock, a
 * sleep, a seed from std::random_device, and a message written to stderr in place of a dialog box.
 */
#include "platform/sync.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace platform {

uint32_t TickMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Only the low 32 bits are kept, so the tick wraps every 2^32 ms (about 49.7 days);
    // differences taken in uint32_t still come out right across the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t RandomSeed() {
    std::random_device device;
    return device();
}

void MessageBox(const char* caption, const char* text) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
}

}  // namespace platform
