// The standard VISA function set, one row a name: X(name, what it returns).
// Both extension libraries export exactly these names (scripts/exports.toml
// lists the same set, and the extension tests compare the two); each library
// defines its working entry points and gets a stub for every other name.
#pragma once

#include <cstddef>
#include <string_view>

#include "instlink/visa_types.h"

// clang-format off
#define EXTENSION_VISA_NAMES(X) \
    X(viAssertIntrSignal, ViStatus) \
    X(viAssertTrigger, ViStatus)    \
    X(viAssertUtilSignal, ViStatus) \
    X(viBufRead, ViStatus)          \
    X(viBufWrite, ViStatus)         \
    X(viClear, ViStatus)            \
    X(viClose, ViStatus)            \
    X(viDisableEvent, ViStatus)     \
    X(viDiscardEvents, ViStatus)    \
    X(viEnableEvent, ViStatus)      \
    X(viFindNext, ViStatus)         \
    X(viFindRsrc, ViStatus)         \
    X(viFlush, ViStatus)            \
    X(viGetAttribute, ViStatus)     \
    X(viGetDefaultRM, ViStatus)     \
    X(viGpibCommand, ViStatus)      \
    X(viGpibControlATN, ViStatus)   \
    X(viGpibControlREN, ViStatus)   \
    X(viGpibPassControl, ViStatus)  \
    X(viGpibSendIFC, ViStatus)      \
    X(viIn16, ViStatus)             \
    X(viIn16Ex, ViStatus)           \
    X(viIn32, ViStatus)             \
    X(viIn32Ex, ViStatus)           \
    X(viIn64, ViStatus)             \
    X(viIn64Ex, ViStatus)           \
    X(viIn8, ViStatus)              \
    X(viIn8Ex, ViStatus)            \
    X(viInstallHandler, ViStatus)   \
    X(viLock, ViStatus)             \
    X(viMapAddress, ViStatus)       \
    X(viMapAddressEx, ViStatus)     \
    X(viMapTrigger, ViStatus)       \
    X(viMemAlloc, ViStatus)         \
    X(viMemAllocEx, ViStatus)       \
    X(viMemFree, ViStatus)          \
    X(viMemFreeEx, ViStatus)        \
    X(viMove, ViStatus)             \
    X(viMoveAsync, ViStatus)        \
    X(viMoveAsyncEx, ViStatus)      \
    X(viMoveEx, ViStatus)           \
    X(viMoveIn16, ViStatus)         \
    X(viMoveIn16Ex, ViStatus)       \
    X(viMoveIn32, ViStatus)         \
    X(viMoveIn32Ex, ViStatus)       \
    X(viMoveIn64, ViStatus)         \
    X(viMoveIn64Ex, ViStatus)       \
    X(viMoveIn8, ViStatus)          \
    X(viMoveIn8Ex, ViStatus)        \
    X(viMoveOut16, ViStatus)        \
    X(viMoveOut16Ex, ViStatus)      \
    X(viMoveOut32, ViStatus)        \
    X(viMoveOut32Ex, ViStatus)      \
    X(viMoveOut64, ViStatus)        \
    X(viMoveOut64Ex, ViStatus)      \
    X(viMoveOut8, ViStatus)         \
    X(viMoveOut8Ex, ViStatus)       \
    X(viOpen, ViStatus)             \
    X(viOpenDefaultRM, ViStatus)    \
    X(viOut16, ViStatus)            \
    X(viOut16Ex, ViStatus)          \
    X(viOut32, ViStatus)            \
    X(viOut32Ex, ViStatus)          \
    X(viOut64, ViStatus)            \
    X(viOut64Ex, ViStatus)          \
    X(viOut8, ViStatus)             \
    X(viOut8Ex, ViStatus)           \
    X(viParseRsrc, ViStatus)        \
    X(viParseRsrcEx, ViStatus)      \
    X(viPeek16, void)               \
    X(viPeek32, void)               \
    X(viPeek64, void)               \
    X(viPeek8, void)                \
    X(viPoke16, void)               \
    X(viPoke32, void)               \
    X(viPoke64, void)               \
    X(viPoke8, void)                \
    X(viPrintf, ViStatus)           \
    X(viQueryf, ViStatus)           \
    X(viRead, ViStatus)             \
    X(viReadAsync, ViStatus)        \
    X(viReadSTB, ViStatus)          \
    X(viReadToFile, ViStatus)       \
    X(viSPrintf, ViStatus)          \
    X(viSScanf, ViStatus)           \
    X(viScanf, ViStatus)            \
    X(viSetAttribute, ViStatus)     \
    X(viSetBuf, ViStatus)           \
    X(viStatusDesc, ViStatus)       \
    X(viTerminate, ViStatus)        \
    X(viUninstallHandler, ViStatus) \
    X(viUnlock, ViStatus)           \
    X(viUnmapAddress, ViStatus)     \
    X(viUnmapTrigger, ViStatus)     \
    X(viUsbControlIn, ViStatus)     \
    X(viUsbControlOut, ViStatus)    \
    X(viVPrintf, ViStatus)          \
    X(viVQueryf, ViStatus)          \
    X(viVSPrintf, ViStatus)         \
    X(viVSScanf, ViStatus)          \
    X(viVScanf, ViStatus)           \
    X(viVxiCommandQuery, ViStatus)  \
    X(viWaitOnEvent, ViStatus)      \
    X(viWrite, ViStatus)            \
    X(viWriteAsync, ViStatus)       \
    X(viWriteFromFile, ViStatus)
// clang-format on

namespace extension {

#define EXTENSION_VISA_NAME_TEXT(name, returns) #name,
inline constexpr std::string_view kVisaNames[] = {EXTENSION_VISA_NAMES(EXTENSION_VISA_NAME_TEXT)};
#undef EXTENSION_VISA_NAME_TEXT

// A stub's fixed result where it is not VI_ERROR_NIMPL_OPER.
struct SStubResult {
    std::string_view name;
    ViStatus result;
};

constexpr bool IsVisaName(std::string_view name) {
    for (std::string_view listed : kVisaNames)
        if (listed == name) return true;
    return false;
}

// The result of the stub `name` in a library whose exceptions are `results`.
template <std::size_t N>
constexpr ViStatus StubResult(const SStubResult (&results)[N], std::string_view name) {
    for (const SStubResult& row : results)
        if (row.name == name) return row.result;
    return VI_ERROR_NIMPL_OPER;
}

// Every row names a VISA function, once.
template <std::size_t N>
constexpr bool ValidStubResults(const SStubResult (&results)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!IsVisaName(results[i].name)) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (results[j].name == results[i].name) return false;
    }
    return true;
}

}  // namespace extension

// Defines every VISA name as an exported stub with a fixed result (arguments
// unused): the row of `kStubResults` (an array of SStubResult the including
// file defines before) or VI_ERROR_NIMPL_OPER. Each stub is weak, so the
// library's working entry point of the same name, defined in another
// translation unit, takes its place at link time. Use it in a translation
// unit of its own that declares no VISA function.
#define EXTENSION_VISA_STUB(name, returns)                                        \
    extern "C" __attribute__((weak, visibility("default"))) returns name(...) {   \
        constexpr ViStatus result = ::extension::StubResult(kStubResults, #name); \
        return static_cast<returns>(result);                                      \
    }
#define EXTENSION_DEFINE_VISA_STUBS()                           \
    static_assert(::extension::ValidStubResults(kStubResults)); \
    EXTENSION_VISA_NAMES(EXTENSION_VISA_STUB)
