// The relay's table of open sessions: opens, closes and lookups from any of
// the client's threads. Lookups hand out shared ownership, so a session closed
// on one thread is never freed under a call still running on another.
#pragma once

#include <functional>
#include <memory>

#include "instlink/visa_types.h"
#include "relay/SessionSA.h"

namespace relay::sessions {

// Makes the session object of a new open (tests give their own links).
using SessionFactory = std::function<std::shared_ptr<CSessionSA>()>;
std::shared_ptr<CSessionSA> MakeDefaultSession();

// Creates and opens a session; on success stores its handle (1..0xFFFFFFFF,
// unique in the table). A failed open leaves nothing behind.
ViStatus Open(const char* resource, ViAccessMode accessMode, ViUInt32 openTimeoutMs, ViSession* handle,
              const SessionFactory& factory = MakeDefaultSession);
// Removes the session and closes it; VI_ERROR_INV_OBJECT for an unknown handle.
ViStatus Close(ViSession handle);
std::shared_ptr<CSessionSA> Find(ViSession handle);
// Closes every session, the last opened first (library unload).
void CloseAll();
std::size_t Count();

}  // namespace relay::sessions
