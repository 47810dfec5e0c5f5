// libFuzzer target for the executor: any bytes as a command line must run
// without touching memory outside its buffers, whatever the tree, the
// parser or the common handlers make of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "instrument/Device.h"
#include "visa/IOBuffer.h"

namespace {

struct Bench {
    Bench() : session(std::make_shared<vinstr::CIOBuffer>()) {
        session->m_device = std::make_unique<vinstr::CDevice>(session->m_input, session->m_output);
    }
    std::shared_ptr<vinstr::CIOBuffer> session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Bench bench;
    auto& device = static_cast<vinstr::CDevice&>(*bench.session->m_device);
    // A line ends at its line feed; the worker hands over at most a ring.
    std::string line(reinterpret_cast<const char*>(data), size);
    if (line.size() > 4096) line.resize(4096);
    line += '\n';
    device.ExecuteLine(line.data(), line.size());
    // Drain the answers and the error queue so that the next input starts clean.
    static char sink[vinstr::CMessageRing::kCapacity];
    vinstr::CMessageRing& out = bench.session->m_output;
    while (out.Fill() > 0 && out.Take(sink, sizeof sink) > 0) {
    }
    if (out.Fill() > 0) bench.session->m_output = vinstr::CMessageRing();
    device.ClearErrors();
    return 0;
}
