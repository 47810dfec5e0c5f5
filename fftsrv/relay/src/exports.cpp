// The VISA surface of libfftsrv.so, as instlink calls it for "::FFTSRV"
// sessions: the working entry points behind one guard each, the other
// standard names with fixed results, and the close of every session when
// the library is unloaded.
#include <atomic>
#include <mutex>
#include <utility>

#include "instlink/guard.h"
#include "instlink/visa_types.h"
#include "relay/FftLibrary.h"
#include "relay/Sessions.h"

#define FFTSRV_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace relay;

// The fixed value of the resource manager this library hands out.
constexpr ViSession kResourceManager = 0x00FF7000;

// Set once the library's statics are being destroyed: a call that still
// arrives then finds no session. Trivially destructible.
std::atomic<bool> g_unloaded{false};

// Closes every session still open when the library is unloaded. Constructed
// after the process-wide tables (it touches them), so destroyed before them.
struct SUnloadGuard {
    SUnloadGuard() {
        sessions::Count();
        CFftLibrary::InUse();
    }
    ~SUnloadGuard() {
        sessions::CloseAll();
        g_unloaded = true;
    }
} g_unloadGuard;

template <typename F>
ViStatus Export(F&& body) noexcept {
    if (g_unloaded.load()) return VI_ERROR_INV_OBJECT;
    return instlink::Guard(std::forward<F>(body));
}

// One session operation under the session's call lock.
template <typename F>
ViStatus OnSession(ViSession vi, F&& operation) noexcept {
    return Export([&]() -> ViStatus {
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
    return Export([&]() -> ViStatus { return sessions::Open(name, mode, timeoutMs, vi); });
}

FFTSRV_API ViStatus viClose(ViObject vi) {
    return Export([&]() -> ViStatus { return sessions::Close(vi); });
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

// The rest of the VISA names: fixed results, arguments unused.
#define FFTSRV_STUB(name, result)   \
    FFTSRV_API ViStatus name(...) { \
        return result;              \
    }
#define FFTSRV_VOID_STUB(name) \
    FFTSRV_API void name(...) {}

FFTSRV_STUB(viFlush, VI_ERROR_INV_OBJECT)
FFTSRV_VOID_STUB(viPeek8)
FFTSRV_VOID_STUB(viPeek16)
FFTSRV_VOID_STUB(viPeek32)
FFTSRV_VOID_STUB(viPeek64)
FFTSRV_VOID_STUB(viPoke8)
FFTSRV_VOID_STUB(viPoke16)
FFTSRV_VOID_STUB(viPoke32)
FFTSRV_VOID_STUB(viPoke64)

#define FFTSRV_NIMPL(name) FFTSRV_STUB(name, VI_ERROR_NIMPL_OPER)
FFTSRV_NIMPL(viPrintf)
FFTSRV_NIMPL(viScanf)
FFTSRV_NIMPL(viSPrintf)
FFTSRV_NIMPL(viSScanf)
FFTSRV_NIMPL(viQueryf)
FFTSRV_NIMPL(viFindRsrc)
FFTSRV_NIMPL(viFindNext)
FFTSRV_NIMPL(viEnableEvent)
FFTSRV_NIMPL(viDisableEvent)
FFTSRV_NIMPL(viDiscardEvents)
FFTSRV_NIMPL(viWaitOnEvent)
FFTSRV_NIMPL(viInstallHandler)
FFTSRV_NIMPL(viUninstallHandler)
FFTSRV_NIMPL(viTerminate)
FFTSRV_NIMPL(viLock)
FFTSRV_NIMPL(viUnlock)
FFTSRV_NIMPL(viParseRsrc)
FFTSRV_NIMPL(viParseRsrcEx)
FFTSRV_NIMPL(viMove)
FFTSRV_NIMPL(viMoveAsync)
FFTSRV_NIMPL(viBufWrite)
FFTSRV_NIMPL(viBufRead)
FFTSRV_NIMPL(viVSPrintf)
FFTSRV_NIMPL(viVSScanf)
FFTSRV_NIMPL(viGpibControlREN)
FFTSRV_NIMPL(viVxiCommandQuery)
FFTSRV_NIMPL(viGpibControlATN)
FFTSRV_NIMPL(viGpibSendIFC)
FFTSRV_NIMPL(viGpibCommand)
FFTSRV_NIMPL(viGpibPassControl)
FFTSRV_NIMPL(viAssertUtilSignal)
FFTSRV_NIMPL(viAssertIntrSignal)
FFTSRV_NIMPL(viMapTrigger)
FFTSRV_NIMPL(viUnmapTrigger)
FFTSRV_NIMPL(viWriteFromFile)
FFTSRV_NIMPL(viReadToFile)
FFTSRV_NIMPL(viIn8)
FFTSRV_NIMPL(viIn16)
FFTSRV_NIMPL(viIn32)
FFTSRV_NIMPL(viIn64)
FFTSRV_NIMPL(viOut8)
FFTSRV_NIMPL(viOut16)
FFTSRV_NIMPL(viOut32)
FFTSRV_NIMPL(viOut64)
FFTSRV_NIMPL(viIn8Ex)
FFTSRV_NIMPL(viIn16Ex)
FFTSRV_NIMPL(viIn32Ex)
FFTSRV_NIMPL(viIn64Ex)
FFTSRV_NIMPL(viOut8Ex)
FFTSRV_NIMPL(viOut16Ex)
FFTSRV_NIMPL(viOut32Ex)
FFTSRV_NIMPL(viOut64Ex)
FFTSRV_NIMPL(viMoveIn8)
FFTSRV_NIMPL(viMoveIn16)
FFTSRV_NIMPL(viMoveIn32)
FFTSRV_NIMPL(viMoveIn64)
FFTSRV_NIMPL(viMoveOut8)
FFTSRV_NIMPL(viMoveOut16)
FFTSRV_NIMPL(viMoveOut32)
FFTSRV_NIMPL(viMoveOut64)
FFTSRV_NIMPL(viMoveIn8Ex)
FFTSRV_NIMPL(viMoveIn16Ex)
FFTSRV_NIMPL(viMoveIn32Ex)
FFTSRV_NIMPL(viMoveIn64Ex)
FFTSRV_NIMPL(viMoveOut8Ex)
FFTSRV_NIMPL(viMoveOut16Ex)
FFTSRV_NIMPL(viMoveOut32Ex)
FFTSRV_NIMPL(viMoveOut64Ex)
FFTSRV_NIMPL(viMoveEx)
FFTSRV_NIMPL(viMoveAsyncEx)
FFTSRV_NIMPL(viMapAddress)
FFTSRV_NIMPL(viUnmapAddress)
FFTSRV_NIMPL(viMapAddressEx)
FFTSRV_NIMPL(viMemAlloc)
FFTSRV_NIMPL(viMemFree)
FFTSRV_NIMPL(viMemAllocEx)
FFTSRV_NIMPL(viMemFreeEx)
FFTSRV_NIMPL(viAssertTrigger)
FFTSRV_NIMPL(viReadSTB)
FFTSRV_NIMPL(viVPrintf)
FFTSRV_NIMPL(viVScanf)
FFTSRV_NIMPL(viVQueryf)
FFTSRV_NIMPL(viReadAsync)
FFTSRV_NIMPL(viWriteAsync)
FFTSRV_NIMPL(viUsbControlOut)
FFTSRV_NIMPL(viUsbControlIn)
