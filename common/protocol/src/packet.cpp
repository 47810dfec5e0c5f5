/*
 * Encodes and decodes the 16-byte little-endian header and the bodies that follow it: parameter
 * bodies (a 2-byte parameter id, then values of one format), run bodies whose last two bytes hold
 * a result, 12-byte 0xC2 power elements, and file request and chunk bodies. Every multi-byte field
 * goes through LoadLittle or StoreLittle. Loads are bounds-checked and read missing bytes as 0,
 * while stores depend on their callers to size the buffer. Host values are doubles and become
 * fixed point (scaled by 256^k and rounded) or binary64 on the wire. The encoders return an empty
 * vector rather than send a bodylen that cannot hold the body.
 */
#include "protocol/packet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace protocol {
namespace {

// Reads at most 8 bytes and stops at the span's end, or where offset + i wraps, so bytes past the
// end count as 0. Reading 4 bytes at offset 2 of {1, 2, 3, 4} gives 3 + 4 * 256.
uint64_t LoadLittle(std::span<const uint8_t> bytes, std::size_t offset, std::size_t size) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) {
        const std::size_t at = offset + i;
        if (at < offset || at >= bytes.size()) break;
        v |= static_cast<uint64_t>(bytes[at]) << (8 * i);
    }
    return v;
}

// Does no bounds check: the caller must make sure that offset + size lies inside the span.
void StoreLittle(std::span<uint8_t> bytes, std::size_t offset, std::size_t size, uint64_t v) {
    for (std::size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

double Pow256(int k) {
    static constexpr double kPowers[] = {1.0, 256.0, 65536.0, 16777216.0};
    // Only the low two bits of k count, so the result is 256^(k mod 4).
    return kPowers[k & 3];
}

}  // namespace

// The layout is signature at 0, command at 2, status at 4, bodylen at 6, count at 8, format at 9,
// mark at 10 and sequence at 12 to 15. out must hold kHeaderBytes. A negative status is stored as
// its two's complement.
void EncodeHeader(const Header& h, std::span<uint8_t> out) {
    StoreLittle(out, 0, 2, h.signature);
    StoreLittle(out, 2, 2, h.command);
    StoreLittle(out, 4, 2, static_cast<uint16_t>(h.status));
    StoreLittle(out, 6, 2, h.bodylen);
    out[8] = h.count;
    out[9] = h.format;
    StoreLittle(out, 10, 2, h.mark);
    StoreLittle(out, 12, 4, h.sequence);
}

DecodeResult DecodeHeader(std::span<const uint8_t> bytes, Header* out) {
    // The length is checked before PeekHeader, which would otherwise read the missing bytes as 0.
    // *out is written only on Ok.
    if (bytes.size() < kHeaderBytes) return DecodeResult::TooShort;
    const Header h = PeekHeader(bytes);
    if (h.signature != kSignature) return DecodeResult::BadSignature;
    *out = h;
    return DecodeResult::Ok;
}

Header PeekHeader(std::span<const uint8_t> bytes) {
    Header h;
    h.signature = static_cast<uint16_t>(LoadLittle(bytes, 0, 2));
    h.command = static_cast<uint16_t>(LoadLittle(bytes, 2, 2));
    h.status = static_cast<int16_t>(LoadLittle(bytes, 4, 2));
    h.bodylen = static_cast<uint16_t>(LoadLittle(bytes, 6, 2));
    h.count = static_cast<uint8_t>(LoadLittle(bytes, 8, 1));
    h.format = static_cast<uint8_t>(LoadLittle(bytes, 9, 1));
    h.mark = static_cast<uint16_t>(LoadLittle(bytes, 10, 2));
    h.sequence = static_cast<uint32_t>(LoadLittle(bytes, 12, 4));
    return h;
}

// The 2 is the parameter id. Even rounds an odd length up: one 1-byte value gives 3 bytes under
// Exact and 4 under Even.
std::size_t ParameterBodyLength(std::size_t count, std::size_t size, Padding padding) {
    std::size_t length = 2 + count * size;
    if (padding == Padding::Even && (length & 1)) ++length;
    return length;
}

// Scales by 256^fractionBytes and rounds. For example, -1.5 with one fraction byte becomes -384.
// NaN gives 0.
int64_t ToFixed(double x, int fractionBytes) {
    const double scaled = x * Pow256(fractionBytes);
    if (std::isnan(scaled)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    // These limits are tested before llround, whose result is unspecified for values that do not
    // fit in int64.
    if (scaled >= kLimit) return std::numeric_limits<int64_t>::max();
    if (scaled <= -kLimit) return std::numeric_limits<int64_t>::min();
    return std::llround(scaled);  // halves away from zero
}

bool StoreValue(std::span<uint8_t> bytes, std::size_t offset, std::size_t size, uint8_t encoding, double x) {
    // The check compares against the bytes left instead of adding offset + size, so a huge offset
    // cannot wrap around. A value of 0 bytes or more than 8 is refused.
    if (size == 0 || size > 8 || offset > bytes.size() || bytes.size() - offset < size) return false;
    // Encoding 15 means binary64 only at 8 bytes. At any other size it falls through to fixed
    // point with 15 & 3 = 3 fraction bytes.
    if (encoding == kEncodingBinary64 && size == 8) {
        uint64_t raw;
        std::memcpy(&raw, &x, 8);
        StoreLittle(bytes, offset, 8, raw);
        return true;
    }
    // StoreLittle keeps only the low `size` bytes of the two's-complement result. For example, 300
    // in one byte stores 0x2C, and negative values keep their sign bits in the bytes written.
    StoreLittle(bytes, offset, size, static_cast<uint64_t>(ToFixed(x, encoding & 3)));
    return true;
}

double LoadValue(std::span<const uint8_t> bytes, std::size_t offset, std::size_t size, uint8_t encoding,
                 bool signedInteger) {
    // Like LoadLittle, this never fails: missing bytes read as 0, and a size of 0 gives 0.0.
    if (size == 0) return 0.0;
    const uint64_t raw = LoadLittle(bytes, offset, size);
    if (encoding == kEncodingBinary64 && size == 8) {
        double x;
        std::memcpy(&x, &raw, 8);
        return x;
    }
    const int k = encoding & 3;
    const std::size_t width = std::min<std::size_t>(size, 8);
    // Fixed point with fraction bytes is always read as signed. Plain integers are signed only
    // when the caller asks.
    if (k > 0 || signedInteger) {
        int64_t v = static_cast<int64_t>(raw);
        if (width < 8) {
            const unsigned shift = static_cast<unsigned>(64 - 8 * width);
            // Shifting left puts the value's top byte at bit 63, and the arithmetic right shift
            // then copies its sign. For example, 0x80 0xFE in 2 bytes gives -384, and with one
            // fraction byte that is -1.5.
            v = static_cast<int64_t>(raw << shift) >> shift;  // sign-extend the top byte
        }
        return static_cast<double>(v) / Pow256(k);
    }
    return static_cast<double>(raw);
}

// The header's count is used only when bodylen matches it under either padding. Otherwise the
// count comes from bodylen, which covers the 0 that EncodeParameterPacket writes for counts above
// 255. For example, format 0x40 with count 2 gives 2 at bodylen 10, but (7 - 2) / 4 = 1 at bodylen
// 7.
std::size_t ParameterValueCount(const Header& h) {
    const std::size_t size = h.ValueSize();
    if (size == 0 || h.bodylen < 2) return 0;
    if (ParameterBodyLength(h.count, size, Padding::Even) == h.bodylen) return h.count;
    if (ParameterBodyLength(h.count, size, Padding::Exact) == h.bodylen) return h.count;
    return (h.bodylen - 2u) / size;
}

double ParameterValue(const Header& h, std::span<const uint8_t> body, std::size_t index, bool signedInteger) {
    const std::size_t size = h.ValueSize();
    const std::size_t end = 2 + (index + 1) * size;
    // The value must end within both what the header claims and what arrived; otherwise the result
    // is 0.0.
    if (size == 0 || h.bodylen < end || body.size() < end) return 0.0;
    return LoadValue(body, 2 + index * size, size, h.Encoding(), signedInteger);
}

std::optional<uint16_t> ParameterId(std::span<const uint8_t> body) {
    if (body.size() < 2) return std::nullopt;
    return static_cast<uint16_t>(LoadLittle(body, 0, 2));
}

std::vector<uint8_t> EncodeParameterPacket(uint16_t command, uint16_t parameter, std::size_t count, std::size_t size,
                                           uint8_t encoding, std::span<const double> values, Padding padding,
                                           uint32_t sequence) {
    // A size above 15 does not fit the format's nibble. Dividing instead of multiplying count *
    // size keeps huge counts from wrapping. With 6-byte values, 10922 values give 65534 bytes and
    // 10923 values are refused.
    if (size > 15 || (count > 0 && (size == 0 || count > (kMaxBodyBytes - 2) / size))) return {};
    const std::size_t bodylen = ParameterBodyLength(count, size, padding);
    // Padding can still push a length that passed the count check over the limit: 65533 one-byte
    // values give 65535 bytes exact, but 65536 padded.
    if (bodylen > kMaxBodyBytes) return {};
    std::vector<uint8_t> packet(kHeaderBytes + bodylen, 0);
    Header h;
    h.command = command;
    h.bodylen = static_cast<uint16_t>(bodylen);
    // Counts above 255 are written as 0, and readers then take the count from bodylen.
    h.count = count <= 0xFF ? static_cast<uint8_t>(count) : 0;
    // This is the same packing as Format::Byte: the size in the high nibble and the encoding in
    // the low one.
    h.format = static_cast<uint8_t>(size * 16 + (encoding & 15));
    h.sequence = sequence;
    EncodeHeader(h, packet);
    std::span<uint8_t> body(packet.data() + kHeaderBytes, bodylen);
    StoreLittle(body, 0, 2, parameter);
    // The zero-filled vector supplies 0 for any value slot that `values` does not fill, and values
    // beyond `count` are dropped.
    for (std::size_t i = 0; i < values.size() && i < count; ++i)
        StoreValue(body, 2 + i * size, size, encoding, values[i]);
    return packet;
}

std::vector<uint8_t> EncodeParameterPacket(uint16_t command, uint16_t parameter, Format format,
                                           std::span<const double> values, Padding padding, uint32_t sequence) {
    // The count is the number of values passed.
    return EncodeParameterPacket(command, parameter, values.size(), format.size, format.encoding, values, padding,
                                 sequence);
}

std::vector<uint8_t> EncodeParameterBody(uint16_t parameter, Format format, std::span<const double> values,
                                         Padding padding) {
    // Builds the same bytes that the packet form puts after its header. The vector starts zeroed,
    // so any padding byte is 0.
    std::vector<uint8_t> body(ParameterBodyLength(values.size(), format.size, padding), 0);
    StoreLittle(body, 0, 2, parameter);
    for (std::size_t i = 0; i < values.size(); ++i)
        StoreValue(body, 2 + i * format.size, format.size, format.encoding, values[i]);
    return body;
}

// A header with no body. Fields other than command and sequence keep Header's defaults, so
// bodylen, count and format are written as in a default Header.
std::vector<uint8_t> EncodeBareRequest(uint16_t command, uint32_t sequence) {
    std::vector<uint8_t> packet(kHeaderBytes, 0);
    Header h;
    h.command = command;
    h.sequence = sequence;
    EncodeHeader(h, packet);
    return packet;
}

std::optional<int16_t> RunBodyResult(const Header& h, std::span<const uint8_t> body) {
    // Uses the shorter of the claimed and the received length, so the result is always read from
    // the last two bytes that are really present.
    const std::size_t length = std::min<std::size_t>(h.bodylen, body.size());
    if (length < 2) return std::nullopt;
    return static_cast<int16_t>(LoadLittle(body, length - 2, 2));
}

int16_t EffectiveRunStatus(const Header& h, std::span<const uint8_t> body) {
    // A nonzero header status takes precedence. A status of 0 defers to the result in the body,
    // and with no result it stays 0.
    if (h.status != 0) return h.status;
    return RunBodyResult(h, body).value_or(h.status);
}

// One point is `count` values of the header's size, and the trailing 2 bytes hold the result. For
// C2 elements with count 2, a point is 24 bytes, so bodylen 74 holds 3 points.
std::size_t RunPointCount(const Header& h) {
    const std::size_t element = static_cast<std::size_t>(h.count) * h.ValueSize();
    if (element == 0 || h.bodylen < 2) return 0;
    return (h.bodylen - 2u) / element;
}

// The value is the mantissa times 10^(dB / 10), where the exponent is in 1/65536 dB, and the
// result is never below 1e-40. For example, m = 1000 with raw -1966080 (-30 dB) gives 1.0.
double DecodeC2(std::span<const uint8_t> body, std::size_t offset) {
    const uint64_t m = LoadLittle(body, offset, 8);
    const int32_t raw = static_cast<int32_t>(static_cast<uint32_t>(LoadLittle(body, offset + 8, 4)));
    const double db = raw / 65536.0;
    double value = static_cast<double>(m);
    // When dB / 10 exceeds 300, the power of ten is left out and the result is the bare mantissa.
    if (db / 10.0 <= 300.0) value *= std::pow(10.0, db / 10.0);
    return std::max(value, 1e-40);
}

void EncodeC2(double value, std::span<uint8_t> out12) {
    // m holds 18 significant digits (below 2^63) and e is a whole number of
    // tens of dB, so the decoder's power of ten is exact for most values.
    uint64_t m = 0;
    int32_t raw = 0;
    // Zero, negative and non-finite values store m = 0, which decodes to the 1e-40 floor.
    if (value > 0 && std::isfinite(value)) {
        // The decade is chosen so that value / 10^decade lies in [1e17, 1e18). For example, 1.0
        // gives decade -17, m = 1e17, and raw = -170 * 65536.
        const double decade = std::floor(std::log10(value)) - 17;
        m = static_cast<uint64_t>(std::llround(value / std::pow(10.0, decade)));
        raw = static_cast<int32_t>(decade * 10 * 65536);
    }
    StoreLittle(out12, 0, 8, m);
    StoreLittle(out12, 8, 4, static_cast<uint32_t>(raw));
}

std::vector<uint8_t> EncodeFileRequest(uint32_t offset, uint32_t maxBytes, const std::string& path, Padding padding,
                                       uint32_t sequence) {
    // The 2 is the P_FILE id, the 8 is the offset and maxBytes as two 32-bit values, and the 1 is
    // the path's zero byte. A 14-character path gives 25, which is padded to 26.
    const std::size_t raw = 2 + 8 + path.size() + 1;
    const std::size_t bodylen = padding == Padding::Even ? raw + (raw & 1) : raw;
    if (bodylen > kMaxBodyBytes) return {};
    std::vector<uint8_t> packet(kHeaderBytes + bodylen, 0);
    Header h;
    h.command = DK_GET;
    h.bodylen = static_cast<uint16_t>(bodylen);
    h.count = 2;
    // With count 2 and 4-byte values, readers see the offset and maxBytes as parameter values 0
    // and 1.
    h.format = Format::kInt32.Byte();
    h.sequence = sequence;
    EncodeHeader(h, packet);
    std::span<uint8_t> body(packet.data() + kHeaderBytes, bodylen);
    StoreLittle(body, 0, 2, P_FILE);
    StoreLittle(body, 2, 4, offset);
    StoreLittle(body, 6, 4, maxBytes);
    // The path's terminating zero and any padding byte come from the vector's zero fill.
    std::memcpy(body.data() + 10, path.data(), path.size());
    return packet;
}

bool DecodeFileChunk(const Header& h, std::span<const uint8_t> body, FileChunk* out) {
    const std::size_t length = std::min<std::size_t>(h.bodylen, body.size());
    // Needs at least 11 bytes: the id, two 32-bit numbers and the path's zero byte.
    if (length < 11) return false;
    body = body.first(length);
    if (ParameterId(body) != P_FILE) return false;
    const auto* pathStart = body.data() + 10;
    // Without a zero byte in the received bytes, the path has no end and the body is rejected.
    const auto* zero = static_cast<const uint8_t*>(std::memchr(pathStart, 0, length - 10));
    if (!zero) return false;
    FileChunk chunk;
    chunk.offset = static_cast<uint32_t>(LoadLittle(body, 2, 4));
    chunk.length = static_cast<uint32_t>(LoadLittle(body, 6, 4));
    chunk.path.assign(reinterpret_cast<const char*>(pathStart), reinterpret_cast<const char*>(zero));
    // Data starts just after the path's zero byte.
    const std::size_t dataStart = 11 + chunk.path.size();
    const std::size_t available = length - dataStart;
    // A length that claims more than arrived is cut to what is present. chunk.data points into the
    // caller's body, so it is valid only while that buffer lives.
    chunk.data = body.subspan(dataStart, std::min<std::size_t>(available, chunk.length));
    *out = std::move(chunk);
    return true;
}

}  // namespace protocol
