// The host analysers as the relay session holds them: each owns its dsp
// analyser and the settings of its own that the client sets through the
// parameters of host mode 26 or 30, and is linked to the session's
// processing block (settings, plan, buffers, transforms), which must outlive
// it (a run's job holds both).
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/Acquisition.h"
#include "dsp/AnalogDemodulation.h"
#include "dsp/Engines.h"
#include "dsp/PhaseNoiseAnalysis.h"
#include "dsp/SessionAnalyser.h"

namespace relay {

struct SProcessingBlock;

class CSessionDemodulation final : public dsp::ISessionAnalyser {
public:
    explicit CSessionDemodulation(SProcessingBlock& block);

    int16_t HostMode() const override { return dsp::kModeDemodulation; }

    // Plans the demodulator and sizes the session's sample buffer for a run
    // (the band engine acquires RunSamples() into it, the demodulator filters
    // its transform length in place). 0, or negative: no run.
    int CalcParams() override;
    int RequiredRbw() const override;
    double ProcessingTimeNs() const override;
    int PointCount() const override { return 0; }
    int64_t SampleCount() const override { return m_demod.Plan().lengths.acqLen; }
    int16_t AnswerParameter(const protocol::Header& request, std::span<const uint8_t> body,
                            const dsp::SAnalyserContext& context, dsp::SParameterAnswer* answer) override;
    // Complex samples one run acquires (0 before planning).
    int RunSamples() const;

    dsp::SDemodSettings& Settings() { return m_settings; }
    dsp::CAnalogDemodulation& Demodulator() { return m_demod; }
    const dsp::CAnalogDemodulation& Demodulator() const { return m_demod; }

private:
    SProcessingBlock& m_block;
    dsp::SDemodSettings m_settings;
    dsp::CAnalogDemodulation m_demod;
    bool m_planned = false;
};

class CSessionPhaseNoise final : public dsp::ISessionAnalyser {
public:
    explicit CSessionPhaseNoise(SProcessingBlock& block);

    int16_t HostMode() const override { return dsp::kModePhaseNoise; }

    int CalcParams() override;
    int RequiredRbw() const override;
    double ProcessingTimeNs() const override { return m_analysis.Plan().processingTimeNs; }
    int PointCount() const override { return static_cast<int>(m_analysis.Plan().offsets.size()); }
    int64_t SampleCount() const override { return m_analysis.Plan().fftLen; }
    int16_t AnswerParameter(const protocol::Header& request, std::span<const uint8_t> body,
                            const dsp::SAnalyserContext& context, dsp::SParameterAnswer* answer) override;

    dsp::SPhaseNoiseSettings& Settings() { return m_settings; }
    dsp::CPhaseNoiseAnalysis& Analysis() { return m_analysis; }
    const dsp::CPhaseNoiseAnalysis& Analysis() const { return m_analysis; }

private:
    dsp::SPhaseNoiseSettings m_settings;
    dsp::CPhaseNoiseAnalysis m_analysis;
};

// The analysers' part of a run, on the processing thread. Before a band
// engine of host mode 26 acquires into the session's buffer: the old waveform
// is gone, so a failed run never leaves new samples beside an old waveform.
void BeginAnalyserRun(dsp::ISessionAnalyser* analyser, const dsp::SRunSelection& run);
// After the band engine of host mode 26 (whose status is bandStatus: the
// demodulation follows only a VI_SUCCESS without a receiver failure), or in
// place of one in host mode 30. Returns the run's VISA status.
ViStatus RunAnalyser(dsp::ISessionAnalyser* analyser, dsp::IAcquisition& acquisition, const dsp::SRunSelection& run,
                     ViStatus bandStatus);

}  // namespace relay
