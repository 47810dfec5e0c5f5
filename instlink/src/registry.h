// The process-wide table of instlink's sessions and of the extension
// libraries it has loaded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "instlink/visa_types.h"
#include "src/locks.h"
#include "src/resource.h"
#include "src/resource_name.h"
#include "src/resources_file.h"
#include "src/session.h"

namespace instlink {

// The names a find list hands out, and how many it has.
struct FoundResources {
    std::vector<std::string> names;
    std::size_t next = 0;
};

class Registry {
public:
    // The one registry of the process; destroyed when instlink is unloaded,
    // which closes every session still open and unloads the extensions.
    static Registry& Instance();
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    ViStatus OpenDefaultRM(ViSession* rm);
    // The resource `name` names: any name of VISA's grammar, or a socket
    // resource with a registered suffix. VI_ERROR_INV_OBJECT when `rm` is
    // not a resource manager, VI_ERROR_INV_RSRC_NAME for a string that breaks
    // the grammar or a name whose expanded form does not fit VI_FIND_BUFLEN.
    ViStatus Parse(ViSession rm, const char* name, ResourceName* out);
    // `forExtension`: an extension opens the resource for its client session;
    // the lock `mode` asks for is then a shared lock of all extension
    // sessions (kExtensionLockKey), which keeps other sessions away but lets
    // several client sessions of the extensions use one instrument, and the
    // session is admitted by that lock even when it asked for none.
    ViStatus Open(ViSession rm, const char* resource, ViAccessMode mode, ViUInt32 openTimeoutMs, ViSession* vi,
                  bool forExtension);
    static constexpr char kExtensionLockKey[] = "instlink-extension-sessions";
    // Closes a session, or a resource manager with every session it opened.
    ViStatus Close(ViObject vi);
    // The session behind a handle (kept alive while the caller uses it), or
    // null for an unknown handle or a resource manager.
    std::shared_ptr<ISession> Find(ViSession vi);
    // As Find, for an operation a lock may refuse: null with
    // VI_ERROR_INV_OBJECT or VI_ERROR_RSRC_LOCKED (another session's lock).
    std::shared_ptr<ISession> FindForUse(ViSession vi, ViStatus* status);
    // viFindRsrc over the resources file (src/resources_file.h): the
    // expanded names that match `pattern`, the first in *first, the count in
    // *count, the rest through FindNext from the list handed out in *list
    // (when `list` is not null; viClose ends it).
    ViStatus FindResources(ViSession rm, const char* pattern, ViFindList* list, ViUInt32* count, std::string* first);
    ViStatus FindNext(ViFindList list, std::string* next);
    // viLock, viUnlock and VI_ATTR_RSRC_LOCK_STATE of a session (src/locks.h).
    ViStatus Lock(ViSession vi, ViAccessMode type, ViUInt32 timeoutMs, const char* requestedKey, char* accessKey);
    ViStatus Unlock(ViSession vi);
    ViStatus LockState(ViSession vi, ViAccessMode* state);
    bool IsResourceManager(ViObject vi);
    // Closes every session and unloads the extensions (instlink's unload).
    void Shutdown();
    // Routes resource strings that end in `suffix` to `fileName`, a library
    // in instlink's folder. A later registration of the same suffix wins.
    ViStatus RegisterExtension(const std::string& suffix, const std::string& fileName);

    // The open handshake of an extension session given an open time-out of
    // 0, which PyVISA and other clients pass (in VISA it bounds only a lock
    // wait): long enough to connect, test the link and identify a receiver.
    static constexpr uint32_t kExtensionOpenTimeoutMs = 5000;

private:
    struct Entry {
        ViSession parentRm = 0;                        // 0 for a resource manager
        std::shared_ptr<ISession> session;             // null for a resource manager
        bool reserved = false;                         // a session being opened: no object yet
        std::shared_ptr<struct FoundResources> found;  // a find list of viFindRsrc
    };
    // `name` as the resources file resolves it: the resource of the alias
    // `name` (*alias set), else `name` itself.
    static std::string ResolveAlias(const std::string& name, const std::vector<ConfiguredResource>& configured,
                                    std::string* alias);
    // Parse without the resource manager's check and the alias.
    ViStatus ParseName(const std::string& text, ResourceName* out);
    // The name of the resource whose locks a session of `name` shares.
    static std::string LockKeyOf(const std::string& name, const std::string& suffix);
    struct Route {
        std::string suffix;
        std::string fileName;
        bool instrument = false;  // an SCPI instrument: answers "*STB?"
    };
    // The route `name` ends in (the latest registration wins), or null.
    const Route* FindRoute(const std::string& name) const;  // caller holds m_mutex

    ViSession NewHandle();  // caller holds m_mutex
    ViStatus LoadExtension(const std::string& fileName, std::shared_ptr<Extension>* out);

    std::mutex m_mutex;  // guards m_sessions, m_nextHandle, m_routes
    std::map<ViSession, Entry> m_sessions;
    ViSession m_nextHandle;
    std::vector<Route> m_routes;

    LockTable m_locks;

    std::mutex m_extensionMutex;  // guards m_extensions; held while loading
    std::map<std::string, std::shared_ptr<Extension>> m_extensions;
};

}  // namespace instlink
