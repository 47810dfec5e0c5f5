/*
 * Runs two measurements on an acquisition session. One is an analog demodulation whose loop lives
 * in CAnalogDemodulation and reads the session's stop flag and detector through hooks. The other
 * is a phase-noise capture: it tunes the carrier when needed, fetches up to two records, each with
 * its own LO1 mode, processes them and streams the PN and AN spectra to the host. Receiver and
 * memory failures travel in the session status while the call returns VI_SUCCESS; only transport
 * errors and the stop flag give an error status.
 */
#include "dsp/AnalyserRuns.h"

#include <array>
#include <cstring>

#include "dsp/Detector.h"
#include "protocol/codes.h"

namespace dsp {
namespace {

// True when the session status already holds a failure; callers then return VI_SUCCESS and leave
// that status in place.
bool Failed(const IAcquisition& session) {
    return IsFailure(session.SessionStatus());
}

// A VISA status of the run: the stop flag turns every error into the abort.
ViStatus Ended(const IAcquisition& session, ViStatus status) {
    return session.StopRequested() ? VI_ERROR_ABORT : status;
}

}  // namespace

ViStatus Run_DemodulationFft(IAcquisition& session, CAnalogDemodulation& demod) {
    SModulationHooks hooks;
    hooks.stopRequested = [&session] { return session.StopRequested(); };
    hooks.applyDetector = [&session](uint16_t type, double value, bool first, bool reset) {
        return ApplyDetector(session.Detector(), type, value, first, reset);
    };
    switch (demod.Run(hooks)) {
        case EDemodRun::Done:
            return VI_SUCCESS;
        case EDemodRun::Stopped:
            return VI_ERROR_ABORT;
        case EDemodRun::Failed:
            break;
    }
    // A failure while the stop flag is set counts as the abort. Otherwise, unless the session
    // status already holds a failure, it becomes SE_CANT_EXTRACT_MEMORY.
    if (session.StopRequested()) return VI_ERROR_ABORT;
    if (!Failed(session)) session.SetSessionStatus(protocol::SE_CANT_EXTRACT_MEMORY);
    return VI_SUCCESS;
}

ViStatus Run_PhaseNoise(IAcquisition& session, CPhaseNoiseAnalysis& analysis) {
    SPlan& plan = session.Plan();
    const double carrierHz = plan.bandCentre;
    const int64_t recordLen = analysis.Plan().recordLen;
    // The record length must be positive and within kMaxPnRecordLen, and at least one of the two
    // records must be present.
    if (recordLen <= 0 || recordLen > kMaxPnRecordLen || !(analysis.HasRecord(0) || analysis.HasRecord(1))) {
        session.SetSessionStatus(protocol::SE_CANT_EXTRACT_MEMORY);
        return VI_SUCCESS;
    }
    const int samples = static_cast<int>(recordLen);
    bool tuningUnread = false;
    // Tuning is sent only when the carrier differs from the last tuned frequency. Its answer is
    // read later, after the first record's run sequence has gone out.
    if (carrierHz != plan.lastTuned) {
        plan.lastTuned = carrierHz;
        const ViStatus tuned = session.TuneBand(carrierHz);
        if (tuned < 0) return Ended(session, tuned);
        tuningUnread = true;
    }
    // For each present record, in order: send its LO1 mode, send a run sequence of `samples`, read
    // the mode answer, then receive the samples into the analysis' own record buffer.
    for (int record = 0; record < 2; ++record) {
        if (!analysis.HasRecord(record)) continue;
        const std::array<int32_t, 3> lo1 = CPhaseNoiseAnalysis::Lo1ModeValues(record);
        ViStatus status = session.SendLo1Mode(lo1);
        if (status >= 0) status = session.SendRunSequence(samples, -1, 0, 0);
        if (status < 0) return Ended(session, status);
        if (tuningUnread) {
            tuningUnread = false;
            int32_t bandOffset = 0;
            status = session.ReadBandTuning(carrierHz, &bandOffset);
            if (status < 0) return Ended(session, status);
            if (Failed(session)) {
                plan.lastTuned = -1.0;  // the tuning did not take: tune again next run
                return VI_SUCCESS;
            }
        }
        status = session.ReadLo1Mode();
        if (status < 0) return Ended(session, status);
        if (Failed(session)) return VI_SUCCESS;
        const std::span<double> destination = analysis.Record(record);
        int received = 0;
        status = session.GetSamples(destination, samples, &received, false);
        if (status < 0) return Ended(session, status);
        if (Failed(session) || session.BodyStatus() < 0) return VI_SUCCESS;
        if (received < samples) {
            // A record short of samples would be measured as silence.
            session.SetSessionStatus(protocol::DK_ADC_ERROR);
            return VI_SUCCESS;
        }
        if (session.StopRequested()) return VI_ERROR_ABORT;
    }
    if (analysis.ProcessData() != 0) {
        session.SetSessionStatus(protocol::SE_CANT_EXTRACT_MEMORY);
        return VI_SUCCESS;
    }
    if (session.StopRequested()) return VI_ERROR_ABORT;
    const std::span<const double> pn = analysis.SpectrumPN();
    const std::span<const double> an = analysis.SpectrumAN();
    // PN and AN values go out interleaved, one 8-byte record each: pn[0], an[0], pn[1], an[1] and
    // so on, for as many entries as the shorter spectrum has.
    for (std::size_t i = 0; i < pn.size() && i < an.size(); ++i) {
        // Little-endian IEEE doubles, as the host stores them.
        for (const double value : {pn[i], an[i]}) {
            std::array<uint8_t, 8> record{};
            std::memcpy(record.data(), &value, 8);
            session.WriteRecord(record);
        }
    }
    return VI_SUCCESS;
}

}  // namespace dsp
