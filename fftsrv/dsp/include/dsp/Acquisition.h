// The session operations the spectrum engines need: receiver I/O (tuning,
// run requests, sample reception), the stop flag, the session's status words,
// the run answer and the transforms. The relay session implements it; the
// engines (dsp/Engines.h) call it on the session's processing thread only.
//
// Receiver I/O is pipelined. The engines write requests ahead of reading
// their answers (the next band's tuning and the next records' DK_RUN
// requests are written before the current record is processed), and read
// the answers strictly in the order the requests were written. The receiver
// answers every request with exactly one response, in order, so an
// implementation keeps no queue of its own: each read operation reads the
// next answers off the link. The engines keep this order:
//   TuneBand(f) ... SendRunSequence(...) ... ReadBandTuning(f) ... GetSamples(...)
// i.e. every ReadBandTuning reads the answers of the oldest unread TuneBand,
// and every GetSamples the answers of the oldest unread SendRunSequence
// (plus whatever DK_RUN requests it writes itself). Requests are built and
// sent by the session's parameter exchange (`fftsrv` packet form: no padding,
// next sequence number), with the session time-out on writes.
//
// When an engine returns early (stop request, VISA error, receiver error)
// answers may still be outstanding; the session must discard them (a
// viClear of the receiver, or reading them off) before its next exchange.
//
// Statuses: VISA statuses (instlink/visa_types.h) are returned; receiver
// statuses (protocol::Status, i16) live in the session status word; which
// of them are failures protocol::IsFailure tells.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/FftEntryPoints.h"
#include "dsp/Settings.h"
#include "instlink/visa_types.h"

namespace dsp {

using protocol::IsFailure;

class IAcquisition {
public:
    virtual ~IAcquisition() = default;

    // ---- Session state. The engines read the settings (ReadBandTuning may
    // replace the sample-rate values and the response table: the engines read
    // them again after it), update plan.lastTuned and plan.lastBandOffset
    // through TuneBand/ReadBandTuning, fill the buffers and the detector state.
    virtual const SAcquisitionSettings& Settings() const = 0;
    virtual SPlan& Plan() = 0;
    virtual SProcessingBuffers& Buffers() = 0;
    virtual SDetectorState& Detector() = 0;
    // The transforms (all three present while a run is possible).
    virtual const SFftEntryPoints& Transforms() const = 0;
    // Host mode 26 only: the complex samples of one acquisition as the
    // demodulation planning sized it (0 when not planned).
    virtual int DemodulationSampleCount() const = 0;

    // ---- Receiver I/O.

    // Writes the tuning requests of a band centred on frequencyHz, reading no
    // answers, in this order:
    //  1. host modes 15, 26, 30: SET P_RRS_FREQUENCY, one value frequencyHz,
    //     format 130 when settings.fractionalFreq, else 96;
    //  2. device mode 17 without responseSupported: GET P_LOG_KOEF (format 66);
    //  3. device mode 24, or 17 with responseSupported: GET P_RESPONSE_FREQUENCY
    //     (format 96), then GET P_RESPONSE_AMPLITUDE (format 66);
    //  4. device mode 24: GET P_SAMPLE_RATE, seven values (format 64);
    //  5. device modes 24 and 25: SET P_STREAM_MODE, value 1 (format 64).
    // The engines set plan.lastTuned themselves before calling. Returns the
    // VISA status of the writes (VI_ERROR_ABORT when the stop flag ends one).
    virtual ViStatus TuneBand(double frequencyHz) = 0;

    // Reads the answers of the oldest unread TuneBand (whose frequency was
    // frequencyHz) in the same order, and gives the band offset [dB * 65536]:
    //  - step 2's value v [dB]: trunc(v * 65536) (LogCoefficientBandOffset);
    //  - step 3: the answers replace settings.responseFreqs (6-byte integers,
    //    Hz) and responseGains (4-byte values, 2 fraction bytes, dB); the
    //    offset is trunc(-65536 * R(frequencyHz)) (ResponseBandOffset);
    //  - no step 2 or 3 (device mode 25): the offset is 0;
    //  - step 4, when its status is not a failure: the sample-rate values
    //    replace sampleRate, ifCentre, the edges, usableBandwidth and
    //    spectrumInverted as planning reads them.
    // The offset is stored in plan.lastBandOffset as well. Each answer's status
    // becomes the session status; a failure status in either answer of step 3
    // ends the read with a viClear of the receiver. A receiver failure is left
    // in SessionStatus() and the call returns VI_SUCCESS: the engines look at
    // the status after every read. VISA errors of the reads are returned.
    virtual ViStatus ReadBandTuning(double frequencyHz, int32_t* bandOffset) = 0;

    // Asks the receiver for `samples` complex samples, writing no answer reads:
    //  1. passSelection 0 or 1: SET P_IF_MODE with the two values
    //     (1 - passSelection, 0), format 96 (-1: no P_IF_MODE);
    //  2. then DK_RUN requests (header only) while fewer than `samples` have
    //     been asked for, at most kMaxOutstandingRuns of them; each asks for
    //     RunRequestChunk(deviceMode, samples - asked) samples; in device mode
    //     17 each is announced by SET P_CLK with the values (startIndex, chunk,
    //     1, total or `samples` when total is 0; the fourth only when
    //     packsSupported), format 64; after each: startIndex += chunk, 20 ms pause;
    //  3. the count of outstanding DK_RUN answers grows by the number written.
    // A failed write ends the sequence with its VISA status; the stop flag
    // ends it with VI_ERROR_ABORT.
    virtual ViStatus SendRunSequence(int samples, int passSelection, int startIndex, int total) = 0;

    // Receives `samples` complex samples into `destination` (the acquisition
    // buffer, laid out as DecodeSampleBody places them with plan.nadc,
    // plan.lchirp and plan.packs) and reports how many arrived in *received:
    //  1. expectIfMode: first read the P_IF_MODE answer of the sequence;
    //  2. until `samples` are in: in device mode 17 read the P_CLK answer, then
    //     one DK_RUN answer (header and body, read time-out kRunReadTimeoutMs);
    //     the outstanding count drops by one. While the session status is not
    //     a failure, the answer's header status becomes the session status, and
    //     a non-zero body result (the body's last two bytes) the body status;
    //  3. samples are taken (DecodeSampleBody, realOnly in device mode 24)
    //     only while the session status is not a failure and the body status is
    //     not negative; never more than `samples`, never outside destination;
    //  4. after kRunAnswersWithoutSamples answers without any sample the
    //     session status becomes DK_ADC_ERROR and the call ends;
    //  5. when no DK_RUN answer is outstanding and fewer than `samples` are
    //     in: a failure status or negative body status ends the call; otherwise
    //     it asks for the rest itself: SendRunSequence(kRunChunkSamplesReal in
    //     device mode 24, else the missing count; -1; received; samples);
    //  6. the stop flag ends it with VI_ERROR_ABORT.
    // Returns VI_SUCCESS (look at the session status for receiver failures)
    // or the VISA error of a read or write.
    virtual ViStatus GetSamples(std::span<double> destination, int samples, int* received, bool expectIfMode) = 0;

    // Host mode 30: writes SET P_LO1_MODE with the three values (value
    // format 32, 2-byte integers) that precede a phase-noise record, reading
    // no answer; the answer is read by ReadLo1Mode, in request order like the
    // others. The default refuses (a session without the analysers).
    virtual ViStatus SendLo1Mode(std::span<const int32_t> values) {
        (void)values;
        return VI_ERROR_NIMPL_OPER;
    }
    // Reads the answer of the oldest unread SendLo1Mode; its status becomes
    // the session status (a receiver failure stays there, VI_SUCCESS is
    // returned), VISA errors of the read are returned.
    virtual ViStatus ReadLo1Mode() { return VI_ERROR_NIMPL_OPER; }

    // ---- Run control.

    // The stop request: set by the relay thread (viClear, a new command,
    // close), polled by the engines; they then return VI_ERROR_ABORT.
    virtual bool StopRequested() const = 0;
    // The session status word (the run answer's header status) and the body
    // status (the run answer's body result).
    virtual int16_t SessionStatus() const = 0;
    virtual void SetSessionStatus(int16_t status) = 0;
    virtual int16_t BodyStatus() const = 0;

    // Writes one record (12 bytes in host mode 15, 8 bytes in host modes 26 and
    // 30) at the run answer's write position and moves the position by the
    // record's size: forwards, or backwards when spectrumInverted in host modes
    // 15 and 26 (the position then starts at the last record). Done under the
    // session lock, since the relay thread may be serving the client's reads
    // of the answer. A record that would not lie wholly inside the answer's
    // point data is dropped.
    virtual void WriteRecord(std::span<const uint8_t> record) = 0;
};

}  // namespace dsp
