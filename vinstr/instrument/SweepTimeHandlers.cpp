// [SENSe:]SWEep:TIME? in both personalities: the predicted time of the next
// sweep (SweepTime.h), from the settings and what the receiver reports of
// itself, asked at the query (an active run is paused around the questions
// and goes on with its trace).
#include <cmath>

#include "instrument/HandlerSupport.h"
#include "instrument/Handlers.h"
#include "instrument/SweepTime.h"

namespace vinstr::scpi {
namespace {

// P_SAMPLE_RATE: rate and IF centre as ratios, the usable band's edges, the inversion.
constexpr std::size_t kSampleRateValues = 7;
constexpr std::size_t kLowerEdgeValue = 4;
constexpr std::size_t kUpperEdgeValue = 5;

// The inputs of the prediction; 0 or the status of the exchange that failed.
int64_t GatherInputs(CDevice& d, SSweepTimeInputs* in) {
    const SSettings& s = d.Settings();
    std::vector<double> v;
    bool hostPath = false;
    if (IsSam(d)) {
        // The relay computes the spectrum on the host below the narrowest
        // RBW the receiver sweeps with.
        if (const int64_t r = d.ReadReceiverValues(protocol::P_SWEEP_MIN_IF_FILTER, 1, 4, 0, &v)) return r;
        hostPath = !v.empty() && s.rbwHz < v[0];
    }
    in->hostPath = hostPath;
    if (!hostPath) {
        if (const int64_t r = d.ReadReceiverValues(protocol::P_MEASURE_TIME, 1, 6, 0, &v)) return r;
        in->receiverAcquisitionS = v.empty() ? NAN : v[0] / 1e9;
        return 0;
    }
    if (const int64_t r = d.ReadReceiverValues(protocol::P_SAMPLE_RATE, kSampleRateValues, 4, 0, &v)) return r;
    if (v.size() < kSampleRateValues || v[1] == 0) return protocol::SE_UNKNOWN_ERROR;
    in->sampleRateHz = v[0] / v[1];
    in->usableBandwidthHz = std::abs(v[kUpperEdgeValue] - v[kLowerEdgeValue]);
    in->spanHz = s.stopHz - s.startHz;
    in->points = s.points;
    in->rbwHz = s.rbwHz;
    in->vbwHz = s.vbwHz;
    // Several records per band (VBW below RBW) cost one run request each,
    // or fewer when the receiver takes them packed into one.
    if (s.vbwHz > 0 && s.vbwHz < s.rbwHz) {
        if (const int64_t r = d.ReadClockPacks(&in->packsSupported)) return r;
    }
    return 0;
}

}  // namespace

int HandleSweepTime(std::vector<sParamInfo>&, bool query, CDevice& d, SErrorDetail& detail) {
    if (!query) return kUndefinedHeader;
    SSweepTimeInputs in;
    if (const int64_t r = GatherInputs(d, &in)) return SetterResult(r, detail);
    const SSweepTimePrediction p = PredictSweepTime(in);
    if (!std::isfinite(p.seconds)) return kSettingsConflict;  // no RBW, or a receiver without a stream
    WriteReal(d, p.seconds);
    return 0;
}

}  // namespace vinstr::scpi
