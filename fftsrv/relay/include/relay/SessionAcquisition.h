// The relay session as the engines' acquisition: dsp::IAcquisition over the
// session's own transactions with the receiver, for one run.
//
// Who uses it: CSessionSA::RunEngine builds one per run on the processing
// thread and hands it to the band engines (dsp/Engines.h); an analyser that
// measures after the band spectrum (host mode 26's demodulation) or instead of
// it is given the same object, so that it acquires through the same pipeline.
//
// Contract, beyond dsp::IAcquisition's:
//  - Only the processing thread calls it, and only while the run lasts: the
//    object borrows the session and the job's block and answer.
//  - The relay thread never exchanges with the receiver while a run is
//    processed, so the request area and the sequence numbers are the
//    processing thread's for that time.
//  - It counts the answers it has asked for and not yet read. When the
//    engine is done (also after a stop or a failure), Finish() reads those
//    answers off before anything else is said to the receiver, so the
//    session's next exchange gets its own answer. Finish() ignores the stop
//    flag but gives up after kDiscardBudgetMs; a receiver that has not answered
//    by then leaves the link to the relay thread's clear.
//  - The session status (the run answer's header status) is the session's
//    last status; the body status is the run result, written into the
//    answer's last two bytes when the client reads it.
//  - A mode-25 tuning gives the band offset 0 (no gain information), and a run
//    in a device mode other than that of the last tuning tunes afresh, so no
//    run inherits the band offset of another mode.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dsp/Acquisition.h"
#include "relay/SessionSA.h"

namespace relay {

// The longest Finish() spends reading off answers still outstanding [ms].
inline constexpr uint32_t kDiscardBudgetMs = 3000;

class CSessionAcquisition final : public dsp::IAcquisition {
public:
    // Borrows the session and the job (block, answer) for one run. Resets the
    // plan's tuning memory when the device mode changed since the last tuning.
    CSessionAcquisition(CSessionSA& session, SRunJob& job);
    ~CSessionAcquisition() override = default;
    CSessionAcquisition(const CSessionAcquisition&) = delete;
    CSessionAcquisition& operator=(const CSessionAcquisition&) = delete;

    // Reads off the answers still outstanding (see above). When the run did
    // not end with VI_SUCCESS, a tuning's answers were not all read, or the
    // session status is a failure, the plan forgets its tuning (lastTuned
    // -1), so that the next run tunes and reads its band offset afresh rather
    // than trusting an offset that was never read. Idempotent.
    void Finish(ViStatus engineStatus);
    // Answers asked for and not yet read.
    int Outstanding() const { return m_outstanding; }

    const dsp::SAcquisitionSettings& Settings() const override { return m_job.block->settings; }
    dsp::SPlan& Plan() override { return m_job.block->plan; }
    dsp::SProcessingBuffers& Buffers() override { return m_job.block->buffers; }
    dsp::SDetectorState& Detector() override { return m_job.block->detector; }
    const dsp::SFftEntryPoints& Transforms() const override { return m_job.block->fft; }
    int DemodulationSampleCount() const override;

    ViStatus TuneBand(double frequencyHz) override;
    ViStatus ReadBandTuning(double frequencyHz, int32_t* bandOffset) override;
    ViStatus SendRunSequence(int samples, int passSelection, int startIndex, int total) override;
    ViStatus GetSamples(std::span<double> destination, int samples, int* received, bool expectIfMode) override;

    bool StopRequested() const override;
    int16_t SessionStatus() const override;
    void SetSessionStatus(int16_t status) override;
    int16_t BodyStatus() const override;
    void WriteRecord(std::span<const uint8_t> record) override;
    ViStatus SendLo1Mode(std::span<const int32_t> values) override;
    ViStatus ReadLo1Mode() override;

private:
    // Reads the next answer as a parameter answer (session time-out); one
    // outstanding answer fewer whatever the outcome.
    ViStatus ReadParameterAnswer(std::vector<double>* values);
    // Reads one DK_RUN answer (kRunReadTimeoutMs) into the session's request
    // area and applies its statuses; *body gets the answer's body.
    ViStatus ReadRunAnswer(protocol::Header* header, std::span<const uint8_t>* body);

    CSessionSA& m_session;
    SRunJob& m_job;
    int m_outstanding = 0;      // answers asked for, not yet read
    int m_runsOutstanding = 0;  // of them DK_RUN answers
    int m_tuningsUnread = 0;    // TuneBand calls whose ReadBandTuning has not completed
    bool m_backward = false;    // records are written from the last point backwards
};

}  // namespace relay
