// The standard VISA names libfftsrv.so does not work with: fixed results,
// arguments unused. The working entry points of exports.cpp take the place
// of their stubs at link time.
#include "extension/VisaNames.h"

namespace {

// Where the result is not VI_ERROR_NIMPL_OPER.
constexpr extension::SStubResult kStubResults[] = {
    {.name = "viFlush", .result = VI_ERROR_INV_OBJECT},
};

}  // namespace

EXTENSION_DEFINE_VISA_STUBS()
