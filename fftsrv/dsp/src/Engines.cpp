/*
 * Drives the swept spectrum measurements. A band engine (FFT bands, chirp bands or zero span) is
 * chosen from host mode, device mode and the plan. Each engine loops over bands or points through
 * CEngineRun, which checks buffers, requests the next acquisition and tunes the next band before
 * the current record is processed, windows records, and ends the run on stop or receiver failure.
 * The FFT engine cuts, flattens and averages bins, then maps them to trace points with the
 * detector; the chirp engine computes points directly; zero span sums record power per point.
 */
#include "dsp/Engines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/Detector.h"
#include "dsp/PowerRecord.h"
#include "dsp/Window.h"
#include "protocol/codes.h"

namespace dsp {

namespace {

// The acquisition loop the three engines share: passes x averages per band
// (or per zero-span point), fetching `packs` records per request sequence,
// asking for the next acquisition (and tuning the next band) before the
// current record is processed, windowing each record, and checking the stop
// flag around the processing.
class CEngineRun {
public:
    explicit CEngineRun(IAcquisition& session)
        : m_s(session), m_settings(session.Settings()), m_plan(session.Plan()), m_buffers(session.Buffers()) {}

    // Checks that the buffers fit the plan (`bins` elements of the average
    // and result buffers, records of nfft samples when zeroPad); sizes the
    // two-pass buffer when two passes will run. On a misfit the session
    // status becomes SE_CANT_EXTRACT_MEMORY and false is returned.
    bool Prepare(std::size_t bins, bool zeroPad) {
        // Two passes run only when deviceType is 2 and ifModeAck is set. The first request then
        // selects 0; with one pass every request sends selection -1.
        m_passes = (m_settings.deviceType == 2 && m_settings.ifModeAck) ? 2 : 1;
        m_firstSelection = m_passes == 2 ? 0 : -1;
        m_demodulation = m_settings.hostMode == kModeDemodulation;
        m_zeroPad = zeroPad;
        const SPlan& p = m_plan;
        const std::size_t nadc = static_cast<std::size_t>(std::max(p.nadc, 0));
        const std::size_t nfft = static_cast<std::size_t>(std::max(p.nfft, 0));
        const std::size_t lchirp = static_cast<std::size_t>(std::max(p.lchirp, 0));
        const std::size_t packs = static_cast<std::size_t>(std::max(p.packs, 0));
        // Records are nfft long when zero-padded (the FFT engine) and nadc long otherwise.
        const std::size_t recordLength = zeroPad ? nfft : nadc;
        bool fits = nadc >= 1 && nfft >= nadc && packs >= 1 && m_settings.averages >= 1 && m_settings.sampleRate > 0 &&
                    m_buffers.pWindow.size() >= nadc && m_s.Transforms().Complete();
        // With several packs per request, records sit lchirp apart, so each slot must hold a whole
        // record. Example: packs 3, lchirp 1024 and length 1024 need 2*(2*1024+1024) = 6144
        // doubles of m_pSrcData.
        if (packs > 1) fits = fits && lchirp >= recordLength;
        fits = fits && m_buffers.pAverageBuffer.size() >= bins && m_buffers.pFFTResult.size() >= 2 * bins;
        if (m_demodulation) {
            const int samples = m_s.DemodulationSampleCount();
            // Demodulation fetches its whole sample count into m_pSrcData and windows a copy of
            // the first nadc samples in pSourceOwn.
            fits = fits && samples >= 1 && m_buffers.m_pSrcData.size() >= 2 * static_cast<std::size_t>(samples) &&
                   static_cast<std::size_t>(samples) >= nadc && m_buffers.pSourceOwn.size() >= 2 * recordLength;
        } else {
            fits = fits && packs >= 1 && m_buffers.m_pSrcData.size() >= 2 * ((packs - 1) * lchirp + recordLength);
        }
        if (!fits) {
            m_s.SetSessionStatus(protocol::SE_CANT_EXTRACT_MEMORY);
            return false;
        }
        // The two-pass buffer only grows, to the average buffer's size.
        if (m_passes == 2 && m_buffers.pBuffer2Pass.size() < m_buffers.pAverageBuffer.size())
            m_buffers.pBuffer2Pass.resize(m_buffers.pAverageBuffer.size());
        m_windowScale = m_settings.averageScale * m_plan.adcScale;
        return true;
    }

    int Passes() const { return m_passes; }
    bool Ended() const { return m_ended; }
    // A receiver failure in the session status or the body status.
    bool ReceiverFailed() const { return IsFailure(m_s.SessionStatus()) || m_s.BodyStatus() < 0; }

    // lastTuned is set before the request; the engines compare against it to skip retuning the
    // same frequency.
    ViStatus Tune(double frequencyHz) {
        m_plan.lastTuned = frequencyHz;
        return m_s.TuneBand(frequencyHz);
    }

    // Reads the tuning answers; false (with `status` set) ends the run.
    bool ReadTuning(double frequencyHz, int32_t* bandOffset, ViStatus* status) {
        *status = m_s.ReadBandTuning(frequencyHz, bandOffset);
        // A transport error ends the run with its status; a receiver failure ends it with
        // VI_SUCCESS and m_ended set.
        if (*status != VI_SUCCESS) return false;
        if (ReceiverFailed()) {
            m_ended = true;
            return false;
        }
        return true;
    }

    // Issues the first request, which Acquire's first fetch receives.
    ViStatus Start() { return Request(AcquisitionSamples(m_plan.packs), m_firstSelection); }

    // One band (or zero-span point): for each pass k and average l, the
    // record is fetched, the next acquisition asked for, the record windowed
    // and handed to onRecord(record, l, k); onPassEnd(k) follows each pass.
    // onRecord returns VI_SUCCESS to go on; it ends the run with its status,
    // or with VI_SUCCESS after calling EndRun (a receiver failure).
    template <class OnRecord, class OnPassEnd>
    // tuneNext: tune nextHz at the last average of the last pass.
    ViStatus Acquire(bool lastUnit, bool tuneNext, double nextHz, OnRecord&& onRecord, OnPassEnd&& onPassEnd) {
        const int averages = m_settings.averages;
        const int packs = m_demodulation ? 1 : std::max(m_plan.packs, 1);
        const std::size_t nadc = static_cast<std::size_t>(m_plan.nadc);
        const std::size_t length = m_zeroPad ? static_cast<std::size_t>(m_plan.nfft) : nadc;
        const std::size_t lchirp = static_cast<std::size_t>(m_plan.lchirp);
        std::span<double> source = RecordArea();
        for (int k = 0; k < m_passes; ++k) {
            std::size_t pos = 0;
            for (int l = 0; l < averages; ++l) {
                // A fetch starts each group of packs records, and the last group may be shorter.
                // Example: packs 3 and averages 5 fetch 3 records at l 0 and 2 at l 3.
                if (l % packs == 0) {
                    const ViStatus st = Fetch(AcquisitionSamples(std::min(packs, averages - l)));
                    if (st != VI_SUCCESS || m_ended) return st;
                }
                const bool lastAverage = l + 1 == averages;
                // With two passes, the last average of pass 0 requests pass 1's selection, and the
                // last average of pass 1 requests pass 0's for the next unit; every other request
                // sends -1.
                const int nextSelection = (m_passes == 2 && lastAverage && (k == 0 || !lastUnit)) ? 1 - k : -1;
                // The next band is tuned before its acquisition is requested, so both go out
                // before this record is processed.
                if (lastAverage && k == m_passes - 1 && tuneNext) {
                    const ViStatus st = Tune(nextHz);
                    if (st != VI_SUCCESS) return st;
                }
                // Mid-unit, a new group is requested once the current group's last record is in
                // hand. At a unit's end, the next unit's first group is requested unless this is
                // the final pass of the last unit.
                if (!lastAverage && (l + 1) % packs == 0) {
                    const ViStatus st = Request(AcquisitionSamples(std::min(packs, averages - l - 1)), nextSelection);
                    if (st != VI_SUCCESS) return st;
                } else if (lastAverage && (!lastUnit || k < m_passes - 1)) {
                    const ViStatus st = Request(AcquisitionSamples(packs), nextSelection);
                    if (st != VI_SUCCESS) return st;
                }
                // In demodulation packs is 1 and pos stays 0, so the record is always the start of
                // pSourceOwn.
                std::span<double> record = source.subspan(2 * pos, 2 * length);
                ApplyWindow(record, m_buffers.pWindow, nadc, m_windowScale, m_buffers.windowRecords[kWindowSlotBand]);
                // Samples past nadc are zeroed, so a zero-padded record carries no stale data into
                // the FFT.
                std::fill(record.begin() + static_cast<std::ptrdiff_t>(2 * nadc), record.end(), 0.0);
                if (m_s.StopRequested()) return VI_ERROR_ABORT;
                const ViStatus st = onRecord(record, l, k);
                if (st != VI_SUCCESS || m_ended) return st;
                if (m_s.StopRequested()) return VI_ERROR_ABORT;
                // Records within a group step by lchirp; the group's last record resets pos for
                // the next fetch.
                pos = (packs >= 2 && (l + 1) % packs != 0) ? pos + lchirp : 0;
            }
            onPassEnd(k);
        }
        return VI_SUCCESS;
    }

    void EndRun() { m_ended = true; }

    // Writes a point record in the host mode's form.
    void WritePowerRecord(const SPowerRecord& record) {
        std::array<uint8_t, kPowerRecordBytes> bytes{};
        StorePowerRecord(record, bytes);
        m_s.WriteRecord(bytes);
    }
    void WriteDoubleRecord(double value) {
        std::array<uint8_t, kDoubleRecordBytes> bytes{};
        StoreDoubleRecord(value, bytes);
        m_s.WriteRecord(bytes);
    }
    // A value g already scaled by the band gain: host mode 15 writes
    // EncodePower(g, 0), the other modes g itself.
    void WritePoint(double g) {
        if (m_settings.hostMode == kModeSpectrum)
            WritePowerRecord(EncodePower(g, 0));
        else
            WriteDoubleRecord(g);
    }

private:
    // Demodulation always asks for its own sample count, whatever the record count.
    int AcquisitionSamples(int records) const {
        return m_demodulation ? m_s.DemodulationSampleCount() : records * m_plan.nadc;
    }

    // The selection is remembered so the matching Fetch can tell GetSamples that one was sent.
    ViStatus Request(int samples, int selection) {
        m_pendingSelection = selection;
        return m_s.SendRunSequence(samples, selection, 0, 0);
    }

    // Receives one acquisition; a receiver failure (or an acquisition that
    // ended short without one) ends the run.
    ViStatus Fetch(int samples) {
        int received = 0;
        const ViStatus st = m_s.GetSamples(m_buffers.m_pSrcData, samples, &received, m_pendingSelection >= 0);
        m_pendingSelection = -1;
        if (st != VI_SUCCESS) return st;
        // A short acquisition without a receiver failure is reported as DK_ADC_ERROR. Either way
        // the run ends with VI_SUCCESS, and the session status carries the cause.
        if (ReceiverFailed() || received < samples) {
            if (!ReceiverFailed()) m_s.SetSessionStatus(protocol::DK_ADC_ERROR);
            m_ended = true;
            return VI_SUCCESS;
        }
        if (m_demodulation) {
            const std::size_t n = 2 * static_cast<std::size_t>(m_plan.nadc);
            std::copy_n(m_buffers.m_pSrcData.begin(), n, m_buffers.pSourceOwn.begin());
        }
        return VI_SUCCESS;
    }

    std::span<double> RecordArea() {
        return m_demodulation ? std::span<double>(m_buffers.pSourceOwn) : std::span<double>(m_buffers.m_pSrcData);
    }

    IAcquisition& m_s;
    const SAcquisitionSettings& m_settings;
    SPlan& m_plan;
    SProcessingBuffers& m_buffers;
    int m_passes = 1;
    int m_firstSelection = -1;
    int m_pendingSelection = -1;
    bool m_demodulation = false;
    bool m_zeroPad = false;
    bool m_ended = false;
    float m_windowScale = 0;
};

// Response correction applies to the real stream, and to sample mode only when the device reports
// response support.
bool ResponseApplies(const SAcquisitionSettings& s) {
    return s.deviceMode == kModeStreamReal || (s.deviceMode == kModeSamples && s.responseSupported == ETriState::Yes);
}

// Two-pass step after pass k: keep pass 0, then the smaller of both.
void TwoPassStep(SProcessingBuffers& b, int passes, int k, std::size_t count) {
    if (passes != 2) return;
    // count is held to both buffers, so a short pBuffer2Pass limits the copy and the comparison.
    count = std::min({count, b.pAverageBuffer.size(), b.pBuffer2Pass.size()});
    if (k == 0) {
        std::copy_n(b.pAverageBuffer.begin(), count, b.pBuffer2Pass.begin());
    } else {
        KeepSmaller(std::span<double>(b.pAverageBuffer).first(count),
                    std::span<const double>(b.pBuffer2Pass).first(count));
    }
}

// The zero-span measurement of `points` frequencies: centre + k * step, the
// last one adjustedStop (when there is more than one).
ViStatus ZeroSpanPoints(IAcquisition& s, double centre, uint32_t points, double step, double adjustedStop) {
    CEngineRun run(s);
    // Prepare with 0 bins checks only the acquisition buffers; on a misfit it has already set the
    // session status.
    if (!run.Prepare(0, false)) return VI_SUCCESS;
    if (points == 0) return VI_SUCCESS;
    const SAcquisitionSettings& st = s.Settings();
    SPlan& plan = s.Plan();
    auto frequency = [&](uint32_t k) {
        return (k + 1 == points && points != 1) ? adjustedStop : centre + static_cast<double>(k) * step;
    };
    // Inverted: the points are measured from the last to the first, so that
    // the backward writing puts each at its own place.
    auto ordered = [&](uint32_t p) { return frequency(st.spectrumInverted ? points - 1 - p : p); };

    // The first point is tuned only if it differs from the last tuned frequency. If it is not
    // tuned, no tuning answer is read and its band offset stays plan.lastBandOffset.
    double c = ordered(0);
    bool tuned = false;
    if (c != plan.lastTuned) {
        const ViStatus status = run.Tune(c);
        if (status != VI_SUCCESS) return status;
        tuned = true;
    }
    ViStatus status = run.Start();
    if (status != VI_SUCCESS) return status;

    const bool real = st.deviceMode == kModeStreamReal;
    std::vector<double> mixing;
    const std::size_t nadc = static_cast<std::size_t>(plan.nadc);
    int32_t b = plan.lastBandOffset;
    for (uint32_t p = 0; p < points; ++p) {
        c = ordered(p);
        const bool last = p + 1 == points;
        // With step 0, the tuning answer and the mixing vector are taken only for the first point,
        // and no later point is tuned because tuneNext stays false.
        if (step != 0 || p == 0) {
            b = plan.lastBandOffset;
            if (tuned && !run.ReadTuning(c, &b, &status)) return status;
            if (real) {
                mixing.resize(2 * nadc);
                BuildMixingVector(mixing, st.ifCentre, st.sampleRate);
            }
        }
        std::array<double, 2> passPower{0, 0};
        double power = 0;
        // tuneNext tunes the following point during the last average; its answer is read at the
        // top of the next iteration.
        const bool tuneNext = step != 0 && !last;
        status = run.Acquire(
            last, tuneNext, tuneNext ? ordered(p + 1) : 0.0,
            [&](std::span<double> record, int, int) {
                power += RecordPower(record, nadc, mixing);
                return VI_SUCCESS;
            },
            [&](int k) {
                passPower[static_cast<std::size_t>(k)] = power;
                power = 0;
            });
        if (status != VI_SUCCESS || run.Ended()) return status;
        if (tuneNext) tuned = true;
        // Each pass sums the squared record sums over all its averages; with two passes the
        // smaller pass total is kept.
        const double result = run.Passes() == 2 ? std::min(passPower[0], passPower[1]) : passPower[0];
        const SPowerRecord record = ZeroSpanPowerRecord(result, b);
        // Other host modes get the record's mantissa times the band's power gain.
        if (st.hostMode == kModeSpectrum)
            run.WritePowerRecord(record);
        else
            run.WriteDoubleRecord(static_cast<double>(record.mantissa) * static_cast<double>(BandGain(b)));
    }
    return VI_SUCCESS;
}

}  // namespace

// Only spectrum mode on the sample or stream device modes, and demodulation mode, get a band
// engine. Phase-noise mode gets only its flag, and any other combination selects nothing.
SRunSelection SelectRun(const SAcquisitionSettings& s, const SPlan& plan) {
    SRunSelection selection;
    const EBandEngine band =
        plan.zeroSpan ? EBandEngine::ZeroSpan : (plan.useFft ? EBandEngine::Fft : EBandEngine::Chirp);
    if (s.hostMode == kModeSpectrum &&
        (s.deviceMode == kModeSamples || s.deviceMode == kModeStreamReal || s.deviceMode == kModeStreamComplex)) {
        selection.band = band;
    } else if (s.hostMode == kModeDemodulation) {
        selection.band = band;
        selection.demodulation = true;
    } else if (s.hostMode == kModePhaseNoise) {
        selection.phaseNoise = true;
    }
    return selection;
}

// With no band engine selected, nothing is written and the call succeeds.
ViStatus Run_BandSpectrum(IAcquisition& session) {
    switch (SelectRun(session.Settings(), session.Plan()).band) {
        case EBandEngine::Fft:
            return Run_BodyFFT(session);
        case EBandEngine::Chirp:
            return Run_BodyChirp(session);
        case EBandEngine::ZeroSpan:
            return Run_BodyFFTZeroSpan(session);
        case EBandEngine::None:
            break;
    }
    return VI_SUCCESS;
}

int16_t Get_BandFFT(IAcquisition& session, std::span<double> record, std::size_t n, std::span<double> dst,
                    std::size_t count, double tunedHz, double bandSpanHz, int32_t bandOffset, bool applyResponse,
                    SBandCut* cutOut) {
    const SAcquisitionSettings& s = session.Settings();
    n = std::min(n, record.size() / 2);
    // The transform works in place on 2n doubles of the record.
    session.Transforms().GetFFT(record.data(), static_cast<int>(2 * n));
    if (session.StopRequested()) return protocol::SE_OPERATION_CANCELED;
    // The start defaults to the usable band's lower edge. The real stream derives it from the
    // trace limits; other modes narrow it to the span around the IF centre when the usable band is
    // wider.
    double start = s.lowerEdge;
    if (s.deviceMode == kModeStreamReal) {
        start = BandStartOffset(s, bandSpanHz, tunedHz);
    } else if (static_cast<double>(s.usableBandwidth) > bandSpanHz) {
        double half = bandSpanHz / 2;
        if (!s.fractionalFreq) half = std::ceil(half);
        start = s.ifCentre - half;
    }
    const SBandCut cut = CutBand(record, n, start, s.sampleRate, UsableBandOneSided(s), dst, count);
    // Flattening covers only the bins actually copied, spaced sampleRate/n apart from the cut's
    // first bin.
    if (applyResponse && ResponseApplies(s) && n > 0)
        FlattenResponse(dst.first(2 * cut.copied), cut.firstBinHz, s.sampleRate / static_cast<double>(n), tunedHz,
                        bandOffset, s);
    if (cutOut) *cutOut = cut;
    return 0;
}

ViStatus Run_BodyFFT(IAcquisition& session) {
    const SAcquisitionSettings& st = session.Settings();
    SPlan& plan = session.Plan();
    SProcessingBuffers& buf = session.Buffers();
    SDetectorState& detector = session.Detector();
    CEngineRun run(session);
    // One bin beyond binsPerBand is allowed for the last band's extra bin at the segment's stop.
    const std::size_t capacity = static_cast<std::size_t>(std::max(plan.binsPerBand, 0)) + 1;
    if (!run.Prepare(capacity, true)) return VI_SUCCESS;

    const uint32_t segPoints = st.segPoints;
    // The span still to measure and the centre of the band in hand [Hz].
    double spanLeftHz = plan.span;
    double bandCentreHz = plan.bandCentre;
    // A segment's first interval is [m, m + traceStep), centred on its first
    // point; the trace's first point collects only the half step above it.
    SPointMapper mapper;
    mapper.w = st.traceStep;
    mapper.lower = 0;
    // The trace's first segment resets the detector, seeding odd from the parity of tracePoints,
    // and starts the first interval half a step above point 0 with no lower bound.
    if (st.FirstSegment()) {
        ApplyDetector(detector, st.detector, 0, st.tracePoints % 2 != 0, true);
        mapper.w = st.traceStep / 2;
        mapper.lower = -std::numeric_limits<double>::infinity();
    }
    std::vector<double> points;
    points.reserve(segPoints);
    // Points are written after each band and cleared, checking the stop flag before each one.
    auto writePoints = [&]() -> ViStatus {
        for (double g : points) {
            if (session.StopRequested()) return VI_ERROR_ABORT;
            run.WritePoint(g);
        }
        points.clear();
        return VI_SUCCESS;
    };

    if (plan.bandCount > 0) {
        // Inverted, each band is tuned to its mirror image about the middle of
        // the segment's points, so that the n-th point from the top is measured
        // where the n-th from the bottom would be.
        const double mirrorSum = st.segStart + st.segStop;
        auto tuned = [&](double x) { return st.spectrumInverted ? mirrorSum - x : x; };

        bool tunedFirst = false;
        double firstTuningHz = bandCentreHz;
        // A single band is centred on the span left: its centre moves down by half the unused part
        // of bandStep. The loop applies the same shift to the last band and to the tuning of the
        // band that follows the next-to-last.
        if (plan.bandCount == 1) firstTuningHz = bandCentreHz - (plan.bandStep - spanLeftHz) / 2;
        // A lone band already tuned there is not retuned; no tuning answer is then read, and
        // plan.lastBandOffset is used.
        if (plan.bandCount != 1 || tuned(firstTuningHz) != plan.lastTuned) {
            const ViStatus status = run.Tune(tuned(firstTuningHz));
            if (status != VI_SUCCESS) return status;
            tunedFirst = true;
        }
        ViStatus status = run.Start();
        if (status != VI_SUCCESS) return status;

        const double sampleRate = st.sampleRate;
        for (int band = 1; band <= plan.bandCount; ++band) {
            const bool last = band == plan.bandCount;
            std::size_t binCount = 0;
            double nextTuningHz = 0, remaining = 0, half = 0;
            if (last) {
                bandCentreHz -= (plan.bandStep - spanLeftHz) / 2;
                // Example: nfft 1024, spanLeft 300 kHz and sampleRate 1 MHz give ceil(307.2) = 308
                // bins, kept even, plus 1 when the trace ends at this segment's stop: 309.
                binCount = static_cast<std::size_t>(std::max(0.0, std::ceil(plan.nfft * spanLeftHz / sampleRate)));
                if (binCount % 2 != 0) ++binCount;
                if (st.traceStop == st.segStop) ++binCount;
                remaining = spanLeftHz;
                half = spanLeftHz / 2;
            } else {
                binCount = static_cast<std::size_t>(std::max(plan.binsPerBand, 0));
                nextTuningHz = bandCentreHz + plan.bandStep;
                if (band == plan.bandCount - 1) nextTuningHz -= (plan.bandStep - (spanLeftHz - plan.bandStep)) / 2;
                half = plan.bandStep / 2;
            }
            // Never more bins than Prepare checked the buffers for.
            binCount = std::min(binCount, capacity);

            int32_t bandOffset = plan.lastBandOffset;
            if (tunedFirst && !run.ReadTuning(tuned(bandCentreHz), &bandOffset, &status)) return status;

            SBandCut cut;
            status = run.Acquire(
                last, !last, tuned(nextTuningHz),
                [&](std::span<double> record, int l, int) -> ViStatus {
                    const int16_t bandStatus =
                        Get_BandFFT(session, record, static_cast<std::size_t>(plan.nfft), buf.pFFTResult, binCount,
                                    tuned(bandCentreHz), spanLeftHz, bandOffset, true, &cut);
                    if (bandStatus != 0) {
                        session.SetSessionStatus(bandStatus);
                        if (bandStatus == protocol::SE_OPERATION_CANCELED) return VI_ERROR_ABORT;
                        run.EndRun();
                        return VI_SUCCESS;
                    }
                    // Bin powers accumulate over averages in pAverageBuffer, which the first
                    // average clears.
                    GetAverage(buf.pAverageBuffer, 0, buf.pFFTResult, binCount, l, 1.0);
                    return VI_SUCCESS;
                },
                [&](int k) { TwoPassStep(buf, run.Passes(), k, binCount); });
            if (status != VI_SUCCESS || run.Ended()) return status;

            // Advanced before mapping; the bins still use the `half` and `remaining` taken for
            // this band.
            bandCentreHz += plan.bandStep;
            spanLeftHz -= plan.bandStep;
            if (session.StopRequested()) return VI_ERROR_ABORT;
            const SBandBins bins{.powers = std::span<const double>(buf.pAverageBuffer).first(binCount),
                                 .gain = BandGain(bandOffset),
                                 .binWidth = plan.binWidth,
                                 .firstBinOffset = cut.firstBinHz - st.ifCentre + half,
                                 .lastBand = last,
                                 .remaining = remaining};
            MapBandToPoints(bins, st.detector, st.traceStep, segPoints, mapper, detector, points);
            status = writePoints();
            if (status != VI_SUCCESS) return status;
            mapper.NextBand(plan.bandStep);
        }
    } else {
        mapper.g = 0;
    }
    // Points the bands did not reach repeat the last value given to the mapper; with no bands they
    // read 0.
    for (; mapper.point <= segPoints; ++mapper.point) {
        if (session.StopRequested()) return VI_ERROR_ABORT;
        run.WritePoint(mapper.g);
    }
    return VI_SUCCESS;
}

ViStatus Run_BodyChirp(IAcquisition& session) {
    const SAcquisitionSettings& st = session.Settings();
    SPlan& plan = session.Plan();
    SProcessingBuffers& buf = session.Buffers();
    CEngineRun run(session);
    const std::size_t capacity = static_cast<std::size_t>(std::max(plan.binsPerBand, 0)) + 1;
    if (!run.Prepare(capacity, false)) return VI_SUCCESS;

    const uint32_t segPoints = st.segPoints;
    const bool separate = plan.lastPointSeparate && segPoints >= 1;
    const double sampleRate = st.sampleRate;
    // The chirp evaluates bins segStep apart, as a fraction of the sample rate; a one-point band
    // uses a step of 1.
    const double stepNorm = plan.binsPerBand == 1 ? 1.0 : st.segStep / sampleRate;
    // Inverted: the bands are tuned to their mirror images within the chirp
    // points' grid, and the separate last point (the highest) comes first.
    const uint32_t gridPoints = segPoints - (separate ? 1 : 0);
    // Mirrors x about the middle of the grid. Example: segStart 1 MHz, segStep 1 kHz and 11 grid
    // points give mirrorSum 2.01 MHz, so 1.002 MHz tunes to 1.008 MHz.
    const double mirrorSum = 2 * st.segStart + (static_cast<double>(gridPoints) - 1) * st.segStep;
    auto tuned = [&](double x) { return st.spectrumInverted ? mirrorSum - x : x; };
    // The separate last point is measured as a one-point zero span at adjustedStop, with its own
    // CEngineRun and its own requests.
    auto separatePoint = [&]() { return ZeroSpanPoints(session, plan.adjustedStop, 1, st.segStep, plan.adjustedStop); };

    if (plan.bandCount <= 0) {
        for (uint32_t i = 0; i < segPoints; ++i) {
            if (session.StopRequested()) return VI_ERROR_ABORT;
            run.WritePoint(0);
        }
        return VI_SUCCESS;
    }
    // It runs before the bands' first request, so its acquisition does not interleave with theirs;
    // a receiver failure there ends the run.
    if (separate && st.spectrumInverted) {
        const ViStatus status = separatePoint();
        if (status != VI_SUCCESS || run.ReceiverFailed()) return status;
    }

    double bandCentreHz = plan.bandCentre;
    bool tunedFirst = false;
    // A single band moves its centre down by half of the usable bandwidth that the span leaves
    // unused.
    if (plan.bandCount == 1) bandCentreHz = plan.bandCentre - (st.usableBandwidth - plan.span) / 2;
    if (plan.bandCount != 1 || tuned(bandCentreHz) != plan.lastTuned) {
        const ViStatus status = run.Tune(tuned(bandCentreHz));
        if (status != VI_SUCCESS) return status;
        tunedFirst = true;
    }
    ViStatus status = run.Start();
    if (status != VI_SUCCESS) return status;

    uint32_t done = 0;
    for (int band = 1; band <= plan.bandCount; ++band) {
        const bool last = band == plan.bandCount;
        long points = plan.binsPerBand;
        double nextTuningHz = 0;
        // The last band takes the points that remain, less the separate point; the count is
        // clamped to 0..capacity.
        if (last)
            points = static_cast<long>(segPoints) - static_cast<long>(done) - (separate ? 1 : 0);
        else
            nextTuningHz = bandCentreHz + plan.bandStep;
        const std::size_t bandPoints = static_cast<std::size_t>(std::clamp(points, 0L, static_cast<long>(capacity)));

        int32_t bandOffset = plan.lastBandOffset;
        if (tunedFirst && !run.ReadTuning(tuned(bandCentreHz), &bandOffset, &status)) return status;

        status = run.Acquire(
            last, !last, tuned(nextTuningHz),
            [&](std::span<double> record, int l, int) -> ViStatus {
                if (bandPoints == 0) return VI_SUCCESS;
                // The start is recomputed per record from the mirrored tuning and passed to the
                // chirp as a fraction of the sample rate.
                const double startHz = BandStartOffset(st, plan.span, tuned(bandCentreHz));
                const double startNorm = startHz / st.sampleRate;
                session.Transforms().GetCHIRP(record.data(), startNorm, stepNorm, static_cast<int>(bandPoints),
                                              plan.nadc, buf.pFFTResult.data());
                if (ResponseApplies(st))
                    FlattenResponse(std::span<double>(buf.pFFTResult).first(2 * bandPoints), startHz,
                                    stepNorm * st.sampleRate, tuned(bandCentreHz), bandOffset, st);
                GetAverage(buf.pAverageBuffer, 0, buf.pFFTResult, bandPoints, l, 1.0);
                return VI_SUCCESS;
            },
            [&](int k) { TwoPassStep(buf, run.Passes(), k, bandPoints); });
        if (status != VI_SUCCESS || run.Ended()) return status;

        const float gain = BandGain(bandOffset);
        for (std::size_t i = 0; i < bandPoints; ++i) {
            if (session.StopRequested()) return VI_ERROR_ABORT;
            // Spectrum mode encodes power together with the band offset; other modes scale it by
            // the band's power gain.
            if (st.hostMode == kModeSpectrum)
                run.WritePowerRecord(EncodePower(buf.pAverageBuffer[i], bandOffset));
            else
                run.WriteDoubleRecord(buf.pAverageBuffer[i] * static_cast<double>(gain));
        }
        done += static_cast<uint32_t>(bandPoints);
        bandCentreHz += plan.bandStep;
    }
    // Upright, the separate highest point follows the bands.
    if (separate && !st.spectrumInverted) return separatePoint();
    return VI_SUCCESS;
}

// Zero span measures segPoints points from the band centre, segStep apart, the last at
// adjustedStop.
ViStatus Run_BodyFFTZeroSpan(IAcquisition& session) {
    const SAcquisitionSettings& st = session.Settings();
    const SPlan& plan = session.Plan();
    return ZeroSpanPoints(session, plan.bandCentre, st.segPoints, st.segStep, plan.adjustedStop);
}

}  // namespace dsp
