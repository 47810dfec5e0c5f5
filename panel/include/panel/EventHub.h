// The events the panel pushes to its pages (Server-Sent Events): the
// instrument loop publishes, each page's stream takes. Thread-safe.
//
// A page that opens its stream first gets the newest event of every kind
// (identity, settings, trace, errors, ...), then each new one. A page that
// falls behind never gets a backlog of traces: of several traces waiting for
// it only the newest is sent, so a page is at most one trace behind the
// instrument and sees any sweep it skipped as a gap in the sweep counter.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace panel {

struct SEvent {
    long long id;      // increasing from 1
    std::string name;  // the SSE event name
    std::string data;  // one line of JSON
};

class CEventHub {
public:
    // Publishes an event; it replaces the newest of its name for pages that
    // open their stream later.
    void Publish(const std::string& name, std::string data) {
        std::lock_guard lock(m_lock);
        if (m_closed) return;
        SEvent e{.id = ++m_lastId, .name = name, .data = std::move(data)};
        m_newest[name] = e;
        m_recent.push_back(std::move(e));
        if (m_recent.size() > kRecentEvents) m_recent.erase(m_recent.begin());
        m_changed.notify_all();
    }

    // A new page's stream; returns its id for Take and Unsubscribe. Its
    // first Take gives the newest event of every name.
    int Subscribe() {
        std::lock_guard lock(m_lock);
        const int id = ++m_lastSubscriber;
        m_cursors[id] = -1;
        return id;
    }

    void Unsubscribe(int id) {
        std::lock_guard lock(m_lock);
        m_cursors.erase(id);
        m_changed.notify_all();
    }

    // Waits up to `waitMs` for events the stream has not had and appends
    // them to `out`. False once the hub is closed and the stream has had
    // everything: the stream then ends.
    bool Take(int id, std::vector<SEvent>* out, int waitMs) {
        std::unique_lock lock(m_lock);
        auto it = m_cursors.find(id);
        if (it == m_cursors.end()) return false;
        if (it->second < 0) {
            for (const auto& [name, e] : m_newest) out->push_back(e);
            std::sort(out->begin(), out->end(), [](const SEvent& a, const SEvent& b) { return a.id < b.id; });
            it->second = m_lastId;
            m_changed.notify_all();
            return true;
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                           [&] { return m_closed || m_cursors.at(id) < m_lastId; });
        it = m_cursors.find(id);
        const long long cursor = it->second;
        long long newestTrace = 0;
        for (const SEvent& e : m_recent)
            if (e.id > cursor && e.name == kTraceEvent) newestTrace = e.id;
        // Fallen behind the events kept: what it missed is in the newest of
        // each name; errors are kept as their whole recent list.
        if (!m_recent.empty() && m_recent.front().id > cursor + 1) {
            for (const auto& [name, e] : m_newest)
                if (e.id > cursor) out->push_back(e);
            std::sort(out->begin(), out->end(), [](const SEvent& a, const SEvent& b) { return a.id < b.id; });
        } else {
            for (const SEvent& e : m_recent)
                if (e.id > cursor && (e.name != kTraceEvent || e.id == newestTrace)) out->push_back(e);
        }
        it->second = m_lastId;
        m_changed.notify_all();
        if (m_closed && out->empty()) {
            // Everything this stream was given has been written (a stream
            // writes what one Take gave before it takes again): it has ended.
            m_cursors.erase(it);
            return false;
        }
        return true;
    }

    // No more events: the streams send what they have not had, then end.
    void Close() {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_changed.notify_all();
    }

    // After Close: waits until every stream has sent what it had not had
    // and ended, or `waitMs`.
    void WaitEnded(int waitMs) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_cursors.empty(); });
    }

    static constexpr const char* kTraceEvent = "trace";

private:
    static constexpr std::size_t kRecentEvents = 64;

    std::mutex m_lock;
    std::condition_variable m_changed;
    long long m_lastId = 0;
    int m_lastSubscriber = 0;
    bool m_closed = false;
    std::vector<SEvent> m_recent;            // the last kRecentEvents, oldest first
    std::map<std::string, SEvent> m_newest;  // the newest of each name
    std::map<int, long long> m_cursors;      // stream -> last id taken (-1: none yet)
};

}  // namespace panel
