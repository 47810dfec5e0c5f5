/*
 * Derives what a sweep needs from the stored settings: the defaults for each personality, the
 * coupled bandwidths, each point's DUT-side frequency and the receiver frequency that point maps
 * to under the DUT mode. ReceiverSweep calls ReceiverFrequency, which calls PointFrequency, so
 * stepHz must be refreshed with UpdateStep after start, stop or points change.
 */
#include "instrument/Settings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vinstr {

SSettings SSettings::Defaults(int32_t personality) {
    SSettings s;
    s.personality = personality;
    if (personality == kSpectrumAnalyser) {
        s.rbwHz = 10000000;
        s.vbwHz = 10000000;
        s.vbwAuto = true;
        s.detector = 1;
        s.noiseSourceState = kNoiseOff;
    }
    s.UpdateStep();
    return s;
}

double CoupledResolutionBandwidthHz(double spanHz, double spanRbwRatio) {
    const double wanted = spanHz / spanRbwRatio;
    // The negated test also sends a NaN quotient to the narrowest bandwidth.
    if (!(wanted > kMinBandwidthHz)) return kMinBandwidthHz;
    if (wanted >= kMaxBandwidthHz) return kMaxBandwidthHz;
    // The nearest step of 1, 3, 10, 30, ... on a logarithmic scale.
    const double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    // Example: a 2 MHz span at ratio 100 wants 20 kHz. The steps 10, 30 and 100 kHz lie 0.30, 0.18
    // and 0.70 decades away, so 30 kHz wins. A tie keeps the earlier step.
    const double steps[] = {decade, 3 * decade, 10 * decade};
    double best = steps[0];
    for (double step : steps)
        if (std::abs(std::log10(step / wanted)) < std::abs(std::log10(best / wanted))) best = step;
    return std::clamp(best, kMinBandwidthHz, kMaxBandwidthHz);
}

double CoupledVideoBandwidthHz(double rbwHz, double vbwRbwRatio) {
    const double wanted = std::round(rbwHz * vbwRbwRatio);
    if (!(wanted > kMinBandwidthHz)) return kMinBandwidthHz;
    return std::min(wanted, kMaxBandwidthHz);
}

double SSettings::PointFrequency(std::size_t i) const {
    if (listMode) return list.empty() ? 0.0 : list[std::min(i, list.size() - 1)];
    // The last point, and any index beyond it, is stopHz itself rather than start plus a
    // multiplied step.
    if (points == 0 || i + 1 >= points) return stopHz;
    return startHz + static_cast<double>(i) * stepHz;
}

double SSettings::ReceiverFrequency(std::size_t i) const {
    const double f = PointFrequency(i);
    switch (dutMode) {
        case kDownconverter:
            if (loSwept) return downIfHz;
            return downUpperSideband ? f - downLoHz : downLoHz - f;
        case kUpconverter:
            if (loSwept) return upIfHz;
            return f + upLoHz;
        default:
            return f;
    }
}

SReceiverSweep SSettings::ReceiverSweep() const {
    SReceiverSweep sweep;
    sweep.startHz = sweep.stopHz = ReceiverFrequency(0);
    sweep.points = points == 0 ? 1 : points;
    if (sweep.points == 1) return sweep;
    sweep.stopHz = ReceiverFrequency(points - 1);
    if (sweep.stopHz != sweep.startHz) {
        double step = (sweep.stopHz - sweep.startHz) / (points - 1);
        if (!std::isnan(step)) step = std::ceil(step);
        // Example: lower sideband, LO at 5 GHz, DUT from 1 to 2 GHz over 3 points gives receiver
        // frequencies from 4 down to 3 GHz. The sweep sent is 3 to 4 GHz in 0.5 GHz steps.
        if (step < 0) {
            // The receiver always gets an ascending sweep.
            step = -step;
            std::swap(sweep.startHz, sweep.stopHz);
        }
        sweep.stepHz = step;
    }
    return sweep;
}

}  // namespace vinstr
