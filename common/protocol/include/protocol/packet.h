// The receiver's packets: a 16-byte little-endian header and a body. Every
// decoder here is bounded by the bytes it is given: a value past the end
// reads as 0, and nothing is read or written outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "protocol/vocabulary.h"

namespace protocol {

inline constexpr uint16_t kSignature = 0x55AA;
inline constexpr std::size_t kHeaderBytes = 16;
// The `status` of every request: not yet executed (the value of DK_CRITICAL_ERROR).
inline constexpr int16_t kNotExecuted = static_cast<int16_t>(0x8000);
// The `mark` of responses that the relay builds itself.
inline constexpr uint16_t kRelayMark = 15;

// The `format` bytes of run elements: 12-byte mantissa/exponent power
// values, and binary64.
inline constexpr uint8_t kFormatC2 = Format::kPowerElement.Byte();
inline constexpr uint8_t kFormatDouble = Format::kBinary64.Byte();
// The chunk a file read asks for.
inline constexpr uint32_t kFileChunkBytes = 64000;

struct Header {
    uint16_t signature = kSignature;
    uint16_t command = 0;
    int16_t status = kNotExecuted;
    uint16_t bodylen = 0;
    uint8_t count = 0;
    uint8_t format = 0;
    uint16_t mark = 0;
    uint32_t sequence = 0;

    uint8_t ValueSize() const { return format >> 4; }  // [bytes]
    uint8_t Encoding() const { return format & 0x0F; }
    Format ValueFormat() const { return Format::Of(format); }
};

enum class DecodeResult {
    Ok,
    TooShort,      // fewer than 16 bytes
    BadSignature,  // a protocol violation: the stream is out of step
};

// Writes the header into the first 16 bytes of `out` (which must hold them).
void EncodeHeader(const Header& header, std::span<uint8_t> out);
DecodeResult DecodeHeader(std::span<const uint8_t> bytes, Header* out);
// The fields of the first 16 bytes whatever the signature (zeros where
// fewer bytes are given).
Header PeekHeader(std::span<const uint8_t> bytes);

// Body length of a parameter body of `count` values of `size` bytes: the
// server pads an odd length to even with one zero byte, the relay does not.
enum class Padding { Even, Exact };
std::size_t ParameterBodyLength(std::size_t count, std::size_t size, Padding padding);

// Fixed point: x * 256^fractionBytes rounded half away from zero, saturated
// to the 64-bit range (NaN gives 0).
int64_t ToFixed(double x, int fractionBytes);

// Stores x as `size` bytes at `offset` of `bytes` in the given encoding: the
// low bytes of the fixed-point integer, or binary64 (encoding 15, size 8).
// False when the value does not fit inside `bytes`, or size is 0 or above 8.
bool StoreValue(std::span<uint8_t> bytes, std::size_t offset, std::size_t size, uint8_t encoding, double x);

// Reads `size` bytes at `offset` (missing bytes read as 0). Fixed point with
// fraction bytes is always signed; with none, `signedInteger` decides.
double LoadValue(std::span<const uint8_t> bytes, std::size_t offset, std::size_t size, uint8_t encoding,
                 bool signedInteger);

// The number of values a parameter body holds: `count` when 2 + count * size
// (rounded up to even) equals `bodylen`, else (bodylen - 2) / size.
std::size_t ParameterValueCount(const Header& header);

// Value i of a parameter body (identifier at 0, values from 2); 0 when the
// body does not hold it (bodylen < 2 + (i + 1) * size).
double ParameterValue(const Header& header, std::span<const uint8_t> body, std::size_t index, bool signedInteger);

// The identifier at the start of a parameter body, or nullopt for a body
// shorter than 2 bytes.
std::optional<uint16_t> ParameterId(std::span<const uint8_t> body);

// The most body bytes one packet carries (`bodylen` is 16 bits).
inline constexpr std::size_t kMaxBodyBytes = 65535;

// A whole parameter packet (header and body) ready to write; values beyond
// those given stay zero. A body longer than kMaxBodyBytes cannot be told in
// the header: the packet is refused (empty), never cut. More than 255
// values are counted from `bodylen` alone: the header's `count` is then 0.
std::vector<uint8_t> EncodeParameterPacket(uint16_t command, uint16_t parameter, std::size_t count, std::size_t size,
                                           uint8_t encoding, std::span<const double> values, Padding padding,
                                           uint32_t sequence = 0);
// The same with the values' format named; `count` is the number of values.
std::vector<uint8_t> EncodeParameterPacket(uint16_t command, uint16_t parameter, Format format,
                                           std::span<const double> values, Padding padding, uint32_t sequence = 0);
// A parameter body alone: the identifier, then `values` in `format`, padded
// as `padding` says. Values that do not fit the format's size are stored by
// StoreValue's rules (fixed point saturates).
std::vector<uint8_t> EncodeParameterBody(uint16_t parameter, Format format, std::span<const double> values,
                                         Padding padding);
// A header-only request (DK_RESET, DK_RUN).
std::vector<uint8_t> EncodeBareRequest(uint16_t command, uint32_t sequence = 0);

// The run exchange. The head result is the header `status`; the body result
// the last i16 of the body. The effective status is the body result when the
// head result is 0 and the body holds at least 2 bytes, else the head result.
std::optional<int16_t> RunBodyResult(const Header& header, std::span<const uint8_t> body);
int16_t EffectiveRunStatus(const Header& header, std::span<const uint8_t> body);
// Points in a run body: (bodylen - 2) / (count * size), 0 when degenerate.
std::size_t RunPointCount(const Header& header);

// One 0xC2 element at `offset`: m * 10^(e/10) with m the u64 at 0 and e the
// i32 at 8 in 1/65536 dB; the factor is skipped when e/10 > 300; never below
// 1e-40. Bytes beyond the body read as 0.
double DecodeC2(std::span<const uint8_t> body, std::size_t offset);
// The inverse for producers of run data: the mantissa and exponent that
// represent a positive value (m holds 18 significant digits).
void EncodeC2(double value, std::span<uint8_t> out12);

// File reads (DK_GET of P_FILE): offset and the most bytes wanted as two
// 4-byte values, then the path and its zero byte, the body padded as
// `padding` says (the server pads it to even, the relay does not). Empty when
// the path does not fit one packet.
std::vector<uint8_t> EncodeFileRequest(uint32_t offset, uint32_t maxBytes, const std::string& path,
                                       Padding padding = Padding::Even, uint32_t sequence = 0);
struct FileChunk {
    uint32_t offset = 0;
    uint32_t length = 0;            // value 1: data bytes this response claims to carry
    std::string path;               // the echoed path, up to its zero byte
    std::span<const uint8_t> data;  // the data bytes actually present (at most `length`)
};
// Parses a P_FILE body; false when it is not one (shorter than 11 bytes, a
// path without its zero byte, another identifier).
bool DecodeFileChunk(const Header& header, std::span<const uint8_t> body, FileChunk* out);

}  // namespace protocol
