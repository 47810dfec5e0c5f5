// The Y-factor mathematics: table interpolation, the source's ENR, and the
// noise factor and gain of one point with the corrections.
#pragma once

#include <cstddef>
#include <span>

#include "Driver/PacketTypes/PacketTypes.h"
#include "instrument/Settings.h"

namespace vinstr {

// kT0 [W/Hz] and T0 [K].
inline constexpr double kKT0 = 4.00385716e-21;
inline constexpr double kT0 = 290.0;

struct SInterpolation {
    std::size_t lower = 0;
    std::size_t upper = 0;
    double weight = 1;  // value = weight * y[lower] + (1 - weight) * y[upper]
};

// Locates f on a frequency column (ascending or descending), holding the end
// values outside it. `x` must hold at least one entry.
SInterpolation Interpolate(std::span<const double> x, double f);

// A value column of a table at f (the single value of a one-row table).
double TableValueAt(const CDoubleMatrix& table, std::size_t column, double f);

// The source's excess noise ratio at f, linear.
double EnrAt(const SSettings& settings, const CDoubleMatrix& enrTable, double f);

struct STables {
    const CDoubleMatrix& enr;
    const CDoubleMatrix& lossBefore;
    const CDoubleMatrix& lossAfter;
    const CDoubleMatrix& calibration;
};

// Noise factor (class 0) or gain (class 1) of every point, linear.
void ComputeNoiseOrGain(int traceClass, const SSettings& settings, const STables& tables, std::span<const double> hot,
                        std::span<const double> cold, std::span<double> out);

}  // namespace vinstr
