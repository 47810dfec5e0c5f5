// The table of open sessions of a VISA extension library: opens, closes and
// lookups from any number of client threads. Lookups hand out shared
// ownership, so a session closed on one thread is never freed under a call
// still running on another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "instlink/visa_types.h"
#include "platform/never_destroyed.h"

namespace extension {

// A fresh MT19937 draw seeded from the system's random source, in
// 1..0xFFFFFFFF (never VI_NULL).
ViSession DrawHandle();

// `Session` carries its handle in `m_handle` (0 until it is in the table).
// The table only holds sessions: opening and closing them (handshakes,
// stopping threads) is the library's, and runs without the table's lock.
template <typename Session>
class CSessionTable {
public:
    using Pointer = std::shared_ptr<Session>;

    // Gives an opened session a handle no other session in the table has
    // (a clash is drawn again), stores it and returns the handle.
    ViSession Insert(Pointer session) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ViSession drawn = DrawHandle();
        while (std::any_of(m_list.begin(), m_list.end(), [&](const Pointer& s) { return s->m_handle == drawn; }))
            drawn = DrawHandle();
        session->m_handle = drawn;
        m_list.push_back(std::move(session));
        return drawn;
    }

    // Takes the session out of the table; null for an unknown handle.
    Pointer Remove(ViSession handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_list.begin(), m_list.end(), [&](const Pointer& s) { return s->m_handle == handle; });
        if (it == m_list.end()) return nullptr;
        Pointer session = std::move(*it);
        m_list.erase(it);
        return session;
    }

    Pointer Find(ViSession handle) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Pointer& s : m_list)
            if (s->m_handle == handle) return s;
        return nullptr;
    }

    // Empties the table (library unload): every session, in the order the
    // opens succeeded. The table keeps no memory of its own afterwards.
    std::vector<Pointer> TakeAll() {
        std::vector<Pointer> taken;
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_list);
        return taken;
    }

    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Pointer> m_list;  // in the order the opens succeeded
};

// A library's one table of `Session`s. Never destroyed: the unload guard
// empties it (TakeAll) before the library's statics go, and a call that still
// arrives after that finds an empty table. In the library's own storage, so
// an unload leaves nothing on the heap.
template <typename Session>
CSessionTable<Session>& SessionsOf() {
    static platform::NeverDestroyed<CSessionTable<Session>> table;
    return table.Get();
}

}  // namespace extension
