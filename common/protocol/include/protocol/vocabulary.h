// The receiver's words beyond the code lists: the values of P_MODE, the
// value formats of parameter and run bodies, and the rule that tells a
// failure status. Everything that speaks the protocol (the server's link,
// the relay, the simulator, the tests' wire rows) names them from here.
#pragma once

#include <cstdint>

namespace protocol {

// P_MODE values. The host mode is the one a client asks the relay for, the
// device mode the one the receiver runs; the two differ only where the host
// computes what the receiver cannot.
inline constexpr int16_t kModeUnknown = -1;        // none asked or taken yet
inline constexpr int16_t kModeNoiseFigure = 14;    // the receiver switches the noise source hot/cold itself
inline constexpr int16_t kModeSpectrum = 15;       // host mode; device mode when the receiver sweeps itself
inline constexpr int16_t kModeSamples = 17;        // device mode: I/Q samples on request
inline constexpr int16_t kModeStreamReal = 24;     // device mode: real samples at the IF centre
inline constexpr int16_t kModeStreamComplex = 25;  // device mode: streamed I/Q samples
inline constexpr int16_t kModeDemodulation = 26;   // host mode (device mode 17)
inline constexpr int16_t kModePhaseNoise = 30;     // host mode (device mode 17)

// The device modes in which the receiver delivers raw samples.
constexpr bool IsSampleMode(int mode) {
    return mode == kModeSamples || mode == kModeStreamReal || mode == kModeStreamComplex;
}
// The host modes whose processing is an analyser of the host.
constexpr bool IsAnalyserMode(int mode) {
    return mode == kModeDemodulation || mode == kModePhaseNoise;
}

// Value encodings (the low nibble of `format`): 0..3 fixed point with that
// many fraction bytes; 15 with 8-byte values an IEEE binary64.
inline constexpr uint8_t kEncodingBinary64 = 15;

// A value format, the header's `format` byte: the value size in bytes (high
// nibble) and the encoding (low nibble: 0..3 fixed point with that many
// fraction bytes, 15 an IEEE binary64 of 8 bytes).
struct Format {
    uint8_t size = 0;      // [bytes]
    uint8_t encoding = 0;  // fraction bytes, or kEncodingBinary64

    constexpr uint8_t Byte() const { return static_cast<uint8_t>(size << 4 | (encoding & 0x0F)); }
    static constexpr Format Of(uint8_t byte) {
        return Format{static_cast<uint8_t>(byte >> 4), static_cast<uint8_t>(byte & 0x0F)};
    }
    constexpr bool operator==(const Format&) const = default;

    static const Format kInt8;          // 0x10
    static const Format kInt16;         // 0x20
    static const Format kInt32;         // 0x40
    static const Format kFixed32Frac2;  // 0x42: 4 bytes, 2 of them fraction
    static const Format kInt48;         // 0x60
    static const Format kInt64;         // 0x80
    static const Format kFixed64Frac2;  // 0x82: 8 bytes, 2 of them fraction (x 65536)
    static const Format kBinary64;      // 0x8F
    static const Format kPowerElement;  // 0xC2: u64 mantissa, i32 exponent in 1/65536 dB
};
inline constexpr Format Format::kInt8{1, 0};
inline constexpr Format Format::kInt16{2, 0};
inline constexpr Format Format::kInt32{4, 0};
inline constexpr Format Format::kFixed32Frac2{4, 2};
inline constexpr Format Format::kInt48{6, 0};
inline constexpr Format Format::kInt64{8, 0};
inline constexpr Format Format::kFixed64Frac2{8, 2};
inline constexpr Format Format::kBinary64{8, kEncodingBinary64};
inline constexpr Format Format::kPowerElement{12, 2};

// The last status that still counts as executed: notices and warnings lie
// below it; the host's SE_ codes from SE_READ_TIMEOUT on and the receiver's
// errors (bit 15 set) lie above it when read as unsigned.
inline constexpr uint16_t kLastSuccessStatus = 20485;
constexpr bool IsFailure(int16_t status) {
    return static_cast<uint16_t>(status) > kLastSuccessStatus;
}

}  // namespace protocol
