// The VISA surface of libfftsrv.so, as instlink calls it for "::FFTSRV"
// sessions: the working entry points behind one guard each and the close of
// every session when the library is unloaded. The other standard names are
// the stubs of stubs.cpp.
#include <mutex>
#include <utility>

#include "extension/ExportGate.h"
#include "instlink/visa_types.h"
#include "relay/FftLibrary.h"
#include "relay/Sessions.h"

#define FFTSRV_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace relay;

// The fixed value of the resource manager this library hands out.
constexpr ViSession kResourceManager = 0x00FF7000;

// Refuses every call once the library's statics are being destroyed; the
// unload guard closes every session still open first. Constructed after the
// transform library's table (it touches it), so destroyed before it.
extension::CExportGate g_gate;
extension::CUnloadGuard g_unloadGuard(
    g_gate,
    [] {
        sessions::Count();
        CFftLibrary::InUse();
    },
    sessions::CloseAll);

// One session operation under the session's call lock.
template <typename F>
ViStatus OnSession(ViSession vi, F&& operation) noexcept {
    return g_gate.Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        std::lock_guard<std::mutex> lock(session->CallMutex());
        return operation(*session);
    });
}

}  // namespace

FFTSRV_API ViStatus viOpenDefaultRM(ViSession* rm) {
    if (rm) *rm = kResourceManager;
    return VI_SUCCESS;
}

FFTSRV_API ViStatus viGetDefaultRM(ViSession* rm) {
    if (rm) *rm = kResourceManager;
    return VI_SUCCESS;
}

FFTSRV_API ViStatus viOpen(ViSession, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs, ViSession* vi) {
    return g_gate.Export([&]() -> ViStatus { return sessions::Open(name, mode, timeoutMs, vi); });
}

FFTSRV_API ViStatus viClose(ViObject vi) {
    return g_gate.Export([&]() -> ViStatus { return sessions::Close(vi); });
}

FFTSRV_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32* retCount) {
    return OnSession(vi, [&](CSessionSA& s) { return s.Read(buf, count, retCount); });
}

FFTSRV_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViUInt32* retCount) {
    return OnSession(vi, [&](CSessionSA& s) { return s.Write(buf, count, retCount); });
}

FFTSRV_API ViStatus viClear(ViSession vi) {
    return OnSession(vi, [&](CSessionSA& s) { return s.Clear(); });
}

FFTSRV_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return OnSession(vi, [&](CSessionSA& s) { return s.SetAttribute(attr, value); });
}

FFTSRV_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return OnSession(vi, [&](CSessionSA& s) { return s.GetAttribute(attr, value); });
}

FFTSRV_API ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    return OnSession(vi, [&](CSessionSA& s) { return s.SetBuf(mask, size); });
}

FFTSRV_API ViStatus viStatusDesc(ViObject, ViStatus, ViChar*) {
    return VI_SUCCESS;  // writes nothing
}
