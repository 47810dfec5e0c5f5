// A minimal VISA extension for routing tests: for "<socket resource>::RELAY"
// it opens the bare socket resource through instlink (reached by its function
// table, as the real extensions do) and relays reads and writes to it.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "instlink/visa_api.h"

#define EXT_API extern "C" __attribute__((visibility("default")))

namespace {

struct RelaySession {
    ViSession rm = 0;
    ViSession inner = 0;
};

std::mutex g_mutex;
std::map<ViSession, RelaySession> g_sessions;
ViSession g_next = 0x7000;
instlink::InstlinkBinding g_instlink;

bool Lookup(ViSession vi, RelaySession* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sessions.find(vi);
    if (it == g_sessions.end()) return false;
    *out = it->second;
    return true;
}

}  // namespace

EXT_API ViStatus viOpen(ViSession, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs, ViPSession vi) {
    static const char kSuffix[] = "::RELAY";
    std::string resource(name);
    const auto at = resource.rfind(kSuffix);
    if (at == std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    resource.erase(at);
    if (!g_instlink.Bind(nullptr)) return VI_ERROR_LIBRARY_NFOUND;
    const auto& visa = g_instlink.Functions();
    RelaySession session;
    ViStatus status = visa.openDefaultRM(&session.rm);
    if (status < 0) return status;
    status = visa.open(session.rm, resource.c_str(), mode, timeoutMs, &session.inner);
    if (status < 0) {
        visa.close(session.rm);
        return status;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    *vi = g_next++;
    g_sessions[*vi] = session;
    return VI_SUCCESS;
}

EXT_API ViStatus viClose(ViObject vi) {
    RelaySession session;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_sessions.find(vi);
        if (it == g_sessions.end()) return VI_ERROR_INV_OBJECT;
        session = it->second;
        g_sessions.erase(it);
    }
    return g_instlink.Functions().close(session.rm);
}

EXT_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    RelaySession s;
    return Lookup(vi, &s) ? g_instlink.Functions().read(s.inner, buf, count, retCount) : VI_ERROR_INV_OBJECT;
}

EXT_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    RelaySession s;
    return Lookup(vi, &s) ? g_instlink.Functions().write(s.inner, buf, count, retCount) : VI_ERROR_INV_OBJECT;
}

EXT_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    RelaySession s;
    return Lookup(vi, &s) ? g_instlink.Functions().setAttribute(s.inner, attr, value) : VI_ERROR_INV_OBJECT;
}

EXT_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    RelaySession s;
    return Lookup(vi, &s) ? g_instlink.Functions().getAttribute(s.inner, attr, value) : VI_ERROR_INV_OBJECT;
}

// Open sessions of this extension, for tests that check the close of every
// session at unload or with the resource manager.
EXT_API int relayOpenSessions() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(g_sessions.size());
}
