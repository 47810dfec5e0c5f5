#include "instrument/SweepTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vinstr {

double RecordProcessingS(uint64_t samples) {
    if (samples < 2) return 0;
    const double n = static_cast<double>(samples);
    return kRecordProcessingSPerSampleLog * n * std::log2(n);
}

SSweepTimePrediction PredictSweepTime(const SSweepTimeInputs& in) {
    SSweepTimePrediction p;
    if (!in.hostPath) {
        p.seconds = in.receiverAcquisitionS >= 0 ? in.receiverAcquisitionS : std::numeric_limits<double>::quiet_NaN();
        return p;
    }
    if (!(in.sampleRateHz > 0) || !(in.usableBandwidthHz > 0) || in.rbwHz == 0) {
        p.seconds = std::numeric_limits<double>::quiet_NaN();
        return p;
    }
    // One record is 1.875 sample periods per RBW period (the window's noise
    // bandwidth); the video bandwidth is emulated by averaging RBW / VBW
    // records (rounded) per band.
    const uint64_t rbw = in.rbwHz;
    const auto nadc = static_cast<uint64_t>((75.0 * in.sampleRateHz + static_cast<double>(40 * rbw / 2)) /
                                            static_cast<double>(40 * rbw));
    const uint64_t record = std::max<uint64_t>(nadc, 1);
    const uint64_t averages = in.vbwHz > 0 ? std::max<uint64_t>((rbw + in.vbwHz / 2) / in.vbwHz, 1) : 1;
    const uint64_t packs = in.packsSupported && averages >= 2 && record < kPackedSamplesMax
                               ? std::min<uint64_t>(kPackedSamplesMax / record, averages)
                               : 1;
    // Bands: the span plus half a point step at its end, in steps of the
    // usable band.
    const double stepHz = in.points > 1 ? in.spanHz / (in.points - 1) : 0;
    const double coveredHz = in.spanHz + stepHz / 2;
    const auto bands = static_cast<uint64_t>(std::max(1.0, std::ceil(coveredHz / in.usableBandwidthHz)));
    // Per band: one request sequence per group of packed records, each cut
    // into run requests of at most kRunRequestSamples; each request costs the
    // relay's pause or the time the receiver takes to stream its samples,
    // whichever is longer. Each record is then processed on the host.
    double bandS = static_cast<double>(averages) * RecordProcessingS(record);
    uint64_t requests = 0;
    for (uint64_t left = averages; left > 0;) {
        const uint64_t inSequence = std::min(packs, left);
        left -= inSequence;
        for (uint64_t samples = inSequence * record; samples > 0;) {
            const uint64_t chunk = std::min<uint64_t>(samples, kRunRequestSamples);
            samples -= chunk;
            bandS += std::max(kRunRequestPauseS, static_cast<double>(chunk) / in.sampleRateHz);
            ++requests;
        }
    }
    p.seconds = bandS * static_cast<double>(bands);
    p.tunings = static_cast<uint32_t>(std::min<uint64_t>(bands, UINT32_MAX));
    p.runRequests = static_cast<uint32_t>(std::min<uint64_t>(requests * bands, UINT32_MAX));
    p.recordSamples = static_cast<uint32_t>(std::min<uint64_t>(record, UINT32_MAX));
    p.averages = static_cast<uint32_t>(std::min<uint64_t>(averages, UINT32_MAX));
    return p;
}

}  // namespace vinstr
