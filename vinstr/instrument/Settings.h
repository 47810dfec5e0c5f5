// The settings of one virtual instrument: the server's own copy of what it
// sends the receiver, with the defaults every open restores.
#pragma once

#include <cstdint>
#include <vector>

#include "instrument/TraceAccumulator.h"

namespace vinstr {

enum EPersonality : int32_t { kNoiseFigureMeter = 0, kSpectrumAnalyser = 1 };
enum EDutMode : int32_t { kAmplifier = 0, kDownconverter = 1, kUpconverter = 2 };
enum ENoiseSourceState : uint32_t { kNoiseNormal = 0, kNoiseOn = 1, kNoiseOff = 2 };

// Fixed limits of the device.
inline constexpr double kMinFrequencyHz = 10e6;
inline constexpr double kMaxFrequencyHz = 40e9;
inline constexpr double kMinBandwidthHz = 1;
inline constexpr double kMaxBandwidthHz = 10e6;
inline constexpr uint32_t kMinPoints = 1;
inline constexpr uint32_t kMaxPoints = 100001;

// A sweep as the receiver is sent it: always ascending, from the lowest to
// the highest receiver frequency, the step rounded up to whole hertz. Point i
// lies at startHz + i * stepHz, the last one at stopHz itself.
struct SReceiverSweep {
    double startHz = 0;
    uint32_t points = 1;
    double stepHz = 0;
    double stopHz = 0;
};

struct SSettings {
    int32_t personality = kNoiseFigureMeter;
    bool correctionOn = false;
    int32_t triggerMode = 1;  // receiver code: 1 sweep, 2 n-point, 3 point
    bool triggerInputNegative = false;
    bool triggerOutputNegative = false;
    bool triggerSourceImmediate = false;  // false: EXTernal
    int32_t auxIntervalCode = 0;          // receiver code: 2 point, 1 sweep, 7 auxiliary, 5 pulse, 3 PLL lock
    int32_t auxDurationUs = 1;
    bool auxOutputEnabled = false;
    bool continuous = false;
    bool formatAscii = false;
    int32_t valueWidth = 4;  // bytes per REAL value
    double startHz = kMinFrequencyHz;
    double stopHz = kMaxFrequencyHz;
    double stepHz = 0;  // (stop - start) / (points - 1)
    uint32_t points = 501;
    bool listMode = false;
    std::vector<double> list = {10000000};  // [Hz]
    uint32_t averaging = 3;
    double noiseDelayNs = 0;
    bool lossBeforeOn = false;
    bool lossAfterOn = false;
    bool synthesisAuto = true;
    int32_t synthesisMode = 0;  // 0 FAST, 1 WIDE, 2 CLOSe
    bool preampOn = false;
    double preselectorAdjust = 0;
    int32_t inputAcCoupled = 0;  // 1 AC, 0 DC
    bool inputPowerOn = false;
    uint32_t rbwHz = 0;
    uint32_t vbwHz = 0;
    // Coupled bandwidths: with rbwAuto the RBW follows span / spanRbwRatio
    // (on the 1-3-10 steps), with vbwAuto (analyser only) the VBW follows
    // RBW * vbwRbwRatio. Setting either bandwidth by hand ends its coupling.
    bool rbwAuto = false;
    double spanRbwRatio = 100;
    bool vbwAuto = false;  // on in the analyser
    double vbwRbwRatio = 1;
    // How sweeps combine into the trace (TRACe:TYPE, AVERage:COUNt): the run
    // folds every sweep in; restarting a run starts the trace afresh.
    STraceMode traceMode;
    double referenceLevelDbm = 30;
    double attenuationLimitDb = 10;
    int32_t attenuationAutoMode = 1;  // receiver code: 1 noise, 3 optimal, 5 FRF
    double rfAttenuationDb = 0;
    double ifAttenuationDb = 0;
    int32_t detector = 0;  // 0 SAMPle, 1 NORMal, 2 POSitive, 3 NEGative, 4 USER, 5 AVERage
    int32_t ambientK = 290;
    int32_t hotK = 9892;
    int32_t enrMode = 0;  // 0 ENR table, 1 hot temperature
    uint32_t noiseSourceState = kNoiseNormal;
    int32_t roscExternal = 0;
    uint32_t externalReferenceHz = 10000000;
    int32_t dutMode = kAmplifier;
    double downIfHz = 1e9;
    double upIfHz = 1e9;
    double downLoHz = 1e9;
    double upLoHz = 1e9;
    int32_t loSwept = 1;            // 0 FIXed, 1 SWEPt
    int32_t downUpperSideband = 1;  // 0 LSB, 1 USB
    int32_t upUpperSideband = 1;    // reported only
    bool va7Family = false;
    bool listSupported = false;
    bool preampSupported = true;

    // The defaults after an open for a personality.
    static SSettings Defaults(int32_t personality);
    void UpdateStep() { stepHz = points > 1 ? (stopHz - startHz) / (points - 1) : 0; }
    // The frequency of point i at the DUT input [Hz].
    double PointFrequency(std::size_t i) const;
    // The frequency the receiver is tuned to for point i [Hz].
    double ReceiverFrequency(std::size_t i) const;
    // Points of an acquisition: the list length in list mode, else `points`.
    std::size_t PointCount() const { return listMode ? list.size() : points; }
    // The sweep of `points` points sent to the receiver (sweep mode).
    SReceiverSweep ReceiverSweep() const;
};

// The coupled bandwidths [Hz], within the device's bandwidth limits: the
// RBW for a span (the 1-3-10 step nearest span / ratio; a zero span gives
// the narrowest, so callers leave the RBW alone there), the VBW for an RBW (RBW * ratio, whole hertz).
double CoupledResolutionBandwidthHz(double spanHz, double spanRbwRatio);
double CoupledVideoBandwidthHz(double rbwHz, double vbwRbwRatio);

}  // namespace vinstr
