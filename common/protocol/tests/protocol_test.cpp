// The wire protocol's pure parts: name tables, header, value codec, padding,
// run exchange, 0xC2 elements and file bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "protocol/packet.h"

namespace {

using namespace protocol;

// The counts match the static_asserts in codes.cpp, and the entries keep their source form "NAME =
// value".
TEST(NameTables, SizesAndSourceForm) {
    EXPECT_EQ(CommandNames().size(), 8u);
    EXPECT_EQ(StatusNames().size(), 112u);
    EXPECT_EQ(ParameterNames().size(), 145u);
    // P_CLK sits at index 41 but has code 50, because an explicit value jumps the count.
    EXPECT_STREQ(ParameterNames()[41], "P_CLK = 50");
    EXPECT_STREQ(StatusNames()[25], "SE_READ_TIMEOUT = 20486");
    EXPECT_STREQ(StatusNames()[37], "DK_CRITICAL_ERROR = -32768");
}

// A table of "P" or "S" selects parameters or statuses, and any other letter selects commands.
struct LookupCase {
    const char* table;
    long code;
    std::size_t index;  // the table length means "none"
    const char* name;
};

// Lets gtest print a case in failure messages.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.table << " " << c.code;
}

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FindsTheEntryOfACode) {
    const LookupCase& c = GetParam();
    auto table = std::string(c.table) == "P"   ? ParameterNames()
                 : std::string(c.table) == "S" ? StatusNames()
                                               : CommandNames();
    EXPECT_EQ(LookupName(table, c.code), c.index);
    char buffer[64];
    const char* name = NameOf(table, c.code, buffer, sizeof buffer);
    if (c.name) {
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
    } else {
        EXPECT_EQ(name, nullptr);
    }
}

// P 40 is index 40 because the entries up to there count from 0. Code 41 falls in the gap before
// "P_CLK = 50", so it returns the table size, 145. S 25 and C 8 likewise match no entry.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupTest,
    ::testing::Values(LookupCase{"P", 40, 40, "P_RX5_MAX_NUMBER"}, LookupCase{"P", 41, 145, nullptr},
                      LookupCase{"P", 50, 41, "P_CLK"}, LookupCase{"P", 66, 57, "P_IF_FILTER_BANDWIDTH"},
                      LookupCase{"P", 112, 103, "P_RRS_FREQUENCY_LIST2"}, LookupCase{"P", 200, 134, "P_PM9_UNITS"},
                      LookupCase{"P", 210, 144, "P_MAX_NUMBER"}, LookupCase{"P", 211, 145, nullptr},
                      LookupCase{"S", 1, 1, "DK_PARAMETER_CORRECTED"}, LookupCase{"S", 20487, 26, "SE_WRITE_TIMEOUT"},
                      LookupCase{"S", 20506, 33, "SE_CONNECTION_LOST"},
                      LookupCase{"S", -32766, 39, "DK_UNKNOWN_PARAMETER"},
                      LookupCase{"S", -32509, 77, "DKAPI_FILE_NOTFOUND"},
                      LookupCase{"S", -32475, 111, "DK_PM9_USER_CHANGES"}, LookupCase{"S", 25, 112, nullptr},
                      LookupCase{"C", 6, 6, "DK_RUN"}, LookupCase{"C", 8, 8, nullptr}),
    [](const auto& info) {
        // Test names allow only letters, digits and underscores, so a negative code such as -32766
        // becomes "S_minus32766".
        const long code = info.param.code;
        return std::string(info.param.table) + "_" + (code < 0 ? "minus" : "") +
               std::to_string(code < 0 ? -code : code);
    });

// The codes run A = 0, B = 16, C = 17, D = -3, E = -2. Code 1 is never reached, so the result is
// the table size, 5.
TEST(NameTables, LookupReadsHexadecimalAndNegativeNumbers) {
    const char* table[] = {"A", "B = 0x10", "C", "D = -3", "E"};
    EXPECT_EQ(LookupName(table, 0), 0u);
    EXPECT_EQ(LookupName(table, 16), 1u);
    EXPECT_EQ(LookupName(table, 17), 2u);
    EXPECT_EQ(LookupName(table, -3), 3u);
    EXPECT_EQ(LookupName(table, -2), 4u);
    EXPECT_EQ(LookupName(table, 1), 5u);
}

TEST(Header, EncodesLittleEndianAndRejectsAWrongSignature) {
    Header h;
    h.command = DK_SET;
    h.bodylen = 6;
    h.count = 1;
    h.format = 0x40;
    h.mark = 15;
    h.sequence = 0x01020304;
    uint8_t bytes[16];
    EncodeHeader(h, bytes);
    // The untouched default status is stored at bytes 4 and 5, and the sequence 0x01020304 is
    // stored lowest byte first at byte 12.
    const uint8_t expected[16] = {0xAA, 0x55, 0x03, 0x00, 0x00, 0x80, 0x06, 0x00,
                                  0x01, 0x40, 0x0F, 0x00, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
    Header back;
    ASSERT_EQ(DecodeHeader(bytes, &back), DecodeResult::Ok);
    EXPECT_EQ(back.status, kNotExecuted);
    EXPECT_EQ(back.sequence, 0x01020304u);
    EXPECT_EQ(back.ValueSize(), 4);
    // Spoiling the first signature byte gives BadSignature. A 15-byte span is caught as TooShort
    // before the signature is read.
    bytes[0] = 0x55;
    EXPECT_EQ(DecodeHeader(bytes, &back), DecodeResult::BadSignature);
    EXPECT_EQ(DecodeHeader(std::span<const uint8_t>(bytes, 15), &back), DecodeResult::TooShort);
}

TEST(Padding, ServerPadsToEvenRelayDoesNot) {
    EXPECT_EQ(ParameterBodyLength(1, 2, Padding::Even), 4u);
    EXPECT_EQ(ParameterBodyLength(1, 2, Padding::Exact), 4u);
    EXPECT_EQ(ParameterBodyLength(1, 1, Padding::Even), 4u);
    EXPECT_EQ(ParameterBodyLength(1, 1, Padding::Exact), 3u);
    const auto padded = EncodeParameterPacket(DK_SET, P_NOISE_GEN, 1, 1, 0, std::vector<double>{1}, Padding::Even);
    const auto exact = EncodeParameterPacket(DK_SET, P_NOISE_GEN, 1, 1, 0, std::vector<double>{1}, Padding::Exact, 101);
    // One 1-byte value makes a 3-byte body: 16 + 4 bytes when padded and 16 + 3 when exact.
    // padded[19] is the padding byte, and exact[12] is the low byte of sequence 101.
    EXPECT_EQ(padded.size(), 20u);
    EXPECT_EQ(exact.size(), 19u);
    EXPECT_EQ(padded[19], 0);
    EXPECT_EQ(exact[12], 101);
}

// A body the 16-bit `bodylen` cannot tell is refused whole, never cut (a cut
// header would desynchronise the link: 66030 bytes once went out as 478).
struct BodyLimitCase {
    const char* name;
    std::size_t count, size;
    Padding padding;
    // 0 means the encoder must return an empty packet.
    std::size_t bodylen;  // 0: refused
    // The count byte the header must carry, which is 0 for counts above 255.
    uint8_t headerCount;
};

class BodyLimitTest : public ::testing::TestWithParam<BodyLimitCase> {};

TEST_P(BodyLimitTest, RefusesWhatTheHeaderCannotTell) {
    const BodyLimitCase& c = GetParam();
    // No values are passed, so the bodies stay zero and only the lengths are under test.
    const auto packet = EncodeParameterPacket(DK_SET, P_RRS_FREQUENCY_LIST2, c.count, c.size, 0, {}, c.padding);
    if (c.bodylen == 0) {
        EXPECT_TRUE(packet.empty());
        return;
    }
    ASSERT_EQ(packet.size(), kHeaderBytes + c.bodylen);
    const Header h = PeekHeader(packet);
    EXPECT_EQ(h.bodylen, c.bodylen);
    EXPECT_EQ(h.count, c.headerCount);
    // Even where the header's count byte reads 0, the count is recovered from bodylen.
    EXPECT_EQ(ParameterValueCount(h), c.count);
}

// 10922 six-byte values make 65534 bytes, and one more value makes 65540. 65533 one-byte values
// fit at 65535 exact, but padding pushes them over. 256 four-byte values give 1026 bytes with a
// count byte of 0. SIZE_MAX / 2 values would wrap count * size and are refused.
INSTANTIATE_TEST_SUITE_P(Table, BodyLimitTest,
                         ::testing::Values(BodyLimitCase{"longest_list", 10922, 6, Padding::Even, 65534, 0},
                                           BodyLimitCase{"one_entry_more", 10923, 6, Padding::Even, 0, 0},
                                           BodyLimitCase{"exact_fit", 65533, 1, Padding::Exact, 65535, 0},
                                           BodyLimitCase{"odd_fit_padded_over", 65533, 1, Padding::Even, 0, 0},
                                           BodyLimitCase{"the_66030_byte_body", 11004, 6, Padding::Even, 0, 0},
                                           BodyLimitCase{"count_in_the_header", 255, 4, Padding::Even, 1022, 255},
                                           BodyLimitCase{"count_from_bodylen", 256, 4, Padding::Even, 1026, 0},
                                           BodyLimitCase{"huge_count", SIZE_MAX / 2, 8, Padding::Even, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileBodies, APathBeyondOnePacketIsRefused) {
    // 2 + 8 + path + its zero byte, padded to even.
    EXPECT_TRUE(EncodeFileRequest(0, kFileChunkBytes, std::string(65524, 'a')).empty());
    EXPECT_EQ(EncodeFileRequest(0, kFileChunkBytes, std::string(65523, 'a')).size(), kHeaderBytes + 65534);
}

struct EncodeCase {
    double x;
    int size, encoding;
    std::vector<uint8_t> bytes;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.x << " in " << c.size << " bytes, encoding " << c.encoding;
}

// "minus1p5_in_2_bytes_encoding_1" for -1.5 in 2 bytes with encoding 1.
std::string EncodeCaseName(const EncodeCase& c) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", c.x);
    std::string name;
    for (const char* ch = value; *ch; ++ch) {
        if (*ch == '-')
            name += "minus";
        else if (*ch == '.')
            name += 'p';
        else if (*ch != '+')
            name += *ch;
    }
    return name + "_in_" + std::to_string(c.size) + "_bytes_encoding_" + std::to_string(c.encoding);
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, StoresTheRoundedFixedPointBytes) {
    const EncodeCase& c = GetParam();
    // 0xEE marks any byte that StoreValue leaves unwritten.
    std::vector<uint8_t> out(c.bytes.size(), 0xEE);
    ASSERT_TRUE(StoreValue(out, 0, static_cast<std::size_t>(c.size), static_cast<uint8_t>(c.encoding), c.x));
    EXPECT_EQ(out, c.bytes);
}

// -1.5 with one fraction byte is -384 (0xFE80). 1e10 is 0x02540BE400 in 6 bytes. 1.0 with two
// fraction bytes is 65536. 300 is 0x12C, of which one byte keeps 0x2C. Binary64 1.0 has 0x3FF0 in
// its top two bytes.
INSTANTIATE_TEST_SUITE_P(Table, EncodeTest,
                         ::testing::Values(EncodeCase{-1.5, 2, 1, {0x80, 0xFE}},  // -384
                                           EncodeCase{2.5, 2, 0, {0x03, 0x00}},   // halves away from zero
                                           EncodeCase{-2.5, 2, 0, {0xFD, 0xFF}},  // -3
                                           EncodeCase{1e10, 6, 0, {0x00, 0xE4, 0x0B, 0x54, 0x02, 0x00}},
                                           EncodeCase{1.0, 8, 2, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
                                           EncodeCase{300.0, 1, 0, {0x2C}},  // low byte only
                                           EncodeCase{1.0, 8, 15, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}),
                         [](const auto& info) { return EncodeCaseName(info.param); });

TEST(Codec, RoundTripsEverySizeAndFractionCount) {
    for (int size = 1; size <= 8; ++size) {
        for (int k = 0; k <= 3; ++k) {
            if (k >= size) continue;  // no integer bits left
            const double scale = std::pow(256.0, k);
            const int intBits = 8 * size - 8 * k;
            // The signed range, at its limits and inside; beyond 2^52 scaled
            // steps a double itself cannot hold every value.
            const bool wide = 8 * size > 53;
            // For sizes up to 6, top and bottom are the largest and smallest signed fixed-point
            // values. For example, size 2 with k = 1 leaves 8 integer bits, so the range is -128
            // to 127.99609375.
            const double top = wide ? std::ldexp(1.0, 52) / scale : std::ldexp(1.0, intBits - 1) - 1.0 / scale;
            const double bottom = wide ? -std::ldexp(1.0, 52) / scale : -std::ldexp(1.0, intBits - 1);
            for (double x : {0.0, 1.0 / scale, -1.0 / scale, 1.5, -1.5, top, bottom, top / 3, bottom / 7}) {
                // The expected read-back is x on the 1/scale grid, rounded halves away from zero
                // as ToFixed rounds.
                const double representable = std::round(x * scale) / scale;
                uint8_t bytes[8] = {};
                ASSERT_TRUE(StoreValue(bytes, 0, static_cast<std::size_t>(size), static_cast<uint8_t>(k), x));
                const bool signedRead = true;
                EXPECT_DOUBLE_EQ(
                    LoadValue(bytes, 0, static_cast<std::size_t>(size), static_cast<uint8_t>(k), signedRead),
                    representable)
                    << "size " << size << " k " << k << " x " << x;
            }
        }
        // Unsigned integers use the whole width.
        uint8_t bytes[8] = {};
        // The largest unsigned value of the width is 2^(8 * size) - 1, capped at 2^52 for 7 and 8
        // bytes, where a double no longer holds every integer.
        const double maxUnsigned = size >= 7 ? std::ldexp(1.0, 52) : std::ldexp(1.0, 8 * size) - 1;
        ASSERT_TRUE(StoreValue(bytes, 0, static_cast<std::size_t>(size), 0, maxUnsigned));
        EXPECT_EQ(LoadValue(bytes, 0, static_cast<std::size_t>(size), 0, false), maxUnsigned) << size;
    }
    uint8_t bytes[8];
    ASSERT_TRUE(StoreValue(bytes, 0, 8, kEncodingBinary64, -1234.5678e-9));
    EXPECT_EQ(LoadValue(bytes, 0, 8, kEncodingBinary64, false), -1234.5678e-9);
}

TEST(Codec, NeverWritesOutsideItsBuffer) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    // A value that runs past the end, an offset beyond it, size 0 and size 9 are all refused, and
    // the buffer stays as it was.
    EXPECT_FALSE(StoreValue(bytes, 2, 4, 0, 7));
    EXPECT_FALSE(StoreValue(bytes, 9, 1, 0, 7));
    EXPECT_FALSE(StoreValue(bytes, 0, 0, 0, 7));
    EXPECT_FALSE(StoreValue(bytes, 0, 9, 0, 7));
    EXPECT_EQ(bytes[2], 3);
    // A value that runs past the end reads its missing bytes as 0.
    EXPECT_EQ(LoadValue(bytes, 2, 4, 0, false), 3 + 4 * 256);
    EXPECT_EQ(ToFixed(std::nan(""), 2), 0);
    // Values beyond int64's range saturate, even after scaling by 256^3.
    EXPECT_EQ(ToFixed(1e300, 0), INT64_MAX);
    EXPECT_EQ(ToFixed(-1e300, 3), INT64_MIN);
}

TEST(ParameterBody, ValueCountAndMissingValues) {
    Header h;
    // Format 0x40 is a 4-byte integer, so count 2 matches bodylen 2 + 2 * 4 = 10.
    h.format = 0x40;
    h.count = 2;
    h.bodylen = 10;
    EXPECT_EQ(ParameterValueCount(h), 2u);
    h.bodylen = 7;  // disagrees with count: (7 - 2) / 4
    EXPECT_EQ(ParameterValueCount(h), 1u);
    // Format 0x00 is a value size of 0, which gives no values at all.
    h.format = 0x00;
    EXPECT_EQ(ParameterValueCount(h), 0u);

    // One 4-byte value gives bodylen 6, already even.
    const auto packet =
        EncodeParameterPacket(DK_SET, P_IF_FILTER_BANDWIDTH, 1, 4, 0, std::vector<double>{66}, Padding::Even);
    Header ph;
    ASSERT_EQ(DecodeHeader(packet, &ph), DecodeResult::Ok);
    std::span<const uint8_t> body(packet.data() + 16, packet.size() - 16);
    EXPECT_EQ(ParameterId(body), P_IF_FILTER_BANDWIDTH);
    EXPECT_EQ(ParameterValue(ph, body, 0, false), 66.0);
    // Value 1 would end at byte 10, past bodylen 6.
    EXPECT_EQ(ParameterValue(ph, body, 1, false), 0.0);  // beyond bodylen
    // Here the header claims enough bytes, but the 6 bytes that arrived do not, so the body's own
    // size refuses the read.
    ph.bodylen = 200;                                    // a header that claims more than arrived
    EXPECT_EQ(ParameterValue(ph, body, 10, false), 0.0);
    EXPECT_FALSE(ParameterId(body.first(1)).has_value());
}

TEST(RunExchange, EffectiveStatusAndPoints) {
    Header h;
    h.command = DK_RUN;
    h.status = 0;
    h.count = 2;
    // kFormatC2 is the 12-byte power element byte, so count 2 makes 24-byte points.
    h.format = kFormatC2;
    // Read little-endian, 0x02 0x80 is -32766, the code the lookup table gives for
    // DK_UNKNOWN_PARAMETER.
    const uint8_t bodyResult[] = {0x02, 0x80};
    // Only the 2-byte result is present, so there are no points.
    h.bodylen = 2;
    EXPECT_EQ(EffectiveRunStatus(h, bodyResult), DK_UNKNOWN_PARAMETER);
    EXPECT_EQ(RunPointCount(h), 0u);
    h.status = DK_UNKNOWN_COMMAND;
    EXPECT_EQ(EffectiveRunStatus(h, bodyResult), DK_UNKNOWN_COMMAND);
    h.status = 0;
    h.bodylen = 0;
    EXPECT_EQ(EffectiveRunStatus(h, {}), 0);
    // 2 + 3 * 24: three points and the result.
    h.bodylen = 2 + 3 * 24;
    EXPECT_EQ(RunPointCount(h), 3u);
    // Format 0 has a value size of 0, which gives no points rather than a division by 0.
    h.format = 0;
    EXPECT_EQ(RunPointCount(h), 0u);
}

TEST(RunElements, C2DecodingAndItsLimits) {
    struct Row {
        uint64_t m;
        int32_t raw;
        double value;
    } rows[] = {
        {1000, -1966080, 1.0},                          // -30 dB
        {1000, 3010 * 65536, 1000.0},                   // e/10 > 300: the factor is skipped
        {1000, 3000 * 65536, 1000e300}, {0, 0, 1e-40},  // never below 1e-40
        {5, -500 * 65536, 1e-40},       {123456789, 0, 123456789.0},
    };
    for (const Row& r : rows) {
        uint8_t element[12];
        // Builds the element by hand: the mantissa little-endian in bytes 0 to 7, and the exponent
        // in bytes 8 to 11.
        for (int i = 0; i < 8; ++i) element[i] = static_cast<uint8_t>(r.m >> (8 * i));
        for (int i = 0; i < 4; ++i) element[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(r.raw) >> (8 * i));
        EXPECT_DOUBLE_EQ(DecodeC2(element, 0), r.value) << r.m << " " << r.raw;
    }
    // An element cut short reads its missing bytes as 0: no exponent here.
    const uint8_t shortElement[9] = {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(DecodeC2(shortElement, 0), 1000.0);
    EXPECT_DOUBLE_EQ(DecodeC2(shortElement, 100), 1e-40);
    // EncodeC2 keeps 18 digits, so a relative error of 1e-15 must hold across these magnitudes.
    for (double v : {1.0, 4.00385716e-21 * 1e6, 2.5e-9, 7.3e4, 1e-30}) {
        uint8_t out[12];
        EncodeC2(v, out);
        EXPECT_NEAR(DecodeC2(out, 0), v, v * 1e-15) << v;
    }
}

TEST(FileBodies, RequestLayoutAndChunkParsing) {
    // "\\fram\\type.txt" is 14 characters, since each "\\" is one backslash.
    const auto request = EncodeFileRequest(0, kFileChunkBytes, "\\fram\\type.txt");
    Header h;
    ASSERT_EQ(DecodeHeader(request, &h), DecodeResult::Ok);
    EXPECT_EQ(h.command, DK_GET);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.format, 0x40);
    EXPECT_EQ(h.bodylen, 26u);  // 14-character path + 11 = 25, padded
    std::span<const uint8_t> body(request.data() + 16, h.bodylen);
    // Value 1 is the maxBytes field, read back through the parameter accessor.
    EXPECT_EQ(ParameterValue(h, body, 1, false), 64000.0);

    // A response carrying 4 bytes read from offset 0.
    std::vector<uint8_t> response(request);
    const std::string path = "\\fram\\type.txt";
    // 11 fixed bytes, the 14-byte path and 4 data bytes, so bodylen is 29. The bytes that resize
    // adds are 0, so the path keeps its zero byte.
    response.resize(16 + 11 + path.size() + 4);
    h.bodylen = static_cast<uint16_t>(response.size() - 16);
    h.status = DK_PARAMETER_CORRECTED;
    EncodeHeader(h, response);
    // Sets the 32-bit length at body offset 6 to 4, lowest byte first.
    response[16 + 6] = 4;
    response[16 + 7] = response[16 + 8] = response[16 + 9] = 0;
    std::memcpy(&response[16 + 11 + path.size()], "VA7M", 4);
    FileChunk chunk;
    ASSERT_TRUE(DecodeFileChunk(h, std::span<const uint8_t>(response).subspan(16), &chunk));
    EXPECT_EQ(chunk.length, 4u);
    EXPECT_EQ(chunk.path, path);
    EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), "VA7M");
    // A claim of more data than arrived yields what is there.
    response[16 + 6] = 200;
    ASSERT_TRUE(DecodeFileChunk(h, std::span<const uint8_t>(response).subspan(16), &chunk));
    EXPECT_EQ(chunk.data.size(), 4u);
    // A path without its zero byte is no file body.
    std::vector<uint8_t> broken(16 + 12, 'x');
    broken[16] = P_FILE;
    broken[17] = 0;
    h.bodylen = 12;
    EXPECT_FALSE(DecodeFileChunk(h, std::span<const uint8_t>(broken).subspan(16), &chunk));
}

// The named formats are the header bytes the receiver uses, and each one
// round-trips through its byte.
struct FormatCase {
    const char* name;
    Format format;
    uint8_t byte;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// Also checks that the Header accessors split the format byte the same way Format::Of does.
TEST_P(FormatTest, ByteAndBack) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(c.format.Byte(), c.byte);
    EXPECT_EQ(Format::Of(c.byte), c.format);
    Header h;
    h.format = c.byte;
    EXPECT_EQ(h.ValueFormat(), c.format);
    EXPECT_EQ(h.ValueSize(), c.format.size);
    EXPECT_EQ(h.Encoding(), c.format.encoding);
}

// The binary64 and power element formats must equal the kFormatDouble and kFormatC2 bytes used
// elsewhere.
INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(FormatCase{"int8", Format::kInt8, 0x10},
                                           FormatCase{"int16", Format::kInt16, 0x20},
                                           FormatCase{"int32", Format::kInt32, 0x40},
                                           FormatCase{"fixed32_frac2", Format::kFixed32Frac2, 0x42},
                                           FormatCase{"int48", Format::kInt48, 0x60},
                                           FormatCase{"int64", Format::kInt64, 0x80},
                                           FormatCase{"fixed64_frac2", Format::kFixed64Frac2, 0x82},
                                           FormatCase{"binary64", Format::kBinary64, kFormatDouble},
                                           FormatCase{"power_element", Format::kPowerElement, kFormatC2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Which statuses count as failures: notices and warnings do not, the host's
// SE_ codes and the receiver's errors do.
struct FailureCase {
    const char* name;
    int16_t status;
    bool failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, TellsFailures) {
    EXPECT_EQ(IsFailure(GetParam().status), GetParam().failure);
}

// The boundary lies between SE_READ_TIMEOUT - 1 and SE_READ_TIMEOUT. Negative statuses read as
// unsigned are at least 32768, so -1 (65535) and the receiver's errors count as failures.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FailureTest,
    ::testing::Values(FailureCase{"no_error", DK_NO_ERROR, false},
                      FailureCase{"corrected", DK_PARAMETER_CORRECTED, false},
                      FailureCase{"last_warning", DK_NO_SIGNAL_WARNING, false},
                      FailureCase{"just_below_the_host_codes", static_cast<int16_t>(SE_READ_TIMEOUT - 1), false},
                      FailureCase{"read_timeout", SE_READ_TIMEOUT, true}, FailureCase{"no_data", SE_NO_DATA, true},
                      FailureCase{"highest_positive", INT16_MAX, true},
                      FailureCase{"critical", DK_CRITICAL_ERROR, true},
                      FailureCase{"unknown_parameter", DK_UNKNOWN_PARAMETER, true}, FailureCase{"minus_one", -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// For each format and padding, the standalone body must be byte-for-byte the packet's body. The
// header's count 3 comes from the three values passed.
TEST(ParameterBodies, BodyAloneMatchesThePacketsBody) {
    const double values[] = {3, -1.25, 1e6};
    for (const Format format : {Format::kInt8, Format::kInt32, Format::kFixed32Frac2, Format::kInt48,
                                Format::kFixed64Frac2, Format::kBinary64}) {
        for (const Padding padding : {Padding::Even, Padding::Exact}) {
            const auto packet = EncodeParameterPacket(DK_SET, P_IF_FILTER_BANDWIDTH, format, values, padding, 7);
            const auto body = EncodeParameterBody(P_IF_FILTER_BANDWIDTH, format, values, padding);
            ASSERT_EQ(packet.size(), kHeaderBytes + body.size()) << int(format.Byte());
            EXPECT_TRUE(std::equal(body.begin(), body.end(), packet.begin() + kHeaderBytes)) << int(format.Byte());
            const Header h = PeekHeader(packet);
            EXPECT_EQ(h.format, format.Byte());
            EXPECT_EQ(h.count, 3);
            EXPECT_EQ(h.sequence, 7u);
            EXPECT_EQ(ParameterValueCount(h), 3u);
        }
    }
    // An odd body: one byte of padding, or none.
    EXPECT_EQ(EncodeParameterBody(P_DISPLAY_DETECTOR, Format::kInt8, std::vector<double>{4}, Padding::Even),
              (std::vector<uint8_t>{P_DISPLAY_DETECTOR, 0, 4, 0}));
    EXPECT_EQ(EncodeParameterBody(P_DISPLAY_DETECTOR, Format::kInt8, std::vector<double>{4}, Padding::Exact),
              (std::vector<uint8_t>{P_DISPLAY_DETECTOR, 0, 4}));
}

TEST(FileBodies, ExactRequestCarriesItsSequenceAndNoPadding) {
    // 14 + 11 = 25 bytes, so Exact sends an odd body.
    const std::string path = "\\fram\\type.txt";  // 14 characters: an odd body
    const auto request = EncodeFileRequest(0, kFileChunkBytes, path, Padding::Exact, 42);
    const Header h = PeekHeader(request);
    EXPECT_EQ(h.bodylen, 25u);
    EXPECT_EQ(h.sequence, 42u);
    EXPECT_EQ(h.format, Format::kInt32.Byte());
    ASSERT_EQ(request.size(), kHeaderBytes + 25);
    EXPECT_EQ(request.back(), 0);  // the path's zero byte ends the body
    // The same bytes as the padded request, less the padding.
    const auto padded = EncodeFileRequest(0, kFileChunkBytes, path, Padding::Even, 42);
    ASSERT_EQ(padded.size(), request.size() + 1);
    // The comparison starts at byte 8 because bytes 6 and 7 hold bodylen, which differs (25
    // against 26). Everything after that must match up to the padding byte.
    EXPECT_TRUE(std::equal(request.begin() + 8, request.end(), padded.begin() + 8));
}

}  // namespace
