// velmar-panel: a front panel in the browser for one "::SAM" or "::NFM"
// session. Serves one page on 127.0.0.1 (unless --bind says otherwise),
// sweeps continuously and pushes each trace to the page as Server-Sent
// Events; the page's controls come back as checked requests, applied between
// sweeps. Ends on Ctrl-C (exit status 0) or when the instrument goes away
// (the page says so; exit status 1).
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "Instrument.h"
#include "panel/EventHub.h"
#include "panel/Page.h"
#include "panel/Request.h"

namespace {

// Written by the signal handler and read by Run as its stop flag. It is atomic so the loop's
// thread sees the store.
std::atomic<bool> g_stop{false};
// Only stores the flag; the loop notices it and the shutdown runs on the main thread.
extern "C" void OnSignal(int) {
    g_stop = true;
}

constexpr const char* kUsage =
    "usage: velmar-panel RESOURCE [--port N] [--bind ADDRESS] [--set NAME=VALUE ...]\n"
    "  RESOURCE  TCPIP::host::port::SOCKET::SAM (spectrum analyser) or ...::NFM (noise-figure meter)\n"
    "  --port N  the page's port on ADDRESS (default 8080; 0: any free port)\n"
    "  --bind A  the address to serve on (default 127.0.0.1). The panel has no authentication:\n"
    "            anyone who reaches its port can change the instrument's settings.\n"
    "  --set     a control's value before the first sweep, as the page sends it (hertz, dBm,\n"
    "            counts or a keyword): --set center=1e9 --set span=10e6\n";

// How long the page's streams get to send the last event before the server
// stops.
constexpr int kFarewellMs = 1000;
// Threads of the HTTP server: room for several pages' streams (one thread
// each) and their requests at once.
constexpr std::size_t kServerThreads = 16;

struct SOptions {
    std::string resource;
    std::string bind = "127.0.0.1";
    int port = 8080;
    std::vector<std::string> settings;
};

// Options may come in any order, and the first argument not starting with '-' is the resource. A
// second such argument, an unknown option or an option missing its value fails, and main then
// prints the usage and exits 2.
bool ParseOptions(int argc, char** argv, SOptions* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // *end must be the terminator, so "80x" fails; 0 is allowed and later means any free
            // port.
            if (*end != '\0' || port < 0 || port > 65535) return false;
            o->port = static_cast<int>(port);
        } else if (a == "--bind" && hasValue) {
            o->bind = argv[++i];
        } else if (a == "--set" && hasValue) {
            o->settings.push_back(argv[++i]);
        } else if (!a.empty() && a[0] != '-' && o->resource.empty()) {
            o->resource = a;
        } else {
            return false;
        }
    }
    return !o->resource.empty();
}

// Copies only what ParseRequest checks. The body is reduced to its size, since any body is
// refused.
panel::SHttpRequest ToRequest(const httplib::Request& req) {
    panel::SHttpRequest r{.method = req.method,
                          .path = req.path,
                          .params = {},
                          .host = req.get_header_value("Host"),
                          .fromPage = req.get_header_value(panel::kPageHeader) == "1",
                          .bodyBytes = req.body.size()};
    for (const auto& [key, value] : req.params) r.params.emplace_back(key, value);
    return r;
}

void Refuse(httplib::Response& res, const std::string& reason) {
    // Every refusal is a 400 carrying the reason as plain text.
    res.status = 400;
    res.set_content("refused: " + reason + "\n", "text/plain");
}

}  // namespace

int main(int argc, char** argv) {
    SOptions options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto personality = panel::PersonalityOf(options.resource);
    if (!personality) {
        std::fprintf(stderr, "velmar-panel: %s is no ::SAM or ::NFM resource\n%s", options.resource.c_str(), kUsage);
        return 2;
    }
    std::vector<panel::SCommand> initial;
    // Every --set is checked before the session opens, so a bad value exits 2 without touching the
    // instrument. The text is split at the first '=': "center=1e9" gives control center and text
    // "1e9". Text with no '=' is reported as an unknown control.
    for (const std::string& s : options.settings) {
        const std::size_t eq = s.find('=');
        const panel::SControl* control =
            eq == std::string::npos ? nullptr : panel::FindControl(*personality, s.substr(0, eq));
        std::string error = "unknown control";
        // s.substr(eq + 1) runs only when control is set, which needs eq to have been found.
        const auto value = control ? panel::CheckValue(*control, s.substr(eq + 1), &error) : std::nullopt;
        if (!value) {
            std::fprintf(stderr, "velmar-panel: --set %s: %s\n", s.c_str(), error.c_str());
            return 2;
        }
        initial.push_back(panel::SSetControl{*value});
    }

    panel::CEventHub hub;
    panel::CInstrument instrument(options.resource, *personality, hub);
    std::string error;
    if (!instrument.Open(&error)) {
        std::fprintf(stderr, "velmar-panel: %s\n", error.c_str());
        return 1;
    }
    // Queued after Open and before Run, in command-line order, so the loop takes them before its
    // first sweep.
    for (const panel::SCommand& c : initial) instrument.Post(c);

    httplib::Server server;
    // One request per connection: an idle connection kept for another
    // would hold a thread of the server, and the server's stop, for its
    // keep-alive time. The page's few requests do not need it.
    server.set_keep_alive_max_count(1);
    // Each open page holds a thread for its event stream; the rest serve
    // the pages' requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Empty until the bind succeeds and filled before listening starts. serve captures it by
    // reference, so every request sees the final list.
    std::vector<std::string> allowedHosts;
    // One handler for every method and path; ParseRequest decides what each request is.
    const auto serve = [&](const httplib::Request& req, httplib::Response& res) {
        const auto parsed = panel::ParseRequest(ToRequest(req), *personality, allowedHosts);
        if (const auto* reason = std::get_if<std::string>(&parsed)) return Refuse(res, *reason);
        const auto& request = std::get<panel::SRequest>(parsed);
        res.set_header("Cache-Control", "no-store");
        if (std::holds_alternative<panel::SGetPage>(request)) {
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                           "connect-src 'self'; img-src 'self' data:");
            res.set_header("X-Frame-Options", "DENY");
            res.set_content(panel::kPageHtml, "text/html; charset=utf-8");
        } else if (std::holds_alternative<panel::SGetEvents>(request)) {
            // Subscribes before the stream starts. The release callback unsubscribes when the
            // connection ends either way.
            const int id = hub.Subscribe();
            res.set_chunked_content_provider(
                "text/event-stream",
                [&hub, id](std::size_t, httplib::DataSink& sink) {
                    std::vector<panel::SEvent> events;
                    // Waits up to 2000 ms for events. When Take returns false the stream is ended
                    // cleanly with sink.done().
                    if (!hub.Take(id, &events, 2000)) {
                        sink.done();
                        return true;
                    }
                    std::string text;
                    for (const panel::SEvent& e : events) text += "event: " + e.name + "\ndata: " + e.data + "\n\n";
                    // A line starting with ':' is an event-stream comment, which the browser
                    // ignores.
                    if (text.empty()) text = ": idle\n\n";  // finds a page that has gone
                    return sink.write(text.data(), text.size());
                },
                [&hub, id](bool) { hub.Unsubscribe(id); });
        } else {
            // The command is only queued and the loop applies it between sweeps, so the answer is
            // 202 rather than a result.
            if (const auto* c = std::get_if<panel::SSetControl>(&request)) instrument.Post(*c);
            if (const auto* s = std::get_if<panel::SSetSweep>(&request)) instrument.Post(*s);
            if (const auto* m = std::get_if<panel::SSetMarker>(&request)) instrument.Post(*m);
            res.status = 202;
            res.set_content("{\"accepted\":true}\n", "application/json");
        }
    };
    // Routes every method to serve, so PUT, DELETE and the rest reach ParseRequest and get its
    // "method not allowed" refusal.
    for (auto route : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put, &httplib::Server::Delete,
                       &httplib::Server::Options, &httplib::Server::Patch})
        (server.*route)(".*", serve);

    int port = options.port;
    // Port 0 asks the server for any free port. A failed bind in either branch becomes 0 and exits
    // 1.
    if (port == 0) {
        port = server.bind_to_any_port(options.bind);
        if (port < 0) port = 0;
    } else if (!server.bind_to_port(options.bind, port)) {
        port = 0;
    }
    if (port == 0) {
        std::fprintf(stderr, "velmar-panel: cannot serve on %s:%d\n", options.bind.c_str(), options.port);
        return 1;
    }
    // Built after binding, so the actual port, chosen or given, goes into the allowed Host values.
    allowedHosts = panel::AllowedHosts(options.bind, port);
    // The server listens on its own thread while the main thread runs the instrument loop.
    std::thread http([&server] { server.listen_after_bind(); });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("velmar-panel serving http://%s:%d/ for %s\n", options.bind.c_str(), port, options.resource.c_str());
    std::fflush(stdout);

    std::string reason;
    // Blocks until Ctrl-C or SIGTERM sets g_stop, or the instrument goes away.
    const bool stopped = instrument.Run(g_stop, &reason);
    // Shutdown order: publish the last event, close the hub, give the streams up to kFarewellMs to
    // send it, then stop the server and join its thread.
    hub.Publish(stopped ? "closed" : "gone", nlohmann::json{{"reason", reason}}.dump());
    hub.Close();
    hub.WaitEnded(kFarewellMs);
    server.stop();
    http.join();
    std::printf("velmar-panel: %s after %lld sweeps\n", stopped ? "closed" : reason.c_str(), instrument.Sweeps());
    return stopped ? 0 : 1;
}
