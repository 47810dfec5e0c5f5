// Run request chunks and the decoding of DK_RUN sample bodies: value widths
// with their signs, record layout of packed acquisitions, and never writing
// beyond the acquisition buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/SampleBody.h"
#include "dsp/Settings.h"

namespace dsp {
namespace {

struct ChunkCase {
    std::string name;
    int16_t mode;
    int remaining;
    int chunk;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class Chunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(Chunks, AreLimitedAndRoundedPerDeviceMode) {
    EXPECT_EQ(RunRequestChunk(GetParam().mode, GetParam().remaining), GetParam().chunk);
}

INSTANTIATE_TEST_SUITE_P(Cases, Chunks,
                         ::testing::Values(ChunkCase{"mode17_1465_announces_1468", kModeSamples, 1465, 1468},
                                           ChunkCase{"mode17_at_least_4", kModeSamples, 1, 4},
                                           ChunkCase{"mode17_multiple_of_4", kModeSamples, 8188, 8188},
                                           ChunkCase{"mode17_limited", kModeSamples, 30000, 8188},
                                           ChunkCase{"mode24_limited", kModeStreamReal, 30000, 16378},
                                           ChunkCase{"mode24_rest", kModeStreamReal, 1465, 1465},
                                           ChunkCase{"mode25_limited", kModeStreamComplex, 30000, 8188},
                                           ChunkCase{"mode25_rest", kModeStreamComplex, 1465, 1465}),
                         [](const auto& info) { return info.param.name; });

TEST(Chunks, ThirtyThousandSamplesAreThreeRequestsOf8188AndTheRestLater) {
    std::vector<int> sent;
    int asked = 0;
    for (int i = 0; i < kMaxOutstandingRuns && asked < 30000; ++i) {
        sent.push_back(RunRequestChunk(kModeSamples, 30000 - asked));
        asked += sent.back();
    }
    EXPECT_EQ(sent, (std::vector<int>{8188, 8188, 8188}));
    EXPECT_EQ(30000 - asked, 5436);
}

// A body of samples (v values of w bytes each) and a trailing body result.
std::vector<uint8_t> Body(const std::vector<int32_t>& values, int w) {
    std::vector<uint8_t> body;
    for (int32_t x : values) {
        const uint32_t u = static_cast<uint32_t>(x);
        for (int b = 0; b < w; ++b) body.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    body.push_back(0);
    body.push_back(0);
    return body;
}

struct WidthCase {
    std::string name;
    int w;
    int32_t low, high;  // the most negative and most positive values
};

void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class Widths : public ::testing::TestWithParam<WidthCase> {};

// Values narrower than 4 bytes are sign-extended: -1 in two bytes is -1, not 65535.
TEST_P(Widths, ValuesAreSignedWhateverTheirWidth) {
    const WidthCase& c = GetParam();
    const auto body = Body({c.low, c.high, -1, 1}, c.w);
    std::vector<double> dst(4, 0.0);
    const SSampleFormat format{.valuesPerSample = 2, .valueBytes = static_cast<uint8_t>(c.w)};
    ASSERT_EQ(DecodeSampleBody(body, format, 0, 2, SSampleLayout{.nadc = 2, .lchirp = 2, .packs = 1}, dst), 2u);
    EXPECT_EQ(dst, (std::vector<double>{static_cast<double>(c.low), static_cast<double>(c.high), -1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Widths,
                         ::testing::Values(WidthCase{"one_byte", 1, -128, 127},
                                           WidthCase{"two_bytes", 2, -32768, 32767},
                                           WidthCase{"three_bytes", 3, -8388608, 8388607},
                                           WidthCase{"four_bytes", 4, INT32_MIN, INT32_MAX}),
                         [](const auto& info) { return info.param.name; });

TEST(SampleBody, RealSamplesAndSingleValuesHaveNoImaginaryPart) {
    std::vector<double> dst(4, 9.0);
    const SSampleLayout layout{.nadc = 2, .lchirp = 2, .packs = 1};
    EXPECT_EQ(
        DecodeSampleBody(Body({5, 6, 7, 8}, 2), SSampleFormat{.valuesPerSample = 2, .valueBytes = 2, .realOnly = true},
                         0, 2, layout, dst),
        2u);
    EXPECT_EQ(dst, (std::vector<double>{5, 0, 7, 0}));
    EXPECT_EQ(
        DecodeSampleBody(Body({-5, 6}, 2), SSampleFormat{.valuesPerSample = 1, .valueBytes = 2}, 0, 2, layout, dst),
        2u);
    EXPECT_EQ(dst, (std::vector<double>{-5, 0, 6, 0}));
}

TEST(SampleBody, PackedRecordsStartOnLchirpBoundaries) {
    // nadc 3, lchirp 4, two records: samples 0..5 go to elements 0,1,2, 4,5,6.
    const SSampleLayout layout{.nadc = 3, .lchirp = 4, .packs = 2};
    std::vector<double> dst(16, -7.0);
    const SSampleFormat format{.valuesPerSample = 2, .valueBytes = 2};
    // Two answers: 4 samples, then 2 more continuing at index 4.
    EXPECT_EQ(DecodeSampleBody(Body({10, 0, 11, 0, 12, 0, 13, 0}, 2), format, 0, 6, layout, dst), 4u);
    EXPECT_EQ(DecodeSampleBody(Body({14, 0, 15, 0}, 2), format, 4, 6, layout, dst), 2u);
    const std::vector<double> expected{10, 0, 11, 0, 12, 0, -7, -7, 13, 0, 14, 0, 15, 0, -7, -7};
    EXPECT_EQ(dst, expected);
}

// Device mode 17, packed: 10 records of 1465 samples want 14650 samples; the
// second chunk is announced as 6464 (6462 rounded up to a multiple of 4), so
// its answer carries 2 samples beyond the last record, whose elements would
// lie beyond the buffer of lchirp * packs. They are not taken.
TEST(SampleBody, AChunkRoundedUpPastTheSamplesWantedNeverWritesBeyondTheBuffer) {
    const SSampleLayout layout{.nadc = 1465, .lchirp = 8192, .packs = 10};
    const std::size_t buffer = 2 * 8192 * 10;
    std::vector<double> storage(buffer + 64, 3.25);  // the buffer and a guard area behind it
    std::span<double> dst(storage.data(), buffer);
    const SSampleFormat format{.valuesPerSample = 2, .valueBytes = 2};
    const int first = RunRequestChunk(kModeSamples, 14650);
    const int second = RunRequestChunk(kModeSamples, 14650 - first);
    ASSERT_EQ(first, 8188);
    ASSERT_EQ(second, 6464);
    std::vector<int32_t> values(2 * static_cast<std::size_t>(second), 1);
    EXPECT_EQ(DecodeSampleBody(Body(std::vector<int32_t>(2 * 8188, 1), 2), format, 0, 14650, layout, dst), 8188u);
    EXPECT_EQ(DecodeSampleBody(Body(values, 2), format, 8188, 14650, layout, dst), 6462u);
    for (std::size_t i = buffer; i < storage.size(); ++i) ASSERT_EQ(storage[i], 3.25) << i;
    // The last sample wanted is the last of record 10.
    EXPECT_EQ(dst[2 * (9 * 8192 + 1464)], 1.0);
    // Unpacked, a destination smaller than the samples wanted is not overrun either.
    std::vector<double> small(10, 0.0);
    EXPECT_EQ(DecodeSampleBody(Body(std::vector<int32_t>(20, 2), 2), format, 0, 100,
                               SSampleLayout{.nadc = 100, .lchirp = 128, .packs = 1}, small),
              5u);
}

TEST(SampleBody, MalformedBodiesGiveNothing) {
    std::vector<double> dst(8, 0.0);
    const SSampleLayout layout{.nadc = 4, .lchirp = 4, .packs = 1};
    const auto body = Body({1, 2, 3, 4}, 2);
    EXPECT_EQ(DecodeSampleBody(body, SSampleFormat{.valuesPerSample = 0, .valueBytes = 2}, 0, 4, layout, dst), 0u);
    EXPECT_EQ(DecodeSampleBody(body, SSampleFormat{.valuesPerSample = 2, .valueBytes = 0}, 0, 4, layout, dst), 0u);
    EXPECT_EQ(DecodeSampleBody(body, SSampleFormat{.valuesPerSample = 1, .valueBytes = 5}, 0, 4, layout, dst), 0u);
    EXPECT_EQ(DecodeSampleBody(std::vector<uint8_t>{0}, SSampleFormat{.valuesPerSample = 2, .valueBytes = 2}, 0, 4,
                               layout, dst),
              0u);
    // Only the body result: no samples.
    EXPECT_EQ(DecodeSampleBody(std::vector<uint8_t>{0, 0}, SSampleFormat{.valuesPerSample = 2, .valueBytes = 2}, 0, 4,
                               layout, dst),
              0u);
    // A partial last sample is not taken: 7 data bytes hold one 4-byte sample.
    std::vector<uint8_t> partial{1, 0, 2, 0, 3, 0, 4, 0, 0};
    EXPECT_EQ(DecodeSampleBody(partial, SSampleFormat{.valuesPerSample = 2, .valueBytes = 2}, 0, 4, layout, dst), 1u);
}

}  // namespace
}  // namespace dsp
