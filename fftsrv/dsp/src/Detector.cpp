/*
 * Runs trace detectors over a stream of bin powers and maps a band's bins onto trace points.
 * ApplyDetector keeps per-interval state in SDetectorState and restarts it when a point interval
 * begins. MapBandToPoints walks the bins by position and feeds each through the detector. It emits
 * a point each time the running position passes the next point boundary, carrying its progress
 * from band to band in SPointMapper.
 */
#include "dsp/Detector.h"

#include <algorithm>
#include <cmath>

namespace dsp {

double ApplyDetector(SDetectorState& st, uint16_t type, double x, bool first, bool reset) {
    // reset clears the counts and flags, sets odd from `first` and returns 0. A new interval
    // (first) toggles odd and seeds sum, minimum, last and the accumulator with x.
    if (reset || first) {
        st.count = 0;
        st.sum = 0;
        st.rose = st.fell = false;
        if (reset) {
            st.odd = first;
            st.carried = false;
            return 0;
        }
        st.odd = !st.odd;
        st.sum = x;
        st.minimum = x;
        st.last = x;
        st.count = 1;
        // A maximum carried from the previous interval, where the minimum was shown instead, wins
        // over a lower first sample.
        if (type == kDetectorNormal && st.carried && x <= st.accumulator) {
            st.carried = false;
            return st.accumulator;
        }
        st.accumulator = x;
        st.carried = false;
        return x;
    }
    switch (type) {
        case kDetectorNormal:
            if (x > st.last) st.rose = true;
            if (x < st.last) st.fell = true;
            st.last = x;
            if (x < st.minimum) st.minimum = x;
            if (x > st.accumulator) st.accumulator = x;
            st.carried = false;
            // On every other interval where the values both rose and fell, the minimum is shown
            // and the maximum carried forward; otherwise the running maximum is shown.
            if (st.odd && st.rose && st.fell) {
                st.carried = true;
                return st.minimum;
            }
            return st.accumulator;
        case kDetectorPositive:
            if (x > st.accumulator) st.accumulator = x;
            st.carried = false;
            return st.accumulator;
        case kDetectorNegative:
            st.carried = false;
            if (x < st.accumulator) {
                st.accumulator = x;
                return x;
            }
            return st.accumulator;
        case kDetectorAverage:
            // Example: x 2 starts the interval (sum 2, count 1); x 4 then makes sum 6, count 2 and
            // returns 3.
            st.count += 1;
            st.sum += x;
            st.accumulator = st.sum / st.count;
            st.carried = false;
            return st.accumulator;
        default:
            st.carried = false;
            return st.accumulator;
    }
}

namespace {

// gain * power of the band's bin nearest `positionHz` (counted like the
// interval edges), held to the band's bins.
double NearestBin(const SBandBins& band, double positionHz) {
    const std::size_t count = band.powers.size();
    if (count == 0) return 0;
    // Example: firstBinOffset 0, binWidth 10 and position 27 give bin 3 (2.7 rounded), clamped
    // into the band.
    double k = band.binWidth > 0 ? std::round((positionHz - band.firstBinOffset) / band.binWidth) : 0.0;
    k = std::clamp(k, 0.0, static_cast<double>(count - 1));
    const std::size_t m = std::isfinite(k) ? static_cast<std::size_t>(k) : 0;  // a NaN position: bin 0
    return static_cast<double>(band.gain) * band.powers[m];
}

}  // namespace

void MapBandToPoints(const SBandBins& band, uint16_t detector, double traceStep, uint32_t segPoints,
                     SPointMapper& mapper, SDetectorState& state, std::vector<double>& points) {
    const std::size_t count = band.powers.size();
    double sum = band.firstBinOffset;
    for (std::size_t m = 0; m < count; ++m) {
        const double position = sum;
        sum += band.binWidth;
        // Bins below the current interval's lower bound are skipped.
        if (position < mapper.lower) continue;
        double g = static_cast<double>(band.gain) * band.powers[m];
        // The detector is skipped for the sample detector, and for the first bin when the band has
        // exactly segPoints bins.
        if (detector != kDetectorSample && !(m == 0 && count == segPoints)) {
            g = ApplyDetector(state, detector, g, mapper.first, false);
            mapper.first = false;
        }
        mapper.g = g;
        // In the last band the boundary is held to the remaining span.
        if (band.lastBand) mapper.w = std::min(mapper.w, band.remaining);
        while (sum >= mapper.w && mapper.point < segPoints) {
            // The sample detector shows the bin nearest the point itself
            // (the interval's centre), not the interval's last bin, which lies
            // up to half a step above it: a tone on a point reads its level.
            if (detector == kDetectorSample) g = NearestBin(band, mapper.w - traceStep / 2);
            points.push_back(g);
            ++mapper.point;
            mapper.lower = mapper.w;
            mapper.w += traceStep;
            mapper.first = true;
        }
    }
}

}  // namespace dsp
