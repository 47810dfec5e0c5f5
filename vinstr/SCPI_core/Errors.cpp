/*
 * Looks up error messages in a table built from the shared error list, and turns operation results
 * into error details after mapping a few platform failure codes to SCPI errors.
 */
#include "SCPI_core/Errors.h"

#include <iterator>

namespace vinstr::scpi {
namespace {

struct SErrorText {
    int32_t number;
    const char* message;
};

constexpr SErrorText kErrorTable[] = {
#define VINSTR_ERROR_ROW(name, number, message) {name, message},
    VINSTR_SCPI_ERROR_LIST(VINSTR_ERROR_ROW)
#undef VINSTR_ERROR_ROW
};
// Adding a row to the list or removing one breaks the build until this count matches.
static_assert(std::size(kErrorTable) == 129);

struct SResultMap {
    int64_t result;
    int32_t error;
};

// The platform's general failure codes (1 is its code for a false result).
constexpr SResultMap kResultMap[] = {
    {1, kSystemError},
    {0x80004003, kSystemError},            // invalid pointer
    {0x80070057, kIllegalParameterValue},  // invalid argument
    {0x80004001, kSystemError},            // not implemented
    {0x80004005, kMissingParameter},       // unspecified failure
};

}  // namespace

const char* ErrorMessage(int32_t number) {
    for (const auto& row : kErrorTable)
        if (row.number == number) return row.message;
    return nullptr;
}

bool ResultToDetail(int64_t* result, SErrorDetail* detail) {
    // Zero counts as success, so no detail is filled even though 0 is in the table.
    if (*result == 0) return false;
    int64_t mapped = *result;
    for (const auto& row : kResultMap)
        if (row.result == mapped) {
            mapped = row.error;
            break;
        }
    // Keeps the narrowing cast below from wrapping an unmapped 64-bit result onto some table
    // number.
    if (mapped < INT32_MIN || mapped > INT32_MAX) return false;
    const char* message = ErrorMessage(static_cast<int32_t>(mapped));
    if (!message) return false;
    detail->code = static_cast<int32_t>(mapped);
    detail->text = message;
    *result = mapped;
    return true;
}

}  // namespace vinstr::scpi
