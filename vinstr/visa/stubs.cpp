// The standard VISA names libvinstr.so does not work with: fixed results,
// arguments unused. The working entry points of exports.cpp take the place
// of their stubs at link time.
#include "extension/VisaNames.h"

namespace {

// Where the result is not VI_ERROR_NIMPL_OPER. Formatted I/O and the clear
// name the session: instlink formats and clears for the client itself.
constexpr extension::SStubResult kStubResults[] = {
    {.name = "viGetDefaultRM", .result = VI_ERROR_SYSTEM_ERROR},
    {.name = "viOpenDefaultRM", .result = VI_ERROR_SYSTEM_ERROR},
    {.name = "viClear", .result = VI_ERROR_INV_OBJECT},
    {.name = "viFlush", .result = VI_ERROR_INV_OBJECT},
    {.name = "viPrintf", .result = VI_ERROR_INV_OBJECT},
    {.name = "viScanf", .result = VI_ERROR_INV_OBJECT},
};

}  // namespace

EXTENSION_DEFINE_VISA_STUBS()
