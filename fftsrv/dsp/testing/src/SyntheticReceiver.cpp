/*
 * Implements the synthetic receiver. PlanSegment fills plan and buffers from the settings.
 * CSyntheticReceiver models the device pipeline as a FIFO of pending answers: TuneBand,
 * SendLo1Mode and SendRunSequence push entries, and ReadBandTuning, ReadLo1Mode and GetSamples
 * must pop them in the same order, or a violation is recorded. Each run answer is either
 * synthesised by MakeRunBody and decoded through DecodeSampleBody, or copied from a replay buffer.
 * WriteRecord collects output records into an answer buffer that PointValues decodes.
 */
#include "dsp/testing/SyntheticReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/BandSpectrum.h"
#include "dsp/PowerRecord.h"
#include "dsp/SampleBody.h"
#include "dsp/Window.h"
#include "fft/transforms.h"
#include "protocol/codes.h"

namespace dsp::testing {

namespace {

// Adapters giving the fft functions the entry-point signature; each returns the constant 2.
int Forward(double* data, int count) {
    fft::Transform(data, count, -1);
    return 2;
}
int Backward(double* data, int count) {
    fft::Transform(data, count, +1);
    return 2;
}
int Chirp(const double* input, double start, double step, int outCount, int inCount, double* output) {
    fft::Chirp(input, start, step, outCount, inCount, output);
    return 2;
}

// Smallest power of two not below n; n of 1 or less gives 1.
int PowerOfTwoAtLeast(long n) {
    long p = 1;
    while (p < n) p *= 2;
    return static_cast<int>(p);
}

constexpr double kTwoPi = 6.283185307179586476925286766559;

}  // namespace

void SetTrace(SAcquisitionSettings& s, double startHz, uint32_t points, double stepHz, std::optional<double> stopHz) {
    s.segStart = startHz;
    s.segPoints = points;
    s.segStep = stepHz;
    s.segStop = stopHz ? *stopHz : startHz + (static_cast<double>(points) - 1) * stepHz;
    s.traceStart = s.segStart;
    s.tracePoints = points;
    s.traceStep = stepHz;
    s.traceStop = s.segStop;
}

bool PlanSegment(const SAcquisitionSettings& s, SPlan& p, SProcessingBuffers& b) {
    if (s.rbw <= 0 || !(s.sampleRate > 0)) return false;
    const long r40 = 40L * s.rbw;
    // Rounds 75 * sampleRate / (40 * rbw) by adding half the divisor before truncating. Example:
    // sampleRate 1e6 and rbw 1000 give (75e6 + 20000) / 40000 = 1875.5, which truncates to 1875.
    p.nadc =
        static_cast<int>(std::trunc((75.0 * s.sampleRate + static_cast<double>(r40 / 2)) / static_cast<double>(r40)));
    if (p.nadc < 1) return false;
    p.nfft = PowerOfTwoAtLeast(p.nadc);
    p.lchirp = PowerOfTwoAtLeast(static_cast<long>(p.nadc) + 5458);
    p.packs = 1;
    // Packing happens only in spectrum host mode with sample device mode and packs supported.
    // Example: nadc 1875 and averages 20 give min(24564 / 1875, 20) = 13 packs.
    if (s.hostMode == kModeSpectrum && s.deviceMode == kModeSamples && s.packsSupported == ETriState::Yes)
        p.packs = (s.averages < 2 || p.nadc > 24563) ? 1 : std::min(24564 / p.nadc, s.averages);
    // The window is reallocated only when nadc changes; its cache record is then reset, so
    // ApplyWindow recomputes it.
    if (b.pWindow.size() != static_cast<std::size_t>(p.nadc)) {
        b.pWindow.assign(static_cast<std::size_t>(p.nadc), 0.0);
        b.windowRecords[kWindowSlotBand] = SWindowRecord{};
    }
    // packs records of lchirp complex values each, the layout DecodeSampleBody and the replay copy
    // write into.
    b.m_pSrcData.assign(2 * static_cast<std::size_t>(p.lchirp) * static_cast<std::size_t>(p.packs), 0.0);
    b.pSourceData = b.m_pSrcData.data();
    p.adcScale = static_cast<float>(1.0 / p.nadc / p.nadc);
    p.binWidth = s.sampleRate / p.nfft;

    const double G = s.segStart, E = s.segStop, F = s.traceStep;
    const uint32_t H = s.segPoints;
    const double W = s.usableBandwidth;
    p.adjustedStop = E;
    p.bandCentre = G;
    p.bandCount = static_cast<int>(H);
    p.bandStep = F;
    p.span = E - G;
    p.zeroSpan = p.useFft = p.lastPointSeparate = false;
    // The FFT path is used when the trace step exceeds rbw, the detector is not 4 and the trace
    // has several points; otherwise points are grouped f to a band.
    if (F > s.rbw && s.detector != 4 && s.tracePoints > 1) {
        p.useFft = true;
        const double P = s.rbw >= s.minSweepRbw && s.minSweepRbw >= 0 ? s.rbw : 0;
        double O = E;
        if (H == 1) {
            O = G;
            p.adjustedStop = G;
        }
        double m = G;
        // A segment that does not start the trace begins half of (step - P) lower.
        if (G != s.traceStart) {
            const double L = (H == 1 && G == s.traceStop) ? s.traceStop - s.TracePenultimate() : F;
            m = G - (L - P) * 0.5;
        }
        // A stop at the trace's penultimate point is extended halfway to the trace stop; any other
        // stop short of the trace stop is extended by half a step.
        if (O == s.TracePenultimate()) {
            O += (s.traceStop - s.TracePenultimate()) * 0.5;
            p.adjustedStop = O;
        } else if (O != s.traceStop) {
            O += F * 0.5;
            p.adjustedStop = O;
        }
        p.span = O - m;
        // Rounded up to even. Example: nfft 2048, W 1e5 and sampleRate 1e6 give ceil(204.8) + 3 =
        // 208.
        p.binsPerBand = static_cast<int>(std::trunc(std::ceil(p.nfft * W / s.sampleRate) + 3));
        if (p.binsPerBand % 2 != 0) ++p.binsPerBand;
        p.bandStep = s.fractionalFreq ? W : std::floor(W);
        p.bandCentre = m + p.bandStep * 0.5;
        p.bandCount = static_cast<int>(std::trunc(std::ceil(p.span / p.bandStep)));
    } else {
        int f = 1;
        // Example: W 1e5 and F 3e4 give f = 4 either way, as ceil(3.33) or floor(3.33) + 1.
        if (F > 0 && F <= W) f = static_cast<int>(s.fractionalFreq ? std::ceil(W / F) : std::floor(W / F) + 1);
        p.binsPerBand = f;
        // Zero span when a band would hold one point, the segment has one point, or the step is
        // zero.
        if (std::min<uint32_t>(static_cast<uint32_t>(f), H) == 1 || F == 0) {
            p.zeroSpan = true;
        } else {
            p.bandStep = f * F;
            p.bandCentre = G + s.usableBandwidth / 2;
            const uint32_t rem = H % static_cast<uint32_t>(f);
            // A remainder of one point gets no band of its own. H 10 and f 4 give 2 + 1 = 3 bands;
            // H 9 gives 2.
            p.bandCount = static_cast<int>(H / static_cast<uint32_t>(f)) + (rem > 1 ? 1 : 0);
            p.lastPointSeparate = rem == 1 && (static_cast<double>(H) - 1) * F + G != E;
        }
    }
    const std::size_t bins = static_cast<std::size_t>(p.binsPerBand) + 1;
    b.pAverageBuffer.assign(bins, 0.0);
    b.pFFTResult.assign(2 * bins, 0.0);
    // The second-pass buffer is sized only for device type 2 with IF mode acknowledged.
    if (s.deviceType == 2 && s.ifModeAck) b.pBuffer2Pass.assign(bins, 0.0);
    return true;
}

CSyntheticReceiver::CSyntheticReceiver() {
    m_transforms.GetFFT = Forward;
    m_transforms.GetIFFT = Backward;
    m_transforms.GetCHIRP = Chirp;
    settings.hostMode = kModeSpectrum;
    settings.deviceMode = kModeSamples;
    settings.packsSupported = ETriState::No;
    settings.responseSupported = ETriState::No;
    settings.deviceType = 0;
    // The modelled receiver starts in IF mode 0, which run requests carry until a selection
    // changes it.
    m_receiverIfMode = 0;
}

std::size_t CSyntheticReceiver::RecordBytes() const {
    return settings.hostMode == kModeSpectrum ? kPowerRecordBytes : kDoubleRecordBytes;
}

bool CSyntheticReceiver::Prepare(uint8_t fill) {
    // Reseeding makes each Prepare produce the same noise for the same seed.
    m_rng.seed(model.seed);
    if (!PlanSegment(settings, plan, buffers)) return false;
    PrepareAnswer(fill);
    return true;
}

void CSyntheticReceiver::PrepareAnswer(uint8_t fill) {
    // One record per segment point, pre-filled; PointValues treats records made entirely of 0xEE
    // bytes as never written.
    m_answer.assign(settings.segPoints * RecordBytes(), fill);
    const bool backwards =
        settings.spectrumInverted && (settings.hostMode == kModeSpectrum || settings.hostMode == kModeDemodulation);
    // With an inverted spectrum in spectrum or demodulation host mode, records fill from the last
    // slot backwards.
    m_writePos =
        backwards ? static_cast<std::ptrdiff_t>(m_answer.size()) - static_cast<std::ptrdiff_t>(RecordBytes()) : 0;
    m_recordsWritten = 0;
}

double CSyntheticReceiver::Gain(double frequencyHz) const {
    // Uses the same cases as ReadBandTuning's offset. In the fallback case logCoefficientDb -90
    // gives a gain of 1e9.
    if (settings.deviceMode == kModeStreamComplex) return 1.0;
    if (settings.deviceMode == kModeStreamReal ||
        (settings.deviceMode == kModeSamples && settings.responseSupported == ETriState::Yes))
        return std::pow(10.0, ResponseDb(settings.responseFreqs, settings.responseGains, frequencyHz) / 10.0);
    return std::pow(10.0, -model.logCoefficientDb / 10.0);
}

ViStatus CSyntheticReceiver::TuneBand(double frequencyHz) {
    if (m_stop) return VI_ERROR_ABORT;
    // plan.lastTuned must already equal the frequency; a mismatch is recorded, but the tune still
    // goes ahead.
    if (frequencyHz != plan.lastTuned) Violation("TuneBand without lastTuned following it");
    m_fifo.push_back(SPending{.kind = SPending::EKind::Tune, .frequencyHz = frequencyHz});
    // Run requests queued after this carry this frequency, and MakeRunBody places tones relative
    // to it.
    m_receiverTuned = frequencyHz;
    m_tunes.push_back(frequencyHz);
    return VI_SUCCESS;
}

ViStatus CSyntheticReceiver::ReadBandTuning(double frequencyHz, int32_t* bandOffset) {
    if (m_fifo.empty() || m_fifo.front().kind != SPending::EKind::Tune) {
        Violation("ReadBandTuning finds no tuning answer next");
        // A missing or out-of-order answer is reported as a timeout, without popping anything.
        return VI_ERROR_TMO;
    }
    if (m_fifo.front().frequencyHz != frequencyHz) Violation("ReadBandTuning of another frequency");
    m_fifo.pop_front();
    int32_t b = 0;
    if (settings.deviceMode == kModeStreamReal ||
        (settings.deviceMode == kModeSamples && settings.responseSupported == ETriState::Yes))
        b = ResponseBandOffset(settings.responseFreqs, settings.responseGains, frequencyHz);
    else if (settings.deviceMode == kModeSamples)
        b = LogCoefficientBandOffset(model.logCoefficientDb);
    plan.lastBandOffset = b;
    *bandOffset = b;
    // With a stop requested, the answer is still consumed but abort is returned.
    return m_stop ? VI_ERROR_ABORT : VI_SUCCESS;
}

ViStatus CSyntheticReceiver::SendLo1Mode(std::span<const int32_t> values) {
    if (m_stop) return VI_ERROR_ABORT;
    if (values.size() != 3) Violation("P_LO1_MODE without its three values");
    m_lo1Modes.emplace_back(values.begin(), values.end());
    m_fifo.push_back(SPending{.kind = SPending::EKind::Lo1});
    return VI_SUCCESS;
}

ViStatus CSyntheticReceiver::ReadLo1Mode() {
    if (m_fifo.empty() || m_fifo.front().kind != SPending::EKind::Lo1) {
        Violation("ReadLo1Mode finds no P_LO1_MODE answer next");
        return VI_ERROR_TMO;
    }
    m_fifo.pop_front();
    return m_stop ? VI_ERROR_ABORT : VI_SUCCESS;
}

ViStatus CSyntheticReceiver::SendRunSequence(int samples, int passSelection, int startIndex, int total) {
    (void)startIndex;
    (void)total;
    if (m_stop) return VI_ERROR_ABORT;
    // Selections 0 and 1 queue an IF mode answer and switch the modelled pass; any other value
    // (GetSamples passes -1) keeps the current pass.
    if (passSelection == 0 || passSelection == 1) {
        m_fifo.push_back(SPending{.kind = SPending::EKind::IfMode, .selection = passSelection});
        m_receiverIfMode = passSelection;
    }
    int asked = 0;
    // At most kMaxOutstandingRuns requests are queued per call, so fewer than `samples` may be
    // requested; GetSamples queues more when the run answers run out.
    for (int i = 0; i < kMaxOutstandingRuns && asked < samples; ++i) {
        const int chunk = RunRequestChunk(settings.deviceMode, samples - asked);
        m_fifo.push_back(SPending{.kind = SPending::EKind::Run,
                                  .frequencyHz = m_receiverTuned,
                                  .selection = m_receiverIfMode,
                                  .samples = chunk});
        m_chunks.push_back(chunk);
        asked += chunk;
    }
    return VI_SUCCESS;
}

std::vector<uint8_t> CSyntheticReceiver::MakeRunBody(const SPending& run) {
    const bool real = settings.deviceMode == kModeStreamReal;
    const int v = real ? 1 : 2;
    const int w = model.valueBytes;
    const std::size_t n = static_cast<std::size_t>(run.samples);
    std::vector<double> re(n, 0.0), im(n, 0.0);
    const double fs = settings.sampleRate;
    const double sign = settings.spectrumInverted ? -1.0 : 1.0;

    std::vector<STone> tones = model.tones;
    if (run.selection == 0 && model.spurFirstPass) tones.push_back(*model.spurFirstPass);
    if (run.selection == 1 && model.spurSecondPass) tones.push_back(*model.spurSecondPass);
    for (std::size_t k = 0; k < tones.size(); ++k) {
        const STone& tone = tones[k];
        const double powerMw = std::pow(10.0, tone.powerDbm / 10.0);
        // Solves kTonePowerFactor * A^2 = P * G(f). In real mode the amplitude is doubled because
        // a cosine of amplitude 2A has a component of A at the positive frequency.
        double amplitude = std::sqrt(powerMw * Gain(tone.frequencyHz) / kTonePowerFactor);
        if (real) amplitude *= 2;
        // An inverted spectrum mirrors the tone's offset from the tuned frequency about the IF
        // centre.
        const double baseband = settings.ifCentre + sign * (tone.frequencyHz - run.frequencyHz);
        const double cycles = baseband / fs;  // per sample
        const double phase0 = 0.7 * static_cast<double>(k);
        for (std::size_t i = 0; i < n; i += 1024) {
            // A fresh phase every 1024 samples keeps the rotation exact.
            const double t = static_cast<double>(m_clock + i);
            // Only the fractional turns are kept, so the argument stays small as m_clock grows,
            // and the phase continues across run answers.
            const double turns = cycles * t - std::floor(cycles * t);
            double cr = std::cos(kTwoPi * turns + phase0), ci = std::sin(kTwoPi * turns + phase0);
            const double sr = std::cos(kTwoPi * cycles), si = std::sin(kTwoPi * cycles);
            for (std::size_t j = i; j < std::min(n, i + 1024); ++j) {
                re[j] += amplitude * cr;
                im[j] += amplitude * ci;
                // Rotates by one sample's phase step, a complex multiply by (sr, si).
                const double nr = cr * sr - ci * si;
                ci = cr * si + ci * sr;
                cr = nr;
            }
        }
    }
    if (model.noiseDbmPerHz) {
        const double density = std::pow(10.0, *model.noiseDbmPerHz / 10.0);
        const double variance = density * Gain(run.frequencyHz) * fs / kTonePowerFactor;
        // Complex noise splits the variance between re and im. Real mode stores only re, so the
        // whole variance goes there, although im is still drawn.
        std::normal_distribution<double> normal(0.0, std::sqrt(real ? variance : variance / 2));
        for (std::size_t i = 0; i < n; ++i) {
            re[i] += normal(m_rng);
            im[i] += normal(m_rng);
        }
    }
    // The next answer continues from here, which keeps the tones phase-continuous.
    m_clock += n;

    // Values are rounded and clamped to the signed w-byte range: w = 2 gives -32768 to 32767.
    const double limit = std::ldexp(1.0, 8 * w - 1);
    // Two trailing bytes for the body result, left zero.
    std::vector<uint8_t> body(n * static_cast<std::size_t>(v * w) + 2, 0);
    auto store = [&](std::size_t offset, double x) {
        const double q = std::clamp(std::nearbyint(x), -limit, limit - 1);
        // The low w bytes of the two's-complement value are stored little-endian, as ReadValue
        // reads them back.
        const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(q));
        for (int b = 0; b < w; ++b) body[offset + static_cast<std::size_t>(b)] = static_cast<uint8_t>(u >> (8 * b));
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = i * static_cast<std::size_t>(v * w);
        if (real) {
            store(at, re[i]);
        } else {
            store(at, re[i]);
            store(at + static_cast<std::size_t>(w), im[i]);
        }
    }
    return body;
}

ViStatus CSyntheticReceiver::GetSamples(std::span<double> destination, int samples, int* received, bool expectIfMode) {
    ++m_getSamplesCalls;
    // The stop fault fires on entry to the k-th call, before any answer is consumed.
    if (m_stopAt != 0 && m_getSamplesCalls == m_stopAt) m_stop = true;
    *received = 0;
    if (m_stop) return VI_ERROR_ABORT;
    // When the engine sent an IF mode, its answer must come next; a mismatch is recorded and
    // nothing is popped.
    if (expectIfMode) {
        if (m_fifo.empty() || m_fifo.front().kind != SPending::EKind::IfMode)
            Violation("GetSamples expects a P_IF_MODE answer next");
        else
            m_fifo.pop_front();
    }
    const SSampleLayout layout{.nadc = static_cast<std::size_t>(plan.nadc),
                               .lchirp = static_cast<std::size_t>(plan.lchirp),
                               .packs = plan.packs};
    const bool real = settings.deviceMode == kModeStreamReal;
    const SSampleFormat format{.valuesPerSample = static_cast<uint8_t>(real ? 1 : 2),
                               .valueBytes = static_cast<uint8_t>(model.valueBytes),
                               .realOnly = real};
    std::size_t got = 0;
    int answersWithoutSamples = 0;
    while (got < static_cast<std::size_t>(samples)) {
        if (m_stop) return VI_ERROR_ABORT;
        // When no run answer is next, more are requested as the relay would. A session failure or
        // a negative body status ends the loop with what was received.
        if (m_fifo.empty() || m_fifo.front().kind != SPending::EKind::Run) {
            if (!m_fifo.empty()) Violation("GetSamples finds another answer before the DK_RUN answers");
            if (IsFailure(m_status) || m_bodyStatus < 0) break;
            // Real mode requests one real chunk at a time; complex mode asks for all remaining
            // samples.
            const int rest = real ? kRunChunkSamplesReal : samples - static_cast<int>(got);
            SendRunSequence(rest, -1, static_cast<int>(got), samples);
            continue;
        }
        const SPending run = m_fifo.front();
        m_fifo.pop_front();
        ++m_runAnswers;
        // The k-th run answer over the receiver's life may carry the configured status; once the
        // session status is a failure it stays.
        const int16_t head = m_runAnswers == m_failAt ? m_failStatus : int16_t{0};
        if (!IsFailure(m_status)) m_status = head;
        // After a failure, answers are still consumed and synthesised bodies still advance m_clock
        // and the noise generator, but no samples are stored.
        const bool take = !IsFailure(m_status) && m_bodyStatus >= 0;
        std::size_t taken = 0;
        if (!m_replay.empty()) {
            const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(run.samples), samples - got);
            // Copied in runs that end at a record end, the buffer end or the
            // end of the stored samples.
            while (take && taken < want) {
                const std::size_t i = got + taken;
                const std::size_t inRecord = layout.packs > 1 ? i % layout.nadc : i;
                const std::size_t element = layout.packs > 1 ? inRecord + i / layout.nadc * layout.lchirp : i;
                if (element >= destination.size() / 2) break;
                std::size_t run =
                    std::min({want - taken, destination.size() / 2 - element, (m_replay.size() - m_replayPos) / 2});
                // With packs, a copy also stops at the end of the current nadc-long record, since
                // the next record starts lchirp elements later.
                if (layout.packs > 1) run = std::min(run, layout.nadc - inRecord);
                std::copy_n(m_replay.begin() + static_cast<std::ptrdiff_t>(m_replayPos), 2 * run,
                            destination.begin() + static_cast<std::ptrdiff_t>(2 * element));
                // Wraps to the start, so the replay is served cyclically.
                m_replayPos = (m_replayPos + 2 * run) % m_replay.size();
                taken += run;
            }
        } else {
            const std::vector<uint8_t> body = MakeRunBody(run);
            if (take)
                taken = DecodeSampleBody(body, format, got, static_cast<std::size_t>(samples), layout, destination);
        }
        got += taken;
        // Fires only while nothing at all has arrived: after kRunAnswersWithoutSamples such
        // answers, the status becomes DK_ADC_ERROR.
        if (got == 0 && ++answersWithoutSamples >= kRunAnswersWithoutSamples) {
            m_status = protocol::DK_ADC_ERROR;
            break;
        }
    }
    *received = static_cast<int>(got);
    // Returns success even on a failure status; callers read SessionStatus and *received.
    return VI_SUCCESS;
}

void CSyntheticReceiver::WriteRecord(std::span<const uint8_t> record) {
    if (record.size() != RecordBytes()) Violation("a record of the wrong size");
    const bool backwards =
        settings.spectrumInverted && (settings.hostMode == kModeSpectrum || settings.hostMode == kModeDemodulation);
    // A record outside the answer is recorded as a violation and dropped, but the position still
    // moves.
    if (m_writePos >= 0 && static_cast<std::size_t>(m_writePos) + record.size() <= m_answer.size()) {
        std::copy(record.begin(), record.end(), m_answer.begin() + m_writePos);
        ++m_recordsWritten;
    } else {
        Violation("a record beyond the answer");
    }
    m_writePos += backwards ? -static_cast<std::ptrdiff_t>(record.size()) : static_cast<std::ptrdiff_t>(record.size());
}

std::vector<double> CSyntheticReceiver::PointValues() const {
    std::vector<double> values;
    const std::size_t size = RecordBytes();
    for (std::size_t at = 0; at + size <= m_answer.size(); at += size) {
        const uint8_t* r = m_answer.data() + at;
        // An all-0xEE record reads as NaN, matching Prepare's default fill; with another fill,
        // unwritten records decode as data.
        if (std::all_of(r, r + size, [&](uint8_t b) { return b == r[0]; }) && r[0] == 0xEE) {
            values.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        if (size == kPowerRecordBytes) {
            SPowerRecord rec;
            // Little-endian, the same layout StorePowerRecord writes.
            for (int i = 0; i < 8; ++i) rec.mantissa |= static_cast<uint64_t>(r[i]) << (8 * i);
            uint32_t e = 0;
            for (int i = 0; i < 4; ++i) e |= static_cast<uint32_t>(r[8 + i]) << (8 * i);
            rec.exponent = static_cast<int32_t>(e);
            values.push_back(PowerRecordValue(rec));
        } else {
            double x = 0;
            std::memcpy(&x, r, sizeof x);
            values.push_back(x);
        }
    }
    return values;
}

std::vector<double> CSyntheticReceiver::PointsDbm() const {
    std::vector<double> dbm = PointValues();
    // Unwritten points stay NaN, and a zero value gives minus infinity.
    for (double& x : dbm) x = 10.0 * std::log10(x);
    return dbm;
}

}  // namespace dsp::testing
