#include "instrument/RunThread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>

#include "instrument/Device.h"
#include "platform/sync.h"
#include "protocol/codes.h"

namespace vinstr {

using namespace protocol;

int32_t AcquisitionTimeoutMs(uint32_t points, double noiseDelayNs, uint32_t averaging, uint32_t rbwHz) {
    const int32_t power = static_cast<int32_t>(static_cast<uint32_t>(1) << (averaging % 32));
    const double w = static_cast<double>(power) * (static_cast<double>(static_cast<int32_t>(points)) * 40000.0) /
                     static_cast<double>(rbwHz);
    if (std::isnan(w)) return std::numeric_limits<int32_t>::min();
    const double v = 2.0 * noiseDelayNs * points + 15.0 * std::max(2000.0, w);
    if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

std::size_t ValuesPerPoint(const SSettings& settings) {
    return settings.personality == kNoiseFigureMeter && settings.noiseSourceState == kNoiseNormal ? 2 : 1;
}

std::vector<SSweepSegment> SweepSegments(std::size_t points, std::size_t perAnswer) {
    std::vector<SSweepSegment> segments;
    if (perAnswer == 0) return segments;
    for (std::size_t first = 0; first < points; first += perAnswer)
        segments.push_back(SSweepSegment{first, std::min(perAnswer, points - first)});
    return segments;
}

std::vector<double> SegmentPlan(const SReceiverSweep& sweep, const SSweepSegment& segment) {
    const double start = sweep.startHz + static_cast<double>(segment.first) * sweep.stepHz;
    const bool last = segment.first + segment.points >= sweep.points;
    const double stop = last ? sweep.stopHz : start + static_cast<double>(segment.points - 1) * sweep.stepHz;
    return {start,         static_cast<double>(segment.points), sweep.stepHz, stop,
            sweep.startHz, static_cast<double>(sweep.points),   sweep.stepHz, sweep.stopHz};
}

namespace {

// Column 0 of a run's table: the frequency of each of the `points` points.
std::unique_ptr<CDoubleVector> PointFrequencies(const SSettings& settings, std::size_t points) {
    auto frequency = std::make_unique<CDoubleVector>(points);
    for (std::size_t k = 0; k < points; ++k) {
        if (settings.listMode) {
            frequency->GetData()[k] = settings.list[std::min(k, settings.list.size() - 1)];
        } else {
            frequency->GetData()[k] = (points == settings.points && k + 1 == points)
                                          ? settings.stopHz
                                          : settings.startHz + k * settings.stepHz;
        }
    }
    return frequency;
}

// The receiver always sweeps upwards: where the receiver frequencies of the
// sweep descend (a lower-sideband converter with a fixed LO), its points
// arrive in the opposite order of the sweep's.
bool ReceiverOrderReversed(const SSettings& settings, std::size_t points) {
    return !settings.listMode && points > 1 && settings.ReceiverFrequency(points - 1) < settings.ReceiverFrequency(0);
}

// The data bytes of a run answer: the body without the run result's two bytes.
std::span<const uint8_t> RunData(const CDevCommand& response) {
    const Header h = response.GetHeader();
    const auto body = response.Body();
    return body.first(std::min<std::size_t>(body.size(), h.bodylen >= 2 ? h.bodylen - 2u : 0u));
}

// Value q (1-based) of the run answer's receiver point `element`; NaN for a
// point the answer does not hold.
double RunValue(std::span<const uint8_t> data, std::size_t element, std::size_t q, std::size_t count,
                std::size_t valueBytes, std::size_t held) {
    return element < held ? DecodeC2(data, (element * count + q - 1) * valueBytes)
                          : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::unique_ptr<CDoubleMatrix> DecodeRunResponse(const CDevCommand& response, const SSettings& settings,
                                                 std::size_t points) {
    const Header h = response.GetHeader();
    const std::size_t c = h.count;
    if (c == 0) return nullptr;
    const std::size_t s = h.ValueSize();
    auto table = std::make_unique<CDoubleMatrix>();
    table->AddColumn(PointFrequencies(settings, points));
    const auto data = RunData(response);
    const std::size_t held = PointsHeld(response);
    const bool reversed = ReceiverOrderReversed(settings, points);
    for (std::size_t q = 1; q <= c; ++q) {
        auto column = std::make_unique<CDoubleVector>(points);
        for (std::size_t n = 0; n < points; ++n)
            column->GetData()[n] = RunValue(data, reversed ? points - 1 - n : n, q, c, s, held);
        table->AddColumn(std::move(column));
    }
    return table;
}

std::size_t PointsHeld(const CDevCommand& response) {
    const Header h = response.GetHeader();
    const std::size_t element = static_cast<std::size_t>(h.count) * h.ValueSize();
    const std::size_t bytes = std::min<std::size_t>(response.Body().size(), h.bodylen);
    if (element == 0 || bytes < 2) return 0;
    return (bytes - 2) / element;
}

int16_t RunNotice(const CDevCommand& response) {
    auto isNotice = [](int16_t s) { return s >= DK_UNLEVEL && s <= DK_NOT_FINISH; };
    const Header h = response.GetHeader();
    const auto body = response.Body();
    if (h.bodylen >= 2 && body.size() >= h.bodylen) {
        const auto result = static_cast<int16_t>(body[h.bodylen - 2u] | (body[h.bodylen - 1u] << 8));
        if (isNotice(result)) return result;
    }
    return isNotice(h.status) ? h.status : int16_t{0};
}

CRunThread::CRunThread(CReceiverLink& link, const SSettings& settings, IOPCController& controller)
    : m_link(link), m_settings(settings), m_controller(controller) {}

CRunThread::~CRunThread() {
    StopRun();
    Stop(1000);
}

void CRunThread::StopRun() {
    m_iterations = 0;
    m_abort.Set();
    Stop(5000);
}

int CRunThread::StartRun(bool continuous, std::shared_ptr<void> keepAlive, bool freshTrace) {
    if (m_active.load()) StopRun();
    m_iterations = continuous ? 0 : static_cast<int32_t>(SweepsPerInitiate(m_settings.traceMode));
    Stop(5000);
    if (freshTrace) {
        // The run thread has ended: the held trace starts afresh with the
        // next sweep (an average never mixes sweeps of other settings).
        std::lock_guard<platform::CriticalSection> lock(m_lock);
        std::fill(m_hotSweeps.begin(), m_hotSweeps.end(), 0u);
        std::fill(m_coldSweeps.begin(), m_coldSweeps.end(), 0u);
    }
    m_abort.Reset();
    // A new run's data are not ready yet: *OPC? after INITiate must wait for
    // this run, not answer from the previous one.
    m_dataReady.Reset();
    m_active = true;  // run active from now on, so that a pause sees it
    if (Start(std::move(keepAlive)) != 0) m_active = false;
    return 0;
}

SRunData CRunThread::Copy() {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    SRunData data;
    data.frequency = m_frequency;
    if (m_hasHot) data.hot = m_hot;
    if (m_hasCold) data.cold = m_cold;
    return data;
}

void CRunThread::Discard() {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    m_frequency.clear();
    m_hot.clear();
    m_cold.clear();
    m_hasHot = m_hasCold = false;
    m_stored = 0;
}

std::vector<SRunFault> CRunThread::TakeFaults() {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    std::vector<SRunFault> faults;
    faults.swap(m_faults);
    return faults;
}

void CRunThread::Fail(int16_t status) {
    {
        std::lock_guard<platform::CriticalSection> lock(m_lock);
        m_frequency.clear();
        m_hot.clear();
        m_cold.clear();
        m_hasHot = m_hasCold = false;
        m_stored = 0;
        m_faults.push_back(SRunFault{SRunFault::EKind::AcquisitionFailed, status});
    }
    // A pending *OPC completes too: the operation is over, and the queued
    // error tells how it ended. Before the data-ready event, so that whoever
    // waits on it finds both.
    m_controller.OperationComplete();
    m_dataReady.Set();
}

int16_t CRunThread::PrefilterCheck() {
    if (!m_settings.va7Family) return 0;
    if (m_prefilterChecked && m_tickMs() - m_lastPrefilterCheck < 60000) return 0;
    CDevParameter get(P_PREFILTERS_CALIBRATION, 1, 2, 0, DK_GET);
    get.SetValue(0, 1);
    if (m_link.HasSession() && !m_connected) {
        get.SetStatus(SE_CONNECTION_LOST);
        return SE_CONNECTION_LOST;
    }
    get.SetStatus(kNotExecuted);
    const ViStatus status = m_link.Transact(get, &m_abort, &m_connected, false);
    if (status != VI_SUCCESS) return ExchangeOutcome(status, get);
    const Header h = get.GetHeader();
    if (ParameterValueCount(h) == 2 && get.Body().size() >= 2 + 2u * h.ValueSize() && get.GetValue(1) != 0) {
        CDevParameter exec(P_PREFILTERS_CALIBRATION, 1, 2, 0, DK_EXEC);
        exec.SetValue(0, 2);
        if (!(m_link.HasSession() && !m_connected)) {
            exec.SetStatus(kNotExecuted);
            m_link.Transact(exec, &m_abort, &m_connected, false);
        }
    }
    m_lastPrefilterCheck = m_tickMs();
    m_prefilterChecked = true;
    return 0;
}

bool CRunThread::Stopping() {
    return StopRequested() || platform::WaitForEvent(m_abort, 1) == platform::kWaitSignalled;
}

CRunThread::EPass CRunThread::Exchange(CDevCommand& request, bool unlimited, int16_t* failure) {
    bool connected = true;  // a flag of this exchange only; the link's own is not touched
    const ViStatus status = m_link.Transact(request, &m_abort, &connected, unlimited);
    const int16_t outcome = ExchangeOutcome(status, request);
    if (outcome == 0 && static_cast<uint16_t>(request.Status()) <= 20000) return EPass::Data;
    // A run that is being stopped ends quietly; any other end without an
    // answer is a failed acquisition.
    if (outcome == SE_OPERATION_CANCELED || Stopping()) return EPass::Stopped;
    *failure = outcome != 0 ? outcome : request.Status();
    return EPass::Failed;
}

CRunThread::EPass CRunThread::AcquireWhole(std::size_t points, std::unique_ptr<CDoubleMatrix>* table, bool* shortAnswer,
                                           int16_t* notice, int16_t* failure) {
    if (m_segmentPlanSent && !m_settings.listMode) {
        // The receiver still holds the last segment of a longer sweep: it is
        // given the whole sweep again, as the settings send it.
        const SReceiverSweep sweep = m_settings.ReceiverSweep();
        const std::vector<double> plan =
            m_settings.points == 1
                ? std::vector<double>{sweep.startHz}
                : std::vector<double>{sweep.startHz, static_cast<double>(sweep.points), sweep.stepHz, sweep.stopHz};
        CDevParameter frequency(P_RRS_FREQUENCY, plan.size(), 6, 0, DK_SET);
        for (std::size_t i = 0; i < plan.size(); ++i) frequency.SetValue(i, plan[i]);
        frequency.SetStatus(kNotExecuted);
        if (const EPass pass = Exchange(frequency, false, failure); pass != EPass::Data) return pass;
        m_segmentPlanSent = false;
    }
    const int32_t timeoutMs = AcquisitionTimeoutMs(static_cast<uint32_t>(points), m_settings.noiseDelayNs,
                                                   m_settings.averaging, m_settings.rbwHz);
    CDevCommand request(DK_RUN);
    request.m_timeoutMs = timeoutMs;
    if (const EPass pass = Exchange(request, timeoutMs != 0, failure); pass != EPass::Data) return pass;
    *table = DecodeRunResponse(request, m_settings, points);
    if (!*table) return EPass::NoData;
    *notice = RunNotice(request);
    *shortAnswer = PointsHeld(request) < points;
    return EPass::Data;
}

CRunThread::EPass CRunThread::AcquireSegments(std::size_t points, std::size_t perAnswer,
                                              std::unique_ptr<CDoubleMatrix>* table, bool* shortAnswer, int16_t* notice,
                                              int16_t* failure) {
    const SReceiverSweep sweep = m_settings.ReceiverSweep();
    const bool reversed = ReceiverOrderReversed(m_settings, points);
    std::vector<std::unique_ptr<CDoubleVector>> columns;  // the value columns, sized by the first answer
    for (const SSweepSegment& segment : SweepSegments(points, perAnswer)) {
        if (Stopping()) return EPass::Stopped;
        const std::vector<double> plan = SegmentPlan(sweep, segment);
        CDevParameter frequency(P_RRS_FREQUENCY, plan.size(), 6, 0, DK_SET);
        for (std::size_t i = 0; i < plan.size(); ++i) frequency.SetValue(i, plan[i]);
        frequency.SetStatus(kNotExecuted);
        m_segmentPlanSent = true;
        if (const EPass pass = Exchange(frequency, false, failure); pass != EPass::Data) return pass;

        const int32_t timeoutMs = AcquisitionTimeoutMs(static_cast<uint32_t>(segment.points), m_settings.noiseDelayNs,
                                                       m_settings.averaging, m_settings.rbwHz);
        CDevCommand request(DK_RUN);
        request.m_timeoutMs = timeoutMs;
        if (const EPass pass = Exchange(request, timeoutMs != 0, failure); pass != EPass::Data) return pass;
        const Header h = request.GetHeader();
        const std::size_t c = h.count;
        if (c == 0) return EPass::NoData;
        if (*notice == 0) *notice = RunNotice(request);  // once per sweep, not per segment
        if (columns.empty()) {
            for (std::size_t q = 0; q < c; ++q) {
                columns.push_back(std::make_unique<CDoubleVector>(points));
                std::fill_n(columns.back()->GetData(), points, std::numeric_limits<double>::quiet_NaN());
            }
        }
        const auto data = RunData(request);
        const std::size_t held = PointsHeld(request);
        if (held < segment.points) *shortAnswer = true;
        for (std::size_t j = 0; j < segment.points; ++j) {
            const std::size_t element = segment.first + j;  // in the receiver's order
            const std::size_t n = reversed ? points - 1 - element : element;
            for (std::size_t q = 1; q <= std::min(c, columns.size()); ++q)
                columns[q - 1]->GetData()[n] = RunValue(data, j, q, c, h.ValueSize(), held);
        }
    }
    *table = std::make_unique<CDoubleMatrix>();
    (*table)->AddColumn(PointFrequencies(m_settings, points));
    for (auto& column : columns) (*table)->AddColumn(std::move(column));
    return EPass::Data;
}

void CRunThread::Run() {
    m_controller.OperationStarted();
    int32_t remaining = m_iterations.load() == 0 ? 1 : m_iterations.load();
    bool shortReported = false;  // a continuous run reports its short answers once
    while (remaining >= 1) {
        if (Stopping()) break;
        if (const int16_t outcome = PrefilterCheck()) {
            if (outcome != SE_OPERATION_CANCELED && !Stopping()) Fail(outcome);
            break;
        }
        if (Stopping()) break;
        m_dataReady.Reset();
        const std::size_t points = m_settings.PointCount();
        // A sweep longer than one answer carries is measured in segments; a
        // list is sent whole (INITiate refuses one longer than an answer).
        const std::size_t perAnswer = PointsPerAnswer(ValuesPerPoint(m_settings));
        std::unique_ptr<CDoubleMatrix> table;
        bool shortAnswer = false;
        int16_t notice = 0;
        int16_t failure = 0;
        const EPass pass = !m_settings.listMode && points > perAnswer
                               ? AcquireSegments(points, perAnswer, &table, &shortAnswer, &notice, &failure)
                               : AcquireWhole(points, &table, &shortAnswer, &notice, &failure);
        if (pass == EPass::Stopped) {
            m_dataReady.Set();
            break;
        }
        if (pass == EPass::Failed) {
            Fail(failure);
            break;
        }
        if (pass == EPass::NoData) continue;  // no values: the pass does not count
        // A notice is queued once per sweep; the data are kept all the same.
        if (notice != 0) {
            std::lock_guard<platform::CriticalSection> lock(m_lock);
            m_faults.push_back(SRunFault{SRunFault::EKind::Notice, notice});
        }
        if (shortAnswer && !shortReported) {
            shortReported = true;
            std::lock_guard<platform::CriticalSection> lock(m_lock);
            m_faults.push_back(SRunFault{SRunFault::EKind::ShortAnswer, 0});
        }
        {
            std::lock_guard<platform::CriticalSection> lock(m_lock);
            if (points != m_stored) {
                m_frequency.assign(points, 0.0);
                m_hot.clear();
                m_cold.clear();
                m_hasHot = m_hasCold = false;
                m_stored = points;
            }
            // Value 1 and 2 of a point go where the personality and the
            // noise-source state say.
            const bool nfm = m_settings.personality == kNoiseFigureMeter;
            const uint32_t source = m_settings.noiseSourceState;
            std::vector<double>* first = (!nfm || source != kNoiseOff) ? &m_hot : &m_cold;
            std::vector<double>* second = (nfm && source == kNoiseNormal) ? &m_cold : nullptr;
            const std::size_t columns = table->GetColumnCount();
            for (std::size_t i = 0; i < points; ++i) m_frequency[i] = table->GetValue(0, i);
            // Each sweep is folded into the held trace as the trace type says.
            auto store = [&](std::vector<double>* target, std::size_t column) {
                if (!target || column >= columns) return;
                std::vector<uint32_t>& sweeps = target == &m_hot ? m_hotSweeps : m_coldSweeps;
                if (target->size() != points || sweeps.size() != points) {
                    target->assign(points, 0.0);
                    sweeps.assign(points, 0u);
                }
                std::vector<double> sweep(points);
                for (std::size_t i = 0; i < points; ++i) sweep[i] = table->GetValue(column, i);
                AccumulateSweep(*target, sweeps, sweep, m_settings.traceMode);
                (target == &m_hot ? m_hasHot : m_hasCold) = true;
            };
            store(first, 1);
            store(second, 2);
        }
        // A run of several sweeps (averaging, hold) has its data when its
        // last sweep is in: *OPC? and *WAI wait for the whole average.
        const bool finite = m_iterations.load() > 0;
        if (!finite || remaining == 1) {
            m_dataReady.Set();
            m_controller.OperationComplete();
        }
        if (finite) --remaining;
    }
    m_active = false;
    m_controller.OperationEnded();
}

}  // namespace vinstr
