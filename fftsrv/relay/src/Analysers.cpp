/*
 * Wraps the two host analysers, demodulation and phase noise, for a relay session. Each wrapper
 * binds a dsp engine to the session's shared processing block (settings, plan, buffers, FFT) and
 * keeps its own analyser settings. CalcParams plans a run; for demodulation it also sizes the
 * block's shared source buffer. AnswerParameter decodes a client request through
 * SParameterRequest, checks a SET with the dsp Check* helpers, stores what they accept and returns
 * a protocol status; it fills the answer only for reads, corrections and data. BeginAnalyserRun
 * and RunAnalyser are what a run calls: they pick the engine from the run selection and downcast
 * the session's analyser to reach it.
 */
#include "relay/Analysers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/AnalyserParameters.h"
#include "dsp/AnalyserRuns.h"
#include "relay/SessionSA.h"

namespace relay {

using namespace protocol;
using namespace dsp;

// The engine keeps references to the block's settings, plan, buffers and FFT, so the block must
// outlive this wrapper.
CSessionDemodulation::CSessionDemodulation(SProcessingBlock& block)
    : m_block(block), m_demod(block.settings, block.plan, block.buffers, m_settings, block.fft) {}

int CSessionDemodulation::CalcParams() {
    // Cleared first, so a failed plan or an allocation failure leaves RunSamples at 0 instead of
    // the previous plan's count.
    m_planned = false;
    const int result = m_demod.CalcParams();
    if (result != 0) return result;
    const dsp::SDemodLengths& lengths = m_demod.Plan().lengths;
    // A run length outside 1..INT32_MAX is reported as no plan, which also keeps the int cast in
    // RunSamples in range.
    if (lengths.runSamples < 1 || lengths.runSamples > INT32_MAX) return dsp::kAnalyserNoPlan;
    try {
        // The source buffer holds interleaved real and imaginary doubles, two per complex sample:
        // 4096 complex samples need 8192 doubles.
        const std::size_t complexCount = static_cast<std::size_t>(lengths.SourceComplexCount());
        std::vector<double>& source = m_block.buffers.m_pSrcData;
        // It is reallocated and zeroed only when its size differs, so planning again with the same
        // lengths keeps the allocation and its contents.
        if (source.size() != 2 * complexCount) source.assign(2 * complexCount, 0.0);
    } catch (const std::bad_alloc&) {
        // An allocation failure becomes an analyser status rather than an exception, and m_planned
        // stays false.
        return dsp::kAnalyserNoMemory;
    }
    m_planned = true;
    return dsp::kAnalyserDone;
}

int CSessionDemodulation::RunSamples() const {
    // 0 until CalcParams has succeeded, whatever the engine's plan holds.
    return m_planned ? static_cast<int>(m_demod.Plan().lengths.runSamples) : 0;
}

int CSessionDemodulation::RequiredRbw() const {
    // const_cast because the engine's IfBandwidthForSpan is not const. A bandwidth outside (0,
    // INT32_MAX) becomes 0, which PushEngineRbw treats as nothing to send.
    const double rbw = const_cast<dsp::CAnalogDemodulation&>(m_demod).IfBandwidthForSpan();
    return rbw > 0 && rbw < INT32_MAX ? static_cast<int>(rbw) : 0;
}

double CSessionDemodulation::ProcessingTimeNs() const {
    // The estimate comes from the shared plan: its ADC sample count and whether the FFT path is
    // used.
    return m_demod.ProcessingTimeNs(m_block.plan.nadc, m_block.plan.useFft);
}

CSessionPhaseNoise::CSessionPhaseNoise(SProcessingBlock& block)
    : m_analysis(block.settings, block.plan, m_settings, block.fft) {}

int CSessionPhaseNoise::CalcParams() {
    // Phase noise has no shared buffer to size, so the engine's own planning result is returned as
    // it is.
    return m_analysis.CalcParams();
}

int CSessionPhaseNoise::RequiredRbw() const {
    // As for demodulation: a bandwidth outside (0, INT32_MAX) reports 0.
    const double rbw = const_cast<dsp::CPhaseNoiseAnalysis&>(m_analysis).IfBandwidthForSpan();
    return rbw > 0 && rbw < INT32_MAX ? static_cast<int>(rbw) : 0;
}

namespace {

// A client's request for an analyser parameter as the analysers read it,
// and the answer they fill.
struct SParameterRequest {
    // A body without an identifier gives parameter 0, which reaches the default branch of every
    // switch. Only DK_SET counts as a set; any other command takes the read path.
    SParameterRequest(const Header& request, std::span<const uint8_t> requestBody, SParameterAnswer* out)
        : header(request),
          body(requestBody),
          answer(out),
          parameter(ParameterId(requestBody).value_or(0)),
          set(request.command == DK_SET),
          declared(ParameterValueCount(request)),
          format(request.ValueFormat()) {}

    // Value i of the request (signed), 0 beyond the values it declares.
    double Value(std::size_t i) const { return i < declared ? ParameterValue(header, body, i, true) : 0.0; }
    // The answer carries `values` in `valueFormat`.
    void Reply(Format valueFormat, std::span<const double> values) const {
        // `present` tells AnswerAnalyser to encode a new body; without it the request body is
        // echoed back.
        answer->present = true;
        answer->format = valueFormat;
        answer->values.assign(values.begin(), values.end());
    }

    const Header& header;
    std::span<const uint8_t> body;
    SParameterAnswer* answer;
    uint16_t parameter;
    bool set;
    std::size_t declared;
    Format format;
};

}  // namespace

// A read answers the stored settings; a set is checked, stored and echoed only when corrected. An
// unknown parameter gives DK_UNKNOWN_PARAMETER for a set and DK_PARAMETER_INCORRECT for a read.
int16_t CSessionDemodulation::AnswerParameter(const protocol::Header& request, std::span<const uint8_t> body,
                                              const dsp::SAnalyserContext& context, dsp::SParameterAnswer* answer) {
    const SParameterRequest r(request, body, answer);
    switch (r.parameter) {
        case P_DEMOD_SPECTRUM_FREQUENCY: {
            if (!r.set) {
                const double v[] = {m_settings.demodSpecStart, static_cast<double>(m_settings.demodSpecPoints),
                                    m_settings.demodSpecStep, m_settings.demodSpecStop};
                r.Reply(Format::kFixed64Frac2, v);
                return DK_NO_ERROR;
            }
            // The four values are start, points, step and stop; fewer than four cannot be checked
            // as one set.
            if (r.declared < 4) return DK_SMALL_SIZE;
            const auto checked = CheckDemodSpectrumFrequency({r.Value(0), r.Value(1), r.Value(2), r.Value(3)});
            // Only a refusal leaves the settings alone. A corrected set is stored and echoed in
            // the client's own format, so it sees the values in force; an accepted one leaves the
            // answer absent.
            if (checked.status == DK_PARAMETER_INCORRECT) return checked.status;
            m_settings.demodSpecStart = checked.value.start;
            m_settings.demodSpecPoints = static_cast<uint32_t>(checked.value.points);
            m_settings.demodSpecStep = checked.value.step;
            m_settings.demodSpecStop = checked.value.stop;
            const double v[] = {m_settings.demodSpecStart, static_cast<double>(m_settings.demodSpecPoints),
                                m_settings.demodSpecStep, m_settings.demodSpecStop};
            if (checked.status == DK_PARAMETER_CORRECTED) r.Reply(r.format, v);
            return checked.status;
        }
        case P_DEMOD_SPECTRUM_RBW: {
            if (!r.set) {
                const double v[] = {static_cast<double>(m_settings.rbw)};
                r.Reply(Format::kInt32, v);
                return DK_NO_ERROR;
            }
            const double asked = r.Value(0);
            // NaN and infinities are refused before the clamp to ±1e18, which keeps the int64
            // conversion defined: 1e30 becomes 1e18 and is left to CheckDemodRbw against the
            // effective bandwidth limit.
            if (!std::isfinite(asked)) return DK_PARAMETER_INCORRECT;
            const auto checked = CheckDemodRbw(static_cast<int64_t>(std::clamp(asked, -1e18, 1e18)),
                                               context.settings.EffectiveBandwidthLimit());
            if (checked.status == DK_PARAMETER_INCORRECT) return checked.status;
            m_settings.rbw = checked.value;
            const double v[] = {static_cast<double>(m_settings.rbw)};
            if (checked.status == DK_PARAMETER_CORRECTED) r.Reply(r.format, v);
            return checked.status;
        }
        case P_DEMOD_SPECTRUM_DATA:
        case P_DEMOD_WAVEFORM_DATA: {
            // Spectrum and waveform data are read-only.
            if (r.set) return DK_UNKNOWN_PARAMETER;
            // demodulationKnown needs all six demodulation readiness bits, as AnswerAnalyser
            // builds it.
            if (!context.demodulationKnown) return DK_NO_PARAMETERS;
            // Data is answered in binary64 only.
            if (r.format != Format::kBinary64) return DK_PARAMETER_INCORRECT;
            // The first index and the count follow the values the header
            // declares (`count`): the body is longer than those on purpose,
            // so the count is not inferred from its length.
            const std::size_t ahead = request.count;
            // The layout is a 2-byte identifier, `count` 8-byte values, then the first index and
            // the count asked. With count 1 the body needs 2 + 8*3 = 26 bytes; first lies at
            // offset 10 and the count at 18.
            if (body.size() < 2 + 8 * (ahead + 2)) return DK_SMALL_SIZE;
            double first = 0, asked = 0;
            std::memcpy(&first, body.data() + 2 + 8 * ahead, 8);
            std::memcpy(&asked, body.data() + 2 + 8 * (ahead + 1), 8);
            // A waveform that is not ready is handed to CheckDataRequest as empty.
            const std::span<const double> data =
                r.parameter == P_DEMOD_SPECTRUM_DATA
                    ? m_demod.Spectrum()
                    : (m_demod.WaveformReady() ? m_demod.Waveform() : std::span<const double>{});
            const auto checked = CheckDataRequest(first, asked, data.size());
            // Any other status still answers, with the range that CheckDataRequest settled on.
            if (checked.status == SE_NO_DATA || checked.status == DK_PARAMETER_INCORRECT) return checked.status;
            std::vector<double> v;
            // The answer is the first index, the count, then the samples. First 10 and count 3
            // give {10, 3, d[10], d[11], d[12]}.
            v.reserve(static_cast<std::size_t>(checked.value.count) + 2);
            v.push_back(static_cast<double>(checked.value.first));
            v.push_back(static_cast<double>(checked.value.count));
            v.insert(v.end(), data.begin() + checked.value.first,
                     data.begin() + checked.value.first + checked.value.count);
            r.Reply(Format::kBinary64, v);
            return checked.status;
        }
        case P_DEMOD_WAVEFORM_TIME: {
            if (r.set) return DK_UNKNOWN_PARAMETER;
            if (!context.demodulationKnown) return DK_NO_PARAMETERS;
            // Four times are derived from the waveform length and the sample rate, and sent as
            // int64.
            const auto times = WaveformTimeNs(m_demod.WaveformLength(), context.settings.sampleRate);
            const double v[] = {static_cast<double>(times[0]), static_cast<double>(times[1]),
                                static_cast<double>(times[2]), static_cast<double>(times[3])};
            r.Reply(Format::kInt64, v);
            return DK_NO_ERROR;
        }
        case P_DEMOD_FREQUENCY_CORR: {
            if (!r.set) {
                // A read adds the engine's current offset estimate as a third value; a corrected
                // set echoes only mode and value.
                const double v[] = {static_cast<double>(m_settings.freqCorrMode), m_settings.freqCorrValue,
                                    m_demod.FreqOffsetEstimate()};
                r.Reply(Format::kFixed64Frac2, v);
                return DK_NO_ERROR;
            }
            // Values the request does not declare read as 0 through Value.
            const auto checked = CheckFrequencyCorrection(r.Value(0), r.Value(1));
            if (checked.status == DK_PARAMETER_INCORRECT) return checked.status;
            m_settings.freqCorrMode = checked.value.mode;
            m_settings.freqCorrValue = checked.value.value;
            const double v[] = {static_cast<double>(m_settings.freqCorrMode), m_settings.freqCorrValue};
            if (checked.status == DK_PARAMETER_CORRECTED) r.Reply(r.format, v);
            return checked.status;
        }
        default:
            break;
    }
    return r.set ? DK_UNKNOWN_PARAMETER : DK_PARAMETER_INCORRECT;
}

int16_t CSessionPhaseNoise::AnswerParameter(const protocol::Header& request, std::span<const uint8_t> body,
                                            const dsp::SAnalyserContext& context, dsp::SParameterAnswer* answer) {
    const SParameterRequest r(request, body, answer);
    switch (r.parameter) {
        case P_PHASE_NOISE_FREQ_OFFSETS: {
            if (!r.set) {
                const double v[] = {m_settings.pnStart, m_settings.pnStop};
                r.Reply(Format::kFixed64Frac2, v);
                return DK_NO_ERROR;
            }
            if (r.declared < 2) return DK_SMALL_SIZE;
            // The offsets are checked against the plain bandwidth limit, not the effective one
            // that the demodulation RBW check uses.
            const auto checked = CheckPhaseNoiseOffsets({r.Value(0), r.Value(1)}, context.settings.bandwidthLimit);
            if (checked.status == DK_PARAMETER_INCORRECT) return checked.status;
            m_settings.pnStart = checked.value.start;
            m_settings.pnStop = checked.value.stop;
            const double v[] = {m_settings.pnStart, m_settings.pnStop};
            if (checked.status == DK_PARAMETER_CORRECTED) r.Reply(r.format, v);
            return checked.status;
        }
        case P_PHASE_NOISE_FREQ_LIST: {
            // The lists are read-only; a set of them is answered DK_PARAMETER_INCORRECT, not
            // DK_UNKNOWN_PARAMETER.
            if (r.set) return DK_PARAMETER_INCORRECT;
            const std::vector<double> v = ListAnswer(m_analysis.Offsets());
            // The body, a 2-byte identifier plus 8 bytes per value, must fit the 16-bit body
            // length: 8191 values make 65530 bytes and pass, 8192 make 65538 and are refused.
            if (2 + 8 * v.size() > UINT16_MAX) return SE_CANT_EXTRACT_MEMORY;
            r.Reply(Format::kFixed64Frac2, v);
            return DK_NO_ERROR;
        }
        case P_HARMONICS_FREQUENCY_LIST: {
            if (r.set) return DK_PARAMETER_INCORRECT;
            const std::vector<double> v = ListAnswer(m_analysis.SpurList());
            // Int48 values take 6 bytes each: 10922 values make 65534 bytes and pass, 10923 make
            // 65540 and are refused.
            if (2 + 6 * v.size() > UINT16_MAX) return SE_CANT_EXTRACT_MEMORY;
            r.Reply(Format::kInt48, v);
            return DK_NO_ERROR;
        }
        default:
            break;
    }
    return r.set ? DK_UNKNOWN_PARAMETER : DK_PARAMETER_INCORRECT;
}

// Only a demodulation run touches the analyser: it invalidates the demodulator's waveform before
// the run. A phase-noise or missing analyser fails the dynamic_cast and is left alone.
void BeginAnalyserRun(dsp::ISessionAnalyser* analyser, const dsp::SRunSelection& run) {
    if (!run.demodulation) return;
    if (auto* demod = dynamic_cast<CSessionDemodulation*>(analyser)) demod->Demodulator().InvalidateWaveform();
}

// Demodulation is checked before phase noise; a selection of neither passes the band step's status
// through.
ViStatus RunAnalyser(dsp::ISessionAnalyser* analyser, dsp::IAcquisition& acquisition, const dsp::SRunSelection& run,
                     ViStatus bandStatus) {
    if (run.demodulation) {
        // A failed band step ends the run with that VISA status.
        if (bandStatus != VI_SUCCESS) return bandStatus;
        // When the acquisition already holds a failing session status or a negative body status,
        // nothing is demodulated. The failure stays in the acquisition and the VISA call succeeds.
        if (protocol::IsFailure(acquisition.SessionStatus()) || acquisition.BodyStatus() < 0) return VI_SUCCESS;
        auto* demod = dynamic_cast<CSessionDemodulation*>(analyser);
        if (!demod) {
            // A selection that does not match the session's analyser is reported in the session
            // status as SE_CANT_EXTRACT_MEMORY, not as a VISA error.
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
        // Phase noise runs regardless of bandStatus.
        return dsp::Run_PhaseNoise(acquisition, pn->Analysis());
    }
    return bandStatus;
}

}  // namespace relay
