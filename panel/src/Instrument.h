// The panel's one VISA session and the loop that drives it: sweeps, reads
// each trace and publishes it, applies the page's requests between sweeps,
// reads back the settings the instrument took and passes on its queued
// errors. Only the loop's thread touches the session.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "instlink/visa.h"
#include "panel/EventHub.h"
#include "panel/Request.h"

namespace panel {

// A VISA resource manager and one session on it, closed in that order.
class CVisaSession {
public:
    CVisaSession() = default;
    CVisaSession(const CVisaSession&) = delete;
    CVisaSession& operator=(const CVisaSession&) = delete;
    ~CVisaSession();
    // Opens `resource` (open time-out `timeoutMs`); false with the reason.
    bool Open(const std::string& resource, unsigned timeoutMs, std::string* error);
    ViSession Handle() const { return m_vi; }
    ViSession Manager() const { return m_rm; }

private:
    ViSession m_rm = 0;
    ViSession m_vi = 0;
};

// What the page asks the loop to do.
using SCommand = std::variant<SSetControl, SSetSweep, SSetMarker>;

class CInstrument {
public:
    CInstrument(std::string resource, Personality personality, CEventHub& hub);

    // Opens the session, reads the identity and defines the measurements
    // the page shows. False with the reason when the instrument is not there.
    bool Open(std::string* error);

    // Queues a command for the loop (any thread).
    void Post(const SCommand& command);

    // Sweeps and serves commands until `stop` is set or the instrument goes
    // away. Returns true when stopped, false (with the reason) when the
    // instrument went away. Starts sweeping continuously.
    bool Run(const std::atomic<bool>& stop, std::string* reason);

    // Sweeps completed since the start.
    long long Sweeps() const { return m_sweeps; }

private:
    enum class Io { Ok, TimedOut, Gone };

    Io Write(const std::string& line);
    Io Query(const std::string& line, std::string* answer);
    Io QueryNumber(const std::string& line, double* value);
    Io ReadBlock(std::vector<double>* values);
    Io Apply(const SCommand& command);
    Io Sweep();
    Io ReadSettings();
    Io DrainErrors();
    void PublishHello();
    void PublishErrors();
    // Lists an error of the panel's own (code 0, or the VISA status) on the page.
    void AddError(int code, const std::string& text);
    // Turns a failed VISA call into Gone (with the reason) or TimedOut.
    Io Failed(ViStatus status, const char* what);

    std::string m_resource;
    Personality m_personality;
    CEventHub& m_hub;
    CVisaSession m_session;
    std::string m_identity;

    std::mutex m_lock;  // guards m_commands
    std::condition_variable m_posted;
    std::deque<SCommand> m_commands;

    SweepMode m_mode = SweepMode::Continuous;
    bool m_singlePending = false;
    long long m_sweeps = 0;
    double m_startHz = 0;
    double m_stopHz = 0;
    std::string m_goneReason;
    struct SQueuedError {
        int code;
        std::string text;
        long long sweep;
    };
    std::deque<SQueuedError> m_errors;  // the newest kShownErrors
};

}  // namespace panel
