// The exported VISA surface of libinstlink.so: one guard per entry point,
// the work in the registry and the sessions.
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

struct StatusText {
    ViStatus status;
    const char* name;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
#define VISA_STATUS_ROW(name, value, text) {static_cast<ViStatus>(value), #name, text},
    VISA_STATUS_LIST(VISA_STATUS_ROW)
#undef VISA_STATUS_ROW
};

ViStatus WriteFormatted(ViSession vi, ViConstString format, instlink::VaArgs& args) {
    auto session = Registry::Instance().Find(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    std::string text;
    ViStatus status = instlink::FormatWrite(format, args, &text);
    if (status != VI_SUCCESS) return status;
    std::size_t done = 0;
    while (done < text.size()) {
        ViUInt32 written = 0;
        status = session->Write(reinterpret_cast<ViConstBuf>(text.data() + done),
                                static_cast<ViUInt32>(text.size() - done), &written);
        done += written;
        if (status < 0) return status;
        if (written == 0) return VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

}  // namespace

INSTLINK_API ViStatus viOpenDefaultRM(ViPSession vi) {
    return Guard([&]() -> ViStatus { return Registry::Instance().OpenDefaultRM(vi); });
}

INSTLINK_API ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs, ViPSession vi) {
    return Guard([&]() -> ViStatus { return Registry::Instance().Open(rm, name, mode, timeoutMs, vi); });
}

INSTLINK_API ViStatus viClose(ViObject vi) {
    return Guard([&]() -> ViStatus { return Registry::Instance().Close(vi); });
}

INSTLINK_API ViStatus viRead(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        if (!buf && count > 0) return VI_ERROR_USER_BUF;
        return session->Read(buf, count, retCount);
    });
}

INSTLINK_API ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        if (!buf && count > 0) return VI_ERROR_USER_BUF;
        return session->Write(buf, count, retCount);
    });
}

INSTLINK_API ViStatus viClear(ViSession vi) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        return session ? session->Clear() : VI_ERROR_INV_OBJECT;
    });
}

INSTLINK_API ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        if (!session) return Registry::Instance().IsResourceManager(vi) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
        return session->SetAttribute(attr, value);
    });
}

INSTLINK_API ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        if (!session) return Registry::Instance().IsResourceManager(vi) ? VI_ERROR_NSUP_ATTR : VI_ERROR_INV_OBJECT;
        return session->GetAttribute(attr, value);
    });
}

INSTLINK_API ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    return Guard([&]() -> ViStatus {
        auto session = Registry::Instance().Find(vi);
        return session ? session->SetBuf(mask, size) : VI_ERROR_INV_OBJECT;
    });
}

INSTLINK_API ViStatus viStatusDesc(ViObject, ViStatus status, ViChar desc[]) {
    return Guard([&]() -> ViStatus {
        if (!desc) return VI_ERROR_USER_BUF;
        for (const auto& row : kStatusTexts) {
            if (row.status == status) {
                std::snprintf(desc, 256, "%s", row.text);
                return VI_SUCCESS;
            }
        }
        std::snprintf(desc, 256, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
        return VI_WARN_UNKNOWN_STATUS;
    });
}

INSTLINK_API ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
    instlink::VaArgs args;
    va_start(args.ap, writeFmt);
    const ViStatus status = Guard([&]() -> ViStatus { return WriteFormatted(vi, writeFmt, args); });
    va_end(args.ap);
    return status;
}

INSTLINK_API ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
    instlink::VaArgs args;
    va_start(args.ap, readFmt);
    const ViStatus status = Guard([&]() -> ViStatus {
        ViStatus s = WriteFormatted(vi, writeFmt, args);
        if (s < 0) return s;
        if (!readFmt || std::strcmp(readFmt, "%T") != 0) return VI_ERROR_NSUP_FMT;
        char* response = va_arg(args.ap, char*);
        if (!response) return VI_ERROR_USER_BUF;
        auto session = Registry::Instance().Find(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        std::size_t got = 0;
        s = session->ReadResponse(response, VI_QUERYF_BUFFER_BYTES - 1, &got);
        response[got] = '\0';
        return s < 0 ? s : VI_SUCCESS;
    });
    va_end(args.ap);
    return status;
}

INSTLINK_API ViStatus instlinkRegisterExtension(const char* suffix, const char* fileName) {
    return Guard([&]() -> ViStatus {
        if (!suffix || !fileName) return VI_ERROR_USER_BUF;
        return Registry::Instance().RegisterExtension(suffix, fileName);
    });
}
