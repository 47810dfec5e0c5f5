#include "instrument/TraceFormat.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vinstr {
namespace {

// 10 log10 |x|, |x| held at 1e-100 so that a power of 0 reads a finite
// number; NaN passes (std::max keeps its first argument when they compare
// false).
double Db(double x) {
    return 10 * std::log10(std::max(std::abs(x), 1e-100));
}

}  // namespace

double ConvertTraceValue(int32_t format, double x, double noiseBandwidthHz) {
    if (format < 0 || format >= static_cast<int32_t>(std::size(kTraceFormats))) return x;
    const STraceFormat& f = kTraceFormats[format];
    switch (f.conversion) {
        case ETraceConversion::None:
            return x;
        case ETraceConversion::Temperature:
            return (x - 1) * 290.0;
        case ETraceConversion::Decibels:
            return Db(x) + f.offsetDb;
        case ETraceConversion::Watts:
            return x * 0.001;
        case ETraceConversion::DecibelVolts:
            // P = U^2 / R: U^2 [V^2] = 0.001 * x [mW] * R.
            return Db(x) + Db(0.001 * kReferenceOhms) + f.offsetDb;
        case ETraceConversion::DecibelsPerHertz:
            // A bandwidth of 0 (none set yet) divides by 1 Hz rather than
            // making every point +inf.
            return Db(x) - (noiseBandwidthHz > 0 ? Db(noiseBandwidthHz) : 0.0);
        case ETraceConversion::Volts:
            return std::sqrt(0.001 * std::abs(x) * kReferenceOhms) * f.scale;
    }
    return x;
}

void ConvertTrace(int32_t format, std::span<double> values, double noiseBandwidthHz) {
    for (double& x : values) x = ConvertTraceValue(format, x, noiseBandwidthHz);
}

}  // namespace vinstr
