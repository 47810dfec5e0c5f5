// A host analyser of the demodulation (host mode 26) or phase-noise (host
// mode 30) mode as the relay session drives it: the CBaseSAExtension that
// computes (CAnalogDemodulation, CPhaseNoiseAnalysis) with the settings the
// client sets for it. The session creates one when the client enters such a
// mode, lets it plan with the session's settings, asks it for the receiver
// RBW it needs, its processing time and the size of its answer, and destroys
// it when the mode changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dsp/Settings.h"
#include "protocol/packet.h"

namespace dsp {

// What an analyser reads of its session to answer a parameter.
struct SAnalyserContext {
    SAcquisitionSettings& settings;  // the bandwidth limit may be set to its default
    bool demodulationKnown = false;  // every demodulation readiness bit a run needs is set
};

// The values an analyser's answer carries: none unless `present` (the
// client's request then comes back as it was, with the status).
struct SParameterAnswer {
    bool present = false;
    protocol::Format format;
    std::vector<double> values;
};

class ISessionAnalyser {
public:
    virtual ~ISessionAnalyser() = default;

    // The host mode the analyser serves (kModeDemodulation, kModePhaseNoise).
    virtual int16_t HostMode() const = 0;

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
    // Answers the client's DK_SET or DK_GET of one of the analyser's own
    // parameters (`body` the request's body, the identifier first): returns
    // the answer's status and fills `answer`. A parameter of another
    // analyser is refused (DK_UNKNOWN_PARAMETER to a SET,
    // DK_PARAMETER_INCORRECT to a GET).
    virtual int16_t AnswerParameter(const protocol::Header& request, std::span<const uint8_t> body,
                                    const SAnalyserContext& context, SParameterAnswer* answer) = 0;
};

}  // namespace dsp
