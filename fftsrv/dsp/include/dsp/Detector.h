// The display detector and the mapping of band bins to trace points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "dsp/Settings.h"

namespace dsp {

// Detector types (P_DISPLAY_DETECTOR).
inline constexpr uint16_t kDetectorSample = 0;    // no detector: the bin nearest the point
inline constexpr uint16_t kDetectorNormal = 1;    // maximum; minimum of odd rising-and-falling intervals
inline constexpr uint16_t kDetectorPositive = 2;  // maximum
inline constexpr uint16_t kDetectorNegative = 3;  // minimum
inline constexpr uint16_t kDetectorUser = 4;      // keeps the plan off the FFT path
inline constexpr uint16_t kDetectorAverage = 5;   // mean

// One detector step on the session's state, returning the value the current
// interval shows so far. `first` starts an interval (and toggles `odd`);
// `reset` starts a trace: odd = first, nothing carried, returns 0.
// The normal detector shows the interval's maximum, except in an odd
// interval where the values both rose and fell: there it shows the minimum
// and carries the maximum to the next interval, whose first bin shows the
// carried maximum when it does not exceed it. Types other than 1, 2, 3 and 5
// show the interval's first value.
double ApplyDetector(SDetectorState& state, uint16_t type, double x, bool first, bool reset);

// Mapping state across the bands of one run.
struct SPointMapper {
    double w = 0;  // [Hz] upper edge of the next point's interval, from the band's nominal start
    // [Hz] lower edge of that interval: bins below it belong to points already
    // written (bands overlap by a few bins) and are passed over.
    double lower = -std::numeric_limits<double>::infinity();
    uint32_t point = 1;  // next trace point, from 1
    bool first = true;   // the next detected bin starts an interval
    double g = 0;        // the value last detected

    // After a band: the edges counted from the next band's start.
    void NextBand(double bandStepHz) {
        w -= bandStepHz;
        lower -= bandStepHz;
    }
};

// One band of averaged powers as the mapping sees it.
struct SBandBins {
    std::span<const double> powers;  // averaged powers of the band's bins
    float gain = 1.0f;               // BandGain of the band offset
    double binWidth = 0;             // [Hz] sampleRate / nfft
    // [Hz] the frequency of the band's bin 0 less the band's nominal start
    // (the point the interval edges are counted from); bin 0 usually sits a
    // fraction of a bin below it.
    double firstBinOffset = 0;
    bool lastBand = false;
    double remaining = 0;  // [Hz] the last band's span: its intervals end there
};

// Maps a band's bins to points: bin m lies at firstBinOffset + m * binWidth;
// a bin below the current interval (one that an earlier band already
// mapped) is passed over; otherwise its value (gain * power) passes the
// detector (unless the detector is 0, or m = 0 and the band has exactly
// segPoints bins) and, once the next bin lies at or beyond the interval edge
// w, the detected value is appended to `points` as the next trace point and
// the interval moves up by traceStep. At most segPoints - 1 points are
// appended here; the run writes the rest with the last value. Each point
// thus shows the bins within half a trace step of it; the sample detector
// (0) shows instead the one bin nearest the point (the interval's centre,
// edge - traceStep / 2), so that a tone on a point reads there.
void MapBandToPoints(const SBandBins& band, uint16_t detector, double traceStep, uint32_t segPoints,
                     SPointMapper& mapper, SDetectorState& state, std::vector<double>& points);

}  // namespace dsp
