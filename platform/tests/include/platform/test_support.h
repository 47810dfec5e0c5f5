// What the tests of every library need from the process around them: waiting
// on a state that offers no event, and counting a process's threads,
// descriptors, sockets and resident memory from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/sync.h"

namespace platform::testing {

// Waits until `done` holds, looking every `pollMs`; false when `limitMs`
// passed first. For states (a thread ended, a line logged, counts back to
// their start) that no event reports.
template <typename Predicate>
bool WaitUntil(Predicate done, uint32_t limitMs, uint32_t pollMs = 2) {
    const uint32_t start = TickMs();
    while (!done()) {
        if (ElapsedMs(start) > limitMs) return false;
        SleepMs(pollMs);
    }
    return true;
}

struct ProcessCounts {
    int threads = 0;
    int descriptors = 0;
    int sockets = 0;
    long rssKb = 0;

    // Threads, descriptors and sockets: what a closed session must give back.
    bool SameHandles(const ProcessCounts& other) const {
        return threads == other.threads && descriptors == other.descriptors && sockets == other.sockets;
    }
};

// Counts of a process from /proc: "self" or a process id. A process that has
// gone counts zero.
inline ProcessCounts CountsOf(const std::string& pid) {
    namespace fs = std::filesystem;
    ProcessCounts c;
    const fs::path root = fs::path("/proc") / pid;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++c.threads;
    for (auto it = fs::directory_iterator(root / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++c.descriptors;
        std::error_code linkError;
        const auto target = fs::read_symlink(it->path(), linkError);
        if (!linkError && target.string().rfind("socket:", 0) == 0) ++c.sockets;
    }
    std::ifstream status(root / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) c.rssKb = std::stol(line.substr(6));
    return c;
}

inline std::ostream& operator<<(std::ostream& out, const ProcessCounts& c) {
    return out << c.threads << " threads, " << c.descriptors << " descriptors (" << c.sockets << " sockets), "
               << c.rssKb << " kB resident";
}

}  // namespace platform::testing
