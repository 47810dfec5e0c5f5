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
#include "protocol/codes.h"

namespace vinstr::scpi {

inline bool IsNfm(CDevice& d) {
    return d.Settings().personality == kNoiseFigureMeter;
}
inline bool IsSam(CDevice& d) {
    return d.Settings().personality == kSpectrumAnalyser;
}

// A status of the receiver (an error, bit 15 set) or of the host (an SE_
// code), as the setters and the run report them.
bool IsReceiverStatus(int64_t result);

// The error number the instrument reports for such a status: the table's
// own number where it has one (receiver errors from 300, its file and
// controller errors from 556, the host's SE_ codes from 206: so
// SE_CONNECTION_LOST is 226), kDataOutOfRange for DK_PARAMETER_INCORRECT (the
// receiver does not take that value), else kDeviceSpecificError.
int32_t ErrorOfStatus(int64_t status);

// A receiver notice (a status of 6 to 21: the run was measured, with a
// condition the user must know of) and the instrument's error for it.
struct SNoticeError {
    int16_t status;  // protocol::Status
    EErrorNumber error;
};

// clang-format off
inline constexpr SNoticeError kNoticeErrors[] = {
    {.status = protocol::DK_UNLEVEL,                 .error = kSourcePowerUnlevel},
    {.status = protocol::DK_BREAK_FLOW,              .error = kDataFlowBroken},
    {.status = protocol::DK_RF_OVERLOAD,             .error = kRfOverload},
    {.status = protocol::DK_ADC_OVERLOAD,            .error = kAdcOverload},
    {.status = protocol::DK_IF_OVERLOAD,             .error = kIfOverload},
    {.status = protocol::DK_IF1_OVERLOAD,            .error = kIf1Overload},
    {.status = protocol::DK_IF2_OVERLOAD,            .error = kIf2Overload},
    {.status = protocol::DK_IF3_OVERLOAD,            .error = kIf3Overload},
    {.status = protocol::DK_IF4_OVERLOAD,            .error = kIf4Overload},
    {.status = protocol::DK_IF5_OVERLOAD,            .error = kIf5Overload},
    {.status = protocol::DKAPI_XML_EMPTY_VALUE,      .error = kXmlValueEmpty},
    {.status = protocol::DK_UNREACH_POWER,           .error = kPowerNotReached},
    {.status = protocol::DK_BREAK_FLOW_LOGICAL,      .error = kDataFlowLogicallyBroken},
    {.status = protocol::DK_NOT_CORRECT_MEASUREMENT, .error = kMeasurementNotValid},
    {.status = protocol::DK_NOT_ENOUGH_RESOLUTION,   .error = kNotEnoughResolution},
    {.status = protocol::DK_NOT_FINISH,              .error = kOperationNotComplete},
};
// clang-format on

// The error of a receiver notice; kNoError for any other status (success,
// the other warnings, failures).
EErrorNumber ErrorOfNotice(int64_t status);

// A setter's result as a handler's error: a receiver or host status becomes
// its number (ErrorOfStatus); that number, SCPI numbers and the platform's
// failure codes go through ResultToDetail; other codes (VISA statuses) are
// not reported.
int SetterResult(int64_t result, SErrorDetail& detail);

// A change the receiver must take: `change` stores the new settings and
// sends them, returning the setter's result. The run is paused across the
// whole change (stores included), and restarted after it. When the receiver
// refuses, or the request never reached it, every setting returns to what it
// was before the command, so that what the server holds is what the
// receiver measures with; with `resendFrequencies`, a sweep or list that a
// first send of the command had already changed is sent again as restored.
// Returns the handler's error (SetterResult).
template <typename Change>
int ApplySetting(CDevice& d, SErrorDetail& detail, Change&& change, bool resendFrequencies = false) {
    const bool wasActive = d.PauseRun();
    const SSettings before = d.Settings();
    const uint64_t appliedBefore = d.AppliedSends();
    const int64_t result = change();
    if (IsReceiverStatus(result)) {
        const bool changedMeanwhile = d.AppliedSends() != appliedBefore;
        d.Settings() = before;
        if (resendFrequencies && changedMeanwhile) before.listMode ? d.SendFrequencyList() : d.SendSweep();
    }
    d.ResumeRun(wasActive);
    return SetterResult(result, detail);
}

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
// kDataOutOfRange (and leaves *out alone) for a number that is not finite or
// lies outside the limits.
int ReadNumber(const sParamInfo& p, const SLimits* limits, double* out);
// ReadNumber of the set form's value; kMissingParameter when the command
// carries none.
int ReadSetNumber(std::vector<sParamInfo>& params, const SLimits* limits, double* out);

}  // namespace vinstr::scpi
