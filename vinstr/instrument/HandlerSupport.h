// What the instrument handlers share: personality checks, parameter
// reading, result mapping and the common shapes of numeric, keyword and
// boolean settings.
#pragma once

#include <cstdint>
#include <vector>

#include "SCPI_core/CommandTree.h"
#include "SCPI_core/Errors.h"
#include "SCPI_core/Render.h"
#include "instrument/Device.h"

namespace vinstr::scpi {

inline bool IsNfm(CDevice& d) {
    return d.Settings().personality == kNoiseFigureMeter;
}
inline bool IsSam(CDevice& d) {
    return d.Settings().personality == kSpectrumAnalyser;
}

// A setter's result as a handler's error: a refusal on a lost link is
// kConnectionLost; SCPI numbers and the platform's failure codes go
// through ResultToDetail; other statuses (VISA, receiver) are not reported.
int SetterResult(int64_t result, SErrorDetail& detail);

// The value parameter after an optional numeric suffix (kind 8).
const sParamInfo* ValueParam(std::vector<sParamInfo>& params);

// The set form's value: a number, or the position of its keyword;
// kMissingParameter when the command carries none.
int ReadSetValue(std::vector<sParamInfo>& params, double* out);

// A boolean parameter (OFF, ON, 0, 1): ON and 1 mean true.
inline bool IsOn(double position) {
    return position == 1 || position == 3;
}

// MINimum, MAXimum, DEFault of a numeric setting.
struct SLimits {
    double minimum, maximum, byDefault;
};

// A numeric set parameter: a number, or a keyword (MIN/MAX/DEF) mapped by
// the limits; with `limits` null a keyword stands for its position. Returns
// kDataOutOfRange when a number lies outside the limits.
int ReadNumber(const sParamInfo& p, const SLimits* limits, double* out);
// ReadNumber of the set form's value; kMissingParameter when the command
// carries none.
int ReadSetNumber(std::vector<sParamInfo>& params, const SLimits* limits, double* out);

}  // namespace vinstr::scpi
