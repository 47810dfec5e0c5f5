// Power records: the single-precision steps of the encoding, round trips
// over the whole double range with the mantissa below 2^63, and the bytes.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/PowerRecord.h"

namespace dsp {
namespace {

TEST(EncodePower, ZeroGivesMantissaZeroAndTheOffset) {
    const SPowerRecord r = EncodePower(0, 0);
    EXPECT_EQ(r.mantissa, 0u);
    EXPECT_EQ(r.exponent, 0);
    EXPECT_EQ(EncodePower(0, -123).exponent, -123);
    // Not a power: nothing rather than a huge number.
    EXPECT_EQ(EncodePower(-1.0, 5).mantissa, 0u);
    EXPECT_EQ(EncodePower(std::nan(""), 5).mantissa, 0u);
}

// The stated steps, written out independently in single precision.
TEST(EncodePower, FollowsTheSinglePrecisionSteps) {
    for (double x : {1e-15, 3.7e-3, 1.0, 2.5, 1234.5678, 4.6e18, 1e30}) {
        const float product = static_cast<float>(x) * 0x1p-62f;
        const float logValue = std::log10(product);
        const int32_t d = static_cast<int32_t>(std::trunc(655350.0f * logValue));
        const float p = std::pow(10.0f, static_cast<float>(d) * 0x1p-16f / 10.0f);
        const uint64_t m = static_cast<uint64_t>(std::trunc(x / static_cast<double>(p)));
        const SPowerRecord r = EncodePower(x, 1000);
        EXPECT_EQ(r.exponent, 1000 + d) << x;
        EXPECT_EQ(r.mantissa, m) << x;
    }
}

TEST(EncodePower, RoundTripsWithTheMantissaBelow2To63OverTheWholeRange) {
    // Every power of 10 from 1e-320 (subnormal) to 1e308 and points between.
    for (int e = -320; e <= 308; ++e) {
        for (double f : {1.0, 2.0, 3.3, 7.9}) {
            const double x = f * std::pow(10.0, e);
            if (!std::isfinite(x) || x == 0) continue;
            const SPowerRecord r = EncodePower(x, 0);
            ASSERT_LT(r.mantissa, uint64_t{1} << 63) << x;
            ASSERT_GT(r.mantissa, 0u) << x;
            // Within the rounding of p (single precision exponent argument).
            EXPECT_NEAR(PowerRecordValue(r) / x, 1.0, 2e-5) << x;
            // Away from the edges of single precision the mantissa is close to 2^62.
            if (x > 1e-18 && x < 1e56) {
                EXPECT_GT(r.mantissa, uint64_t{1} << 61) << x;
            }
        }
    }
    const SPowerRecord biggest = EncodePower(std::numeric_limits<double>::infinity(), 0);
    EXPECT_LT(biggest.mantissa, uint64_t{1} << 63);
    // It stands for DBL_MAX within rounding (the decoded value may exceed the double range).
    EXPECT_NEAR(std::log10(static_cast<double>(biggest.mantissa)) + biggest.exponent / 655360.0, std::log10(DBL_MAX),
                1e-5);
}

TEST(EncodePower, ExponentOffsetAddsDecibels) {
    // A band offset of 30 dB: the record stands for 1000 times x.
    const SPowerRecord r = EncodePower(2.0, 30 * 65536);
    EXPECT_NEAR(PowerRecordValue(r) / 2000.0, 1.0, 2e-5);
}

TEST(ZeroSpanRecord, TruncatesThePowerAndSaturates) {
    EXPECT_EQ(ZeroSpanPowerRecord(0.99, 7).mantissa, 0u);
    EXPECT_EQ(ZeroSpanPowerRecord(0.99, 7).exponent, 7);
    EXPECT_EQ(ZeroSpanPowerRecord(12345.9, 0).mantissa, 12345u);
    EXPECT_EQ(ZeroSpanPowerRecord(1e30, 0).mantissa, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ZeroSpanPowerRecord(std::nan(""), 0).mantissa, 0u);
}

TEST(Records, AreLittleEndianBytes) {
    std::array<uint8_t, kPowerRecordBytes> bytes{};
    StorePowerRecord(SPowerRecord{.mantissa = 0x0102030405060708ull, .exponent = -2}, bytes);
    EXPECT_EQ(bytes, (std::array<uint8_t, 12>{8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}));
    std::array<uint8_t, kDoubleRecordBytes> d{};
    StoreDoubleRecord(1.5, d);
    double back = 0;
    std::memcpy(&back, d.data(), 8);
    EXPECT_EQ(back, 1.5);
    EXPECT_EQ(d[7], 0x3F);
}

}  // namespace
}  // namespace dsp
