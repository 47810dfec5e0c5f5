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
        s.detector = 1;
        s.noiseSourceState = kNoiseOff;
    }
    s.UpdateStep();
    return s;
}

double SSettings::PointFrequency(std::size_t i) const {
    if (listMode) return list.empty() ? 0.0 : list[std::min(i, list.size() - 1)];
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
