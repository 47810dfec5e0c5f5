// A receiver synthesised behind IAcquisition, for the engine tests and the
// benchmarks: it keeps the session's settings, plan, buffers and detector
// state, models the request pipeline (answers in request order, checked),
// tunes, and produces phase-continuous complex (or, in device mode 24, real)
// samples of configured tones and white noise, quantised to integers of w
// bytes and passed through DecodeSampleBody as the relay would.
//
// Scaling follows the receiver contract: a tone of P [mW] at frequency f is a
// complex tone of amplitude A with kTonePowerFactor * A^2 = P * G(f), G the
// receiver gain that the band offset undoes (Gain()); in device mode 24 the
// real samples carry a cosine of amplitude 2A. Noise of density D [mW/Hz] has
// variance D * G * sampleRate / kTonePowerFactor per sample (complex; real in
// device mode 24).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsp/Acquisition.h"

namespace dsp::testing {

struct STone {
    double frequencyHz = 0;
    double powerDbm = 0;
};

struct SReceiverModel {
    std::vector<STone> tones;
    std::optional<double> noiseDbmPerHz;  // none: no noise
    double logCoefficientDb = -90.0;      // P_LOG_KOEF (device mode 17 without response)
    int valueBytes = 2;                   // w of the sample values
    // Two-pass acquisition: a spur present only in the pass asked for with
    // P_IF_MODE (1, 0) (pass selection 0), one only in the other pass.
    std::optional<STone> spurFirstPass;
    std::optional<STone> spurSecondPass;
    uint32_t seed = 1;
};

// The test's own planning of a host mode 15 segment (the session's planning
// does this in the relay): nadc, nfft, lchirp, packs, scales, the band plan
// and the buffers, from the settings. Returns false for an unplannable
// configuration.
bool PlanSegment(const SAcquisitionSettings& settings, SPlan& plan, SProcessingBuffers& buffers);

// Sets a single-segment trace: start, points, step (stop = start + (points -
// 1) * step unless given).
void SetTrace(SAcquisitionSettings& settings, double startHz, uint32_t points, double stepHz,
              std::optional<double> stopHz = std::nullopt);

class CSyntheticReceiver : public IAcquisition {
public:
    CSyntheticReceiver();

    SAcquisitionSettings settings;
    SPlan plan;
    SProcessingBuffers buffers;
    SDetectorState detector;
    SReceiverModel model;

    // Plans the segment and prepares the run answer (points x record size,
    // filled with `fill`); the write position starts at the last record when
    // inverted. False when planning fails.
    bool Prepare(uint8_t fill = 0xEE);
    // Prepares the run answer only (after changing the plan by hand).
    void PrepareAnswer(uint8_t fill = 0xEE);

    // Serve these complex samples (interleaved, cyclically) instead of
    // synthesising them: GetSamples then only copies (benchmarks).
    void SetReplay(std::vector<double> samples) { m_replay = std::move(samples); }

    // Faults: the stop flag is set inside the k-th GetSamples call (1-based);
    // the k-th DK_RUN answer carries the header status given.
    void StopAtGetSamples(int k) { m_stopAt = k; }
    void FailRunAnswer(int k, int16_t status) {
        m_failAt = k;
        m_failStatus = status;
    }
    void RequestStop() { m_stop = true; }

    // What happened.
    const std::vector<double>& Tunes() const { return m_tunes; }
    const std::vector<int>& RunChunks() const { return m_chunks; }
    int GetSamplesCalls() const { return m_getSamplesCalls; }
    int RecordsWritten() const { return m_recordsWritten; }
    int Outstanding() const { return static_cast<int>(m_fifo.size()); }
    const std::vector<std::string>& Violations() const { return m_violations; }
    const std::vector<uint8_t>& Answer() const { return m_answer; }
    // The answer's points as values (host mode 15 records decoded; NaN for a
    // record never written).
    std::vector<double> PointValues() const;
    std::vector<double> PointsDbm() const;

    // The receiver gain at f [linear], as the band offset undoes it.
    double Gain(double frequencyHz) const;

    // IAcquisition.
    const SAcquisitionSettings& Settings() const override { return settings; }
    SPlan& Plan() override { return plan; }
    SProcessingBuffers& Buffers() override { return buffers; }
    SDetectorState& Detector() override { return detector; }
    const SFftEntryPoints& Transforms() const override { return m_transforms; }
    int DemodulationSampleCount() const override { return 0; }
    ViStatus TuneBand(double frequencyHz) override;
    ViStatus ReadBandTuning(double frequencyHz, int32_t* bandOffset) override;
    ViStatus SendRunSequence(int samples, int passSelection, int startIndex, int total) override;
    ViStatus GetSamples(std::span<double> destination, int samples, int* received, bool expectIfMode) override;
    ViStatus SendLo1Mode(std::span<const int32_t> values) override;
    ViStatus ReadLo1Mode() override;
    // The P_LO1_MODE values written, in order.
    const std::vector<std::vector<int32_t>>& Lo1Modes() const { return m_lo1Modes; }
    bool StopRequested() const override { return m_stop; }
    int16_t SessionStatus() const override { return m_status; }
    void SetSessionStatus(int16_t status) override { m_status = status; }
    int16_t BodyStatus() const override { return m_bodyStatus; }
    void WriteRecord(std::span<const uint8_t> record) override;

private:
    struct SPending {
        enum class EKind { Tune, IfMode, Run, Lo1 } kind;
        double frequencyHz = 0;  // Tune; Run: the frequency tuned when it was written
        int selection = -1;      // IfMode; Run: the IF mode in effect
        int samples = 0;         // Run
    };

    std::size_t RecordBytes() const;
    // Synthesises one DK_RUN answer body (samples + body result).
    std::vector<uint8_t> MakeRunBody(const SPending& run);
    void Violation(std::string text) { m_violations.push_back(std::move(text)); }

    SFftEntryPoints m_transforms;
    std::deque<SPending> m_fifo;
    double m_receiverTuned = -1;
    int m_receiverIfMode = -1;
    uint64_t m_clock = 0;  // samples produced so far
    std::mt19937 m_rng;
    std::vector<double> m_replay;
    std::size_t m_replayPos = 0;
    std::vector<double> m_tunes;
    std::vector<int> m_chunks;
    std::vector<std::vector<int32_t>> m_lo1Modes;
    std::vector<std::string> m_violations;
    int m_getSamplesCalls = 0;
    int m_runAnswers = 0;
    int m_stopAt = 0;
    int m_failAt = 0;
    int16_t m_failStatus = 0;
    bool m_stop = false;
    int16_t m_status = 0;
    int16_t m_bodyStatus = 0;
    std::vector<uint8_t> m_answer;
    std::ptrdiff_t m_writePos = 0;
    int m_recordsWritten = 0;
};

}  // namespace dsp::testing
