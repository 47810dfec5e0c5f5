// The VISA surface of libvinstr.so, as instlink calls it for "::NFM" and
// "::SAM" sessions: seven working entry points behind one guard each and the
// close of every session when the library is unloaded. The other standard
// names are the stubs of stubs.cpp.
#include <memory>

#include "extension/ExportGate.h"
#include "instlink/visa_types.h"
#include "instrument/Device.h"
#include "visa/IOBuffer.h"

#define VINSTR_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace vinstr;

std::unique_ptr<CGenericDevice> MakeDevice(CIOBuffer& session) {
    return std::make_unique<CDevice>(session.m_input, session.m_output);
}

// Refuses every call once the library's statics are being destroyed; the
// unload guard closes every session still open first. The session table is
// never destroyed, so the guard may be destroyed at any point after it.
extension::CExportGate g_gate;
extension::CUnloadGuard g_unloadGuard(
    g_gate, [] { sessions::Count(); }, sessions::CloseAll);

}  // namespace

VINSTR_API ViStatus viOpen(ViSession, ViConstRsrc name, ViAccessMode, ViUInt32 timeoutMs, ViSession* vi) {
    return g_gate.Export([&]() -> ViStatus { return sessions::Open(name, timeoutMs, vi, MakeDevice); });
}

VINSTR_API ViStatus viClose(ViObject vi) {
    return g_gate.Export([&]() -> ViStatus { return sessions::Close(vi); });
}

VINSTR_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViUInt32* retCount) {
    return g_gate.Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->ReadOutput(buf, count, retCount) : VI_ERROR_INV_OBJECT;
    });
}

VINSTR_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViUInt32* retCount) {
    return g_gate.Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->WriteInput(buf, count, retCount) : VI_ERROR_INV_OBJECT;
    });
}

VINSTR_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return g_gate.Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->SetAttribute(attr, value) : VI_ERROR_INV_OBJECT;
    });
}

VINSTR_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return g_gate.Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->GetAttribute(attr, value) : VI_ERROR_INV_OBJECT;
    });
}

// The status byte, from "*STB?" (its bit string decoded), so that a client
// library's status-byte read gives the number the bits spell.
VINSTR_API ViStatus viReadSTB(ViSession vi, ViUInt16* status) {
    return g_gate.Export([&]() -> ViStatus {
        auto session = sessions::Find(vi);
        return session ? session->ReadStatusByte(status) : VI_ERROR_INV_OBJECT;
    });
}
