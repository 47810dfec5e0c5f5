// Waveform files of host mode 26: the filtered I/Q record saved as ".bin"
// (the samples alone) or ".qwv" (a text header, then the samples). Each
// sample is two little-endian IEEE doubles, real part first, scaled by
// sqrt(kTonePowerFactor) so that a tone's amplitude matches the spectrum scaling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dsp {

// The longest path accepted [UTF-8 bytes]: the system's own limit less the
// terminator. A longer one is refused with DK_PARAMETER_INCORRECT.
inline constexpr std::size_t kMaxWaveformPathBytes = 4095;

// The path of P_DEMOD_DATA_TO_FILE, UTF-16 little-endian on the wire, as
// UTF-8. The path ends at the first U+0000 (a terminated string) or at the
// end of the bytes. nullopt for a malformed text: an odd byte left over, or
// a surrogate without its partner.
std::optional<std::string> Utf16LeToUtf8(std::span<const uint8_t> bytes);

// The ".qwv" header fields that come from the session.
struct SQwvHeader {
    std::string date;        // local date and time, "%F;%T"
    std::string comment;     // receiver type text; the field is omitted when empty
    double clockHz = 0;      // sample rate
    double frequencyHz = 0;  // tuned frequency
    double powerDbm = 0;     // reference level
};

// A header number: an integer when its fraction is below 10^-decimals,
// otherwise rounded half away from zero to `decimals` decimals ("%.3f").
std::string FormatQwvNumber(double x, int decimals);

// The ".qwv" header for `samples` complex samples, up to and including the
// "#" that precedes the data (the file ends with the data and "}").
std::string QwvHeaderText(const SQwvHeader& header, std::size_t samples);

// The local date and time as "%F;%T" (for example "2024-05-01;13:45:07").
std::string LocalDateTimeText();

// Writes `samples` (interleaved complex values) to the file at `utf8Path`,
// used exactly as given (no expansion of any kind). The format comes from
// the extension, compared without regard to case. The file is written
// beside its final name and renamed over it, so an existing file is replaced
// only by a complete one and a failed write leaves nothing behind. Returns:
// 0; SE_PATH_NOTFOUND (no directory part, or the directory does not exist);
// SE_NO_DATA (no samples); SE_NSUP_FILE_FORMAT (another extension);
// SE_WRITE_FILE_ERROR (the file could not be created, written or renamed).
int16_t WriteWaveformFile(std::string_view utf8Path, std::span<const double> samples, const SQwvHeader& header);

}  // namespace dsp
