#include "instrument/HandlerSupport.h"

#include "protocol/codes.h"

namespace vinstr::scpi {

int SetterResult(int64_t result, SErrorDetail& detail) {
    if (result == protocol::SE_CONNECTION_LOST) {
        detail.code = kConnectionLost;
        detail.text = ErrorMessage(kConnectionLost);
        return kConnectionLost;
    }
    if (ResultToDetail(&result, &detail)) return static_cast<int>(result);
    return 0;
}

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
    *out = p.value;
    if (limits && (p.value < limits->minimum || p.value > limits->maximum)) return kDataOutOfRange;
    return 0;
}

}  // namespace vinstr::scpi
