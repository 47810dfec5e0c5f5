/*
 * Maps receiver and host statuses to the instrument's SCPI error numbers, and reads handler
 * parameters. IsReceiverStatus picks out the two status ranges, ErrorOfStatus turns them into
 * table numbers by offset, and SetterResult chains both before ResultToDetail. ReadSetValue and
 * ReadSetNumber find the value through ValueParam, and ReadSetNumber then checks it with
 * ReadNumber.
 */
#include "instrument/HandlerSupport.h"

#include <cmath>

#include "protocol/codes.h"

namespace vinstr::scpi {

bool IsReceiverStatus(int64_t result) {
    using namespace protocol;
    return (result >= DK_CRITICAL_ERROR && result <= DK_PM9_USER_CHANGES) ||
           (result >= SE_READ_TIMEOUT && result <= SE_NO_DATA);
}

int32_t ErrorOfStatus(int64_t status) {
    using namespace protocol;
    // The instrument's own numbers follow the receiver's status list row for
    // row, where the table holds them.
    int64_t number = 0;
    // Each range maps by its offset from the range's first status: for example, DK_CRITICAL_ERROR
    // + 3 becomes kDeviceCriticalState + 3.
    if (status >= DK_CRITICAL_ERROR && status <= DK_CALIBRATION_POWER_ERROR)
        number = kDeviceCriticalState + (status - DK_CRITICAL_ERROR);
    else if (status >= DKAPI_REQUEST_FAIL && status <= DK_PM9_USER_CHANGES)
        number = kInternalRequestFailed + (status - DKAPI_REQUEST_FAIL);
    else if (status >= SE_READ_TIMEOUT && status <= SE_NO_DATA)
        number = kReadTimeout + (status - SE_READ_TIMEOUT);
    // The offset number is kept only when the error table has a message for it. A gap falls
    // through, so DK_PARAMETER_INCORRECT yields kDataOutOfRange only when it gets no table number
    // with a message.
    if (number != 0) {
        const char* message = ErrorMessage(static_cast<int32_t>(number));
        if (message) return static_cast<int32_t>(number);
    }
    if (status == DK_PARAMETER_INCORRECT) return kDataOutOfRange;
    return kDeviceSpecificError;
}

EErrorNumber ErrorOfNotice(int64_t status) {
    for (const SNoticeError& row : kNoticeErrors)
        if (row.status == status) return row.error;
    return kNoError;
}

int SetterResult(int64_t result, SErrorDetail& detail) {
    // Any other result (0, SCPI numbers, other codes) reaches ResultToDetail unchanged.
    if (IsReceiverStatus(result)) result = ErrorOfStatus(result);
    if (ResultToDetail(&result, &detail)) return static_cast<int>(result);
    return 0;
}

// Returns a pointer into params that is valid while the vector is unchanged; null when params is
// empty or holds only suffixes.
const sParamInfo* ValueParam(std::vector<sParamInfo>& params) {
    for (const auto& p : params)
        if (p.kind != kSuffix) return &p;
    return nullptr;
}

int ReadSetValue(std::vector<sParamInfo>& params, double* out) {
    const sParamInfo* p = ValueParam(params);
    if (!p) return kMissingParameter;
    *out = p->value;
    return 0;
}

int ReadSetNumber(std::vector<sParamInfo>& params, const SLimits* limits, double* out) {
    const sParamInfo* p = ValueParam(params);
    if (!p) return kMissingParameter;
    return ReadNumber(*p, limits, out);
}

int ReadNumber(const sParamInfo& p, const SLimits* limits, double* out) {
    if (p.kind == kKeyword) {
        if (!limits) {
            *out = p.value;
            return 0;
        }
        *out = p.value == 0 ? limits->minimum : p.value == 1 ? limits->maximum : limits->byDefault;
        return 0;
    }
    // Written so that NaN fails every comparison into a refusal (the parser
    // refuses non-finite numbers already; this holds for any caller).
    if (!std::isfinite(p.value)) return kDataOutOfRange;
    // Both bounds are inclusive, and the negated form also refuses NaN.
    if (limits && !(p.value >= limits->minimum && p.value <= limits->maximum)) return kDataOutOfRange;
    *out = p.value;
    return 0;
}

}  // namespace vinstr::scpi
