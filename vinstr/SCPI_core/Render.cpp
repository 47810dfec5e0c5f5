/*
 * Renders answers and reads numbers without depending on the process locale. FormatReal and
 * ParseReal handle the numbers, and each Write helper builds a string or byte buffer and passes it
 * to IResponseStream::Write. Keywords come from the node's first descriptor, and blocks are a
 * BlockHeader followed by the raw bytes.
 */
#include "SCPI_core/Render.h"

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "SCPI_core/Errors.h"

namespace vinstr::scpi {

std::string FormatReal(double value, int significantDigits) {
    char buffer[128];
    // to_chars with general format and a precision is "%.*g" in the C locale.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
    return std::string(buffer, result.ptr);
}

double ParseReal(const char* text, const char** end) {
    // The "C" locale object is created on the first call and then reused by every later call.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    char* stop = nullptr;
    const double value = strtod_l(text, &stop, c);
    *end = stop;
    return value;
}

int WriteText(IResponseStream& stream, const std::string& text) {
    return stream.Write(text.data(), text.size());
}

int WriteReal(IResponseStream& stream, double value) {
    return WriteText(stream, FormatReal(value));
}

int WriteBoolean(IResponseStream& stream, bool value) {
    return stream.Write(value ? "1" : "0", 1);
}

int WriteKeyword(IResponseStream& stream, const sTreeNode* node, std::size_t position) {
    if (!node || node->descriptorCount == 0) return kSystemError;
    const sParamDesc& d = node->descriptors[0];
    if ((d.kind != kKeyword && d.kind != kNumberOrKeyword) || position >= d.keywordCount) return kSystemError;
    const sKeyword& k = d.keywords[position];
    std::string text = k.text;
    // A negative shortLength capitalises the whole keyword; for example, "mlogarithmic" with
    // shortLength 4 becomes "MLOGarithmic". Characters past the short form stay as stored.
    const std::size_t upper = k.shortLength < 0 ? text.size() : static_cast<std::size_t>(k.shortLength);
    for (std::size_t i = 0; i < upper && i < text.size(); ++i)
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    WriteText(stream, text);
    return 0;
}

int WriteKeywordOfCode(IResponseStream& stream, const sTreeNode* node, int32_t code, std::size_t otherwise) {
    return WriteKeyword(stream, node, KeywordPosition(node, code, otherwise));
}

void WriteAsciiList(IResponseStream& stream, std::span<const double> values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += FormatReal(values[i]);
    }
    WriteText(stream, text);
}

std::string BlockHeader(std::size_t byteCount) {
    const std::string count = std::to_string(byteCount);
    if (byteCount == 0) return "#10";
    // The digit count of the byte count comes first, so 4008 bytes gives "4008", which has 4
    // digits, giving "#44008".
    return "#" + std::to_string(count.size()) + count;
}

void WriteBlock(IResponseStream& stream, std::span<const double> values, int bytesPerValue) {
    // Any bytesPerValue other than 8 gives 4-byte floats.
    const std::size_t width = bytesPerValue == 8 ? 8 : 4;
    std::vector<unsigned char> bytes(values.size() * width);
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint64_t raw =
            width == 8 ? std::bit_cast<uint64_t>(values[i]) : std::bit_cast<uint32_t>(static_cast<float>(values[i]));
        // Bytes are stored low byte first, so the block is little-endian whatever the host byte
        // order.
        for (std::size_t b = 0; b < width; ++b) bytes[i * width + b] = static_cast<unsigned char>(raw >> (8 * b));
    }
    // The header counts bytes, not values: 1001 four-byte values give "#44004".
    WriteText(stream, BlockHeader(bytes.size()));
    stream.Write(bytes.data(), bytes.size());
}

}  // namespace vinstr::scpi
