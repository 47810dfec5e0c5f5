#include "relay/Analysers.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/AnalyserRuns.h"
#include "relay/SessionSA.h"

namespace relay {

CSessionDemodulation::CSessionDemodulation(SProcessingBlock& block)
    : m_block(block), m_demod(block.settings, block.plan, block.buffers, m_settings, block.fft) {}

int CSessionDemodulation::CalcParams() {
    m_planned = false;
    const int result = m_demod.CalcParams();
    if (result != 0) return result;
    const dsp::SDemodLengths& lengths = m_demod.Plan().lengths;
    if (lengths.runSamples < 1 || lengths.runSamples > INT32_MAX) return dsp::kAnalyserNoPlan;
    try {
        const std::size_t complexCount = static_cast<std::size_t>(lengths.SourceComplexCount());
        std::vector<double>& source = m_block.buffers.m_pSrcData;
        if (source.size() != 2 * complexCount) source.assign(2 * complexCount, 0.0);
    } catch (const std::bad_alloc&) {
        return dsp::kAnalyserNoMemory;
    }
    m_planned = true;
    return dsp::kAnalyserDone;
}

int CSessionDemodulation::RunSamples() const {
    return m_planned ? static_cast<int>(m_demod.Plan().lengths.runSamples) : 0;
}

int CSessionDemodulation::RequiredRbw() const {
    const double rbw = const_cast<dsp::CAnalogDemodulation&>(m_demod).IfBandwidthForSpan();
    return rbw > 0 && rbw < INT32_MAX ? static_cast<int>(rbw) : 0;
}

double CSessionDemodulation::ProcessingTimeNs() const {
    return m_demod.ProcessingTimeNs(m_block.plan.nadc, m_block.plan.useFft);
}

CSessionPhaseNoise::CSessionPhaseNoise(SProcessingBlock& block)
    : m_analysis(block.settings, block.plan, m_settings, block.fft) {}

int CSessionPhaseNoise::CalcParams() {
    return m_analysis.CalcParams();
}

int CSessionPhaseNoise::RequiredRbw() const {
    const double rbw = const_cast<dsp::CPhaseNoiseAnalysis&>(m_analysis).IfBandwidthForSpan();
    return rbw > 0 && rbw < INT32_MAX ? static_cast<int>(rbw) : 0;
}

void BeginAnalyserRun(dsp::ISessionAnalyser* analyser, const dsp::SRunSelection& run) {
    if (!run.demodulation) return;
    if (auto* demod = dynamic_cast<CSessionDemodulation*>(analyser)) demod->Demodulator().InvalidateWaveform();
}

ViStatus RunAnalyser(dsp::ISessionAnalyser* analyser, dsp::IAcquisition& acquisition, const dsp::SRunSelection& run,
                     ViStatus bandStatus) {
    if (run.demodulation) {
        if (bandStatus != VI_SUCCESS) return bandStatus;
        if (protocol::IsFailure(acquisition.SessionStatus()) || acquisition.BodyStatus() < 0) return VI_SUCCESS;
        auto* demod = dynamic_cast<CSessionDemodulation*>(analyser);
        if (!demod) {
            acquisition.SetSessionStatus(protocol::SE_CANT_EXTRACT_MEMORY);
            return VI_SUCCESS;
        }
        return dsp::Run_DemodulationFft(acquisition, demod->Demodulator());
    }
    if (run.phaseNoise) {
        auto* pn = dynamic_cast<CSessionPhaseNoise*>(analyser);
        if (!pn) {
            acquisition.SetSessionStatus(protocol::SE_CANT_EXTRACT_MEMORY);
            return VI_SUCCESS;
        }
        return dsp::Run_PhaseNoise(acquisition, pn->Analysis());
    }
    return bandStatus;
}

}  // namespace relay
