#include "relay/Sessions.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include "platform/sync.h"

namespace relay::sessions {
namespace {

struct STable {
    std::mutex mutex;
    std::vector<std::shared_ptr<CSessionSA>> list;  // in the order the opens succeeded
};

// Constructed before the unload guard (which closes every session) and so
// destroyed after it; the exports refuse every call once the guard has run.
STable& Table() {
    static STable table;
    return table;
}

// A fresh MT19937 seeded from the system's random source; 1..0xFFFFFFFF.
ViSession DrawHandle() {
    std::mt19937 generator(platform::RandomSeed());
    for (;;) {
        const uint32_t raw = generator();
        if (raw != 0xFFFFFFFFu) return raw + 1;
    }
}

}  // namespace

std::shared_ptr<CSessionSA> MakeDefaultSession() {
    return std::make_shared<CSessionSA>(CSessionSA::DefaultLinks());
}

ViStatus Open(const char* resource, ViAccessMode accessMode, ViUInt32 openTimeoutMs, ViSession* handle,
              const SessionFactory& factory) {
    if (!handle) return VI_ERROR_USER_BUF;
    std::shared_ptr<CSessionSA> session = factory();
    ViStatus status;
    {
        std::lock_guard<std::mutex> call(session->CallMutex());
        status = session->Open(resource, accessMode, openTimeoutMs);
        if (status < 0) {
            session->Close();
            return status;
        }
    }
    STable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    ViSession drawn = DrawHandle();
    // Two sessions never share a handle: a clash is drawn again.
    while (std::any_of(table.list.begin(), table.list.end(), [&](const auto& s) { return s->m_handle == drawn; }))
        drawn = DrawHandle();
    session->m_handle = drawn;
    table.list.push_back(std::move(session));
    *handle = drawn;
    return status;
}

ViStatus Close(ViSession handle) {
    std::shared_ptr<CSessionSA> session;
    {
        STable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it =
            std::find_if(table.list.begin(), table.list.end(), [&](const auto& s) { return s->m_handle == handle; });
        if (it == table.list.end()) return VI_ERROR_INV_OBJECT;
        session = *it;
        table.list.erase(it);
    }
    // Closing (which stops a processing thread) runs without the table lock.
    std::lock_guard<std::mutex> call(session->CallMutex());
    session->Close();
    return VI_SUCCESS;
}

std::shared_ptr<CSessionSA> Find(ViSession handle) {
    STable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const auto& s : table.list)
        if (s->m_handle == handle) return s;
    return nullptr;
}

void CloseAll() {
    std::vector<std::shared_ptr<CSessionSA>> closing;
    {
        STable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        closing.swap(table.list);
    }
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
        std::lock_guard<std::mutex> call((*it)->CallMutex());
        (*it)->Close();
    }
    // Destroyed here, the last first.
    while (!closing.empty()) closing.pop_back();
}

std::size_t Count() {
    STable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.list.size();
}

}  // namespace relay::sessions
