/*
 * Keeps a table of open CSessionSA objects, keyed by the handles it returns. Open builds a session
 * with the factory and opens it under the session's call mutex, and puts it in the table only if
 * the open succeeds. Close and CloseAll first take sessions out of the table, then close each one
 * under its call mutex, so a handle stops resolving before its close starts. Find and Count only
 * read the table.
 */
#include "relay/Sessions.h"

#include <mutex>
#include <utility>
#include <vector>

#include "extension/SessionTable.h"

namespace relay::sessions {
namespace {

extension::CSessionTable<CSessionSA>& Table() {
    return extension::SessionsOf<CSessionSA>();
}

}  // namespace

std::shared_ptr<CSessionSA> MakeDefaultSession() {
    return std::make_shared<CSessionSA>(CSessionSA::DefaultLinks());
}

ViStatus Open(const char* resource, ViAccessMode accessMode, ViUInt32 openTimeoutMs, ViSession* handle,
              const SessionFactory& factory) {
    // A null handle pointer is refused before any session is built.
    if (!handle) return VI_ERROR_USER_BUF;
    std::shared_ptr<CSessionSA> session = factory();
    ViStatus status;
    {
        std::lock_guard<std::mutex> call(session->CallMutex());
        status = session->Open(resource, accessMode, openTimeoutMs);
        // A failed open is closed here and never enters the table, so no handle is issued for it.
        if (status < 0) {
            session->Close();
            return status;
        }
    }
    *handle = Table().Insert(std::move(session));
    return status;
}

ViStatus Close(ViSession handle) {
    std::shared_ptr<CSessionSA> session = Table().Remove(handle);
    if (!session) return VI_ERROR_INV_OBJECT;
    // Closing (which stops a processing thread) runs without the table lock.
    std::lock_guard<std::mutex> call(session->CallMutex());
    session->Close();
    return VI_SUCCESS;
}

std::shared_ptr<CSessionSA> Find(ViSession handle) {
    return Table().Find(handle);
}

void CloseAll() {
    std::vector<std::shared_ptr<CSessionSA>> closing = Table().TakeAll();
    // Closes sessions in the reverse of the order TakeAll returns them.
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
        std::lock_guard<std::mutex> call((*it)->CallMutex());
        (*it)->Close();
    }
    // Destroyed here, the last first.
    while (!closing.empty()) closing.pop_back();
}

std::size_t Count() {
    return Table().Count();
}

}  // namespace relay::sessions
