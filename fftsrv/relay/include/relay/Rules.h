// The corrections the relay applies to the client's settings, and the
// receiver type taken from its type text, as pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace relay {

// What the resolution-bandwidth rule depends on.
struct SRbwRuleContext {
    bool streamReal = false;    // device mode 24: real samples at the IF centre
    bool hostAnalyser = false;  // host mode 26 or 30
    int minSweepRbwHz = -1;     // device mode 24 limits the RBW to it (when known)
    int bandwidthLimitHz = 3000000;
    double spanHz = 100000;  // traceStop - traceStart, 100000 when that is 0
};

// The resolution bandwidth the relay applies for a requested one [Hz]: 0
// becomes 1; limited to the receiver's minimum sweep RBW (device mode 24) or
// the bandwidth limit (host modes 26, 30); then snapped to the nearer of the
// two neighbouring steps (a tie goes up), never up past 100000 (device mode
// 24) or the limit, nor past the span in device mode 24. Steps: 1 and 3 per
// decade in device mode 24, else 1 2 3 5 7 10 20 30 50 70 100 140 200 300 500
// 700 1000 3000 6366 10000 30000 100000 300000 1000000 3000000.
int SnapRbw(int requestedHz, const SRbwRuleContext& context);

// The receiver type of a type text (Windows-1251 bytes), normalising the
// text: 1 for exactly "ВА7М-101", 0 for a text holding "ВА7" or "VA7"
// (Cyrillic "ВА7М" becomes "VA7M"), 2 for one holding "Ж9" or "Q9" ("Ж9"
// becomes "Q9", every Cyrillic "М" a Latin "M"), else -1.
int ClassifyDeviceType(std::string* text);

// The span check of host mode 26 for a P_RRS_FREQUENCY plan of 3, 4 or 8
// values (start, points, step[, stop[, trace start, points, step, stop]]):
// 0 leaves it as it is, DK_PARAMETER_CORRECTED narrows it in place to the
// bandwidth limit around its centre, DK_PARAMETER_INCORRECT refuses it.
int16_t CheckSpan(std::span<double> values, int bandwidthLimitHz, bool fractionalFreq);

}  // namespace relay
