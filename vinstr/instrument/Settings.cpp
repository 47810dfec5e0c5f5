#include "instrument/Settings.h"

#include <algorithm>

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

}  // namespace vinstr
