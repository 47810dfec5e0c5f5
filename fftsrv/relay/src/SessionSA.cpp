// The session's life and the byte-level relay: open and close, attributes,
// the pass-through of responses (read along to learn the settings), the
// responses the session built itself, and the processing thread's handling.
#include "relay/SessionSA.h"

#include <algorithm>
#include <cstring>

#include "dsp/Engines.h"
#include "relay/Analysers.h"
#include "relay/FftLibrary.h"
#include "relay/SessionAcquisition.h"
#include "relay/ThreadDataLoader.h"
#include "relay/Trace.h"

namespace relay {
namespace {

using namespace protocol;

// Resource names must contain this suffix. Open removes its first occurrence and opens the rest
// through VISA; for example, "X::FFTSRV" opens "X".
constexpr char kSuffix[] = "::FFTSRV";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;

// Only whole requests with these commands are intercepted by Write. Everything else passes through
// unchanged.
bool IsParameterCommand(uint16_t command) {
    return command == DK_SET || command == DK_GET || command == DK_EXEC;
}

}  // namespace

// Binds the instlink functions and keeps the binding alive through visaOwner. When binding fails,
// visa stays null, and Open and the attribute calls report that as an error.
CSessionSA::SLinks CSessionSA::DefaultLinks() {
    SLinks links;
    auto binding = std::make_shared<instlink::InstlinkBinding>();
    std::string error;
    if (binding->Bind(&error)) {
        links.visa = &binding->Functions();
        links.visaOwner = binding;
    } else {
        TraceLazy("OpenConnection", [&] { return "instlink not bound: " + error; });
    }
    links.fft = CFftLibrary::Acquire();
    return links;
}

// The FFT entry points are copied into the block only when the library is complete. A failed
// default resource-manager open leaves m_rm at 0.
CSessionSA::CSessionSA(SLinks links)
    : m_visa(links.visa),
      m_visaOwner(std::move(links.visaOwner)),
      m_fft(std::move(links.fft)),
      m_requestArea(kRequestAreaBytes, 0),
      m_block(std::make_shared<SProcessingBlock>()) {
    if (m_fft && m_fft->Complete()) m_block->fft = m_fft->EntryPoints();
    if (m_visa && m_visa->openDefaultRM && m_visa->openDefaultRM(&m_rm) < 0) m_rm = 0;
}

// The session is closed and its thread stopped before the analyser and the resource manager are
// released.
CSessionSA::~CSessionSA() {
    Close();
    DestroyThread();
    DestroyAnalyser();
    if (m_visa && m_rm) m_visa->close(m_rm);
    m_rm = 0;
}

// Names without the suffix are refused before the libraries are checked, so a missing library is
// reported only for suffixed names.
ViStatus CSessionSA::Open(const char* resource, ViAccessMode accessMode, ViUInt32 openTimeoutMs) {
    if (!resource) return VI_ERROR_INV_RSRC_NAME;
    std::string name(resource);
    const auto at = name.find(kSuffix);
    if (at == std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    name.erase(at, kSuffixLength);
    if (!m_fft || !m_fft->Complete() || !m_visa) return VI_ERROR_LIBRARY_NFOUND;
    ViSession vi = 0;
    const ViStatus status = m_visa->open(m_rm, name.c_str(), accessMode, openTimeoutMs, &vi);
    TraceLazy("OpenConnection", [&] { return name + ", status = " + std::to_string(status); });
    if (status < 0) return status;
    m_vi = vi;
    return status;
}

ViStatus CSessionSA::Close() {
    StopThreadAndRelease(false);
    m_block->settings.deviceType = -1;
    if (m_vi && m_visa) m_visa->close(m_vi);
    m_vi = 0;
    return VI_SUCCESS;
}

ViStatus CSessionSA::SetAttribute(ViAttr attribute, ViAttrState value) {
    // The timeout is remembered even when no VISA is bound, since ReadThrough and FinishRunAnswer
    // use it for their own waits.
    if (attribute == VI_ATTR_TMO_VALUE) m_timeoutMs = static_cast<uint32_t>(value);
    if (!m_visa) return VI_ERROR_RSRC_NFOUND;
    return m_visa->setAttribute(m_vi, attribute, value);
}

ViStatus CSessionSA::GetAttribute(ViAttr attribute, void* value) {
    if (!m_visa) return VI_ERROR_RSRC_NFOUND;
    return m_visa->getAttribute(m_vi, attribute, value);
}

ViStatus CSessionSA::SetBuf(ViUInt16 mask, ViUInt32 size) {
    if (!m_visa || !m_visa->setBuf) return VI_ERROR_NIMPL_OPER;
    return m_visa->setBuf(m_vi, mask, size);
}

ViStatus CSessionSA::Clear() {
    Trace("CLEAR", "");
    // The processing thread is stopped and released before the receiver itself is cleared.
    StopThreadAndRelease(true);
    if (!m_visa || !m_visa->clear) return VI_ERROR_NIMPL_OPER;
    return m_visa->clear(m_vi);
}

// ---------------------------------------------------------------------------
// The processing thread.

bool CSessionSA::ThreadRunning() const {
    return m_loader && m_loader->Running();
}

void CSessionSA::ReapThread() {
    if (m_loader) m_loader->Reap();
}

void CSessionSA::CreateThread() {
    if (!m_loader) m_loader = std::make_shared<CThreadDataLoader>();
}

// A thread that does not stop within m_stopWaitMs is abandoned. The fresh loader AbandonThread
// makes is then dropped by the reset below, leaving no loader.
void CSessionSA::DestroyThread() {
    if (!m_loader) return;
    if (m_loader->Running() && m_loader->Stop(m_stopWaitMs) != 0) {
        AbandonThread();  // which gives the session a fresh loader: not wanted here
    } else {
        m_loader->Reap();
    }
    m_loader.reset();
}

void CSessionSA::AbandonThread() {
    // The thread keeps its loader, its job (block, answer, analyser) and this
    // session alive, and still reads and writes them: the session lets go of
    // all of them and carries on with fresh ones, keeping only what the
    // processing never changes (modes and what it learnt of the receiver).
    const bool hadThread = m_loader != nullptr;
    m_loader.reset();
    const dsp::SAcquisitionSettings& old = m_block->settings;
    auto fresh = std::make_shared<SProcessingBlock>();
    // The FFT entry points are shared with the abandoned block.
    fresh->fft = m_block->fft;
    fresh->settings.hostMode = old.hostMode;
    fresh->settings.deviceMode = old.deviceMode;
    fresh->settings.deviceType = old.deviceType;
    fresh->settings.minSweepRbw = old.minSweepRbw;
    fresh->settings.responseSupported = old.responseSupported;
    fresh->settings.packsSupported = old.packsSupported;
    fresh->settings.ifModeAck = old.ifModeAck;
    fresh->settings.fractionalFreq = old.fractionalFreq;
    fresh->settings.bandwidthLimit = old.bandwidthLimit;
    m_block = std::move(fresh);
    // The ready signal is cleared, the analyser is rebuilt in the same host mode, and a loader is
    // recreated only if there was one.
    m_ready.Clear();
    if (m_analyser) {
        const int16_t mode = m_analyser->HostMode();
        DestroyAnalyser();
        CreateAnalyser(mode);
    }
    if (hadThread) CreateThread();
}

// Stops the thread, or abandons it if it does not stop in time, then resets pass-through tracking,
// any split write, the held answer and the last status. clearReceiver only changes the trace here.
void CSessionSA::StopThreadAndRelease(bool clearReceiver) {
    Trace("Clear", clearReceiver ? "with the receiver" : "");
    m_passing = SPassing{};
    // A split request in progress is forgotten, so the next write is parsed as a new request.
    m_writeContinuation = 0;
    if (m_loader) {
        if (m_loader->Running()) {
            Trace("Clear", "ThreadStop");
            const uint32_t result = m_loader->Stop(m_stopWaitMs);
            if (result != 0) {
                TraceLazy("Clear", [&] { return "ThreadStop, error = " + std::to_string(result); });
                AbandonThread();
            }
        } else {
            m_loader->Reap();
        }
    }
    m_runProcessing = false;
    m_held = SHeld{};
    m_lastStatus = 0;
}

ViStatus CSessionSA::RunEngine(SRunJob& job) {
    // The engine for the host and device modes: host mode 15 in a streaming
    // device mode measures by zero span, FFT bands or the chirp (as the plan
    // says); host mode 26 measures the band spectrum and then demodulates;
    // host mode 30 measures phase noise; anything else runs nothing.
    const dsp::SRunSelection run = dsp::SelectRun(job.block->settings, job.block->plan);
    CSessionAcquisition acquisition(*this, job);
    ViStatus status = VI_SUCCESS;
    BeginAnalyserRun(job.analyser.get(), run);
    // The analysis runs only when the band engine succeeded or no band engine was selected.
    if (run.band != dsp::EBandEngine::None) status = dsp::Run_BandSpectrum(acquisition);
    if (status == VI_SUCCESS && (run.demodulation || run.phaseNoise)) status = RunAnalysis(job, acquisition, run);
    // Answers still owed (a stop, a failure, an engine that returned early)
    // are read off before the session's next exchange.
    acquisition.Finish(status);
    return status;
}

ViStatus CSessionSA::RunAnalysis(SRunJob& job, CSessionAcquisition& acquisition, const dsp::SRunSelection& run) {
    return RunAnalyser(job.analyser.get(), acquisition, run, VI_SUCCESS);
}

// Called under the session lock. A record that would reach the two bytes kept for the run result
// is dropped without notice. Backward writes step the position down, and stepping below 0 sets
// UINT32_MAX so every later record fails the bound check. Example: a 102-byte body gives limit
// 100, so a 10-byte record at 95 is refused.
void CSessionSA::WriteRunRecord(SRunAnswer& answer, std::span<const uint8_t> record, bool backward) {
    std::lock_guard<platform::CriticalSection> lock(Lock());
    // Records stop short of the run result in the last two bytes.
    const std::size_t limit = answer.body.size() >= 2 ? answer.body.size() - 2 : 0;
    const std::size_t at = answer.writePosition;
    if (at > limit || record.size() > limit - at) return;
    std::memcpy(answer.body.data() + at, record.data(), record.size());
    ++answer.recordsWritten;
    if (backward) {
        answer.writePosition = at >= record.size() ? static_cast<uint32_t>(at - record.size()) : UINT32_MAX;
    } else {
        answer.writePosition = static_cast<uint32_t>(at + record.size());
    }
}

// ---------------------------------------------------------------------------
// Responses the session builds.

void CSessionSA::HoldAnswer(const Header& request, std::vector<uint8_t> body, int16_t status) {
    // Holds a built answer for Read: the request's header with this status and the relay mark, and
    // a body cut to what the 16-bit bodylen can carry. The status also becomes the session's last
    // status.
    m_held = SHeld{};
    m_held.present = true;
    m_held.header = request;
    m_held.header.status = status;
    m_held.header.mark = kRelayMark;
    m_held.header.bodylen = static_cast<uint16_t>(std::min<std::size_t>(body.size(), UINT16_MAX));
    body.resize(m_held.header.bodylen);
    m_held.answer = std::make_shared<SRunAnswer>();
    m_held.answer->body = std::move(body);
    m_lastStatus = status;
}

// The body has at least 2 bytes, and its last two carry the current run result little-endian; for
// example, a result of -1 gives FF FF.
void CSessionSA::HoldRunAnswer(const Header& request, uint8_t count, uint8_t format, std::size_t bodyBytes) {
    Header header = request;
    header.count = count;
    header.format = format;
    std::vector<uint8_t> body(std::max<std::size_t>(bodyBytes, 2), 0);
    const int16_t result = m_runResult.load();
    body[body.size() - 2] = static_cast<uint8_t>(result & 0xFF);
    body[body.size() - 1] = static_cast<uint8_t>((static_cast<uint16_t>(result) >> 8) & 0xFF);
    HoldAnswer(header, std::move(body), m_lastStatus.load());
}

// A held answer, when present, is served before any pass-through read.
ViStatus CSessionSA::Read(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (retCount) *retCount = 0;
    if (!buffer && count > 0) return VI_ERROR_USER_BUF;
    if (m_held.present) return ReadHeld(buffer, count, retCount);
    return ReadThrough(buffer, count, retCount);
}

// Waits up to the VISA timeout for the processing thread. If it is still running, the read times
// out with m_runProcessing set and a later read waits again. A thread result of VI_ERROR_TMO
// becomes an SE_READ_TIMEOUT answer with a 2-byte body; other failures go back to the caller.
ViStatus CSessionSA::FinishRunAnswer(ViUInt32* retCount) {
    if (m_loader && m_loader->Running() && !m_loader->WaitEnded(m_timeoutMs.load())) {
        m_runProcessing = true;
        if (retCount) *retCount = 0;
        return VI_ERROR_TMO;
    }
    m_runProcessing = false;
    const ViStatus result = m_loader ? m_loader->Result() : VI_SUCCESS;
    ReapThread();
    if (result < 0 && result != VI_ERROR_TMO) {
        if (retCount) *retCount = 0;
        return result;
    }
    std::lock_guard<platform::CriticalSection> lock(Lock());
    std::vector<uint8_t>& body = m_held.answer->body;
    if (result == VI_ERROR_TMO) {
        m_runResult = SE_READ_TIMEOUT;
        m_held.header.status = SE_READ_TIMEOUT;
        body.assign(2, 0);
        Trace("Read", "DK_RUN SE_READ_TIMEOUT error (VI_ERROR_TMO while processing)");
    } else {
        m_held.header.status = m_lastStatus.load();
    }
    if (body.size() < 2) body.resize(2, 0);
    const auto runResult = static_cast<uint16_t>(m_runResult.load());
    body[body.size() - 2] = static_cast<uint8_t>(runResult & 0xFF);
    body[body.size() - 1] = static_cast<uint8_t>(runResult >> 8);
    m_held.header.bodylen = static_cast<uint16_t>(body.size());
    return VI_SUCCESS;
}

ViStatus CSessionSA::ReadHeld(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    // The run answer is completed only on a read made before any byte was handed out.
    if (m_held.processed && m_held.handedOut == 0) {
        const ViStatus status = FinishRunAnswer(retCount);
        if (status != VI_SUCCESS) return status;
    }
    if (count == 0) {
        Trace("Read", "NULL bytes, returning");
        return VI_SUCCESS;
    }
    std::size_t n = 0;
    {
        std::lock_guard<platform::CriticalSection> lock(Lock());
        const std::vector<uint8_t>& body = m_held.answer->body;
        const std::size_t total = kHeaderBytes + body.size();
        // Until the header is fully handed out, a read returns header bytes only, even when count
        // would fit more.
        if (m_held.handedOut < kHeaderBytes) {
            // The first read hands out the header alone.
            uint8_t header[kHeaderBytes];
            EncodeHeader(m_held.header, header);
            n = std::min<std::size_t>(count, kHeaderBytes - m_held.handedOut);
            std::memcpy(buffer, header + m_held.handedOut, n);
        } else {
            n = std::min<std::size_t>(count, total - m_held.handedOut);
            std::memcpy(buffer, body.data() + (m_held.handedOut - kHeaderBytes), n);
        }
        m_held.handedOut += static_cast<uint32_t>(n);
    }
    if (retCount) *retCount = static_cast<ViUInt32>(n);
    // Once everything has been handed out with m_runProcessing set, handedOut returns to 0 so the
    // answer can be read again from its header. Otherwise the session is released, which also
    // drops the held answer.
    if (m_held.handedOut >= kHeaderBytes + m_held.answer->body.size()) {
        if (m_runProcessing) {
            m_held.handedOut = 0;
        } else {
            StopThreadAndRelease(false);
        }
    }
    // VI_SUCCESS_MAX_CNT tells the caller the buffer was filled exactly.
    return n == count ? VI_SUCCESS_MAX_CNT : VI_SUCCESS;
}

// Applies the timeout, reads through VISA, then tracks the bytes to learn the settings. When a
// receiver reset passes in a streaming mode, P_STREAM_MODE is sent and its answer read off here
// before returning.
ViStatus CSessionSA::ReadThrough(ViBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (!m_vi || !m_visa) return VI_ERROR_RSRC_NFOUND;
    ViStatus status = ApplyTimeout(m_timeoutMs.load());
    if (status < 0) return status;
    if (count == 0) {
        Trace("Read thru", "NULL bytes, returning");
        return VI_SUCCESS;
    }
    ViUInt32 got = 0;
    status = m_visa->read(m_vi, buffer, count, &got);
    got = std::min(got, count);
    if (retCount) *retCount = got;
    if (status < 0)
        TraceLazy("Read thru", [&] {
            return "VISA error = " + std::to_string(status) + ", cnt = " + std::to_string(count) +
                   ", retCnt = " + std::to_string(got);
        });
    bool resetSeen = false;
    Track(buffer, got, &resetSeen);
    const int16_t device = m_block->settings.deviceMode;
    if (resetSeen && (device == dsp::kModeStreamReal || device == dsp::kModeStreamComplex)) {
        // The receiver's reset ends the stream: arm it again.
        const double off[] = {0};
        if (SendParameter(DK_SET, P_STREAM_MODE, 1, Format::kInt32, off) >= 0) {
            uint16_t id = 0;
            std::vector<double> values;
            ReceiveParameter(&id, &values);
        }
    }
    return status;
}

// Parses the passing stream across calls. Header bytes gather in p.header until complete, then
// bodylen body bytes follow. Set and get responses are captured whole for InterpretResponse, and
// others are only traced. A header without the signature is dropped, and the following bytes start
// a new header.
void CSessionSA::Track(uint8_t* bytes, std::size_t length, bool* resetSeen) {
    SPassing& p = m_passing;
    std::size_t at = 0;
    while (at < length) {
        if (p.bodyPending == 0) {
            const std::size_t take = std::min<std::size_t>(kHeaderBytes - p.headerFill, length - at);
            std::memcpy(p.header + p.headerFill, bytes + at, take);
            p.headerFill += static_cast<uint32_t>(take);
            at += take;
            if (p.headerFill < kHeaderBytes) break;
            p.headerFill = 0;
            Header h = PeekHeader(p.header);
            if (h.signature != kSignature) {
                Trace("Read thru", "response without signature");
                continue;  // out of step: the client clears and asks again
            }
            p.captured = false;
            if (h.command == DK_SET || h.command == DK_GET) {
                if (m_forceCorrected && h.status >= 0) {
                    // The status goes to the client rewritten, as far as its
                    // bytes are still in this buffer.
                    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(at) - kHeaderBytes;
                    const auto corrected = static_cast<uint16_t>(DK_PARAMETER_CORRECTED);
                    // The status sits in header bytes 4 and 5, little-endian. Bytes with a
                    // negative index were delivered in an earlier buffer and cannot be rewritten.
                    if (start + 4 >= 0) bytes[start + 4] = static_cast<uint8_t>(corrected & 0xFF);
                    if (start + 5 >= 0) bytes[start + 5] = static_cast<uint8_t>(corrected >> 8);
                    h.status = DK_PARAMETER_CORRECTED;
                    m_forceCorrected = false;
                }
                p.captured = true;
                p.capturedHeader = h;
                p.body.clear();
            } else {
                TraceLazy("Read thru", [&] {
                    return "next command - " + CommandName(h.command) + ", bodylen = " + std::to_string(h.bodylen);
                });
            }
            // The command is recorded even for uncaptured responses, so a reset is recognised when
            // its body ends.
            p.capturedHeader.command = h.command;
            p.bodyPending = h.bodylen;
        } else {
            const std::size_t take = std::min<std::size_t>(p.bodyPending, length - at);
            if (p.captured) {
                p.body.insert(p.body.end(), bytes + at, bytes + at + take);
            } else {
                TraceLazy("Read thru", [&] {
                    return "have read: " + std::to_string(take) + " of: " + std::to_string(p.bodyPending);
                });
            }
            p.bodyPending -= static_cast<uint32_t>(take);
            at += take;
        }
        // A response without a body completes here, straight after its header.
        if (p.bodyPending == 0) {
            // A whole response has passed.
            const uint16_t command = p.capturedHeader.command;
            if (p.captured) {
                p.captured = false;
                const Header header = p.capturedHeader;
                const std::vector<uint8_t> body = std::move(p.body);
                p.body.clear();
                InterpretResponse(header, body);
            }
            if (command == DK_RESET) *resetSeen = true;
            p.capturedHeader = Header{};
            // UINT16_MAX marks that no command is in progress.
            p.capturedHeader.command = UINT16_MAX;
        }
    }
}

// ---------------------------------------------------------------------------
// Requests.

ViStatus CSessionSA::ForwardUnchanged(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    // Forwards the bytes untouched, and the count reported never exceeds count.
    ViUInt32 written = 0;
    const ViStatus status = m_visa->write(m_vi, buffer, count, &written);
    if (retCount) *retCount = std::min(written, count);
    return status;
}

// Classifies each write by its header. A whole run request goes to ProcessRunCommand. Otherwise a
// running thread either makes the write time out in spectrum host mode or is cleared. Whole set,
// get and exec requests are intercepted; anything else, including the tail of a split request, is
// forwarded unchanged.
ViStatus CSessionSA::Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* retCount) {
    if (retCount) *retCount = 0;
    if (!m_vi || !m_visa) return VI_ERROR_RSRC_NFOUND;
    if (!buffer && count > 0) return VI_ERROR_USER_BUF;
    const std::span<const uint8_t> bytes(buffer, count);
    const Header h = PeekHeader(bytes);
    const bool continuation = m_writeContinuation > 0;
    // A write counts as framed only when it starts a new request and holds at least a full header
    // with the signature.
    const bool framed = !continuation && count >= kHeaderBytes && h.signature == kSignature;
    const bool whole = framed && count == kHeaderBytes + h.bodylen;
    if (whole && h.command == DK_RUN) return ProcessRunCommand(h, buffer, count, retCount);

    if (ThreadRunning()) {
        if (m_block->settings.hostMode == dsp::kModeSpectrum) {
            TraceLazy("Write", [&] {
                return "Sending TIMEOUT with " + CommandName(h.command) + " command while run processing";
            });
            return VI_ERROR_TMO;
        }
        TraceLazy("Write", [&] { return "ThreadStop by " + CommandName(h.command) + " command while run processing"; });
        Clear();
    } else {
        ReapThread();
    }

    if (continuation) {
        // The rest of a request split over several writes goes on unchanged.
        m_writeContinuation -= std::min(m_writeContinuation, count);
        return ForwardUnchanged(buffer, count, retCount);
    }
    if (!whole || !IsParameterCommand(h.command)) {
        // A framed request shorter than its header plus bodylen leaves the missing bytes owed by
        // later writes. Those writes pass through and count m_writeContinuation down; for example,
        // a 100-byte body sent with only 40 leaves 60 owed.
        if (framed && count < kHeaderBytes + h.bodylen) m_writeContinuation = kHeaderBytes + h.bodylen - count;
        return ForwardUnchanged(buffer, count, retCount);
    }
    return Intercept(h, buffer, count, retCount);
}

}  // namespace relay
