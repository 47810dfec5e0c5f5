// A client of the receiver protocol, as the relay's tests and benchmarks
// drive libfftsrv.so: requests built as the server builds them, responses
// read whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "instlink/visa.h"
#include "protocol/codes.h"
#include "protocol/packet.h"

namespace relay::testing {

// One response as the client reads it.
struct SAnswer {
    ViStatus status = VI_SUCCESS;  // the first failing read's, else the header read's
    protocol::Header header;
    std::vector<uint8_t> body;

    double Value(std::size_t i, bool signedInteger = false) const {
        return protocol::ParameterValue(header, body, i, signedInteger);
    }
};

// A parameter request as the server builds it (even length, sequence 0).
inline std::vector<uint8_t> Request(uint16_t command, uint16_t parameter, std::vector<double> values,
                                    uint8_t format = 0x40) {
    return protocol::EncodeParameterPacket(command, parameter, values.size(), format >> 4, format & 0x0F, values,
                                           protocol::Padding::Even, 0);
}

inline std::vector<uint8_t> Bare(uint16_t command) {
    return protocol::EncodeBareRequest(command, 0);
}

// A client of the receiver protocol through instlink ("::FFTSRV" opened
// directly, as a protocol client would): whole requests written, each
// response read header first, then body.
class CProtocolClient {
public:
    explicit CProtocolClient(const std::string& resource, uint32_t timeoutMs = 20000) {
        m_status = viOpenDefaultRM(&m_rm);
        if (m_status >= 0) m_status = viOpen(m_rm, resource.c_str(), VI_NULL, 5000, &m_vi);
        if (m_status >= 0) viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, timeoutMs);
    }
    ~CProtocolClient() {
        if (m_rm) viClose(m_rm);
    }
    CProtocolClient(const CProtocolClient&) = delete;
    CProtocolClient& operator=(const CProtocolClient&) = delete;
    ViStatus OpenStatus() const { return m_status; }

    SAnswer Transact(const std::vector<uint8_t>& packet) {
        SAnswer a;
        ViUInt32 n = 0;
        a.status = viWrite(m_vi, packet.data(), static_cast<ViUInt32>(packet.size()), &n);
        if (a.status < 0) return a;
        uint8_t header[protocol::kHeaderBytes];
        a.status = ReadExact(header, sizeof header);
        if (a.status < 0) return a;
        a.header = protocol::PeekHeader(header);
        a.body.resize(a.header.bodylen);
        a.status = ReadExact(a.body.data(), a.body.size());
        return a;
    }
    SAnswer Set(uint16_t parameter, std::vector<double> values, uint8_t format = 0x40) {
        return Transact(Request(protocol::DK_SET, parameter, std::move(values), format));
    }
    SAnswer Get(uint16_t parameter, std::vector<double> values = {}, uint8_t format = 0x40) {
        return Transact(Request(protocol::DK_GET, parameter, std::move(values), format));
    }
    // GET of P_DEMOD_SPECTRUM_DATA or P_DEMOD_WAVEFORM_DATA: first index and
    // count as doubles after no declared values.
    SAnswer GetData(uint16_t parameter, double first, double count) {
        std::vector<uint8_t> packet = Request(protocol::DK_GET, parameter, {}, protocol::kFormatDouble);
        packet.resize(protocol::kHeaderBytes + 2);
        for (double v : {first, count}) {
            uint8_t bytes[8];
            std::memcpy(bytes, &v, 8);
            packet.insert(packet.end(), bytes, bytes + 8);
        }
        protocol::Header h = protocol::PeekHeader(packet);
        h.bodylen = static_cast<uint16_t>(packet.size() - protocol::kHeaderBytes);
        protocol::EncodeHeader(h, packet);
        return Transact(packet);
    }
    // EXEC P_DEMOD_DATA_TO_FILE with the path in UTF-16.
    SAnswer SaveWaveform(const std::u16string& path) {
        std::vector<uint8_t> packet = protocol::EncodeBareRequest(protocol::DK_EXEC, 0);
        packet.push_back(static_cast<uint8_t>(protocol::P_DEMOD_DATA_TO_FILE & 0xFF));
        packet.push_back(static_cast<uint8_t>(protocol::P_DEMOD_DATA_TO_FILE >> 8));
        for (char16_t c : path) {
            packet.push_back(static_cast<uint8_t>(c & 0xFF));
            packet.push_back(static_cast<uint8_t>(c >> 8));
        }
        protocol::Header h = protocol::PeekHeader(packet);
        h.bodylen = static_cast<uint16_t>(packet.size() - protocol::kHeaderBytes);
        protocol::EncodeHeader(h, packet);
        return Transact(packet);
    }
    SAnswer Run() { return Transact(Bare(protocol::DK_RUN)); }

private:
    ViStatus ReadExact(uint8_t* out, std::size_t count) {
        std::size_t have = 0;
        while (have < count) {
            ViUInt32 got = 0;
            const ViStatus status = viRead(m_vi, out + have, static_cast<ViUInt32>(count - have), &got);
            have += got;
            if (status < 0) return status;
            if (got == 0) return VI_ERROR_IO;
        }
        return VI_SUCCESS;
    }
    ViSession m_rm = 0, m_vi = 0;
    ViStatus m_status = VI_SUCCESS;
};

}  // namespace relay::testing
