// libFuzzer target over the relay session: the input is read front to back as
// a script of client calls (requests, well-formed or raw, reads of any size,
// clears, time-outs), and the receiver in memory answers every request the
// session writes (the client's and the session's own) with a response shaped
// by the next input bytes: an echo with any status and any values, raw bytes,
// or nothing. Every buffer the session fills has exactly the size the client
// asked for, so a byte written past it is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/codes.h"
#include "protocol/packet.h"
#include "relay/FftLibrary.h"
#include "relay/SessionSA.h"
#include "relay/testing/memory_peer.h"

namespace {

using namespace protocol;

// Reads the input front to back; past its end every read is 0.
class CInput {
public:
    CInput(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    std::vector<uint8_t> Bytes(std::size_t n) {
        n = std::min(n, m_size - std::min(m_at, m_size));
        std::vector<uint8_t> out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The parameters and statuses the session treats specially.
constexpr uint16_t kParameters[] = {P_MODE,
                                    P_RRS_FREQUENCY,
                                    P_IF_FILTER_BANDWIDTH,
                                    P_VIDEO_FILTER_BANDWIDTH,
                                    P_DISPLAY_DETECTOR,
                                    P_AVERAGING,
                                    P_RRS_REFERENCE_LEVEL,
                                    P_SWEEP_TIME,
                                    P_RRS_FREQUENCY_LIST2,
                                    P_IF_MODE,
                                    P_PHASE_NOISE_FREQ_OFFSETS,
                                    P_DEMOD_SPECTRUM_FREQUENCY,
                                    P_DEMOD_SPECTRUM_RBW,
                                    P_DEMODULATION,
                                    P_PULSE_MODE,
                                    P_PULSE_PARAM,
                                    P_HARMONICS_PROC_MODE,
                                    P_IF_FILTER_TYPE,
                                    P_MEASURE_TIME,
                                    P_OPTIMUM_POINTS,
                                    P_SAMPLE_RATE,
                                    P_STREAM_POINTS,
                                    P_SWEEP_MIN_IF_FILTER,
                                    P_FILE,
                                    P_RESPONSE_FREQUENCY,
                                    P_CLK,
                                    P_DEMOD_DATA_TO_FILE,
                                    P_RRS_ATTENUATE,
                                    P_RRS_FREQUENCY_COUNTER,
                                    P_STREAM_MODE,
                                    P_PREFILTERS_CALIBRATION,
                                    P_MAX_NUMBER};
constexpr int16_t kStatuses[] = {DK_NO_ERROR,
                                 DK_PARAMETER_CORRECTED,
                                 DK_PARAMETER_IGNORED,
                                 DK_UNKNOWN_PARAMETER,
                                 DK_PARAMETER_INCORRECT,
                                 DK_NO_PARAMETERS,
                                 DK_SMALL_SIZE,
                                 SE_READ_TIMEOUT,
                                 SE_CANT_EXTRACT_MEMORY,
                                 DK_CRITICAL_ERROR,
                                 static_cast<int16_t>(kLastSuccessStatus),  // the edge of IsFailure
                                 static_cast<int16_t>(kLastSuccessStatus + 1)};
// The receiver's formats, then two it never sends: no size, and 15-byte values.
constexpr uint8_t kFormats[] = {Format::kInt8.Byte(),
                                Format::kInt16.Byte(),
                                Format::kInt32.Byte(),
                                Format::kInt48.Byte(),
                                Format::kInt64.Byte(),
                                Format::kFixed64Frac2.Byte(),
                                Format::kFixed32Frac2.Byte(),
                                Format::kBinary64.Byte(),
                                Format::kPowerElement.Byte(),
                                0x00,
                                0xF3};

uint16_t PickParameter(CInput& in) {
    const uint8_t pick = in.Byte();
    return pick < 224 ? kParameters[pick % std::size(kParameters)] : in.U16();
}

// A response to `request` shaped by the input.
void Answer(CInput& in, const uint8_t* request, std::size_t length) {
    relay::testing::CMemoryPeer& peer = relay::testing::CMemoryPeer::Instance();
    const Header asked = PeekHeader(std::span<const uint8_t>(request, length));
    const uint8_t kind = in.Byte() % 4;
    if (kind == 3) return;  // silence
    if (kind == 2) {
        const auto raw = in.Bytes(in.Byte());
        peer.Queue(raw.data(), raw.size());
        return;
    }
    Header h = asked;
    h.signature = kSignature;
    const uint8_t statusPick = in.Byte();
    h.status = statusPick < 240 ? kStatuses[statusPick % std::size(kStatuses)] : static_cast<int16_t>(in.U16());
    h.mark = in.Byte() == 15 ? 15 : 0;
    std::vector<uint8_t> body;
    if (kind == 1 && length > kHeaderBytes) {
        // The request's own body echoed.
        body.assign(request + kHeaderBytes, request + length);
    } else if (asked.command != DK_RESET || in.Byte() > 200) {
        h.format = in.Byte() & 1 ? kFormats[in.Byte() % std::size(kFormats)] : asked.format;
        h.count = in.Byte() % 12;
        const std::size_t size = h.format >> 4;
        const std::size_t values = in.Byte() & 1 ? h.count : in.Byte() % 12;
        const std::size_t id = length >= kHeaderBytes + 2 ? request[16] | request[17] << 8 : PickParameter(in);
        body = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
        const auto bytes = in.Bytes(values * size + (in.Byte() & 3));
        body.insert(body.end(), bytes.begin(), bytes.end());
        if (asked.command == DK_RUN) body = in.Bytes(in.U16() % 2048);
    }
    h.bodylen = static_cast<uint16_t>(body.size());
    std::vector<uint8_t> response(kHeaderBytes);
    EncodeHeader(h, response);
    response.insert(response.end(), body.begin(), body.end());
    peer.Queue(response.data(), response.size());
}

// A client request shaped by the input.
std::vector<uint8_t> Request(CInput& in) {
    const uint8_t commandPick = in.Byte();
    const uint16_t command = commandPick < 240 ? commandPick % 8 : 8 + commandPick % 4;
    if (command == DK_RUN || command == DK_RESET || command == DK_TEST) return EncodeBareRequest(command);
    const uint16_t parameter = PickParameter(in);
    const uint8_t format = kFormats[in.Byte() % std::size(kFormats)];
    const std::size_t count = in.Byte() % 10;
    std::vector<uint8_t> packet =
        EncodeParameterPacket(command, parameter, count, format >> 4, format & 0x0F, {}, Padding::Exact, 0);
    const auto values = in.Bytes(count * (format >> 4));
    // The encoder refuses what it cannot encode with an empty packet.
    if (packet.size() < kHeaderBytes + 2 + values.size()) return packet;
    std::copy(values.begin(), values.end(), packet.begin() + kHeaderBytes + 2);
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The transforms stay loaded for the whole run, as in a long-lived process.
    static const std::shared_ptr<relay::CFftLibrary> fft = relay::CFftLibrary::Acquire();
    relay::testing::CMemoryPeer& peer = relay::testing::CMemoryPeer::Instance();
    peer.Reset();
    CInput in(data, size);
    peer.onWrite = [&in](const uint8_t* bytes, std::size_t length) { Answer(in, bytes, length); };

    relay::CSessionSA::SLinks links;
    links.visa = &peer.Functions();
    links.fft = fft;
    auto session = std::make_shared<relay::CSessionSA>(std::move(links));
    if (session->Open("MEMORY::FFTSRV", 0, 0) == VI_SUCCESS) {
        for (int step = 0; step < 48 && !in.Empty(); ++step) {
            ViUInt32 n = 0;
            switch (in.Byte() % 7) {
                case 0:
                case 1: {
                    const auto packet = Request(in);
                    session->Write(packet.data(), static_cast<ViUInt32>(packet.size()), &n);
                    break;
                }
                case 2: {
                    const auto raw = in.Bytes(in.Byte());
                    session->Write(raw.data(), static_cast<ViUInt32>(raw.size()), &n);
                    break;
                }
                case 3: {
                    std::vector<uint8_t> buffer(in.U16() % 70000);
                    session->Read(buffer.data(), static_cast<ViUInt32>(buffer.size()), &n);
                    if (n > buffer.size()) __builtin_trap();
                    break;
                }
                case 4: {
                    // The way the server reads: the header, then its body.
                    std::vector<uint8_t> header(kHeaderBytes);
                    if (session->Read(header.data(), 16, &n) < 0 || n != 16) break;
                    std::vector<uint8_t> body(PeekHeader(header).bodylen);
                    session->Read(body.data(), static_cast<ViUInt32>(body.size()), &n);
                    if (n > body.size()) __builtin_trap();
                    break;
                }
                case 5:
                    session->Clear();
                    break;
                case 6:
                    session->SetAttribute(VI_ATTR_TMO_VALUE, in.Byte());
                    break;
            }
        }
    }
    session->Close();
    session.reset();
    peer.onWrite = nullptr;
    return 0;
}
