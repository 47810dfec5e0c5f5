// The session's acquisition for the engines: tuning, run requests and sample
// reception over the session's own transactions, pipelined (requests are
// written ahead, answers read strictly in request order).
#include "relay/SessionAcquisition.h"

#include <algorithm>
#include <array>
#include <vector>

#include "dsp/BandSpectrum.h"
#include "dsp/SampleBody.h"
#include "platform/sync.h"
#include "relay/Analysers.h"
#include "relay/Trace.h"

namespace relay {
namespace {

using namespace protocol;
using namespace dsp;

// The pause taken after every run request in SendRunSequence, so a sequence of n runs sleeps n
// times this long.
constexpr uint32_t kRunRequestPauseMs = 20;  // after each DK_RUN request

// Only these host modes send and read a frequency setting when a band is tuned. TuneBand and
// ReadBandTuning both test it, so that reads line up with sends.
bool HostTunes(int16_t hostMode) {
    return hostMode == kModeSpectrum || hostMode == kModeDemodulation || hostMode == kModePhaseNoise;
}

// Device mode 24, or 17 answering P_RESPONSE_FREQUENCY: the band offset comes
// from the response table.
bool UsesResponse(const SAcquisitionSettings& s) {
    return s.deviceMode == kModeStreamReal || (s.deviceMode == kModeSamples && s.responseSupported == ETriState::Yes);
}

}  // namespace

// m_backward decides the direction in which WriteRecord fills the answer body. When the block was
// last tuned in another device mode, the plan's cached tuning is reset to -1 and its band offset
// to 0.
CSessionAcquisition::CSessionAcquisition(CSessionSA& session, SRunJob& job) : m_session(session), m_job(job) {
    const SAcquisitionSettings& s = job.block->settings;
    m_backward = s.spectrumInverted && (s.hostMode == kModeSpectrum || s.hostMode == kModeDemodulation);
    if (job.block->tunedDeviceMode != s.deviceMode) {
        job.block->plan.lastTuned = -1.0;
        job.block->plan.lastBandOffset = 0;
    }
}

// Returns 0 unless the host mode is demodulation and the job's analyser is a CSessionDemodulation.
int CSessionAcquisition::DemodulationSampleCount() const {
    if (Settings().hostMode != kModeDemodulation || !m_job.analyser) return 0;
    // The demodulator's run samples: max(nadc, the samples it filters).
    const auto* demod = dynamic_cast<const CSessionDemodulation*>(m_job.analyser.get());
    return demod ? demod->RunSamples() : 0;
}

// The request counts as outstanding only when it was written, so Finish later discards exactly the
// answers not yet read.
ViStatus CSessionAcquisition::SendLo1Mode(std::span<const int32_t> values) {
    if (StopRequested()) return VI_ERROR_ABORT;
    const ViStatus status = m_session.SendLo1Mode(values);
    if (status >= 0) ++m_outstanding;
    return status;
}

// Reads one answer and drops its values. The outstanding counter falls through
// ReadParameterAnswer.
ViStatus CSessionAcquisition::ReadLo1Mode() {
    std::vector<double> values;
    return ReadParameterAnswer(&values);
}

// After a failing engine, an unfinished tuning or a failed session status, the cached tuning is
// cleared. Answers still owed are then drained within kDiscardBudgetMs. The counters are zeroed
// even when some answers stay unread.
void CSessionAcquisition::Finish(ViStatus engineStatus) {
    if (engineStatus != VI_SUCCESS || m_tuningsUnread > 0 || IsFailure(SessionStatus())) {
        m_job.block->plan.lastTuned = -1.0;
        m_job.block->plan.lastBandOffset = 0;
    }
    m_tuningsUnread = 0;
    if (m_outstanding > 0) {
        const int read = m_session.DiscardResponses(m_outstanding, kDiscardBudgetMs);
        if (read < m_outstanding)
            TraceLazy("Finish", [&] { return std::to_string(m_outstanding - read) + " answers left unread"; });
    }
    m_outstanding = 0;
    m_runsOutstanding = 0;
}

bool CSessionAcquisition::StopRequested() const {
    return m_session.StopRequested();
}

int16_t CSessionAcquisition::SessionStatus() const {
    return m_session.m_lastStatus.load();
}

void CSessionAcquisition::SetSessionStatus(int16_t status) {
    m_session.m_lastStatus = status;
}

int16_t CSessionAcquisition::BodyStatus() const {
    return m_session.m_runResult.load();
}

// The session writes under its lock and steps backward through the body when m_backward is set.
void CSessionAcquisition::WriteRecord(std::span<const uint8_t> record) {
    m_session.WriteRunRecord(*m_job.answer, record, m_backward);
}

// Writes, without waiting for answers, the requests a band tuning needs: frequency, log
// coefficient, response tables, sample rate, then stream mode. ReadBandTuning mirrors this order
// with one read per send. A send that fails returns early and leaves m_tuningsUnread raised, which
// makes Finish clear the cached tuning.
ViStatus CSessionAcquisition::TuneBand(double frequencyHz) {
    const SAcquisitionSettings& s = Settings();
    m_job.block->tunedDeviceMode = s.deviceMode;
    ++m_tuningsUnread;
    auto send = [&](uint16_t command, uint16_t parameter, uint8_t count, Format format,
                    std::span<const double> values) {
        const ViStatus status = m_session.SendParameter(command, parameter, count, format, values);
        if (status >= 0) ++m_outstanding;
        return status;
    };
    ViStatus status = VI_SUCCESS;
    if (HostTunes(s.hostMode)) {
        const double value[1] = {frequencyHz};
        status = send(DK_SET, P_RRS_FREQUENCY, 1, s.fractionalFreq ? Format::kFixed64Frac2 : Format::kInt48, value);
        if (status < 0) return status;
    }
    // The log-coefficient query is sent only in sample mode when the response table is not known
    // to be supported.
    if (s.deviceMode == kModeSamples && s.responseSupported != ETriState::Yes) {
        const double none[1] = {0};
        status = send(DK_GET, P_LOG_KOEF, 1, Format::kFixed32Frac2, none);
        if (status < 0) return status;
    }
    // Two requests go out here, the frequency table and then the amplitude table, read back in
    // that order.
    if (UsesResponse(s)) {
        status = send(DK_GET, P_RESPONSE_FREQUENCY, 0, Format::kInt48, {});
        if (status >= 0) status = send(DK_GET, P_RESPONSE_AMPLITUDE, 0, Format::kFixed32Frac2, {});
        if (status < 0) return status;
    }
    // Seven zero values take the place of the rate query's arguments.
    if (s.deviceMode == kModeStreamReal) {
        const double asked[7] = {};
        status = send(DK_GET, P_SAMPLE_RATE, 7, Format::kInt32, asked);
        if (status < 0) return status;
    }
    if (s.deviceMode == kModeStreamReal || s.deviceMode == kModeStreamComplex) {
        const double one[1] = {1};
        status = send(DK_SET, P_STREAM_MODE, 1, Format::kInt32, one);
        if (status < 0) return status;
    }
    return VI_SUCCESS;
}

// Every answer read lowers m_outstanding, whether it failed or not, but never below 0.
ViStatus CSessionAcquisition::ReadParameterAnswer(std::vector<double>* values) {
    uint16_t id = 0;
    const ViStatus status = m_session.ReceiveParameter(&id, values);
    if (m_outstanding > 0) --m_outstanding;
    return status;
}

// Reads the tuning answers in the order TuneBand sent them and derives the band offset. A read
// error returns at once, leaving the remaining answers counted for Finish.
ViStatus CSessionAcquisition::ReadBandTuning(double frequencyHz, int32_t* bandOffset) {
    SAcquisitionSettings& s = m_job.block->settings;
    std::vector<double> values;
    // The first failure among the answers stays the session status.
    int16_t failure = 0;
    // Keeps the first failed session status seen after a successful read, so later good answers
    // cannot hide it.
    auto read = [&]() -> ViStatus {
        const ViStatus status = ReadParameterAnswer(&values);
        if (status >= 0 && failure == 0 && IsFailure(SessionStatus())) failure = SessionStatus();
        return status;
    };
    int32_t offset = 0;
    ViStatus status = VI_SUCCESS;
    if (HostTunes(s.hostMode) && (status = read()) < 0) return status;
    if (s.deviceMode == kModeSamples && s.responseSupported != ETriState::Yes) {
        if ((status = read()) < 0) return status;
        // The offset comes from the first value, and only when that answer succeeded.
        if (!IsFailure(SessionStatus()) && !values.empty()) offset = LogCoefficientBandOffset(values[0]);
    }
    if (UsesResponse(s)) {
        if ((status = read()) < 0) return status;
        const int16_t freqStatus = SessionStatus();
        std::vector<double> freqs = std::move(values);
        if ((status = read()) < 0) return status;
        if (IsFailure(freqStatus) || IsFailure(SessionStatus())) {
            // The rest of this tuning's answers are read off (rather than
            // cleared, which would drop only those already received and let
            // a later one pass for the answer of another request).
            const int rest = (s.deviceMode == kModeStreamReal ? 2 : 0);
            // In stream-real mode the two answers still owed are the sample rate and the stream
            // mode. In sample mode none follow, so nothing is discarded. This path leaves
            // m_tuningsUnread raised, so Finish clears the cached tuning.
            m_outstanding -= m_session.DiscardResponses(std::min(rest, m_outstanding), kDiscardBudgetMs);
            SetSessionStatus(failure);
            *bandOffset = m_job.block->plan.lastBandOffset = 0;
            return VI_SUCCESS;
        }
        // Tables of unequal length are cut to the shorter one, so every frequency has a gain. For
        // example, 5 frequencies and 4 gains keep 4 rows. The tables are stored into the block's
        // settings.
        const std::size_t rows = std::min(freqs.size(), values.size());
        freqs.resize(rows);
        values.resize(rows);
        s.responseFreqs = std::move(freqs);
        s.responseGains = std::move(values);
        offset = ResponseBandOffset(s.responseFreqs, s.responseGains, frequencyHz);
    }
    if (s.deviceMode == kModeStreamReal) {
        if ((status = read()) < 0) return status;
        const int16_t rateStatus = SessionStatus();
        // The rate answer updates the settings only when it did not fail.
        if (!IsFailure(rateStatus)) CSessionSA::ApplySampleRate(s, rateStatus, values);
    }
    if (s.deviceMode == kModeStreamReal || s.deviceMode == kModeStreamComplex) {
        if ((status = read()) < 0) return status;
    }
    // A mode-25 receiver gives no gain: its offset is 0, whatever was tuned before.
    if (failure != 0) SetSessionStatus(failure);
    // Only a tuning read to the end lowers the count and caches its offset in the plan.
    if (m_tuningsUnread > 0) --m_tuningsUnread;
    m_job.block->plan.lastBandOffset = offset;
    *bandOffset = offset;
    return VI_SUCCESS;
}

// A passSelection of 0 or 1 first sends P_IF_MODE with 1 or 0 respectively. Other values, such as
// GetSamples' -1, skip it, and the caller must then not expect its answer. Up to
// kMaxOutstandingRuns runs are written, each for a RunRequestChunk slice, with startIndex
// advancing. GetSamples sends more runs as these drain.
ViStatus CSessionAcquisition::SendRunSequence(int samples, int passSelection, int startIndex, int total) {
    const SAcquisitionSettings& s = Settings();
    if (StopRequested()) return VI_ERROR_ABORT;
    if (passSelection == 0 || passSelection == 1) {
        const double values[2] = {static_cast<double>(1 - passSelection), 0};
        const ViStatus status = m_session.SendParameter(DK_SET, P_IF_MODE, 2, Format::kInt48, values);
        if (status < 0) return status;
        ++m_outstanding;
    }
    int asked = 0;
    for (int i = 0; i < kMaxOutstandingRuns && asked < samples; ++i) {
        const int chunk = RunRequestChunk(s.deviceMode, samples - asked);
        // In sample mode each run is preceded by a P_CLK setting of start, chunk, 1 and the total,
        // which is sent only when packs are supported. Its answer therefore comes before the run's
        // answer.
        if (s.deviceMode == kModeSamples) {
            const bool packs = s.packsSupported == ETriState::Yes;
            const double clock[4] = {static_cast<double>(startIndex), static_cast<double>(chunk), 1,
                                     static_cast<double>(total != 0 ? total : samples)};
            const ViStatus status =
                m_session.SendParameter(DK_SET, P_CLK, packs ? 4 : 3, Format::kInt32, std::span(clock, packs ? 4 : 3));
            if (status < 0) return status;
            ++m_outstanding;
        }
        // Each run takes the next session sequence number.
        const std::vector<uint8_t> run = EncodeBareRequest(DK_RUN, ++m_session.m_sequence);
        const ViStatus status = m_session.WriteAll(run.data(), run.size());
        if (status < 0) return status;
        ++m_outstanding;
        ++m_runsOutstanding;
        startIndex += chunk;
        asked += chunk;
        platform::SleepMs(kRunRequestPauseMs);
    }
    return StopRequested() ? VI_ERROR_ABORT : VI_SUCCESS;
}

// Reads one run answer and lowers both counters even on error. header and body point into the
// session's request area, so they stay valid only until the next read.
ViStatus CSessionAcquisition::ReadRunAnswer(Header* header, std::span<const uint8_t>* body) {
    const int16_t before = SessionStatus();
    const ViStatus status = m_session.ReadResponse(kRunReadTimeoutMs);
    if (m_outstanding > 0) --m_outstanding;
    if (m_runsOutstanding > 0) --m_runsOutstanding;
    if (status < 0) return status;
    const std::span<const uint8_t> response(m_session.m_requestArea.data(), m_session.m_responseBytes);
    *header = PeekHeader(response);
    *body = response.subspan(kHeaderBytes);
    // A failure set before this answer stays the session status.
    if (IsFailure(before)) {
        SetSessionStatus(before);
        return VI_SUCCESS;
    }
    SetSessionStatus(header->status);
    // A notice of the receiver on a sample answer (DK_ADC_OVERLOAD when the
    // samples clipped, ...) is not a failure, but the next answer's status
    // would hide it: the run's result keeps the first one, so that the run
    // answer tells its client that the spectrum was measured so.
    if (header->status >= DK_UNLEVEL && header->status <= DK_NOT_FINISH && m_session.m_runResult.load() == 0)
        m_session.m_runResult = header->status;
    // The run result is a little-endian 16-bit value in the last two body bytes. A nonzero result
    // overrides any notice kept above.
    if (body->size() >= 2) {
        const auto result = static_cast<int16_t>((*body)[body->size() - 2] | ((*body)[body->size() - 1] << 8));
        if (result != 0) m_session.m_runResult = result;
    }
    return VI_SUCCESS;
}

// Fills destination until wanted samples are decoded, sending new run sequences whenever none are
// in flight. The loop stops early without error when the session failed or the body status is
// negative. Every return leaves *received at the count gathered so far.
ViStatus CSessionAcquisition::GetSamples(std::span<double> destination, int samples, int* received, bool expectIfMode) {
    const SAcquisitionSettings& s = Settings();
    const SPlan& plan = m_job.block->plan;
    *received = 0;
    if (StopRequested()) return VI_ERROR_ABORT;
    std::vector<double> values;
    if (expectIfMode) {
        const int16_t before = SessionStatus();
        const ViStatus status = ReadParameterAnswer(&values);
        if (status < 0) return status;
        // A receiver that does not know P_IF_MODE still measures.
        if (IsFailure(before) || SessionStatus() == DK_UNKNOWN_PARAMETER) SetSessionStatus(before);
    }
    // Negative plan sizes are treated as 0.
    const SSampleLayout layout{.nadc = static_cast<std::size_t>(std::max(plan.nadc, 0)),
                               .lchirp = static_cast<std::size_t>(std::max(plan.lchirp, 0)),
                               .packs = plan.packs};
    const bool real = s.deviceMode == kModeStreamReal;
    const std::size_t wanted = static_cast<std::size_t>(std::max(samples, 0));
    std::size_t got = 0;
    int answersWithoutSamples = 0;
    while (got < wanted) {
        *received = static_cast<int>(got);
        if (StopRequested()) return VI_ERROR_ABORT;
        if (m_runsOutstanding == 0) {
            if (IsFailure(SessionStatus()) || BodyStatus() < 0) break;
            // Stream-real mode asks for a fixed chunk each time. Other modes ask for everything
            // still missing, starting at index got.
            const int rest = real ? kRunChunkSamplesReal : static_cast<int>(wanted - got);
            const ViStatus status = SendRunSequence(rest, -1, static_cast<int>(got), samples);
            if (status < 0) return status;
            continue;
        }
        if (s.deviceMode == kModeSamples) {
            // The P_CLK answer before its DK_RUN answer; its failure counts
            // as the run's.
            const int16_t before = SessionStatus();
            const ViStatus status = ReadParameterAnswer(&values);
            if (status < 0) return status;
            // The clock answer's status is kept only if it failed while nothing had failed before.
            // Otherwise the earlier status is restored.
            if (IsFailure(before) || !IsFailure(SessionStatus())) SetSessionStatus(before);
        }
        Header header;
        std::span<const uint8_t> body;
        const ViStatus status = ReadRunAnswer(&header, &body);
        if (status < 0) return status;
        // Samples are decoded only from a successful answer whose run result is not negative.
        // DecodeSampleBody returns how many it placed from offset got onward.
        if (!IsFailure(SessionStatus()) && BodyStatus() >= 0) {
            const SSampleFormat format{
                .valuesPerSample = header.count, .valueBytes = header.ValueSize(), .realOnly = real};
            got += DecodeSampleBody(body, format, got, wanted, layout, destination);
        }
        // Empty answers are counted only while nothing has been received. After
        // kRunAnswersWithoutSamples of them the session is marked DK_ADC_ERROR and the loop ends;
        // once any sample has arrived they no longer count.
        if (got == 0 && ++answersWithoutSamples >= kRunAnswersWithoutSamples) {
            SetSessionStatus(DK_ADC_ERROR);
            break;
        }
    }
    *received = static_cast<int>(got);
    return StopRequested() ? VI_ERROR_ABORT : VI_SUCCESS;
}

}  // namespace relay
