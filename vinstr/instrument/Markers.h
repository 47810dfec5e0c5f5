// Markers 1 to 4 on the selected measurement's trace: where each stands,
// what search places it, and the trace a search reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vinstr {

inline constexpr int kMarkerCount = 4;
// The format index whose conversion gives a class value's level in dB
// (MLOGarithmic: 10 log10 x): peaks are searched on these levels, so that
// the peak excursion is in dB whatever format the trace is read in.
inline constexpr int32_t kLevelFormat = 2;

// The marker functions, as the CALCulate:MARKer<n>:FUNCtion keywords code them.
enum EMarkerFunction : int32_t { kMarkerOff = 0, kMarkerMaximum = 1, kMarkerMinimum = 2, kMarkerTarget = 3 };

struct SMarker {
    bool on = false;
    std::size_t point = 0;          // a point of the trace
    int32_t function = kMarkerOff;  // EMarkerFunction
    double target = 0;              // TARGet level, in the trace's format
    bool tracking = false;          // repeat the function on every new trace
    bool userDomain = false;        // search only within [userStartHz, userStopHz]
    double userStartHz = 0;
    double userStopHz = 0;
    std::vector<double> searchedDb;  // the trace levels of the last placement: a new trace differs
};

struct SMarkers {
    std::array<SMarker, kMarkerCount> marker;
    double peakExcursionDb = 6;  // shared by every marker's peak search
};

// One trace as the markers read it, point by point.
struct SMarkerTrace {
    std::vector<double> frequencyHz;  // ascending
    std::vector<double> values;       // in the measurement's format (Y?)
    std::vector<double> levelsDb;     // 10 log10 of the class value (peak search)
};

}  // namespace vinstr
