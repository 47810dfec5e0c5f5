// The abstract base of the host analysers (analog demodulation, phase
// noise). The session owns the settings, plan and transform table an
// analyser is linked to and outlives it; planning calls CalcParams on the
// relay thread, the run calls ProcessData on the session's data-loading
// thread, and the two never overlap (the relay does not plan while a run is
// in progress).
#pragma once

#include "dsp/FftEntryPoints.h"
#include "dsp/Settings.h"

namespace dsp {

// What CalcParams and ProcessData return.
inline constexpr int kAnalyserDone = 0;
inline constexpr int kAnalyserNoMemory = -1;    // an array could not be allocated
inline constexpr int kAnalyserNotPlanned = -1;  // ProcessData without a plan (or with too small a buffer)
inline constexpr int kAnalyserNoPlan = -2;      // CalcParams: the settings make no plan

class CBaseSAExtension {
public:
    CBaseSAExtension(SAcquisitionSettings& settings, SPlan& plan, const SFftEntryPoints& fft)
        : m_settings(settings), m_plan(plan), m_fft(fft) {}
    virtual ~CBaseSAExtension() = default;
    CBaseSAExtension(const CBaseSAExtension&) = delete;
    CBaseSAExtension& operator=(const CBaseSAExtension&) = delete;

    // Rebuilds the analyser's plan and sizes its arrays from the session's
    // settings: kAnalyserDone, kAnalyserNoPlan or kAnalyserNoMemory (the
    // session then keeps the analyser's readiness bit clear and refuses runs).
    virtual int CalcParams() = 0;
    // Turns the acquired samples into the analyser's results: kAnalyserDone,
    // kAnalyserNotPlanned or kAnalyserNoMemory.
    virtual int ProcessData() = 0;

protected:
    SAcquisitionSettings& m_settings;
    SPlan& m_plan;
    SFftEntryPoints m_fft;
};

}  // namespace dsp
