// The host analysers of the demodulation (host mode 26) and phase-noise (host
// mode 30) modes (CAnalogDemodulation, CPhaseNoiseAnalysis over
// CBaseSAExtension), as the relay session drives them: it creates one when
// the client enters such a mode, lets it plan with the session's settings,
// asks it for the receiver RBW it needs, its processing time and the size of
// its answer, and destroys it when the mode changes.
#pragma once

#include <cstdint>

namespace dsp {

class ISessionAnalyser {
public:
    virtual ~ISessionAnalyser() = default;

    // Rebuilds the analyser's parameters and arrays from the session's
    // settings: 0, or negative when an array cannot be allocated (the session
    // then keeps refusing runs).
    virtual int CalcParams() = 0;
    // The receiver IF filter bandwidth the analyser needs [Hz]; 0 for none.
    virtual int RequiredRbw() const = 0;
    // The host's processing of one run [ns] (P_MEASURE_TIME).
    virtual double ProcessingTimeNs() const = 0;
    // Points of the analyser's run answer (host mode 30: the offsets).
    virtual int PointCount() const = 0;
    // Complex samples one run transforms, checked against the transform limit.
    virtual int64_t SampleCount() const = 0;
};

// Stands in for an analyser the session does not drive yet: it plans
// nothing, needs no RBW, costs nothing and answers no points.
class CIdleAnalyser final : public ISessionAnalyser {
public:
    int CalcParams() override { return 0; }
    int RequiredRbw() const override { return 0; }
    double ProcessingTimeNs() const override { return 0; }
    int PointCount() const override { return 0; }
    int64_t SampleCount() const override { return 0; }
};

}  // namespace dsp
