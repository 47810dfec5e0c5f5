/*
 * Maps the handles the VISA entry points hand out to entries of four kinds, all in one table under
 * m_mutex: resource managers, find lists, handles reserved while an open runs, and open sessions.
 * Open first resolves an alias from the resources file. It then picks either a route by name
 * suffix, which leads to an extension library, or a plain socket. It reserves a handle, takes any
 * lock requested at open through the LockTable keyed by the resource, connects, and publishes the
 * session only if its resource manager still exists. Sessions are always closed outside the table
 * lock, and loaded extension libraries are cached by file name under their own mutex.
 */
#include "src/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dynlib.h"
#include "platform/event.h"
#include "src/resource.h"
#include "src/resource_name.h"
#include "src/resources_file.h"

namespace instlink {
namespace {

// An open time-out of 0 would make every connect fail at once; it means the
// default here.
constexpr uint32_t kDefaultConnectTimeoutMs = 2000;

bool EndsWith(const std::string& text, const std::string& suffix) {
    // A suffix longer than the text gives false rather than an out-of-range compare.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Registry& Registry::Instance() {
    // The registry itself is never destroyed, so that a call arriving late
    // (from a thread abandoned at exit) finds an empty table, not freed
    // memory. Unloading instlink still closes every session and unloads the
    // extensions: the closer does it.
    static Registry* registry = new Registry();
    static struct Closer {
        ~Closer() { registry->Shutdown(); }
    } closer;
    return *registry;
}

// Handles start at 0x00010001, and the three built-in routes come first, so routes added later by
// RegisterExtension are searched before them.
Registry::Registry()
    : m_nextHandle(0x00010001),
      m_routes{{"::NFM", "libvinstr.so", true}, {"::SAM", "libvinstr.so", true}, {"::FFTSRV", "libfftsrv.so", false}} {}

Registry::~Registry() {
    Shutdown();
}

void Registry::Shutdown() {
    // Take the table out first: closing an extension session may call back
    // into instlink (the extension closes its own sessions here).
    std::map<ViSession, Entry> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping leaves m_sessions empty, so calls arriving during or after shutdown find no
        // handle.
        sessions.swap(m_sessions);
    }
    for (auto& [handle, entry] : sessions)
        if (entry.session) entry.session->Close();
    // The sessions are closed and dropped before the extension table is taken out; the local map
    // then releases the table's references when it leaves scope.
    sessions.clear();
    std::map<std::string, std::shared_ptr<Extension>> extensions;
    {
        std::lock_guard<std::mutex> lock(m_extensionMutex);
        extensions.swap(m_extensions);
    }
}

ViSession Registry::NewHandle() {
    while (m_nextHandle == 0 || m_sessions.count(m_nextHandle)) ++m_nextHandle;
    return m_nextHandle++;
}

ViStatus Registry::OpenDefaultRM(ViSession* rm) {
    if (!rm) return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    const ViSession handle = NewHandle();
    // A resource manager is an entry with no session and no find list that is not reserved.
    m_sessions[handle] = Entry{};
    *rm = handle;
    return VI_SUCCESS;
}

ViStatus Registry::LoadExtension(const std::string& fileName, std::shared_ptr<Extension>* out) {
    // The mutex stays held through the load, so two opens that need the same file load it only
    // once.
    std::lock_guard<std::mutex> lock(m_extensionMutex);
    auto found = m_extensions.find(fileName);
    if (found != m_extensions.end()) {
        *out = found->second;
        return VI_SUCCESS;
    }
    auto extension = std::make_shared<Extension>();
    extension->fileName = fileName;
    // The file is looked up beside instlink's own module, found through the address of one of its
    // functions; without a directory the bare name is used.
    const std::string folder = platform::ModuleDirectory(reinterpret_cast<const void*>(&Registry::Instance));
    const std::string path = folder.empty() ? fileName : folder + "/" + fileName;
    std::string error;
    // A failure caches nothing, so a later open tries again; the error text is not reported.
    if (!extension->library.Load(path, &error)) return VI_ERROR_LIBRARY_NFOUND;
    if (!ResolveVisaFunctions(extension->library, &extension->functions, &error)) return VI_ERROR_LIBRARY_NFOUND;
    m_extensions[fileName] = extension;
    *out = std::move(extension);
    return VI_SUCCESS;
}

const Registry::Route* Registry::FindRoute(const std::string& name) const {
    // The search runs from the back, so a route added later wins over an earlier one with a
    // matching suffix.
    for (auto route = m_routes.rbegin(); route != m_routes.rend(); ++route)
        if (EndsWith(name, route->suffix)) return &*route;
    return nullptr;
}

ViStatus Registry::Parse(ViSession rm, const char* name, ResourceName* out) {
    if (!IsResourceManager(rm)) return VI_ERROR_INV_OBJECT;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    // The resources file is read afresh on every call.
    const std::vector<ConfiguredResource> configured = ReadResourcesFile();
    std::string alias;
    const std::string text = ResolveAlias(name, configured, &alias);
    ResourceName parsed;
    const ViStatus status = ParseName(text, &parsed);
    if (status != VI_SUCCESS) return status;
    if (alias.empty()) {
        // A name the file gives an alias to, spelt any way.
        for (const ConfiguredResource& entry : configured) {
            ResourceName other;
            // Entries that fail to parse are skipped, and the first entry whose expanded name
            // matches gives the alias.
            if (!entry.alias.empty() && ParseName(entry.resource, &other) == VI_SUCCESS &&
                other.expandedName == parsed.expandedName) {
                alias = entry.alias;
                break;
            }
        }
    }
    parsed.alias = alias;
    *out = std::move(parsed);
    return VI_SUCCESS;
}

ViStatus Registry::ParseName(const std::string& text, ResourceName* out) {
    const Route* route = nullptr;
    std::string suffix;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The suffix is copied while the lock is held because the pointer into m_routes may dangle
        // once RegisterExtension appends after the lock is released.
        route = FindRoute(text);
        if (route) suffix = route->suffix;
    }
    ResourceName parsed;
    if (route) {
        // A socket resource with the suffix of an extension.
        SocketResource socket;
        if (!ParseRoutedResource(text, suffix, &socket)) return VI_ERROR_INV_RSRC_NAME;
        parsed.interfaceType = VI_INTF_TCPIP;
        parsed.board = static_cast<ViUInt16>(socket.board);
        parsed.resourceClass = "SOCKET";
        parsed.fields = {socket.host, std::to_string(socket.port)};
        parsed.expandedName = socket.ExpandedName();
    } else if (!ParseResourceName(text, &parsed)) {
        return VI_ERROR_INV_RSRC_NAME;
    }
    // The expanded name must fit a VI_FIND_BUFLEN buffer together with its NUL.
    if (parsed.expandedName.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
    *out = std::move(parsed);
    return VI_SUCCESS;
}

std::string Registry::ResolveAlias(const std::string& name, const std::vector<ConfiguredResource>& configured,
                                   std::string* alias) {
    // An alias never contains "::"; a resource name always does, but for
    // "ASRL1"-like names, which no alias may shadow either.
    if (name.find("::") == std::string::npos) {
        ResourceName unused;
        // A name without "::" that still parses as a resource name is never taken as an alias.
        if (!ParseResourceName(name, &unused)) {
            for (const ConfiguredResource& entry : configured) {
                // Aliases are compared case-insensitively, byte by byte after std::tolower, so
                // "scope" finds an alias written "Scope" and the file's spelling is what gets
                // reported.
                if (entry.alias.size() == name.size() &&
                    std::equal(name.begin(), name.end(), entry.alias.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                    })) {
                    *alias = entry.alias;
                    return entry.resource;
                }
            }
        }
    }
    alias->clear();
    return name;
}

ViStatus Registry::FindResources(ViSession rm, const char* pattern, ViFindList* list, ViUInt32* count,
                                 std::string* first) {
    if (!IsResourceManager(rm)) return VI_ERROR_INV_OBJECT;
    if (!pattern || !*pattern) return VI_ERROR_INV_EXPR;
    // The file's resources by their expanded names, each once, in its order.
    std::vector<std::string> names;
    for (const ConfiguredResource& entry : ReadResourcesFile()) {
        ResourceName parsed;
        if (ParseName(entry.resource, &parsed) != VI_SUCCESS) continue;
        // Several spellings of one resource collapse into its first listing.
        if (std::find(names.begin(), names.end(), parsed.expandedName) == names.end())
            names.push_back(parsed.expandedName);
    }
    auto found = std::make_shared<FoundResources>();
    const ViStatus status = MatchResourcePattern(pattern, names, &found->names);
    if (status != VI_SUCCESS) return status;
    // No match is an error rather than an empty list.
    if (found->names.empty()) return VI_ERROR_RSRC_NFOUND;
    *count = static_cast<ViUInt32>(found->names.size());
    *first = found->names.front();
    // The first name is returned here, so FindNext starts at index 1.
    found->next = 1;
    // Without a list pointer only the count and the first name are returned, and no handle is
    // made.
    if (list) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The resource manager may have been closed since the check above, which did not keep the
        // mutex.
        if (!m_sessions.count(rm)) return VI_ERROR_INV_OBJECT;
        const ViSession handle = NewHandle();
        Entry entry;
        entry.parentRm = rm;
        entry.found = std::move(found);
        m_sessions[handle] = std::move(entry);
        *list = handle;
    }
    return VI_SUCCESS;
}

ViStatus Registry::FindNext(ViFindList list, std::string* next) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(list);
    if (it == m_sessions.end() || !it->second.found) return VI_ERROR_INV_OBJECT;
    FoundResources& found = *it->second.found;
    // Once the list is exhausted, every further call keeps returning VI_ERROR_RSRC_NFOUND.
    if (found.next >= found.names.size()) return VI_ERROR_RSRC_NFOUND;
    *next = found.names[found.next++];
    return VI_SUCCESS;
}

namespace {

// The access modes viOpen takes: at most one lock, and VI_LOAD_CONFIG.
bool ValidAccessMode(ViAccessMode mode) {
    // Any bit besides the two lock bits and VI_LOAD_CONFIG is refused.
    if ((mode & ~(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG)) != 0) return false;
    // Both lock bits together are refused, while VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG passes.
    return (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) != (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK);
}

}  // namespace

std::string Registry::LockKeyOf(const std::string& name, const std::string& suffix) {
    // Sessions of one resource share its locks whatever the spelling of its
    // name: the expanded name is the key. A routed session is a resource of
    // its own (the extension opens the bare socket itself).
    SocketResource socket;
    // Only names the route parses get the expanded socket name; any other name is used as written.
    if (ParseRoutedResource(name, suffix, &socket)) return socket.ExpandedName();
    return name;
}

ViStatus Registry::Open(ViSession rm, const char* resource, ViAccessMode mode, ViUInt32 openTimeoutMs, ViSession* vi,
                        bool forExtension) {
    if (!vi) return VI_ERROR_USER_BUF;
    if (!IsResourceManager(rm)) return VI_ERROR_INV_OBJECT;
    if (!resource) return VI_ERROR_INV_RSRC_NAME;
    if (!ValidAccessMode(mode)) return VI_ERROR_INV_ACC_MODE;
    std::string alias;
    const std::string name = ResolveAlias(resource, ReadResourcesFile(), &alias);

    Route route;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The route is copied, not pointed to, since m_routes may grow once the lock is released.
        if (const Route* found = FindRoute(name)) route = *found;
    }
    SocketResource socket;
    if (route.fileName.empty()) {
        // Every name of the grammar parses; instlink serves the socket ones.
        ResourceName parsed;
        if (!ParseResourceName(name, &parsed)) return VI_ERROR_INV_RSRC_NAME;
        // Names of other classes are valid but not served here, so they report not found rather
        // than an invalid name.
        if (parsed.resourceClass != "SOCKET" || !ParseSocketResource(name, &socket)) return VI_ERROR_RSRC_NFOUND;
    }

    // The handle is reserved first, so that a lock asked for at open is
    // taken (or refused) before the instrument is reached.
    ViSession handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handle = NewHandle();
        // Close and IsResourceManager refuse a reserved entry, and Find gives no session for it,
        // so the handle cannot be used before the open ends.
        m_sessions[handle] = Entry{.parentRm = rm, .session = nullptr, .reserved = true, .found = nullptr};
    }
    auto unreserve = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.erase(handle);
    };
    const std::string lockKey = LockKeyOf(name, route.suffix);
    ViAccessMode lockType = mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK);
    const char* requestedKey = nullptr;
    // Any lock an extension's session asks for becomes a shared lock under the one extension key.
    if (forExtension && lockType != VI_NO_LOCK) {
        lockType = VI_SHARED_LOCK;
        requestedKey = kExtensionLockKey;
    }
    if (lockType != VI_NO_LOCK) {
        const std::atomic<bool> never{false};
        // The open time-out bounds the lock wait, and 0 checks once without waiting; nothing can
        // end this wait early.
        const ViStatus locked = m_locks.Lock(lockKey, handle, lockType, openTimeoutMs, requestedKey, never, nullptr);
        if (locked < 0) {
            unreserve();
            // A time-out while waiting for the lock at open is reported as the resource being
            // locked.
            return locked == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : locked;
        }
    }
    // Every failure past this point must drop both the lock taken above and the reserved handle.
    auto fail = [&](ViStatus status) {
        m_locks.ReleaseAll(lockKey, handle);
        unreserve();
        return status;
    };

    std::shared_ptr<ISession> session;
    ViStatus status = VI_SUCCESS;
    if (!route.fileName.empty()) {
        std::shared_ptr<Extension> extension;
        status = LoadExtension(route.fileName, &extension);
        if (status != VI_SUCCESS) return fail(status);
        ViSession extensionHandle = 0;
        // A time-out of 0 means each path's own default: kExtensionOpenTimeoutMs for an extension,
        // kDefaultConnectTimeoutMs for a socket.
        const uint32_t timeoutMs = openTimeoutMs == 0 ? kExtensionOpenTimeoutMs : openTimeoutMs;
        status = extension->functions.open(rm, name.c_str(), mode, timeoutMs, &extensionHandle);
        // Only a negative status fails the open; a positive completion code from the extension is
        // what this open returns at the end.
        if (status < 0) return fail(status);
        session = std::make_shared<ExtensionSession>(std::move(extension), extensionHandle, route.instrument);
        // The name as the extension took it; the attributes show what of it parses.
        ParseRoutedResource(name, route.suffix, &session->m_resource);
    } else {
        platform::TcpConnection connection;
        const uint32_t timeoutMs = openTimeoutMs == 0 ? kDefaultConnectTimeoutMs : openTimeoutMs;
        if (platform::TcpConnection::Connect(socket.host, socket.port, timeoutMs, &connection) !=
            platform::NetStatus::Ok)
            return fail(VI_ERROR_RSRC_NFOUND);
        session = std::make_shared<SocketSession>(std::move(connection));
        session->m_resource = std::move(socket);
    }
    session->m_lockKey = lockKey;
    // The extensions' sessions are one party: the lock one of them took for
    // its client never keeps another out, whatever that one asked for.
    if (forExtension) session->m_knownLockKey = kExtensionLockKey;

    std::unique_lock<std::mutex> lock(m_mutex);
    // Besides a vanished entry, the check also refuses a handle that no longer names a plain
    // resource manager.
    if (!m_sessions.count(rm) || m_sessions[rm].session || m_sessions[rm].reserved) {
        // The resource manager was closed while this open ran.
        m_sessions.erase(handle);
        // The table lock is released before Close, which may block or call back into instlink.
        lock.unlock();
        session->Close();
        m_locks.ReleaseAll(lockKey, handle);
        return VI_ERROR_INV_OBJECT;
    }
    // Replacing the reserved entry publishes the session, and only from now on does Find return
    // it.
    m_sessions[handle] = Entry{.parentRm = rm, .session = std::move(session), .reserved = false, .found = nullptr};
    *vi = handle;
    return status;
}

ViStatus Registry::Close(ViObject vi) {
    std::vector<std::pair<ViSession, std::shared_ptr<ISession>>> closing;
    bool isResourceManager = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_sessions.find(vi);
        // A handle still reserved by a running open cannot be closed yet.
        if (found == m_sessions.end() || found->second.reserved) return VI_ERROR_INV_OBJECT;
        if (found->second.session) {
            closing.emplace_back(vi, std::move(found->second.session));
        } else if (found->second.found) {
            // A find list: nothing to close beyond the entry.
        } else {
            isResourceManager = true;
            // Closing a resource manager drops its find lists and takes over its open sessions;
            // entries reserved by its running opens stay, and those opens discard them when their
            // final check fails.
            for (auto it = m_sessions.begin(); it != m_sessions.end();) {
                if (it->second.found && it->second.parentRm == vi) {
                    it = m_sessions.erase(it);
                } else if (it->second.session && it->second.parentRm == vi) {
                    closing.emplace_back(it->first, std::move(it->second.session));
                    it = m_sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
        m_sessions.erase(vi);
    }
    // Never close (which may block, or call back into instlink) under the table lock.
    ViStatus status = VI_SUCCESS;
    for (auto& [handle, session] : closing) {
        // m_gone is set before ReleaseAll calls notify_all, so a viLock of this session that is
        // waiting in LockTable wakes and ends with VI_ERROR_INV_OBJECT.
        session->m_gone = true;
        m_locks.ReleaseAll(session->m_lockKey, handle);
        const ViStatus s = session->Close();
        // The first failing close is reported, while closing a resource manager always reports
        // success.
        if (status == VI_SUCCESS && s < 0) status = s;
    }
    return isResourceManager ? VI_SUCCESS : status;
}

std::shared_ptr<ISession> Registry::FindForUse(ViSession vi, ViStatus* status) {
    std::shared_ptr<ISession> session = Find(vi);
    if (!session) {
        *status = VI_ERROR_INV_OBJECT;
        return nullptr;
    }
    // Access is refused while another session's lock covers the resource; the key an extension's
    // session holds without asking counts as its own.
    if (!m_locks.MayAccess(session->m_lockKey, vi, session->m_knownLockKey)) {
        *status = VI_ERROR_RSRC_LOCKED;
        return nullptr;
    }
    *status = VI_SUCCESS;
    return session;
}

ViStatus Registry::Lock(ViSession vi, ViAccessMode type, ViUInt32 timeoutMs, const char* requestedKey,
                        char* accessKey) {
    std::shared_ptr<ISession> session = Find(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    std::string key;
    // Passing m_gone lets a Close of this session end the wait.
    const ViStatus status = m_locks.Lock(session->m_lockKey, vi, type, timeoutMs, requestedKey, session->m_gone, &key);
    // If Close ran while the lock was being granted, its ReleaseAll may have come first, so the
    // lock just granted is dropped here.
    if (status >= 0 && session->m_gone) {
        // Closed while the lock was granted: the close may have released before.
        m_locks.ReleaseAll(session->m_lockKey, vi);
        return VI_ERROR_INV_OBJECT;
    }
    // Only a shared lock reports a key, and snprintf cuts it to VI_KEY_BUFLEN including the NUL.
    if (status >= 0 && type == VI_SHARED_LOCK && accessKey) std::snprintf(accessKey, VI_KEY_BUFLEN, "%s", key.c_str());
    return status;
}

ViStatus Registry::Unlock(ViSession vi) {
    std::shared_ptr<ISession> session = Find(vi);
    return session ? m_locks.Unlock(session->m_lockKey, vi) : VI_ERROR_INV_OBJECT;
}

ViStatus Registry::LockState(ViSession vi, ViAccessMode* state) {
    std::shared_ptr<ISession> session = Find(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    *state = m_locks.State(session->m_lockKey);
    return VI_SUCCESS;
}

std::shared_ptr<ISession> Registry::Find(ViSession vi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sessions.find(vi);
    // Resource managers, find lists and reserved handles have no session, so all of them give null
    // here.
    return found == m_sessions.end() ? nullptr : found->second.session;
}

bool Registry::IsResourceManager(ViObject vi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sessions.find(vi);
    return found != m_sessions.end() && !found->second.session && !found->second.reserved && !found->second.found;
}

ViStatus Registry::RegisterExtension(const std::string& suffix, const std::string& fileName) {
    // A file name containing '/' is refused, so LoadExtension's path stays a directory plus a bare
    // file name.
    if (suffix.empty() || fileName.empty() || fileName.find('/') != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The route is appended last, so FindRoute prefers it over earlier routes with a matching
    // suffix; its third field is left at its default.
    m_routes.push_back(Route{suffix, fileName});
    return VI_SUCCESS;
}

}  // namespace instlink
