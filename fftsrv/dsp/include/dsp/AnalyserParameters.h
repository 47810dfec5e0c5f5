// The parameters the relay answers itself in host modes 26 (demodulation)
// and 30 (phase noise): the checks and corrections of each SET and the
// values of each GET, as pure functions of the values the wire carries. The
// relay decodes and encodes the frames; a correction answers
// DK_PARAMETER_CORRECTED with the corrected values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dsp {

// A checked setting: the value to keep and the status to answer
// (DK_NO_ERROR, DK_PARAMETER_CORRECTED or DK_PARAMETER_INCORRECT; an
// incorrect value must not be kept).
template <typename T>
struct SChecked {
    T value{};
    int16_t status = 0;
};

// The modulation-spectrum frequencies and the waveform/spectrum data limit.
inline constexpr double kMaxDemodSpectrumHz = 1500000;
inline constexpr int64_t kMaxDemodDataValues = 8186;
inline constexpr int kDefaultBandwidthLimit = 3000000;  // [Hz]

// ---- host mode 26 ----

// P_DEMODULATION: 0 AM, 1 FM, 2 PM; above 2 is corrected to 2.
SChecked<int> CheckDemodulationType(uint16_t value);

// P_SWEEP_TIME: nanoseconds on the wire; the setting is in seconds, at least
// 1e-6 (corrected; the answer then carries 1000 ns).
SChecked<double> CheckSweepTime(int64_t ns);
// The GET answer: round(sweepTime * 1e9) [ns].
int64_t SweepTimeNs(double sweepTimeS);

struct SDemodSpectrumFrequency {
    double start = 0;   // [Hz]
    double points = 0;  // a whole number >= 1
    double step = 0;    // [Hz]
    double stop = 0;    // [Hz]
};
// P_DEMOD_SPECTRUM_FREQUENCY (start, points, step, stop): a start above
// 1500000 is corrected to 0; a stop above it to 1500000 with step = (1500000 -
// start)/(points - 1) (the step stays for a single point); a step of 0, a
// stop below (points - 2) * step + start, fewer than one point or a
// negative step are incorrect.
SChecked<SDemodSpectrumFrequency> CheckDemodSpectrumFrequency(SDemodSpectrumFrequency f);

// P_DEMOD_SPECTRUM_RBW (and the RBW rule of host modes 26/30): 0 is
// corrected to 1, above `bandwidthLimit` (0: 3000000) to the limit, then to
// the nearer neighbour in the series 1, 2, 3, 5, 7, 10, 20, ..., 3000000 (the
// larger on a tie; a neighbour above the limit is not used).
SChecked<int> CheckDemodRbw(int64_t value, int bandwidthLimit);

// P_DEMOD_SPECTRUM_DATA / P_DEMOD_WAVEFORM_DATA: the first index and count
// the client asks for, against the `available` values. An index at or past
// the end is corrected to the last element (a negative one to 0), a count
// reaching past the end is shortened, more than 8186 is corrected to 8186.
// No values at all: SE_NO_DATA.
struct SDataRange {
    int64_t first = 0;
    int64_t count = 0;
};
SChecked<SDataRange> CheckDataRequest(double first, double count, std::size_t available);

// P_DEMOD_WAVEFORM_TIME: 0, the waveform length, round(1e9/Fs), round((length
// - 1) * 1e9/Fs) [ns].
std::array<int64_t, 4> WaveformTimeNs(int64_t length, double sampleRate);

struct SFrequencyCorrection {
    int mode = 0;      // 0 none, 1 the value, 2 the estimate
    double value = 0;  // [Hz]
};
// P_DEMOD_FREQUENCY_CORR (mode, value): a mode above 2 is corrected to 2, a
// negative one to 0; a fractional mode is taken whole.
SChecked<SFrequencyCorrection> CheckFrequencyCorrection(double mode, double value);

// ---- host mode 30 ----

struct SPhaseNoiseOffsets {
    double start = 0;  // [Hz]
    double stop = 0;   // [Hz]
};
// P_PHASE_NOISE_FREQ_OFFSETS (start, stop): a `bandwidthLimit` of 0 is first
// set to 3000000 (the caller keeps it); a stop above limit/2 is corrected to
// it; a start below 10 to 10; stop <= start is incorrect.
SChecked<SPhaseNoiseOffsets> CheckPhaseNoiseOffsets(SPhaseNoiseOffsets offsets, int& bandwidthLimit);

// P_PULSE_MODE: on when not 0; above 1 is corrected to 1.
SChecked<bool> CheckPulseMode(uint16_t value);
// P_HARMONICS_PROC_MODE (spur mode): 3 or more is corrected to 0.
SChecked<int> CheckSpurMode(uint16_t value);

// The GET answers of P_PHASE_NOISE_FREQ_LIST and P_HARMONICS_FREQUENCY_LIST:
// 0, the count, then the values.
std::vector<double> ListAnswer(std::span<const double> values);

}  // namespace dsp
