// A device over its own rings, without a worker: lines are executed on the
// test's thread and the answers and the error queue read back directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "instrument/Device.h"
#include "visa/IOBuffer.h"

namespace vinstr::testing {

// Every answer byte queued in an output ring; an unterminated tail (nothing
// complete to take) shows as "<partial>".
inline std::string DrainAnswers(CMessageRing& out) {
    std::string all;
    while (out.Fill() > 0) {
        std::string chunk(static_cast<std::size_t>(out.Fill()), '\0');
        const int32_t n = out.Take(chunk.data(), chunk.size());
        if (n == 0) {
            all += "<partial>";
            break;
        }
        all.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return all;
}

// The error numbers queued so far, oldest first; the queue is emptied.
inline std::vector<int> TakeErrors(CDevice& device) {
    std::vector<int> codes;
    SErrorInfo e;
    while (device.PopError(&e)) codes.push_back(e.code);
    return codes;
}

class ScpiBench {
public:
    ScpiBench() : m_session(std::make_shared<CIOBuffer>()) {
        m_session->m_device = std::make_unique<CDevice>(m_session->m_input, m_session->m_output);
    }
    CDevice& Device() { return static_cast<CDevice&>(*m_session->m_device); }

    // Executes one line (a line feed is appended) and returns every answer
    // byte it queued.
    std::string Run(const std::string& line) {
        const std::string full = line + "\n";
        Device().ExecuteLine(full.data(), full.size());
        return Drain();
    }
    std::string Drain() { return DrainAnswers(m_session->m_output); }
    std::vector<int> Errors() { return TakeErrors(Device()); }

private:
    std::shared_ptr<CIOBuffer> m_session;
};

}  // namespace vinstr::testing
