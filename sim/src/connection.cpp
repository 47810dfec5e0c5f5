/*
 * Serves one client connection of the simulated receiver: it reads framed requests,
 * re-synchronises on a damaged header, hands each request by command to the parameter, run or file
 * handler, and writes the answer back, applying the faults the scenario asks for. The connection
 * keeps its own receiver state (mode, tuning, clock and record settings, stored parameter values)
 * across requests. Each request sees a fresh scenario snapshot, so scenario changes take effect
 * from the next request on. Sample data come from a per-connection SignalSource whose clock runs
 * on across answers. Serve runs the request loop until it ends and then closes the socket, while
 * Shutdown may be called from another thread to end it early.
 */
#include "connection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "protocol/codes.h"
#include "protocol/packet.h"
#include "sim/model.h"
#include "sim/server.h"

namespace sim {
namespace {

using namespace protocol;

// Gives a code's name from a name table for the log, or the code's decimal digits when NameOf
// returns null.
std::string Name(std::span<const char* const> table, long code) {
    char buffer[64];
    const char* name = NameOf(table, code, buffer, sizeof buffer);
    return name ? name : std::to_string(code);
}

double Clamp(double x, double lo, double hi) {
    return std::min(std::max(x, lo), hi);
}

// The bandwidth step nearest to x (on a logarithmic scale).
double SnapBandwidth(const Scenario& s, double x) {
    // Picks the step whose ratio to x is closest, |ln(x/step)|. Steps 1000, 3000 and 10000 with x
    // = 2000 give 0.69, 0.41 and 1.61, so 3000 wins. x is floored at 1e-3 so that zero or negative
    // input keeps the log finite. Ties keep the earlier step, and the step list must not be empty.
    double best = s.bandwidthStepsHz.front();
    for (double step : s.bandwidthStepsHz)
        if (std::abs(std::log(std::max(x, 1e-3) / step)) < std::abs(std::log(std::max(x, 1e-3) / best))) best = step;
    return best;
}

}  // namespace

// The sweep scatter generator and the signal source share one seed built from the scenario seed
// and the connection id, so each connection gets its own stream and repeats it for the same
// requests. Tuning starts at the minimum frequency as a single point.
Connection::Connection(Simulator& owner, platform::TcpConnection socket, int id)
    : m_owner(owner), m_socket(std::move(socket)), m_id(id) {
    const Scenario scene = owner.SnapshotScenario();
    m_random.seed(scene.seed * 1000003u + static_cast<uint64_t>(id));
    m_startHz = m_stopHz = scene.minFrequencyHz;
    m_source = std::make_unique<SignalSource>(scene, scene.seed * 1000003u + static_cast<uint64_t>(id));
}

// Called from another thread while Serve runs; the mutex keeps it apart from the close at the end
// of Serve.
void Connection::Shutdown() {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_socket.Shutdown();
}

void Connection::Serve() {
    ServeRequests();
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_socket.Close();
}

// Polls RecvSome with a 100 ms timeout so that a stopping simulator is noticed within about that
// time. A timeout just polls again, partial reads accumulate, and any status other than Ok or
// Timeout ends with false.
bool Connection::ReadExact(uint8_t* buffer, std::size_t length) {
    std::size_t have = 0;
    while (have < length) {
        if (m_owner.Stopping()) return false;
        std::size_t got = 0;
        const auto status = m_socket.RecvSome(buffer + have, length - have, 100, &got);
        if (status == platform::NetStatus::Timeout) continue;
        if (status != platform::NetStatus::Ok) return false;
        have += got;
    }
    return true;
}

// Model time is divided by scene.speed to get wall time: 0.05 s at speed 10 sleeps 5 ms. The wait
// is cut into slices of at most 10 ms so a stop is seen, and only a stop makes it return false.
bool Connection::SleepModelled(double seconds, const Scenario& scene) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds / scene.speed));
    while (Clock::now() < until) {
        if (m_owner.Stopping()) return false;
        const Clock::duration left = until - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return true;
}

// Returns, and so ends the connection, on a failed read, a close fault or a failed write.
void Connection::ServeRequests() {
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t headerBytes[kHeaderBytes];
        if (!ReadExact(headerBytes, sizeof headerBytes)) return;
        Header request;
        // Out of step: slide to the next signature in the stream and read on
        // from there, so that a client's next whole request is understood.
        std::size_t dropped = 0;
        // Searches from index 1 for the signature's low byte followed by its high byte, or for the
        // low byte alone in the last position, since its high byte may still be on the wire. The
        // bytes from there are moved to the front and `at` new bytes are read behind them. With a
        // match at index 3, three bytes are dropped and three are read. With no match, at is
        // kHeaderBytes and the whole header is replaced.
        while (DecodeHeader(headerBytes, &request) != DecodeResult::Ok) {
            std::size_t at = 1;
            while (at < kHeaderBytes && !(headerBytes[at] == (kSignature & 0xFF) &&
                                          (at + 1 == kHeaderBytes || headerBytes[at + 1] == (kSignature >> 8))))
                ++at;
            std::memmove(headerBytes, headerBytes + at, kHeaderBytes - at);
            dropped += at;
            if (!ReadExact(headerBytes + kHeaderBytes - at, at)) return;
        }
        // One log line reports the total dropped over the whole re-synchronisation.
        if (dropped) m_owner.Log(nlohmann::json{{"conn", m_id}, {"command", "?"}, {"dropped_bytes", dropped}}.dump());
        // The body is read in full before any handling, so that the next header is read from its
        // own start even when the request is refused.
        body.assign(request.bodylen, 0);
        if (!body.empty() && !ReadExact(body.data(), body.size())) return;

        const Scenario scene = m_owner.SnapshotScenario();
        const Faults& faults = scene.faults;
        // A request the receiver answers with an error status is refused:
        // nothing of it is executed (no setting changes, no acquisition).
        const bool refused = faults.errorStatus && faults.errorCommand == request.command;
        Response response = refused ? Refuse(request, body, *faults.errorStatus) : Handle(request, body, scene);
        // Set before logging so the logged answer's header agrees with its body.
        response.header.bodylen = static_cast<uint16_t>(response.body.size());
        // m_responses counts only answers actually written, and withheld answers are not counted,
        // so once the silence threshold is reached every later request is withheld too. A negative
        // threshold disables the fault. With closeAfterResponses 3, three answers go out and the
        // fourth request closes the connection unanswered.
        const bool close = faults.closeAfterResponses >= 0 && m_responses >= faults.closeAfterResponses;
        const bool withhold = faults.silentAfterResponses >= 0 && m_responses >= faults.silentAfterResponses;
        // Logged once the fate of the answer is known, so that a reader of the
        // log never waits for an answer that will not come.
        LogRequest(request, body, response, close ? "closed" : withhold ? "withheld" : nullptr);

        if (close) return;
        if (withhold) continue;
        // delayMs is wall-clock time: it is multiplied by speed here because SleepModelled divides
        // by it.
        if (faults.delayMs && !SleepModelled(faults.delayMs / 1000.0 * scene.speed, scene)) return;
        // badSignatureAt compares with the zero-based index of the answer about to be written;
        // badSignatureNext spends a one-shot token held by the owner, so only one answer across
        // the simulator gets the bad signature.
        if (faults.badSignatureAt == m_responses || (faults.badSignatureNext && m_owner.TakeBadSignature()))
            response.header.signature = 0x1234;
        if (!WriteResponse(response)) return;
        ++m_responses;
    }
}

Connection::Response Connection::Refuse(const Header& request, const std::vector<uint8_t>& body, int16_t status) {
    Response r = AnswerTo(request);
    r.header.status = status;
    // The status is the fault's status, whatever it is.
    r.body = body;  // the request echoed, as the receiver answers what it did not apply
    return r;
}

// The whole request header is copied, format and count included; handlers overwrite what their
// answer changes.
Connection::Response Connection::AnswerTo(const Header& request) {
    Response r;
    r.header = request;  // the command and sequence are echoed
    r.header.status = DK_NO_ERROR;
    r.header.mark = 0;  // never the relay's own mark
    return r;
}

// Rebuilds the whole frame in one buffer and sends it with a 5 s timeout; any failure makes the
// caller end the connection.
bool Connection::WriteResponse(Response& response) {
    response.header.bodylen = static_cast<uint16_t>(response.body.size());  // at most 65535: every handler keeps to it
    std::vector<uint8_t> bytes(kHeaderBytes + response.body.size());
    EncodeHeader(response.header, bytes);
    std::copy(response.body.begin(), response.body.end(), bytes.begin() + kHeaderBytes);
    std::size_t sent = 0;
    return m_socket.SendAll(bytes.data(), bytes.size(), 5000, &sent) == platform::NetStatus::Ok;
}

// Sets, gets and executes of P_FILE go to the file handler and all other parameters to the
// parameter handler. Test, init and list requests are echoed unchanged; any other command is
// echoed with DK_UNKNOWN_COMMAND.
Connection::Response Connection::Handle(const Header& request, const std::vector<uint8_t>& body,
                                        const Scenario& scene) {
    Response r = AnswerTo(request);
    switch (request.command) {
        case DK_RESET:
            // Settings stay; a stream starts a new record.
            r.header.status = scene.faults.resetStatus;
            r.header.count = r.header.format = 0;
            m_recordPosition = 0;
            SleepModelled(0.05, scene);
            return r;
        case DK_SET:
        case DK_GET:
        case DK_EXEC:
            if (ParameterId(body) == P_FILE) return HandleFile(request, body, scene);
            return HandleParameter(request, body, scene);
        case DK_RUN:
            return HandleRun(request, scene);
        case DK_TEST:
        case DK_INIT:
        case DK_GET_LIST:
            r.body = body;
            return r;
        default:
            r.header.status = DK_UNKNOWN_COMMAND;
            r.body = body;
            return r;
    }
}

// Checks run in order: a parameter id is present, it is known, and the values decoded from the
// body are finite. Only then does the command decide whether values are applied, executed or read
// back.
Connection::Response Connection::HandleParameter(const Header& request, const std::vector<uint8_t>& body,
                                                 const Scenario& scene) {
    Response r = AnswerTo(request);
    r.body = body;
    const auto id = ParameterId(body);
    if (!id) {
        r.header.status = DK_SMALL_SIZE;
        return r;
    }
    // Unknown means absent from the name table, P_MAX_NUMBER itself, or listed as unknown by the
    // scenario.
    if (LookupName(ParameterNames(), *id) == ParameterNames().size() || *id == P_MAX_NUMBER ||
        scene.unknownParameters.count(*id)) {
        r.header.status = DK_UNKNOWN_PARAMETER;
        return r;
    }
    const std::size_t size = request.ValueSize();
    const std::size_t count = ParameterValueCount(request);
    std::vector<double> values(count);
    const bool fixedPoint = request.Encoding() != kEncodingBinary64;
    for (std::size_t i = 0; i < count; ++i) values[i] = ParameterValue(request, body, i, fixedPoint);
    // Binary64 values can be NaN or infinite: no receiver setting takes them
    // (and no conversion to an integer below may see them).
    if (std::any_of(values.begin(), values.end(), [](double x) { return !std::isfinite(x); })) {
        r.header.status = DK_PARAMETER_INCORRECT;
        return r;
    }

    // Writes `out` (count values in the request's format) into the echo.
    auto echo = [&](const std::vector<double>& out, Format format) {
        r.header.format = format.Byte();
        r.header.count = static_cast<uint8_t>(out.size());
        r.body = EncodeParameterBody(*id, format, out, Padding::Even);
    };

    if (request.command == DK_SET) {
        std::vector<double> applied = values;
        const int16_t status = ApplySet(*id, request.format, &applied, scene);
        r.header.status = status;
        // A negative status leaves the body as the request's echo. An ignored value is not stored,
        // so a later get still returns the earlier value.
        if (status >= 0) {
            if (status != DK_PARAMETER_IGNORED) m_parameters[*id] = Stored{request.format, applied};
            if (*id == P_RRS_FREQUENCY_LIST2) {
                // The list layout keeps the request's header count (0).
                r.body = body;
                for (std::size_t i = 0; i < applied.size(); ++i)
                    StoreValue(r.body, 2 + i * size, size, request.Encoding(), applied[i]);
            } else {
                echo(applied, request.ValueFormat());
            }
        }
        return r;
    }
    // Only a prefilter calibration whose first value is 2 does anything; every other execute is
    // echoed with no error.
    if (request.command == DK_EXEC) {
        if (*id == P_PREFILTERS_CALIBRATION && !values.empty() && values[0] == 2) {
            SleepModelled(scene.prefilterCalibrationMs / 1000.0, scene);
            m_prefiltersCalibrated = true;
        }
        return r;
    }
    // DK_GET.
    std::vector<double> answer;
    Format format;
    // Values the state determines win over stored ones. Otherwise the last accepted set is
    // returned in the format it was set in, and a parameter never set reads as count zeros in the
    // request's format.
    if (AnswerGet(*id, request, scene, &answer, &format)) {
        echo(answer, format);
        return r;
    }
    auto stored = m_parameters.find(*id);
    if (stored == m_parameters.end()) {
        echo(std::vector<double>(count, 0.0), request.ValueFormat());  // never set: zeros as asked
    } else {
        echo(stored->second.values, Format::Of(stored->second.format));
    }
    return r;
}

// Returns false for parameters it does not compute, leaving the answer to the stored values.
bool Connection::AnswerGet(uint16_t id, const Header& request, const Scenario& scene, std::vector<double>* values,
                           protocol::Format* format) {
    auto answer = [&](std::vector<double> v, Format f) {
        *values = std::move(v);
        *format = f;
        return true;
    };
    // In the sweeping modes the answers describe mode 17's sampling and response.
    const int mode = IsSampleMode(m_mode) ? m_mode : kModeSamples;  // the streaming side's view in the sweeping modes
    const double tunedHz = TunedHz();
    switch (id) {
        case P_PREFILTERS_CALIBRATION:
            // The second value drops to 0 once a calibration has been executed on this connection.
            return answer({1, m_prefiltersCalibrated ? 0.0 : 1.0}, Format::kInt16);
        case P_MODE:
            // The restart fault reports mode 0 whatever mode was set.
            return answer({scene.faults.restarted ? 0.0 : static_cast<double>(m_mode)}, Format::kInt16);
        case P_SAMPLE_RATE: {
            // Rate and IF centre as ratios, the usable edges, the inversion.
            const Sampling& sampling = SamplingOf(scene.stream, mode);
            const auto [rate, rateDivisor] = AsRatio(sampling.rateHz);
            const auto [centre, centreDivisor] = AsRatio(sampling.ifCentreHz);
            std::vector<double> v = {rate,
                                     rateDivisor,
                                     centre,
                                     centreDivisor,
                                     static_cast<double>(sampling.lowerEdgeHz),
                                     static_cast<double>(sampling.upperEdgeHz),
                                     sampling.inverted ? 1.0 : 0.0};
            // Truncates to the count the sampling declares, or pads with zeros when it declares
            // more than seven.
            v.resize(static_cast<std::size_t>(sampling.values));
            return answer(std::move(v), Format::kInt32);
        }
        case P_SWEEP_MIN_IF_FILTER:
            return answer({scene.stream.minSweepRbwHz}, Format::kInt32);
        case P_RESPONSE_FREQUENCY:
            return answer(ReportedResponse(scene, mode, tunedHz).frequenciesHz, Format::kInt48);
        case P_RESPONSE_AMPLITUDE:
            return answer(ReportedResponse(scene, mode, tunedHz).gainsDb, Format::kFixed32Frac2);
        case P_LOG_KOEF:
            // The band offset for a receiver without a response table: -R at the tuning.
            return answer({-ResponseDb(scene, mode, tunedHz)}, Format::kFixed32Frac2);
        case P_MEASURE_TIME: {
            // One acquisition [ns]: a sweep, or the settling and the samples of
            // the record the receiver was told of.
            double seconds = AcquisitionSeconds(m_points, m_averaging, m_rbwHz);
            if (IsSampleMode(m_mode)) {
                const double samples = m_mode == kModeSamples      ? (m_clockTotal > 0 ? m_clockTotal : m_clockChunk)
                                       : m_mode == kModeStreamReal ? scene.stream.mode24BlockSamples
                                                                   : m_streamPoints;
                seconds = scene.stream.settleTimeS + samples / SamplingOf(scene.stream, m_mode).rateHz;
            }
            return answer({std::round(seconds * 1e9)}, Format::kInt48);
        }
        case P_RRS_FREQUENCY_COUNTER: {
            // The strongest line in the usable band, else the tuning; in the
            // request's form when it can hold a frequency.
            const Format f = request.ValueSize() >= 5 ? request.ValueFormat() : Format::kInt48;
            return answer({CountedFrequency(scene, mode, tunedHz)}, f);
        }
        case P_STREAM_POINTS:
            return answer({static_cast<double>(m_streamPoints)}, Format::kInt32);
        default:
            return false;
    }
}

// In list mode the first list frequency counts as the tuning, otherwise the sweep start.
double Connection::TunedHz() const {
    return m_listMode && !m_list.empty() ? m_list.front() : m_startHz;
}

// A fixed noise floor from the scenario overrides the chain. Otherwise the chain noise in a 1 Hz
// bandwidth serves as the density, hot when the noise generator is on.
double Connection::NoiseDensityMwPerHz(const Scenario& scene) const {
    if (scene.noiseFloorDbmPerHz) return std::pow(10.0, *scene.noiseFloorDbmPerHz / 10);
    const NoisePowers noise = ChainNoise(scene, TunedHz(), 1.0);
    return m_noiseOn ? noise.hotMw : noise.coldMw;
}

// May rewrite the values in place to what the receiver applies; corrected() compares them with the
// request's values to report DK_PARAMETER_CORRECTED. Negative statuses leave the state untouched.
int16_t Connection::ApplySet(uint16_t id, uint8_t format, std::vector<double>* values, const Scenario& scene) {
    std::vector<double>& v = *values;
    const std::vector<double> asked = v;
    auto corrected = [&]() -> int16_t { return v == asked ? DK_NO_ERROR : DK_PARAMETER_CORRECTED; };
    auto value = [&](std::size_t i) { return i < v.size() ? v[i] : 0.0; };
    switch (id) {
        case P_MODE: {
            // The noise-figure and spectrum modes sweep; the sample modes stream.
            if (v.empty() || !(v[0] >= 0 && v[0] <= 255)) return DK_PARAMETER_INCORRECT;
            const int mode = static_cast<int>(v[0]);
            // Comparing with the converted value rejects fractions such as 17.5.
            if (v[0] != mode || (mode != kModeNoiseFigure && mode != kModeSpectrum && !IsSampleMode(mode)))
                return DK_PARAMETER_INCORRECT;
            if (scene.refusedModes.count(mode) || (mode == kModeSpectrum && scene.refusesMode15))
                return DK_PARAMETER_INCORRECT;
            m_mode = mode;
            m_recordPosition = 0;
            return DK_NO_ERROR;
        }
        case P_CLK: {
            // (start index, chunk, answers, total): the samples the next DK_RUN
            // answers. The chunk is whole groups of four, at most what one
            // answer carries. The fourth value needs the packed acquisitions.
            if (v.size() == 4 && !scene.stream.acceptsClockPacks) return DK_PARAMETER_IGNORED;
            if (v.size() < 2) return DK_NO_PARAMETERS;
            // Rounds the chunk up to a multiple of four within 4..8188: 1001 becomes 1004, 0
            // becomes 4, 9000 becomes 8188.
            v[1] = Clamp(std::ceil(v[1] / 4) * 4, 4, kMaxComplexChunk);
            m_clockChunk = static_cast<uint32_t>(v[1]);
            // Given fewer than four values, the total is 0 and a run answers one chunk.
            m_clockTotal = v.size() >= 4 ? std::max(0.0, v[3]) : 0;
            return corrected();
        }
        case P_STREAM_POINTS:
            // Mode 25: the record length; every answer ends at a record's end.
            if (v.empty()) return DK_NO_PARAMETERS;
            // A request of 0 becomes 1; the record restarts.
            v[0] = Clamp(std::round(v[0]), 1, kMaxStreamPoints);
            m_streamPoints = static_cast<uint32_t>(v[0]);
            m_recordPosition = 0;
            return corrected();
        case P_STREAM_MODE:
            // 0 arms the stream, 1 restarts it after a tuning: either way the
            // next answer starts a new record.
            if (v.empty()) return DK_NO_PARAMETERS;
            if (v[0] != 0 && v[0] != 1) return DK_PARAMETER_INCORRECT;
            m_recordPosition = 0;
            return DK_NO_ERROR;
        case P_IF_MODE:
            // Value 0 chooses the IF path (1 or 0); the receiver's own spurs depend on it.
            if (v.empty()) return DK_NO_PARAMETERS;
            if (v[0] != 0 && v[0] != 1) return DK_PARAMETER_INCORRECT;
            m_ifMode = static_cast<int>(v[0]);
            return DK_NO_ERROR;
        case P_NOISE_GEN:
            if (v.empty()) return DK_NO_PARAMETERS;
            // Any nonzero value becomes 1 and is reported as corrected.
            v[0] = v[0] != 0 ? 1 : 0;
            m_noiseOn = v[0] != 0;
            return corrected();
        case P_RRS_FREQUENCY:
            // A format with either of its low two bits set is refused unless the scenario accepts
            // fractional frequencies.
            if ((format & 3) != 0 && !scene.acceptsFractionalFrequency) return DK_PARAMETER_INCORRECT;
            // One value is a fixed tuning: a single point with no step.
            if (v.size() == 1) {
                v[0] = Clamp(v[0], scene.minFrequencyHz, scene.maxFrequencyHz);
                m_startHz = m_stopHz = v[0];
                m_points = 1;
                m_stepHz = 0;
                m_listMode = false;
                return corrected();
            }
            if (v.size() == 4 || v.size() == 8) {
                // Start, points, step, stop, the receiver's limits applied; in
                // the eight-value form values 0 to 3 are the segment measured and
                // values 4 to 7 the whole trace it belongs to, under the same limits.
                auto limit = [&](std::vector<double> plan) {
                    double start = Clamp(plan[0], scene.minFrequencyHz, scene.maxFrequencyHz);
                    const double points = Clamp(std::round(plan[1]), 1, 100001);
                    double step = std::max(0.0, plan[2]);
                    double stop = Clamp(plan[3], scene.minFrequencyHz, scene.maxFrequencyHz);
                    if (stop < start) std::swap(start, stop);
                    // The asked step stands unless clamping or rounding changed the start, stop or
                    // point count.
                    if (points > 1 && (start != plan[0] || stop != plan[3] || points != plan[1]))
                        step = std::ceil((stop - start) / (points - 1));
                    plan = {start, points, step, points > 1 ? start + (points - 1) * step : start};
                    if (plan[3] > scene.maxFrequencyHz) {  // the rounded step overshoots: one step less
                        plan[2] = std::floor((stop - start) / (points - 1));
                        plan[3] = start + (points - 1) * plan[2];
                    }
                    return plan;
                };
                const std::vector<double> segment = limit({v[0], v[1], v[2], v[3]});
                // The trace is limited on its own; the four-value form uses the segment for both.
                const std::vector<double> trace = v.size() == 8 ? limit({v[4], v[5], v[6], v[7]}) : segment;
                v = segment;
                // The answer carries eight values only when eight were asked.
                if (asked.size() == 8) v.insert(v.end(), trace.begin(), trace.end());
                m_startHz = v[0];
                m_points = static_cast<unsigned>(v[1]);
                m_stepHz = v[2];
                m_stopHz = v[3];
                m_listMode = false;
                return corrected();
            }
            return DK_PARAMETER_INCORRECT;
        case P_RRS_FREQUENCY_LIST2: {
            // The count first, checked against the values there before it becomes an integer.
            if (v.size() < 2 || !(value(1) >= 1 && value(1) + 2 <= static_cast<double>(v.size())))
                return DK_PARAMETER_INCORRECT;
            const auto n = static_cast<std::size_t>(value(1));
            m_list.clear();
            for (std::size_t i = 0; i < n; ++i) {
                // Each listed frequency is clamped to the receiver's range; values past the count
                // stay as given.
                v[2 + i] = Clamp(v[2 + i], scene.minFrequencyHz, scene.maxFrequencyHz);
                m_list.push_back(v[2 + i]);
            }
            m_listMode = true;
            return corrected();
        }
        case P_IF_FILTER_BANDWIDTH:
        case P_VIDEO_FILTER_BANDWIDTH:
            if (v.empty()) return DK_NO_PARAMETERS;
            // Both bandwidths snap to a step, but only the IF bandwidth is kept for acquisitions.
            v[0] = SnapBandwidth(scene, v[0]);
            if (id == P_IF_FILTER_BANDWIDTH) m_rbwHz = v[0];
            return corrected();
        case P_AVERAGING:
            if (v.empty()) return DK_NO_PARAMETERS;
            v[0] = Clamp(std::floor(v[0]), 0, scene.averagingMax);
            m_averaging = static_cast<unsigned>(v[0]);
            return corrected();
        case P_RRS_ATTENUATE: {
            if (v.size() < 2) return DK_NO_PARAMETERS;
            // Value 0 is the total attenuation and value 1 its RF part. The RF part is rounded to
            // the step and clamped, the remainder goes to IF within its own maximum, and the total
            // is rebuilt. With step 10, RF maximum 30 and IF maximum 31, {45, 23} becomes {42,
            // 20}.
            double rf = Clamp(std::round(v[1] / scene.rfAttenuationStepDb) * scene.rfAttenuationStepDb, 0,
                              scene.rfAttenuationMaxDb);
            double ifAtt = Clamp(v[0] - v[1], 0, scene.ifAttenuationMaxDb);
            v[0] = rf + ifAtt;
            v[1] = rf;
            return corrected();
        }
        case P_DISPLAY_DETECTOR:
            if (v.empty()) return DK_NO_PARAMETERS;
            // Clamped to 0..5; the conversion then drops any fraction.
            v[0] = Clamp(v[0], 0, 5);
            m_detector = static_cast<unsigned>(v[0]);
            return corrected();
        default:
            return DK_NO_ERROR;  // stored and echoed as given
    }
}

// The last point is the stop exactly and the others start + i * step, so a rounded step never
// moves the end. The result is cut to maxPoints.
std::vector<double> Connection::ReceiverFrequencies(std::size_t maxPoints) const {
    std::vector<double> f;
    if (m_listMode) {
        f = m_list;
    } else {
        for (unsigned i = 0; i < m_points; ++i) f.push_back(i + 1 == m_points ? m_stopHz : m_startHz + i * m_stepHz);
        if (m_points == 1) f = {m_startHz};
    }
    if (f.size() > maxPoints) f.resize(maxPoints);
    return f;
}

// The sample count comes from the mode: mode 17 answers one clock chunk, mode 24 a block, and mode
// 25 runs to the end of the current record.
Connection::Response Connection::HandleStreamRun(const Header& request, const Scenario& scene) {
    Response r = AnswerTo(request);
    const int channels = ChannelsOf(m_mode);
    const int bytes = scene.stream.sampleBytes;
    uint32_t samples = 0;
    switch (m_mode) {
        case kModeSamples:
            samples = m_clockChunk;
            break;
        case kModeStreamReal:
            samples = scene.stream.mode24BlockSamples;
            break;
        default:  // 25: up to the end of the record
            // With 10000 record points and position 8188, this answer carries 1812 samples and the
            // position wraps to 0.
            samples = std::min(kMaxComplexChunk, m_streamPoints - m_recordPosition);
            break;
    }
    // Keeps samples * channels * bytes plus the 2-byte run result within 65535: 8191 samples for
    // two 4-byte values.
    samples = std::min<uint32_t>(samples, (65535 - 2) / (channels * bytes));
    if (m_mode == kModeStreamComplex) m_recordPosition = (m_recordPosition + samples) % m_streamPoints;
    const double rateHz = SamplingOf(scene.stream, m_mode).rateHz;
    // Waits the time the samples take at the sampling rate, plus any run delay; a stop returns the
    // answer without data.
    if (!SleepModelled(samples / rateHz + scene.faults.runDelayMs / 1000.0 * scene.speed, scene)) return r;
    // The header still claims samples, but the body holds only the run result, and the source is
    // not asked for samples, so its clock does not move.
    if (scene.faults.runsWithoutSamples) {
        r.header.count = static_cast<uint8_t>(channels);
        r.header.format = static_cast<uint8_t>(bytes << 4);
        r.body.assign(2, 0);  // the run result alone
        return r;
    }

    std::vector<double> values;
    // Generate advances the source's clock by every sample, keeping the signal phase-continuous
    // across answers.
    m_source->Generate(StreamView{.mode = m_mode,
                                  .tunedHz = TunedHz(),
                                  .ifMode = m_ifMode,
                                  .noiseDensityMwPerHz = NoiseDensityMwPerHz(scene)},
                       samples, &values);
    r.header.count = static_cast<uint8_t>(channels);
    r.header.format = static_cast<uint8_t>(bytes << 4);  // whole numbers, no fraction bytes
    r.body.assign(values.size() * bytes + 2, 0);         // the run result 0 closes the body
    const bool clipped = PackSamples(values, bytes, std::span<uint8_t>(r.body.data(), values.size() * bytes));
    // The values are not limited before packing, so any value beyond full scale reports an ADC
    // overload; the clipped data are still sent.
    r.header.status = clipped ? DK_ADC_OVERLOAD : DK_NO_ERROR;
    return r;
}

// In the sweeping modes, one answer carries a power for each receiver frequency, two per point in
// noise-figure mode.
Connection::Response Connection::HandleRun(const Header& request, const Scenario& scene) {
    if (IsSampleMode(m_mode)) return HandleStreamRun(request, scene);
    Response r = AnswerTo(request);
    const unsigned valuesPerPoint = m_mode == kModeNoiseFigure ? 2 : 1;
    // Each C2 value takes 12 bytes: noise figure fits 2730 points and spectrum 5461, before any
    // fault limit.
    std::size_t maxPoints = (65535 - 2) / (12 * valuesPerPoint);
    if (scene.faults.runPointsMax > 0) maxPoints = std::min<std::size_t>(maxPoints, scene.faults.runPointsMax);
    const std::vector<double> frequencies = ReceiverFrequencies(maxPoints);
    const double extraSeconds = scene.faults.runDelayMs / 1000.0 * scene.speed;  // real milliseconds
    if (!SleepModelled(
            AcquisitionSeconds(static_cast<unsigned>(frequencies.size()), m_averaging, m_rbwHz) + extraSeconds, scene))
        return r;

    r.header.count = static_cast<uint8_t>(valuesPerPoint);
    r.header.format = kFormatC2;
    r.body.assign(frequencies.size() * valuesPerPoint * 12 + 2, 0);
    const double sigma = ScatterSigma(scene, m_averaging);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // One measured power: the detector looks at a few noisy samples.
    auto measure = [&](double truth) {
        if (!scene.scatter) return truth;
        double samples[4];
        for (double& x : samples) x = truth * std::max(1e-6, 1.0 + sigma * gauss(m_random));
        switch (m_detector) {
            case 0:
                return samples[0];  // sample
            case 2:
                return *std::max_element(std::begin(samples), std::end(samples));  // positive peak
            case 3:
                return *std::min_element(std::begin(samples), std::end(samples));  // negative peak
            default:
                return (samples[0] + samples[1] + samples[2] + samples[3]) / 4;  // normal, user, average
        }
    };
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        // The noise is taken over the IF bandwidth at each frequency.
        NoisePowers noise = ChainNoise(scene, frequencies[i], m_rbwHz);
        if (scene.noiseFloorDbmPerHz && m_mode == kModeSpectrum)  // a spectrum sees the floor it was given
            noise.hotMw = noise.coldMw = std::pow(10.0, *scene.noiseFloorDbmPerHz / 10) * m_rbwHz;
        const double tones = TonePowerMw(scene, frequencies[i], m_rbwHz);
        uint8_t* element = r.body.data() + i * valuesPerPoint * 12;
        // Noise-figure points carry the hot and then the cold reading, each with the tones added.
        if (m_mode == kModeNoiseFigure) {
            EncodeC2(measure(noise.hotMw + tones), std::span<uint8_t>(element, 12));
            EncodeC2(measure(noise.coldMw + tones), std::span<uint8_t>(element + 12, 12));
        } else {
            EncodeC2(measure((m_noiseOn ? noise.hotMw : noise.coldMw) + tones), std::span<uint8_t>(element, 12));
        }
    }
    // The run's body result: 0, or the notice the faults ask for (the data
    // are delivered all the same).
    const auto notice = static_cast<uint16_t>(scene.faults.runNotice);
    // Stored little-endian in the body's last two bytes.
    r.body[r.body.size() - 2] = static_cast<uint8_t>(notice & 0xFF);
    r.body[r.body.size() - 1] = static_cast<uint8_t>(notice >> 8);
    return r;
}

// Only gets of a decodable file chunk are served, and only for the two files the scenario marks as
// present.
Connection::Response Connection::HandleFile(const Header& request, const std::vector<uint8_t>& body,
                                            const Scenario& scene) {
    Response r = AnswerTo(request);
    r.body = body;
    FileChunk chunk;
    if (request.command != DK_GET || !DecodeFileChunk(request, body, &chunk)) {
        r.header.status = DK_PARAMETER_INCORRECT;
        return r;
    }
    const std::string* content = nullptr;
    if (chunk.path == "\\fram\\type.txt" && scene.typeFilePresent) content = &scene.typeText;
    if (chunk.path == "\\fram\\serial.txt" && scene.serialFilePresent) content = &scene.serialText;
    if (!content) {
        r.header.status = DKAPI_FILE_NOTFOUND;
        return r;
    }
    const uint32_t offset = chunk.offset;
    const uint32_t wanted = chunk.length;  // value 1 of the request: the most bytes wanted
    // An offset at or past the end is refused, which for an empty file means any offset.
    if (offset >= content->size()) {
        r.header.status = DK_PARAMETER_INCORRECT;  // reading past the end
        return r;
    }
    // A receiver may hand a file out in chunks smaller than asked for.
    const uint32_t limit = scene.faults.fileChunkBytes > 0 ? std::min(wanted, scene.faults.fileChunkBytes) : wanted;
    const std::size_t n = std::min<std::size_t>(limit, content->size() - offset);
    const bool last = offset + n == content->size();
    // Layout: the parameter id at byte 0, the offset at 2, the length at 6, the path from 10, one
    // zero byte after it, then the data; the total is padded to an even size.
    const std::size_t raw = 11 + chunk.path.size() + n;
    r.body.assign(raw + (raw & 1), 0);
    r.body[0] = P_FILE;
    StoreValue(r.body, 2, 4, 0, offset);
    StoreValue(r.body, 6, 4, 0, static_cast<double>(n));
    std::memcpy(r.body.data() + 10, chunk.path.data(), chunk.path.size());
    std::memcpy(r.body.data() + 11 + chunk.path.size(), content->data() + offset, n);
    r.header.count = 2;
    r.header.format = Format::kInt32.Byte();
    // A chunk short of the asked length that reaches the end: the file ends here.
    r.header.status = last && n < wanted ? DK_PARAMETER_CORRECTED : DK_NO_ERROR;
    return r;
}

// Logs one JSON line per request. For parameter commands it adds the values as asked and, when
// corrected, as applied, decoded from the answer; for runs it adds the point or sample count and
// the mode.
void Connection::LogRequest(const Header& request, const std::vector<uint8_t>& body, const Response& response,
                            const char* fate) {
    nlohmann::json line = {{"conn", m_id},
                           {"command", Name(CommandNames(), request.command)},
                           {"status", response.header.status},
                           {"sequence", request.sequence}};
    if (fate) line[fate] = true;
    if (request.command == DK_SET || request.command == DK_GET || request.command == DK_EXEC) {
        const auto id = ParameterId(body);
        line["parameter"] = id ? Name(ParameterNames(), *id) : "";
        line["format"] = request.format;
        line["count"] = request.count;
        if (id == P_FILE) {
            FileChunk chunk;
            if (DecodeFileChunk(request, body, &chunk)) {
                line["path"] = chunk.path;
                line["offset"] = chunk.offset;
            }
        } else {
            std::vector<double> values;
            const std::size_t count = ParameterValueCount(request);
            for (std::size_t i = 0; i < count; ++i)
                values.push_back(ParameterValue(request, body, i, request.Encoding() != kEncodingBinary64));
            line["values"] = values;
            if (response.header.status == DK_PARAMETER_CORRECTED) {
                std::vector<double> applied;
                for (std::size_t i = 0; i < ParameterValueCount(response.header); ++i)
                    applied.push_back(ParameterValue(response.header, response.body, i, true));
                line["applied"] = applied;
            }
        }
    } else if (request.command == DK_RUN) {
        // Counted from the answer's header, so a stopped or sample-less run logs what was actually
        // sent.
        line["points"] = RunPointCount(response.header);  // samples in the streaming modes
        line["mode"] = m_mode;
        if (IsSampleMode(m_mode)) line["tuned_hz"] = TunedHz();
    }
    m_owner.Log(line.dump());
}

}  // namespace sim
