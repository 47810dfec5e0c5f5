// A client of the analyser personality: "::SAM" opened through instlink,
// SCPI lines written, answers and definite-length blocks read back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "instlink/visa.h"

namespace relay::testing {

// One SCPI line to the instrument; the answer when it is a query.
class Client {
public:
    explicit Client(const std::string& resource) {
        m_status = viOpenDefaultRM(&m_rm);
        if (m_status >= 0) m_status = viOpen(m_rm, resource.c_str(), VI_NULL, 5000, &m_vi);
        if (m_status >= 0) viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 20000);
    }
    ~Client() {
        if (m_rm) viClose(m_rm);
    }
    ViStatus OpenStatus() const { return m_status; }
    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        ViUInt32 n = 0;
        return viWrite(m_vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n) >= 0;
    }
    std::string Query(const std::string& line) {
        if (!Send(line)) return "<write failed>";
        std::string answer;
        for (;;) {
            char buffer[4096];
            ViUInt32 got = 0;
            const ViStatus status = viRead(m_vi, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &got);
            answer.append(buffer, got);
            if (status != VI_SUCCESS_MAX_CNT) return status < 0 ? "<read failed>" : answer;
        }
    }
    // The doubles of a definite-length block answer.
    std::vector<double> Block(const std::string& line) {
        const std::string answer = Query(line);
        std::vector<double> values;
        if (answer.size() < 2 || answer[0] != '#') return values;
        const std::size_t digits = static_cast<std::size_t>(answer[1] - '0');
        const std::size_t length = std::stoul(answer.substr(2, digits));
        if (answer.size() < 2 + digits + length) return values;
        values.resize(length / 8);
        std::memcpy(values.data(), answer.data() + 2 + digits, values.size() * 8);
        return values;
    }

    ViSession Vi() const { return m_vi; }

private:
    ViSession m_rm = 0, m_vi = 0;
    ViStatus m_status = VI_SUCCESS;
};

}  // namespace relay::testing
