// rxsim: a simulated networked receiver speaking the wire protocol on TCP.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/sync.h"
#include "sim/server.h"

namespace {

// Written only by OnSignal. A volatile sig_atomic_t is the type a handler may safely set, and main
// polls it every 50 ms.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

}  // namespace

// Exit codes: 2 when the scenario or the log file cannot be opened or read, 1 when listening
// fails, and 0 after SIGINT or SIGTERM has stopped the simulator.
int main(int argc, char** argv) {
    CLI::App app{
        "rxsim - a simulated RF receiver for the measurement stack.\n"
        "Every connection is a receiver of its own. Control lines (one per line, answered \"ok\"):\n"
        "  through on|off       swap the DUT for a through (calibration) and back\n"
        "  delay <ms>           delay every answer\n"
        "  silent | talk        stop answering / answer again\n"
        "  badsig               the next response carries a wrong signature\n"
        "  error <cmd> <status> answer every request of command <cmd> with <status>; noerror ends it\n"
        "  reset-status <s>     status of the answer to DK_RESET\n"
        "  nosamples | samples  streaming runs answered without samples / with them again\n"
        "  restarted | running  P_MODE reads 0 (a restarted receiver) / the mode set again\n"
        "  chunk <bytes>        file answers hold at most <bytes> bytes each (0: as many as asked)"};
    std::string bind = "127.0.0.1";
    int port = 8888;
    int controlPort = -1;
    std::string scenarioPath, logPath;
    double speed = 0;
    bool scatter = false, noScatter = false;
    // A value of -1 means "not given", so a fault option overrides the scenario only when the user
    // sets it; 0 is a real value, as in --close-after 0.
    int delayMs = -1, closeAfter = -1, badSignatureAt = -1, silentAfter = -1;
    std::string type;
    app.add_option("--bind", bind, "address to listen on")->capture_default_str();
    app.add_option("--port", port, "TCP port of the receiver")->capture_default_str()->check(CLI::Range(0, 65535));
    app.add_option("--control-port", controlPort, "TCP port for control lines (-1: none, 0: any)")
        ->capture_default_str();
    app.add_option("--scenario", scenarioPath, "JSON scenario file")->check(CLI::ExistingFile);
    app.add_option("--log", logPath, "append one JSON line per request to this file");
    app.add_option("--speed", speed, "time scale: modelled seconds per real second (default from the scenario, 1000)");
    app.add_flag("--scatter", scatter, "model measurement scatter");
    app.add_flag("--no-scatter", noScatter, "no measurement scatter");
    app.add_option("--type", type, "type text of the receiver (\\fram\\type.txt)");
    app.add_option("--delay-ms", delayMs, "fault: delay every answer");
    app.add_option("--close-after", closeAfter, "fault: close each connection after this many responses");
    app.add_option("--bad-signature-at", badSignatureAt, "fault: the n-th response (0-based) has a wrong signature");
    app.add_option("--silent-after", silentAfter, "fault: stop answering after this many responses");
    CLI11_PARSE(app, argc, argv);

    sim::Scenario scenario;
    std::string error;
    if (!scenarioPath.empty() && !sim::LoadScenarioFile(scenarioPath, &scenario, &error)) {
        std::fprintf(stderr, "rxsim: %s: %s\n", scenarioPath.c_str(), error.c_str());
        return 2;
    }
    // Command-line values override the scenario file. The default speed of 0 leaves the scenario's
    // speed in place. With both --scatter and --no-scatter given, --no-scatter wins because it is
    // applied last.
    if (speed > 0) scenario.speed = speed;
    if (scatter) scenario.scatter = true;
    if (noScatter) scenario.scatter = false;
    if (!type.empty()) scenario.typeText = type;
    if (delayMs >= 0) scenario.faults.delayMs = static_cast<uint32_t>(delayMs);
    if (closeAfter >= 0) scenario.faults.closeAfterResponses = closeAfter;
    if (badSignatureAt >= 0) scenario.faults.badSignatureAt = badSignatureAt;
    if (silentAfter >= 0) scenario.faults.silentAfterResponses = silentAfter;

    sim::Simulator simulator(scenario);
    simulator.KeepLogLines(0);  // a long session keeps no history: the lines go to --log only
    if (!logPath.empty() && !simulator.OpenLog(logPath, &error)) {
        std::fprintf(stderr, "rxsim: %s\n", error.c_str());
        return 2;
    }
    if (!simulator.Start(bind, static_cast<uint16_t>(port), controlPort, &error)) {
        std::fprintf(stderr, "rxsim: %s:%d: %s\n", bind.c_str(), port, error.c_str());
        return 1;
    }
    // The handlers are installed only once Start has succeeded; before that a signal keeps its
    // default action.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Prints what the simulator reports rather than the option values, so a control port asked for
    // as 0 shows the port actually bound.
    std::printf("rxsim listening on %s:%u", bind.c_str(), simulator.Port());
    if (controlPort >= 0) std::printf(", control on port %u", simulator.ControlPort());
    std::printf("\n");
    std::fflush(stdout);
    while (!g_stop) platform::SleepMs(50);
    simulator.Stop();
    return 0;
}
