// The formatted I/O of viPrintf and viQueryf.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "instlink/visa_types.h"

namespace instlink {

// A va_list that can be handed down by reference and consumed in steps.
struct VaArgs {
    va_list ap;
};

// Formats `format` with the arguments, consuming exactly one argument per
// conversion: %s %c %d %i %u %x %X %o (with l/ll/h/z), %f %e %g %E %G (with
// l), flags, width and precision (not '*'), and %%. Returns VI_SUCCESS,
// VI_ERROR_INV_FMT for a broken conversion or VI_ERROR_NSUP_FMT for an
// unsupported one (nothing is consumed past it).
ViStatus FormatWrite(const char* format, VaArgs& args, std::string* out);

// The answer to "*STB?": one number in NR1 form, 0..255, with an optional
// sign and the line end (CR and/or LF). False for anything else.
bool ParseStatusByte(std::string_view answer, ViUInt16* statusByte);

}  // namespace instlink
