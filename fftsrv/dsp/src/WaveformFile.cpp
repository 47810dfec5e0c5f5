/*
 * Writes interleaved complex samples to disk as raw little-endian doubles (.bin) or inside a QWV
 * text header (.qwv), and supplies the text helpers that header needs. WriteWaveformFile first
 * checks the folder, the sample count and the extension. It then writes the header, the scaled
 * samples and a closing brace into an exclusively created temporary file beside the target. Only
 * after flush and close succeed does it rename that file onto the target. On any failure the
 * temporary is removed and SE_WRITE_FILE_ERROR is returned.
 */
#include "dsp/WaveformFile.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "dsp/AnalyserWindow.h"
#include "protocol/codes.h"

namespace dsp {
namespace {

namespace fs = std::filesystem;

// Picks 1 to 4 bytes by code point range; its only caller passes values up to 0x10FFFF that are
// not surrogates.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Only A to Z change, so non-ASCII bytes of an extension pass through as they are.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void AppendInteger(std::string& out, long long v) {
    char buf[32];
    // Any long long fits in 32 characters, so to_chars has room here.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A short hidden name beside the target (a target name near the length
// limit still leaves room for it), unique in this process and unlikely to be
// taken by another; created exclusively, so nothing existing is touched.
FileHandle CreateTemporary(const fs::path& target, fs::path* tempPath) {
    // Shared by all calls, so names made in one process differ even if random_device repeats a
    // value.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name =
            ".waveform-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
        *tempPath = target.parent_path() / name;
        // The "x" mode makes fopen fail if the name already exists, so an existing file is never
        // opened or truncated.
        if (std::FILE* f = std::fopen(tempPath->c_str(), "wbx")) return FileHandle(f);
        // Only a name clash is retried (up to eight names); any other error would recur, so it
        // gives up at once.
        if (errno != EEXIST) break;
    }
    return nullptr;
}

bool WriteAll(std::FILE* f, const void* data, std::size_t bytes) {
    // A zero-byte write succeeds without calling fwrite.
    return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}

// The samples, scaled, as little-endian doubles, in chunks.
bool WriteSamples(std::FILE* f, std::span<const double> samples) {
    // Squared magnitudes in the file are kTonePowerFactor times those in memory.
    const double scale = std::sqrt(kTonePowerFactor);
    std::vector<unsigned char> chunk;
    constexpr std::size_t kValuesPerChunk = 8192;
    // Eight bytes per double; the buffer is reused, so at most 65536 bytes are held at a time.
    chunk.reserve(8 * kValuesPerChunk);
    for (std::size_t i = 0; i < samples.size(); i += kValuesPerChunk) {
        chunk.clear();
        const std::size_t end = std::min(samples.size(), i + kValuesPerChunk);
        for (std::size_t k = i; k < end; ++k) {
            // The bytes are taken low byte first from the bit pattern, so the file is
            // little-endian whatever the host byte order.
            const uint64_t bits = std::bit_cast<uint64_t>(samples[k] * scale);
            for (int b = 0; b < 8; ++b) chunk.push_back(static_cast<unsigned char>(bits >> (8 * b)));
        }
        if (!WriteAll(f, chunk.data(), chunk.size())) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> Utf16LeToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    std::size_t i = 0;
    // One UTF-16 unit, low byte first.
    const auto unit = [&](std::size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
    // Runs while a whole two-byte unit remains; an odd trailing byte is caught by the check after
    // the loop.
    while (i + 1 < bytes.size()) {
        uint32_t cp = unit(i);
        i += 2;
        // A zero unit ends the text; any bytes after it are ignored, and the result counts as
        // success.
        if (cp == 0) return out;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate with no unit after it is rejected.
            if (i + 1 >= bytes.size()) return std::nullopt;
            const uint32_t low = unit(i);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            i += 2;
            // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate without a preceding high one is rejected.
            return std::nullopt;
        }
        AppendUtf8(out, cp);
    }
    // Rejects input of odd length.
    if (i != bytes.size()) return std::nullopt;
    return out;
}

std::string FormatQwvNumber(double x, int decimals) {
    std::string out;
    // NaN and infinities are written as 0.
    if (!std::isfinite(x)) x = 0;
    const double whole = std::trunc(x);
    // 12.0004 with 3 decimals prints "12". 12.9999 is not that close to its truncation 12, so it
    // goes on to rounding and prints "13.000".
    if (std::fabs(x - whole) < std::pow(10.0, -decimals)) {
        AppendInteger(out, static_cast<long long>(whole));
        return out;
    }
    const double factor = std::pow(10.0, decimals);
    const double rounded = std::round(x * factor) / factor;  // half away from zero
    char buf[64];
    // Always shows exactly `decimals` digits, so 2.5 with 2 decimals prints "2.50".
    const auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
    return out;
}

// The WAVEFORM length 16 * samples + 1 counts two doubles per complex sample plus the closing
// brace WriteWaveformFile appends; 1000 samples give 16001.
std::string QwvHeaderText(const SQwvHeader& header, std::size_t samples) {
    std::string h = "{TYPE: QWVD}";
    h += "{DATE: " + header.date + "}";
    if (!header.comment.empty()) h += "{COMMENT: " + header.comment + "}";
    h += "{CLOCK: " + FormatQwvNumber(header.clockHz, 3) + "}";
    h += "{FREQUENCY: " + FormatQwvNumber(header.frequencyHz, 3) + "}";
    h += "{POWER: " + FormatQwvNumber(header.powerDbm, 2) + "}";
    h += "{SCALING FACTOR: 1}";
    h += "{SAMPLES: ";
    AppendInteger(h, static_cast<long long>(samples));
    h += "}{WAVEFORM-";
    AppendInteger(h, static_cast<long long>(16 * samples + 1));
    // The header ends with '#', after which the binary samples follow directly.
    h += ": #";
    return h;
}

// Formats as YYYY-MM-DD;HH:MM:SS.
std::string LocalDateTimeText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // std::localtime shares one result buffer in the process.
    static std::mutex mutex;
    std::tm local{};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::tm* t = std::localtime(&now);
        // If localtime fails, the zero-initialised tm is formatted instead.
        if (t) local = *t;
    }
    char buf[64];
    // strftime returns 0 when the text does not fit, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, "%F;%T", &local);
    return std::string(buf, n);
}

int16_t WriteWaveformFile(std::string_view utf8Path, std::span<const double> samples, const SQwvHeader& header) {
    const fs::path target{std::string(utf8Path)};
    const fs::path folder = target.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent, so a path that includes a folder is required.
    if (folder.empty() || !fs::is_directory(folder, ec)) return protocol::SE_PATH_NOTFOUND;
    // Samples are interleaved pairs: an odd trailing value is dropped, and fewer than two values
    // is SE_NO_DATA.
    const std::size_t count = samples.size() / 2;
    if (count == 0) return protocol::SE_NO_DATA;
    // The extension is compared case-insensitively, so ".QWV" counts as qwv.
    const std::string extension = LowerAscii(target.extension().string());
    const bool qwv = extension == ".qwv";
    if (!qwv && extension != ".bin") return protocol::SE_NSUP_FILE_FORMAT;

    fs::path tempPath;
    FileHandle file = CreateTemporary(target, &tempPath);
    if (!file) return protocol::SE_WRITE_FILE_ERROR;
    bool ok = true;
    if (qwv) {
        const std::string head = QwvHeaderText(header, count);
        ok = WriteAll(file.get(), head.data(), head.size());
    }
    // Only whole pairs are written, matching the count stated in the header.
    ok = ok && WriteSamples(file.get(), samples.first(2 * count));
    if (qwv) ok = ok && WriteAll(file.get(), "}", 1);
    // The flush surfaces buffered write errors before the close.
    ok = ok && std::fflush(file.get()) == 0;
    // The handle is released before closing so that the deleter does not close it a second time.
    // fclose runs first in the expression, so it is called even when an earlier step failed.
    ok = std::fclose(file.release()) == 0 && ok;
    if (ok) {
        // The target is replaced only after the whole file is written and closed.
        fs::rename(tempPath, target, ec);
        ok = !ec;
    }
    if (!ok) {
        // The error from remove is ignored; the error code is only reused here.
        fs::remove(tempPath, ec);
        return protocol::SE_WRITE_FILE_ERROR;
    }
    return protocol::DK_NO_ERROR;
}

}  // namespace dsp
