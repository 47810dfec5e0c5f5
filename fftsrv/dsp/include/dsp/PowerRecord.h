// Trace point records of the run answer. Host mode 15: a 12-byte power record
// (the 0xC2 run element: u64 mantissa, i32 exponent in 1/65536 dB, both
// little-endian; value = mantissa * 10^(exponent / 655360)). Host modes 26
// and 30: an 8-byte IEEE double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dsp {

inline constexpr std::size_t kPowerRecordBytes = 12;
inline constexpr std::size_t kDoubleRecordBytes = 8;

struct SPowerRecord {
    uint64_t mantissa = 0;
    int32_t exponent = 0;  // [dB * 65536]
};

// The record of a power x >= 0 with an exponent offset e0 [dB * 65536]:
// x = 0 gives mantissa 0 and exponent e0. Otherwise d = trunc(655350 *
// log10(x * 2^-62)) and p = 10^(d * 2^-16 / 10), both in single precision
// (655350, not 655360: the mantissa then stays close to 2^62), mantissa =
// trunc(x / p), exponent = e0 + d. The record decodes to x within the
// rounding of p; the mantissa is always below 2^63.
// Where x * 2^-62 lies outside the normal single-precision range (x below
// about 5.4e-20 or above about 1.5e57) the same steps run in double
// precision, since single precision would give log10(0), an infinite p or a
// mantissa beyond 2^63. A negative or NaN x gives mantissa 0; +inf is taken
// as the largest double.
SPowerRecord EncodePower(double x, int32_t exponentOffset);

// The zero-span record: the power truncated to an unsigned integer (a power
// below 1 gives 0; NaN gives 0; beyond 2^64 - 1 saturates) with exponent b.
SPowerRecord ZeroSpanPowerRecord(double power, int32_t bandOffset);

// mantissa * 10^(exponent / 655360), for checks and tests.
double PowerRecordValue(const SPowerRecord& record);

// Writes the record as its 12 little-endian bytes.
void StorePowerRecord(const SPowerRecord& record, std::span<uint8_t, kPowerRecordBytes> out);
// Writes x as the 8 bytes of an IEEE binary64, little-endian.
void StoreDoubleRecord(double x, std::span<uint8_t, kDoubleRecordBytes> out);

}  // namespace dsp
