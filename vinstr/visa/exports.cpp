// The VISA surface of libvinstr.so, as instlink calls it for "::NFM" and
// "::SAM" sessions: seven working entry points behind one guard each, the
// other standard names as stubs with fixed results, and the close of every
// session when the library is unloaded.
#include <atomic>
#include <cstdarg>
#include <new>
#include <utility>

#include "instlink/guard.h"
#include "instlink/visa_types.h"
#include "instrument/Device.h"
#include "visa/IOBuffer.h"

#define VINSTR_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace vinstr;

using instlink::Guard;

std::unique_ptr<CGenericDevice> MakeDevice(CIOBuffer& session) {
    return std::make_unique<CDevice>(session.m_input, session.m_output);
}

// Set once the library's statics are being destroyed: a call that still
// arrives then (instlink closing what a client left open at exit) finds no
// session instead of a destroyed list. Trivially destructible, so it stays
// readable to the very end.
std::atomic<bool> g_unloaded{false};

// Closes every session still open when the library is unloaded. Constructed
// after the session list (it touches it), so destroyed before it.
struct UnloadGuard {
    UnloadGuard() { sessions::Count(); }
    ~UnloadGuard() {
        sessions::CloseAll();
        g_unloaded = true;
    }
} g_unloadGuard;

// The guard of every working export: no work after unload.
template <typename F>
ViStatus Export(F&& body) noexcept {
    if (g_unloaded.load()) return VI_ERROR_INV_OBJECT;
    return Guard(std::forward<F>(body));
}

}  // namespace

VINSTR_API ViStatus viOpen(ViSession, ViConstRsrc name, ViAccessMode, ViUInt32 timeoutMs, ViSession* vi) {
    return Export([&]() -> ViStatus { return sessions::Open(name, timeoutMs, vi, MakeDevice); });
}

VINSTR_API ViStatus viClose(ViObject vi) {
    return Export([&]() -> ViStatus { return sessions::Close(vi); });
}

VINSTR_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32* retCount) {
    return Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->ReadOutput(buf, count, retCount) : VI_ERROR_INV_OBJECT;
    });
}

VINSTR_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViUInt32* retCount) {
    return Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->WriteInput(buf, count, retCount) : VI_ERROR_INV_OBJECT;
    });
}

VINSTR_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->SetAttribute(attr, value) : VI_ERROR_INV_OBJECT;
    });
}

VINSTR_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->GetAttribute(attr, value) : VI_ERROR_INV_OBJECT;
    });
}

// The status byte, from "*STB?" (its bit string decoded), so that a client
// library's status-byte read gives the number the bits spell.
VINSTR_API ViStatus viReadSTB(ViSession vi, ViUInt16* status) {
    return Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->ReadStatusByte(status) : VI_ERROR_INV_OBJECT;
    });
}

// The rest of the VISA names: fixed results, arguments unused.
#define VINSTR_STUB(name, result)             \
    VINSTR_API ViStatus name(...) {           \
        return static_cast<ViStatus>(result); \
    }
#define VINSTR_VOID_STUB(name) \
    VINSTR_API void name(...) {}

VINSTR_STUB(viGetDefaultRM, VI_ERROR_SYSTEM_ERROR)
VINSTR_STUB(viOpenDefaultRM, VI_ERROR_SYSTEM_ERROR)
VINSTR_STUB(viClear, VI_ERROR_INV_OBJECT)
VINSTR_STUB(viFlush, VI_ERROR_INV_OBJECT)
VINSTR_STUB(viPrintf, VI_ERROR_INV_OBJECT)
VINSTR_STUB(viScanf, VI_ERROR_INV_OBJECT)
VINSTR_STUB(viQueryf, VI_ERROR_NIMPL_OPER)
VINSTR_STUB(viSPrintf, VI_ERROR_NIMPL_OPER)
VINSTR_STUB(viSScanf, VI_ERROR_NIMPL_OPER)
VINSTR_VOID_STUB(viPeek8)
VINSTR_VOID_STUB(viPeek16)
VINSTR_VOID_STUB(viPeek32)
VINSTR_VOID_STUB(viPeek64)
VINSTR_VOID_STUB(viPoke8)
VINSTR_VOID_STUB(viPoke16)
VINSTR_VOID_STUB(viPoke32)
VINSTR_VOID_STUB(viPoke64)

#define VINSTR_NIMPL(name) VINSTR_STUB(name, VI_ERROR_NIMPL_OPER)
VINSTR_NIMPL(viFindRsrc)
VINSTR_NIMPL(viFindNext)
VINSTR_NIMPL(viParseRsrc)
VINSTR_NIMPL(viParseRsrcEx)
VINSTR_NIMPL(viStatusDesc)
VINSTR_NIMPL(viTerminate)
VINSTR_NIMPL(viLock)
VINSTR_NIMPL(viUnlock)
VINSTR_NIMPL(viEnableEvent)
VINSTR_NIMPL(viDisableEvent)
VINSTR_NIMPL(viDiscardEvents)
VINSTR_NIMPL(viWaitOnEvent)
VINSTR_NIMPL(viInstallHandler)
VINSTR_NIMPL(viUninstallHandler)
VINSTR_NIMPL(viMove)
VINSTR_NIMPL(viMoveAsync)
VINSTR_NIMPL(viMoveEx)
VINSTR_NIMPL(viMoveAsyncEx)
VINSTR_NIMPL(viMoveIn8)
VINSTR_NIMPL(viMoveIn16)
VINSTR_NIMPL(viMoveIn32)
VINSTR_NIMPL(viMoveIn64)
VINSTR_NIMPL(viMoveIn8Ex)
VINSTR_NIMPL(viMoveIn16Ex)
VINSTR_NIMPL(viMoveIn32Ex)
VINSTR_NIMPL(viMoveIn64Ex)
VINSTR_NIMPL(viMoveOut8)
VINSTR_NIMPL(viMoveOut16)
VINSTR_NIMPL(viMoveOut32)
VINSTR_NIMPL(viMoveOut64)
VINSTR_NIMPL(viMoveOut8Ex)
VINSTR_NIMPL(viMoveOut16Ex)
VINSTR_NIMPL(viMoveOut32Ex)
VINSTR_NIMPL(viMoveOut64Ex)
VINSTR_NIMPL(viIn8)
VINSTR_NIMPL(viIn16)
VINSTR_NIMPL(viIn32)
VINSTR_NIMPL(viIn64)
VINSTR_NIMPL(viIn8Ex)
VINSTR_NIMPL(viIn16Ex)
VINSTR_NIMPL(viIn32Ex)
VINSTR_NIMPL(viIn64Ex)
VINSTR_NIMPL(viOut8)
VINSTR_NIMPL(viOut16)
VINSTR_NIMPL(viOut32)
VINSTR_NIMPL(viOut64)
VINSTR_NIMPL(viOut8Ex)
VINSTR_NIMPL(viOut16Ex)
VINSTR_NIMPL(viOut32Ex)
VINSTR_NIMPL(viOut64Ex)
VINSTR_NIMPL(viMapAddress)
VINSTR_NIMPL(viMapAddressEx)
VINSTR_NIMPL(viUnmapAddress)
VINSTR_NIMPL(viMemAlloc)
VINSTR_NIMPL(viMemAllocEx)
VINSTR_NIMPL(viMemFree)
VINSTR_NIMPL(viMemFreeEx)
VINSTR_NIMPL(viBufWrite)
VINSTR_NIMPL(viBufRead)
VINSTR_NIMPL(viSetBuf)
VINSTR_NIMPL(viVPrintf)
VINSTR_NIMPL(viVScanf)
VINSTR_NIMPL(viVSPrintf)
VINSTR_NIMPL(viVSScanf)
VINSTR_NIMPL(viVQueryf)
VINSTR_NIMPL(viReadAsync)
VINSTR_NIMPL(viWriteAsync)
VINSTR_NIMPL(viAssertTrigger)
VINSTR_NIMPL(viAssertUtilSignal)
VINSTR_NIMPL(viAssertIntrSignal)
VINSTR_NIMPL(viMapTrigger)
VINSTR_NIMPL(viUnmapTrigger)
VINSTR_NIMPL(viGpibControlREN)
VINSTR_NIMPL(viGpibControlATN)
VINSTR_NIMPL(viGpibSendIFC)
VINSTR_NIMPL(viGpibCommand)
VINSTR_NIMPL(viGpibPassControl)
VINSTR_NIMPL(viVxiCommandQuery)
VINSTR_NIMPL(viUsbControlOut)
VINSTR_NIMPL(viUsbControlIn)
VINSTR_NIMPL(viReadToFile)
VINSTR_NIMPL(viWriteFromFile)
