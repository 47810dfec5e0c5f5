// The exported VISA surface of libinstlink.so: one guard per entry point,
// the work in the registry and the sessions; the standard functions
// instlink has no use for answer VI_ERROR_NIMPL_OPER.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "instlink/guard.h"
#include "instlink/visa.h"
#include "src/format.h"
#include "src/registry.h"

namespace {

using instlink::Registry;

// Turns anything escaping an entry point into a status.
using instlink::Guard;

// One row per VISA status. viStatusDesc matches on status and copies text.
struct StatusText {
    ViStatus status;
    const char* name;
    const char* text;
};

// The table is built by expanding VISA_STATUS_LIST with a row macro, so it holds exactly that
// list's entries; #name turns each macro name into a string.
constexpr StatusText kStatusTexts[] = {
#define VISA_STATUS_ROW(name, value, text) {static_cast<ViStatus>(value), #name, text},
    VISA_STATUS_LIST(VISA_STATUS_ROW)
#undef VISA_STATUS_ROW
};

// Formats the whole text before sending anything, so a bad format writes no bytes. It then sends
// the text through the session until all of it has gone. FindForUse returns null and puts the
// refusal into access when the session is missing or another session's lock bars it.
ViStatus WriteFormatted(ViSession vi, ViConstString format, instlink::VaArgs& args) {
    ViStatus access = VI_SUCCESS;
    auto session = Registry::Instance().FindForUse(vi, &access);
    if (!session) return access;
    std::string text;
    ViStatus status = instlink::FormatWrite(format, args, &text);
    if (status != VI_SUCCESS) return status;
    std::size_t done = 0;
    // Write may take only part of the text. For example, with 10 bytes, a first call that writes 6
    // leaves done at 6, and the next call sends the remaining 4 from offset 6.
    while (done < text.size()) {
        ViUInt32 written = 0;
        status = session->Write(reinterpret_cast<ViConstBuf>(text.data() + done),
                                static_cast<ViUInt32>(text.size() - done), &written);
        done += written;
        // Only negative statuses stop the loop; positive warnings are passed over, and the call
        // still ends with VI_SUCCESS.
        if (status < 0) return status;
        // A call that writes nothing and reports no error would make the loop spin forever, so it
        // becomes VI_ERROR_IO.
        if (written == 0) return VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

// The attributes instlink answers itself: those of a session's resource
// (`session`) or of the library (a resource manager, `session` null). They
// only read.
bool AnswerOwnAttribute(const instlink::ISession* session, ViAttr attr, void* value, ViStatus* status) {
    // Returns whether the attribute belongs to the resource or the library; status is meaningful
    // only when it does.
    return session ? instlink::GetResourceAttribute(session->m_resource, attr, value, status)
                   : instlink::GetLibraryAttribute(attr, value, status);
}

// The "%T" query of viQueryf and viVQueryf.
ViStatus Query(ViSession vi, ViConstString writeFmt, ViConstString readFmt, instlink::VaArgs& args) {
    // The command is written before the read format is checked, so an unsupported readFmt still
    // sends the command. Only the exact string "%T" is accepted.
    ViStatus s = WriteFormatted(vi, writeFmt, args);
    if (s < 0) return s;
    if (!readFmt || std::strcmp(readFmt, "%T") != 0) return VI_ERROR_NSUP_FMT;
    // The response buffer is the next variadic argument after those FormatWrite took. args is
    // shared by reference, so its position carries over from the write.
    char* response = va_arg(args.ap, char*);
    if (!response) return VI_ERROR_USER_BUF;
    ViStatus access = VI_SUCCESS;
    // The session is looked up again, so the read also goes through the lock check.
    auto session = Registry::Instance().FindForUse(vi, &access);
    if (!session) return access;
    std::size_t got = 0;
    // At most VI_QUERYF_BUFFER_BYTES - 1 bytes are read, leaving room for the terminator. The
    // caller's buffer must hold VI_QUERYF_BUFFER_BYTES bytes.
    s = session->ReadResponse(response, VI_QUERYF_BUFFER_BYTES - 1, &got);
    // The buffer is terminated after however many bytes arrived, on error as well.
    response[got] = '\0';
    return s < 0 ? s : VI_SUCCESS;
}

}  // namespace

INSTLINK_API ViStatus viOpenDefaultRM(ViPSession vi) {
    // Guard turns anything thrown inside the lambda into a status. Each entry point below wraps
    // its work the same way.
    return Guard([&]() -> ViStatus { return Registry::Instance().OpenDefaultRM(vi); });
}

INSTLINK_API ViStatus viGetDefaultRM(ViPSession vi) {
    // The same call as viOpenDefaultRM.
    return viOpenDefaultRM(vi);
}

INSTLINK_API ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs, ViPSession vi) {
    // The last argument, false here and true in instlinkOpenForExtension, is the only difference
    // between the two opens.
    return Guard([&]() -> ViStatus { return Registry::Instance().Open(rm, name, mode, timeoutMs, vi, false); });
}

INSTLINK_API ViStatus instlinkOpenForExtension(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs,
                                               ViPSession vi) {
    return Guard([&]() -> ViStatus { return Registry::Instance().Open(rm, name, mode, timeoutMs, vi, true); });
}

INSTLINK_API ViStatus viClose(ViObject vi) {
    return Guard([&]() -> ViStatus { return Registry::Instance().Close(vi); });
}

INSTLINK_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    return Guard([&]() -> ViStatus {
        ViStatus access = VI_SUCCESS;
        // The session is resolved before the arguments are checked, so a bad or locked session is
        // reported ahead of a bad buffer.
        auto session = Registry::Instance().FindForUse(vi, &access);
        if (!session) return access;
        // A null buffer is allowed only when count is 0.
        if (!buf && count > 0) return VI_ERROR_USER_BUF;
        return session->Read(buf, count, retCount);
    });
}

INSTLINK_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    return Guard([&]() -> ViStatus {
        ViStatus access = VI_SUCCESS;
        auto session = Registry::Instance().FindForUse(vi, &access);
        if (!session) return access;
        if (!buf && count > 0) return VI_ERROR_USER_BUF;
        return session->Write(buf, count, retCount);
    });
}

INSTLINK_API ViStatus viClear(ViSession vi) {
    return Guard([&]() -> ViStatus {
        ViStatus access = VI_SUCCESS;
        auto session = Registry::Instance().FindForUse(vi, &access);
        return session ? session->Clear() : access;
    });
}

INSTLINK_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return Guard([&]() -> ViStatus {
        // Find does no lock check, and the resource-manager test lets manager handles through.
        // Anything else is not an object.
        auto session = Registry::Instance().Find(vi);
        if (!session && !Registry::Instance().IsResourceManager(vi)) return VI_ERROR_INV_OBJECT;
        char scratch[VI_FIND_BUFLEN];
        ViStatus status = VI_SUCCESS;
        // The attributes answered here only read, so any hit is refused. scratch takes the
        // looked-up value, which is used only to learn whether the attribute is one of them.
        if (AnswerOwnAttribute(session.get(), attr, scratch, &status)) return VI_ERROR_ATTR_READONLY;
        // A resource manager has no attributes beyond its own read-only ones.
        if (!session) return VI_ERROR_NSUP_ATTR;
        // The lock state is kept by the Registry and changes only through viLock and viUnlock.
        if (attr == VI_ATTR_RSRC_LOCK_STATE) return VI_ERROR_ATTR_READONLY;
        // Another session's lock refuses the change.
        ViStatus access = VI_SUCCESS;
        // The lock is checked only here, so read-only refusals above come out even while another
        // session holds the lock.
        if (!Registry::Instance().FindForUse(vi, &access)) return access;
        return session->SetAttribute(attr, value);
    });
}

INSTLINK_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        if (!session && !Registry::Instance().IsResourceManager(vi)) return VI_ERROR_INV_OBJECT;
        char scratch[VI_FIND_BUFLEN];
        ViStatus status = VI_SUCCESS;
        // With a null value, scratch is still passed so the lookup runs. A known attribute then
        // reports VI_ERROR_USER_BUF instead of falling through to the session.
        if (AnswerOwnAttribute(session.get(), attr, value ? value : scratch, &status))
            return value ? status : VI_ERROR_USER_BUF;
        // A session's lock state comes from the Registry. Reading it needs no lock check, because
        // it uses Find.
        if (session && attr == VI_ATTR_RSRC_LOCK_STATE) {
            if (!value) return VI_ERROR_USER_BUF;
            return Registry::Instance().LockState(vi, static_cast<ViAccessMode*>(value));
        }
        // The rest, and what a null pointer means for them, is the session's.
        return session ? session->GetAttribute(attr, value) : VI_ERROR_NSUP_ATTR;
    });
}

INSTLINK_API ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    return Guard([&]() -> ViStatus {
        ViStatus access = VI_SUCCESS;
        auto session = Registry::Instance().FindForUse(vi, &access);
        // SetBuf gets the mask and size as given; checking them is left to the session.
        return session ? session->SetBuf(mask, size) : access;
    });
}

INSTLINK_API ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
    return Guard([&]() -> ViStatus {
        ViStatus access = VI_SUCCESS;
        auto session = Registry::Instance().FindForUse(vi, &access);
        if (!session) return access;
        // A null output is reported only after the session passes, as in viRead.
        if (!status) return VI_ERROR_USER_BUF;
        return session->ReadStatusByte(status);
    });
}

INSTLINK_API ViStatus viFlush(ViSession vi, ViUInt16 mask) {
    return Guard([&]() -> ViStatus {
        ViStatus access = VI_SUCCESS;
        auto session = Registry::Instance().FindForUse(vi, &access);
        if (!session) return access;
        // The mask is checked after the session, so a bad session wins over a bad mask.
        return instlink::FlushMaskValid(mask) ? session->Flush(mask) : VI_ERROR_INV_MASK;
    });
}

INSTLINK_API ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    // The buffered variants share the unbuffered paths, including their checks.
    return viWrite(vi, buf, count, retCount);
}

INSTLINK_API ViStatus viBufRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    return viRead(vi, buf, count, retCount);
}

INSTLINK_API ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum) {
    return Guard([&]() -> ViStatus {
        instlink::ResourceName resource;
        // Parse resolves the name against rm. Each output pointer is optional and is written only
        // when the parse succeeds.
        const ViStatus status = Registry::Instance().Parse(rm, name, &resource);
        if (status != VI_SUCCESS) return status;
        if (intfType) *intfType = resource.interfaceType;
        if (intfNum) *intfNum = resource.board;
        return VI_SUCCESS;
    });
}

INSTLINK_API ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViPUInt16 intfType, ViPUInt16 intfNum,
                                    ViChar rsrcClass[], ViChar expandedName[], ViChar aliasIfExists[]) {
    return Guard([&]() -> ViStatus {
        instlink::ResourceName resource;
        const ViStatus status = Registry::Instance().Parse(rm, name, &resource);
        if (status != VI_SUCCESS) return status;
        if (intfType) *intfType = resource.interfaceType;
        if (intfNum) *intfNum = resource.board;
        // Parse() made sure the expanded name fits VI_FIND_BUFLEN.
        if (rsrcClass) std::snprintf(rsrcClass, VI_FIND_BUFLEN, "%s", resource.resourceClass.c_str());
        if (expandedName) std::snprintf(expandedName, VI_FIND_BUFLEN, "%s", resource.expandedName.c_str());
        if (aliasIfExists) std::snprintf(aliasIfExists, VI_FIND_BUFLEN, "%s", resource.alias.c_str());
        return VI_SUCCESS;
    });
}

// The resources of the resources file that match `expr`; nothing is probed.
INSTLINK_API ViStatus viFindRsrc(ViSession rm, ViConstString expr, ViPFindList findList, ViPUInt32 retCount,
                                 ViChar desc[]) {
    return Guard([&]() -> ViStatus {
        // The outputs are cleared first, so a failure leaves a null list, a zero count and an
        // empty description.
        if (findList) *findList = VI_NULL;
        if (retCount) *retCount = 0;
        if (desc) desc[0] = '\0';
        ViUInt32 count = 0;
        std::string first;
        // FindResources writes findList itself, and first receives the first match for desc.
        const ViStatus status = Registry::Instance().FindResources(rm, expr, findList, &count, &first);
        if (status != VI_SUCCESS) return status;
        if (retCount) *retCount = count;
        // desc is bounded like the viParseRsrcEx outputs.
        if (desc) std::snprintf(desc, VI_FIND_BUFLEN, "%s", first.c_str());
        return VI_SUCCESS;
    });
}

INSTLINK_API ViStatus viFindNext(ViFindList findList, ViChar desc[]) {
    return Guard([&]() -> ViStatus {
        // desc is emptied first, so a failed or exhausted list leaves an empty string.
        if (desc) desc[0] = '\0';
        std::string next;
        // The list's state and its end-of-list status are the Registry's; this only copies the
        // next name out.
        const ViStatus status = Registry::Instance().FindNext(findList, &next);
        if (status == VI_SUCCESS && desc) std::snprintf(desc, VI_FIND_BUFLEN, "%s", next.c_str());
        return status;
    });
}

namespace {

// Sessions have no events: the checks of the event calls.
ViStatus CheckEventCall(ViSession vi, ViUInt16 mechanism) {
    // Find is used, not FindForUse, so locks play no part. A resource-manager handle is not a
    // session here and gets VI_ERROR_INV_OBJECT.
    if (!Registry::Instance().Find(vi)) return VI_ERROR_INV_OBJECT;
    // The mechanism must be nonzero and carry no bits outside VI_ALL_MECH. Mixed mechanisms pass
    // when every bit is known.
    if (mechanism == 0 || (mechanism & ~VI_ALL_MECH) != 0) return VI_ERROR_INV_MECH;
    return VI_SUCCESS;
}

}  // namespace

INSTLINK_API ViStatus viEnableEvent(ViSession vi, ViEventType, ViUInt16 mechanism, ViEventFilter) {
    return Guard([&]() -> ViStatus {
        const ViStatus status = CheckEventCall(vi, mechanism);
        // Once the handle and mechanism pass, every event type is refused, since no event can be
        // enabled.
        return status != VI_SUCCESS ? status : VI_ERROR_INV_EVENT;
    });
}

// Nothing is enabled, so every event is already disabled.
INSTLINK_API ViStatus viDisableEvent(ViSession vi, ViEventType, ViUInt16 mechanism) {
    return Guard([&]() -> ViStatus { return CheckEventCall(vi, mechanism); });
}

// Nothing is ever queued.
INSTLINK_API ViStatus viDiscardEvents(ViSession vi, ViEventType, ViUInt16 mechanism) {
    return Guard([&]() -> ViStatus { return CheckEventCall(vi, mechanism); });
}

INSTLINK_API ViStatus viWaitOnEvent(ViSession vi, ViEventType, ViUInt32, ViPEventType outEventType,
                                    ViPEvent outContext) {
    return Guard([&]() -> ViStatus {
        // The outputs are cleared before the handle is checked, so both branches leave them empty.
        if (outEventType) *outEventType = 0;
        if (outContext) *outContext = VI_NULL;
        // A valid session answers VI_ERROR_NENABLED because no event is ever enabled; the timeout
        // is not used.
        return Registry::Instance().Find(vi) ? VI_ERROR_NENABLED : VI_ERROR_INV_OBJECT;
    });
}

INSTLINK_API ViStatus viStatusDesc(ViObject, ViStatus status, ViChar desc[]) {
    return Guard([&]() -> ViStatus {
        // The object is not looked up, so any handle, even an invalid one, gets a description.
        if (!desc) return VI_ERROR_USER_BUF;
        for (const auto& row : kStatusTexts) {
            if (row.status == status) {
                // The caller's desc must hold 256 chars; the text is cut to fit.
                std::snprintf(desc, 256, "%s", row.text);
                return VI_SUCCESS;
            }
        }
        // A code missing from the table is shown in hex: for example, -1 prints as "Unknown status
        // code 0xFFFFFFFF.", and the call returns a warning, not an error.
        std::snprintf(desc, 256, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
        return VI_WARN_UNKNOWN_STATUS;
    });
}

INSTLINK_API ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
    instlink::VaArgs args;
    // va_start and va_end stay outside Guard. An exception is turned into a status inside Guard,
    // so va_end always runs.
    va_start(args.ap, writeFmt);
    const ViStatus status = Guard([&]() -> ViStatus { return WriteFormatted(vi, writeFmt, args); });
    va_end(args.ap);
    return status;
}

INSTLINK_API ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
    instlink::VaArgs args;
    // The caller's list is copied, so reading the arguments leaves it untouched; only the copy is
    // ended here.
    va_copy(args.ap, params);
    const ViStatus status = Guard([&]() -> ViStatus { return WriteFormatted(vi, writeFmt, args); });
    va_end(args.ap);
    return status;
}

INSTLINK_API ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
    instlink::VaArgs args;
    // va_start is anchored at readFmt, the last named parameter, so the write format's arguments
    // come first and the response buffer follows them.
    va_start(args.ap, readFmt);
    const ViStatus status = Guard([&]() -> ViStatus { return Query(vi, writeFmt, readFmt, args); });
    va_end(args.ap);
    return status;
}

INSTLINK_API ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params) {
    instlink::VaArgs args;
    // As in viVPrintf, the copy is consumed and the caller's list is left as it was.
    va_copy(args.ap, params);
    const ViStatus status = Guard([&]() -> ViStatus { return Query(vi, writeFmt, readFmt, args); });
    va_end(args.ap);
    return status;
}

// Formatting into a buffer whose size the call does not give could overrun
// it: not offered.
INSTLINK_API ViStatus viSPrintf(ViSession, ViBuf, ViConstString, ...) {
    return VI_ERROR_NIMPL_OPER;
}

INSTLINK_API ViStatus viVSPrintf(ViSession, ViBuf, ViConstString, ViVAList) {
    // Refused for the same reason as viSPrintf.
    return VI_ERROR_NIMPL_OPER;
}

// Locks between the sessions of this process (src/locks.h).
INSTLINK_API ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeoutMs, ViConstString requestedKey,
                             ViChar accessKey[]) {
    return Guard(
        [&]() -> ViStatus { return Registry::Instance().Lock(vi, lockType, timeoutMs, requestedKey, accessKey); });
}

INSTLINK_API ViStatus viUnlock(ViSession vi) {
    // Whether vi holds a lock is decided by the Registry.
    return Guard([&]() -> ViStatus { return Registry::Instance().Unlock(vi); });
}

INSTLINK_API ViStatus instlinkRegisterExtension(const char* suffix, const char* fileName) {
    return Guard([&]() -> ViStatus {
        // Both strings are required; null is reported as a bad user buffer.
        if (!suffix || !fileName) return VI_ERROR_USER_BUF;
        // What suffix and fileName mean is decided by the Registry.
        return Registry::Instance().RegisterExtension(suffix, fileName);
    });
}

// The rest of the standard set: nothing of it applies to a socket or an
// instrument session.
INSTLINK_API ViStatus viTerminate(ViObject, ViUInt16, ViJobId) {
    // These calls skip Guard and the handle check entirely and return VI_ERROR_NIMPL_OPER for any
    // arguments.
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viInstallHandler(ViSession, ViEventType, ViHndlr, ViAddr) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viUninstallHandler(ViSession, ViEventType, ViHndlr, ViAddr) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viReadAsync(ViSession, ViBuf, ViUInt32, ViPJobId) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viReadToFile(ViSession, ViConstString, ViUInt32, ViPUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viWriteAsync(ViSession, ViConstBuf, ViUInt32, ViPJobId) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viWriteFromFile(ViSession, ViConstString, ViUInt32, ViPUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viAssertTrigger(ViSession, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viScanf(ViSession, ViConstString, ...) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viVScanf(ViSession, ViConstString, ViVAList) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viSScanf(ViSession, ViConstBuf, ViConstString, ...) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viVSScanf(ViSession, ViConstBuf, ViConstString, ViVAList) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn8(ViSession, ViUInt16, ViBusAddress, ViPUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn16(ViSession, ViUInt16, ViBusAddress, ViPUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn32(ViSession, ViUInt16, ViBusAddress, ViPUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn64(ViSession, ViUInt16, ViBusAddress, ViPUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn8Ex(ViSession, ViUInt16, ViBusAddress64, ViPUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn16Ex(ViSession, ViUInt16, ViBusAddress64, ViPUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn32Ex(ViSession, ViUInt16, ViBusAddress64, ViPUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viIn64Ex(ViSession, ViUInt16, ViBusAddress64, ViPUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut8(ViSession, ViUInt16, ViBusAddress, ViUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut16(ViSession, ViUInt16, ViBusAddress, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut32(ViSession, ViUInt16, ViBusAddress, ViUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut64(ViSession, ViUInt16, ViBusAddress, ViUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut8Ex(ViSession, ViUInt16, ViBusAddress64, ViUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut16Ex(ViSession, ViUInt16, ViBusAddress64, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut32Ex(ViSession, ViUInt16, ViBusAddress64, ViUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viOut64Ex(ViSession, ViUInt16, ViBusAddress64, ViUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn8(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn16(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn64(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn8Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn16Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn32Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveIn64Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut8(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut16(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut64(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut8Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut16Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut32Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveOut64Ex(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMove(ViSession, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveAsync(ViSession, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16,
                                  ViBusSize, ViPJobId) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveEx(ViSession, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64, ViUInt16,
                               ViBusSize) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMoveAsyncEx(ViSession, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64, ViUInt16,
                                    ViBusSize, ViPJobId) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMapAddress(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViPAddr) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMapAddressEx(ViSession, ViUInt16, ViBusAddress64, ViBusSize, ViBoolean, ViAddr, ViPAddr) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viUnmapAddress(ViSession) {
    return VI_ERROR_NIMPL_OPER;
}
// The peek and poke calls return nothing, so they cannot report that they are not offered. They do
// nothing and leave the output untouched.
INSTLINK_API void viPeek8(ViSession, ViAddr, ViPUInt8) {}
INSTLINK_API void viPeek16(ViSession, ViAddr, ViPUInt16) {}
INSTLINK_API void viPeek32(ViSession, ViAddr, ViPUInt32) {}
INSTLINK_API void viPeek64(ViSession, ViAddr, ViPUInt64) {}
INSTLINK_API void viPoke8(ViSession, ViAddr, ViUInt8) {}
INSTLINK_API void viPoke16(ViSession, ViAddr, ViUInt16) {}
INSTLINK_API void viPoke32(ViSession, ViAddr, ViUInt32) {}
INSTLINK_API void viPoke64(ViSession, ViAddr, ViUInt64) {}
INSTLINK_API ViStatus viMemAlloc(ViSession, ViBusSize, ViPBusAddress) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMemAllocEx(ViSession, ViBusSize, ViPBusAddress64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMemFree(ViSession, ViBusAddress) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMemFreeEx(ViSession, ViBusAddress64) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viAssertUtilSignal(ViSession, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viAssertIntrSignal(ViSession, ViInt16, ViUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viMapTrigger(ViSession, ViInt16, ViInt16, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viUnmapTrigger(ViSession, ViInt16, ViInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viGpibControlREN(ViSession, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viGpibControlATN(ViSession, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viGpibSendIFC(ViSession) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viGpibCommand(ViSession, ViConstBuf, ViUInt32, ViPUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viGpibPassControl(ViSession, ViUInt16, ViUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viVxiCommandQuery(ViSession, ViUInt16, ViUInt32, ViPUInt32) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viUsbControlOut(ViSession, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViConstBuf) {
    return VI_ERROR_NIMPL_OPER;
}
INSTLINK_API ViStatus viUsbControlIn(ViSession, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViBuf, ViPUInt16) {
    return VI_ERROR_NIMPL_OPER;
}
