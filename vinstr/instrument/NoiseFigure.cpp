/*
 * Turns Y-factor hot and cold power readings into a per-point gain or noise factor. Interpolate
 * brackets a frequency in a table's first column. TableValueAt uses that bracket to interpolate a
 * value column linearly, holding the end values outside the table. EnrAt gives the source's linear
 * ENR at a frequency. ComputeNoiseOrGain combines these per point with the loss and calibration
 * tables that the settings switch on.
 */
#include "instrument/NoiseFigure.h"

#include <cmath>
#include <vector>

namespace vinstr {

SInterpolation Interpolate(std::span<const double> x, double f) {
    const std::size_t n = x.size();
    SInterpolation r;
    if (n == 0) return r;
    std::size_t first = 0;
    // Leading NaN frequencies are skipped only when there are more than two entries; an all-NaN
    // column falls back to index 0.
    if (n > 2)
        while (first < n && std::isnan(x[first])) ++first;
    if (first >= n) first = 0;
    const bool ascending = x[n - 1] >= x[first];
    auto before = [&](double a, double b) { return ascending ? a < b : a > b; };
    // A single usable entry, or f before the start, holds the first value.
    if (n - first == 1 || before(f, x[first])) {
        r.lower = r.upper = first;
        return r;
    }
    if (before(x[n - 1], f)) {
        r.lower = r.upper = n - 1;
        return r;
    }
    if (f == x[first]) {
        r.lower = first;
        r.upper = first + 1;
        r.weight = 1;
        return r;
    }
    if (f == x[n - 1]) {
        r.lower = n - 2;
        r.upper = n - 1;
        r.weight = 0;
        return r;
    }
    // A proportional first guess, then a walk to the bracketing pair.
    double guess = (f - x[first]) * static_cast<double>(n - 1 - first) / (x[n - 1] - x[first]) + 0.5 + first;
    // The guess is clamped to first..n-2 so that upper stays inside x. For x = {0,10,20,30} and f
    // = 12, the guess is 12·3/30 + 0.5 = 1.7, so b = 1, giving weight (20-12)/10 = 0.8.
    std::size_t b = guess < first ? first : (guess > n - 2 ? n - 2 : static_cast<std::size_t>(guess));
    while (b > first && before(f, x[b])) --b;
    while (b + 2 < n && !before(f, x[b + 1])) ++b;
    r.lower = b;
    r.upper = b + 1;
    // Two equal frequencies average their values.
    r.weight = x[r.upper] != x[r.lower] ? (x[r.upper] - f) / (x[r.upper] - x[r.lower]) : 0.5;
    return r;
}

double TableValueAt(const CDoubleMatrix& table, std::size_t column, double f) {
    const std::size_t rows = table.GetRowCount();
    // An empty table, or a column it lacks, reads as 0.
    if (rows == 0 || column >= table.GetColumnCount()) return 0.0;
    const CDoubleVector* x = table.Column(0);
    const CDoubleVector* y = table.Column(column);
    if (rows == 1) return y->GetData()[0];
    const SInterpolation i = Interpolate(std::span<const double>(x->GetData(), rows), f);
    return i.weight * y->GetData()[i.lower] + (1 - i.weight) * y->GetData()[i.upper];
}

double EnrAt(const SSettings& s, const CDoubleMatrix& enrTable, double f) {
    // In mode 1 the ENR comes from the temperatures and is the same at every frequency.
    if (s.enrMode == 1) return std::abs(static_cast<double>(s.ambientK) - s.hotK) / kT0;
    const double enrDb = TableValueAt(enrTable, 1, f);
    return std::pow(10.0, enrDb / 10.0) * s.ambientK / kT0;
}

void ComputeNoiseOrGain(int traceClass, const SSettings& s, const STables& t, std::span<const double> hot,
                        std::span<const double> cold, std::span<double> out) {
    const std::size_t n = out.size();
    // With at most one ENR row, the ENR found before the loop serves every point.
    const bool enrPerPoint = t.enr.GetRowCount() > 1;
    double e = n ? EnrAt(s, t.enr, s.PointFrequency(0)) : 0;
    // Loss and calibration values are taken at single precision.
    auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    for (std::size_t i = 0; i < n; ++i) {
        const double f = s.PointFrequency(i);
        const double r = s.ReceiverFrequency(i);
        if (enrPerPoint) e = EnrAt(s, t.enr, f);
        // A one-row loss table keeps full precision.
        const double u = t.lossBefore.GetRowCount() == 1 ? TableValueAt(t.lossBefore, 1, f)
                                                         : single(TableValueAt(t.lossBefore, 1, f));
        const double v =
            t.lossAfter.GetRowCount() == 1 ? TableValueAt(t.lossAfter, 1, r) : single(TableValueAt(t.lossAfter, 1, r));
        const double n2 = single(TableValueAt(t.calibration, 1, r));
        const double g2 = single(TableValueAt(t.calibration, 2, r));
        const double m = (hot[i] - cold[i]) / e;
        // The gain is m over the calibrated receiver gain, or over rbwHz·kKT0·1000 without
        // correction.
        double g = s.correctionOn ? m / g2 : m / (s.rbwHz * kKT0 * 1000.0);
        if (s.lossBeforeOn) g /= u;
        if (s.lossAfterOn) g /= v;
        if (traceClass == 1) {
            out[i] = g;
            continue;
        }
        double noise = s.correctionOn ? (cold[i] - n2) / m : cold[i] / m;
        if (s.lossBeforeOn) noise *= u;
        // The loss after the device adds (1/v − 1)/g to the noise factor, so it is removed using
        // the corrected gain.
        if (s.lossAfterOn) noise -= (1.0 / v - 1.0) / g;
        out[i] = noise;
    }
}

}  // namespace vinstr
