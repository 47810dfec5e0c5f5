#include "dsp/PowerRecord.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace dsp {

namespace {

constexpr double kTwoPowMinus62 = 0x1p-62;
constexpr double kTwoPow63 = 0x1p63;
constexpr double kTwoPow64 = 0x1p64;

int32_t ClampExponent(double d) {
    return static_cast<int32_t>(std::fmax(std::fmin(d, 2147483647.0), -2147483648.0));
}

}  // namespace

SPowerRecord EncodePower(double x, int32_t exponentOffset) {
    if (!(x > 0)) return SPowerRecord{.mantissa = 0, .exponent = exponentOffset};
    if (std::isinf(x)) x = std::numeric_limits<double>::max();
    // x * 2^-62 is exact in double; rounding it to float is the single-precision product.
    const double scaled = x * kTwoPowMinus62;
    const float product = static_cast<float>(scaled);
    int32_t d = 0;
    double m = 0;
    bool single = std::isnormal(product);
    if (single) {
        d = static_cast<int32_t>(std::trunc(655350.0f * std::log10(product)));
        const float p = std::pow(10.0f, static_cast<float>(d) * 0x1p-16f / 10.0f);
        single = std::isnormal(p);
        m = std::trunc(x / static_cast<double>(p));
    }
    if (!single) {
        // x / p as one power of ten: p itself may lie outside the double range.
        // log10(x * 2^-62) as a sum: the product underflows for the smallest x.
        d = ClampExponent(std::trunc(655350.0 * (std::log10(x) - 62 * std::log10(2.0))));
        m = std::trunc(std::pow(10.0, std::log10(x) - static_cast<double>(d) / 655360.0));
    }
    if (!(m < kTwoPow63)) m = kTwoPow63 - 1024.0;  // cannot happen for the steps above; never beyond 2^63
    const int64_t exponent = static_cast<int64_t>(exponentOffset) + d;
    return SPowerRecord{.mantissa = static_cast<uint64_t>(m), .exponent = ClampExponent(static_cast<double>(exponent))};
}

SPowerRecord ZeroSpanPowerRecord(double power, int32_t bandOffset) {
    uint64_t q = 0;
    if (power >= kTwoPow64) {
        q = std::numeric_limits<uint64_t>::max();
    } else if (power >= 1) {
        q = static_cast<uint64_t>(power);
    }
    return SPowerRecord{.mantissa = q, .exponent = bandOffset};
}

double PowerRecordValue(const SPowerRecord& record) {
    if (record.mantissa == 0) return 0;
    // One power of ten, so that a value near the ends of the double range
    // does not pass through an underflowing or overflowing factor.
    return std::pow(10.0,
                    std::log10(static_cast<double>(record.mantissa)) + static_cast<double>(record.exponent) / 655360.0);
}

void StorePowerRecord(const SPowerRecord& record, std::span<uint8_t, kPowerRecordBytes> out) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(record.mantissa >> (8 * i));
    const uint32_t e = static_cast<uint32_t>(record.exponent);
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(e >> (8 * i));
}

void StoreDoubleRecord(double x, std::span<uint8_t, kDoubleRecordBytes> out) {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace dsp
