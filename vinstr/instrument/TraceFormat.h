// The display formats of a trace (CALCulate:FORMat): what each format makes
// of the class values a run delivers. Pure functions, no device state.
#pragma once

#include <cstdint>
#include <span>

namespace vinstr {

// The reference impedance of the voltage formats [ohm].
inline constexpr double kReferenceOhms = 50.0;

// What a format does to a class value x (a power in mW in the analyser; a
// noise factor or gain, linear, in the noise-figure meter).
enum class ETraceConversion {
    None,             // x as it is
    Temperature,      // (x - 1) * 290 [K]
    Decibels,          // 10 log10 |x| + offsetDb: dB, dBm (0) or dBW (-30) of a power in mW
    Watts,             // x * 0.001 [W]
    DecibelVolts,      // 10 log10(0.001 * |x| * R) + offsetDb: dBV (0), dBmV (60), dBuV (120)
    DecibelsPerHertz,  // dBm - 10 log10(noise bandwidth [Hz]): dBm/Hz
    Volts,             // sqrt(0.001 * |x| * R) * scale: the RMS voltage in V, mV, uV, nV
};

struct STraceFormat {
    const char* keyword;  // as CALCulate:FORMat? answers it
    ETraceConversion conversion;
    double scale = 1;     // Volts: the unit's factor over volts
    double offsetDb = 0;  // Decibels, DecibelVolts: the unit's offset [dB]
};

// Every format, at its index in the CALCulate:FORMat keyword list. Indices
// 0..2 belong to the noise-figure meter, 3..14 to the analyser.
// clang-format off
inline constexpr STraceFormat kTraceFormats[] = {
    {.keyword = "TEMPerature",  .conversion = ETraceConversion::Temperature},
    {.keyword = "MLINear",      .conversion = ETraceConversion::None},
    {.keyword = "MLOGarithmic", .conversion = ETraceConversion::Decibels},
    {.keyword = "MW",           .conversion = ETraceConversion::None},
    {.keyword = "DBM",          .conversion = ETraceConversion::Decibels},
    {.keyword = "W",            .conversion = ETraceConversion::Watts},
    {.keyword = "DBW",          .conversion = ETraceConversion::Decibels, .offsetDb = -30},
    {.keyword = "DBV",          .conversion = ETraceConversion::DecibelVolts},
    {.keyword = "DBMV",         .conversion = ETraceConversion::DecibelVolts, .offsetDb = 60},
    {.keyword = "DBUV",         .conversion = ETraceConversion::DecibelVolts, .offsetDb = 120},
    {.keyword = "V",            .conversion = ETraceConversion::Volts},
    {.keyword = "MV",           .conversion = ETraceConversion::Volts, .scale = 1e3},
    {.keyword = "UV",           .conversion = ETraceConversion::Volts, .scale = 1e6},
    {.keyword = "NV",           .conversion = ETraceConversion::Volts, .scale = 1e9},
    {.keyword = "DBMHz",        .conversion = ETraceConversion::DecibelsPerHertz},
};
// clang-format on

// One value in format `format` (an index of kTraceFormats; an index outside
// the list leaves x as it is). `noiseBandwidthHz` is the bandwidth DBMHz
// divides by. A value that is not a number (a point no run measured) stays
// not a number in every format; a power of 0 reads 1e-100 mW in the
// logarithmic formats, never -inf.
double ConvertTraceValue(int32_t format, double x, double noiseBandwidthHz);

// Every value of a trace, in place.
void ConvertTrace(int32_t format, std::span<double> values, double noiseBandwidthHz);

}  // namespace vinstr
