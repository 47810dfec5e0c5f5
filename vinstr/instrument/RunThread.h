// The measurement-run thread: asks the receiver for one acquisition after
// another with DK_RUN and keeps the latest one as three arrays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Driver/Link.h"
#include "Driver/PacketTypes/PacketTypes.h"
#include "instrument/Settings.h"
#include "platform/event.h"
#include "platform/sync.h"
#include "threading/ThreadObject.h"

namespace vinstr {

class IOPCController;

// The acquisition time-out [ms] from the settings: 15 * max(2000, W) plus
// 2 * D * N with W = 2^(A mod 32) * N * 40000 / B (B = 0 gives an infinite
// W), truncated to i32; out of range or not a number gives INT32_MIN, which
// the link reads as 2147483648 ms.
int32_t AcquisitionTimeoutMs(uint32_t points, double noiseDelayNs, uint32_t averaging, uint32_t rbwHz);

// The most points one run answer carries with `valuesPerPoint` values each:
// elements of 12 bytes and the 2-byte result within a body of at most 65535
// bytes (5461 points of one value, 2730 of two).
constexpr std::size_t PointsPerAnswer(std::size_t valuesPerPoint) {
    return (65535 - 2) / (12 * (valuesPerPoint == 0 ? 1 : valuesPerPoint));
}

// The values per point a run answer carries for the settings: hot and cold
// in the noise-figure meter with the noise source NORMal, else one.
std::size_t ValuesPerPoint(const SSettings& settings);

// One segment of a sweep longer than one answer carries: `points` receiver
// points from `first` on, in the receiver's ascending order.
struct SSweepSegment {
    std::size_t first = 0;
    std::size_t points = 0;
};

// A sweep of `points` points cut into segments of at most `perAnswer` points,
// in order, all of one length but the last (one segment when it fits).
std::vector<SSweepSegment> SweepSegments(std::size_t points, std::size_t perAnswer);

// The eight values of P_RRS_FREQUENCY that make the receiver measure one
// segment of `sweep`: the segment's start, points, step and stop, then the
// whole sweep's, so that a host-processed segment knows the trace it is part of.
std::vector<double> SegmentPlan(const SReceiverSweep& sweep, const SSweepSegment& segment);

// Decodes a run response into a table of count + 1 columns of `points` rows:
// column 0 the frequencies of the settings, columns 1..count the 0xC2 values.
// Points the body does not hold (a sweep longer than one answer carries:
// 2730 points of two values, 5461 of one) read NaN, never a power that looks
// measured. Null when count is 0.
std::unique_ptr<CDoubleMatrix> DecodeRunResponse(const CDevCommand& response, const SSettings& settings,
                                                 std::size_t points);

// The points a run response holds whole (values of every point it carries).
std::size_t PointsHeld(const CDevCommand& response);

// The receiver's notice on a run response (a status of 6 to 21): the body
// result, the outcome of the run itself, else the header status; 0 when
// neither is one.
int16_t RunNotice(const CDevCommand& response);

// Something a run found wrong, for the worker to queue as an error.
struct SRunFault {
    enum class EKind {
        AcquisitionFailed,  // the receiver refused the run or the exchange failed: no data
        ShortAnswer,        // the answer carried fewer points than asked: the rest read NaN
        Notice,             // the receiver measured with a notice (status 6..21): the data are kept
    };
    EKind kind = EKind::AcquisitionFailed;
    int16_t status = 0;  // AcquisitionFailed: what the exchange came to (ExchangeOutcome); Notice: the notice
};

// One acquisition's data, as readers copy it.
struct SRunData {
    std::vector<double> frequency;
    std::vector<double> hot;  // empty when never filled
    std::vector<double> cold;
    bool HasFrequency() const { return !frequency.empty(); }
};

class CRunThread : public threading::CThreadObject {
public:
    CRunThread(CReceiverLink& link, const SSettings& settings, IOPCController& controller);
    ~CRunThread() override;

    // Ends the current run, if any; returns when its thread has ended (or
    // after 5000 ms, abandoned).
    void StopRun();
    // Starts a new run: endless when continuous, else one acquisition (the
    // count of averaged or held sweeps when the trace combines sweeps). With
    // `freshTrace` the held trace starts afresh (its next sweep replaces it);
    // without, the sweeps fold into what it holds (a run resumed after a
    // query that had to pause it).
    int StartRun(bool continuous, std::shared_ptr<void> keepAlive, bool freshTrace = true);
    bool RunActive() const { return m_active.load(); }

    platform::Event& DataReady() { return m_dataReady; }
    // Copies the arrays under the lock.
    SRunData Copy();
    // Drops the arrays (a crossing of the noise-source state).
    void Discard();
    // The faults found since the last call, oldest first.
    std::vector<SRunFault> TakeFaults();

    void Run() override;

    // The clock of the prefilter check's interval [ms, wrapping]: the
    // system's tick unless a test moves time by hand. Set before any run.
    void SetTickSource(uint32_t (*tickMs)()) { m_tickMs = tickMs; }

private:
    // 0, or what the check's exchange came to (ExchangeOutcome;
    // SE_OPERATION_CANCELED when the run was stopped meanwhile).
    int16_t PrefilterCheck();
    // The stop flag is set or the abort event signalled (a 1 ms wait).
    bool Stopping();
    // What one acquisition came to.
    enum class EPass {
        Data,     // *table holds the acquisition
        NoData,   // an answer without values: the pass does not count
        Stopped,  // the run was told to stop
        Failed,   // *failure says why
    };
    // The sweep in one exchange (it fits one answer), or in list mode.
    // *notice: the receiver notice the sweep's answers carried first (0: none).
    EPass AcquireWhole(std::size_t points, std::unique_ptr<CDoubleMatrix>* table, bool* shortAnswer, int16_t* notice,
                       int16_t* failure);
    // A sweep longer than one answer carries, segment by segment: each
    // segment's frequencies sent, then its DK_RUN.
    EPass AcquireSegments(std::size_t points, std::size_t perAnswer, std::unique_ptr<CDoubleMatrix>* table,
                          bool* shortAnswer, int16_t* notice, int16_t* failure);
    // One exchange of the run with the abort event as its stop event. Data
    // when the receiver took it; Failed with *failure the status that says
    // why (ExchangeOutcome, or the answer's failure status).
    EPass Exchange(CDevCommand& request, bool unlimited, int16_t* failure);
    // Ends the acquisition as failed: no data stay (so readers answer that
    // there are none rather than the previous acquisition's), the fault is
    // kept for the worker, and whoever waits for the run is released.
    void Fail(int16_t status);

    CReceiverLink& m_link;
    const SSettings& m_settings;
    IOPCController& m_controller;
    bool m_connected = true;  // the prefilter check's own flag
    std::atomic<int32_t> m_iterations{0};
    uint32_t (*m_tickMs)() = platform::TickMs;
    uint32_t m_lastPrefilterCheck = 0;
    bool m_prefilterChecked = false;
    // The receiver was last sent one segment's frequencies, not the sweep's.
    bool m_segmentPlanSent = false;
    platform::Event m_dataReady{platform::Event::Kind::ManualReset};
    platform::Event m_abort{platform::Event::Kind::ManualReset};
    std::atomic<bool> m_active{false};
    platform::CriticalSection m_lock;  // guards the arrays and the faults
    std::vector<double> m_frequency, m_hot, m_cold;
    // Sweeps each point of m_hot and m_cold has taken in (TraceAccumulator).
    std::vector<uint32_t> m_hotSweeps, m_coldSweeps;
    std::vector<SRunFault> m_faults;
    bool m_hasHot = false, m_hasCold = false;
    std::size_t m_stored = 0;
};

}  // namespace vinstr
