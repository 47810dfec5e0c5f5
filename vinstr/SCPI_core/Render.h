// How answers are rendered: real numbers with "%.12g" whatever the process
// locale, keywords in SCPI capitalisation, ASCII lists and IEEE 488.2
// definite-length blocks of little-endian floats.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "SCPI_core/CommandTree.h"
#include "SCPI_core/ResponseStream.h"

namespace vinstr::scpi {

// "%.12g" (or another precision) with a decimal point whatever the process
// locale: 1000000000, 0.5, 1e-09.
std::string FormatReal(double value, int significantDigits = 12);
// Reads a number as strtod does, in the "C" locale; *end points past it (at
// `text` when there is no number).
double ParseReal(const char* text, const char** end);
int WriteReal(IResponseStream& stream, double value);
int WriteText(IResponseStream& stream, const std::string& text);
// "1" or "0".
int WriteBoolean(IResponseStream& stream, bool value);

// The keyword at `position` of the node's first descriptor (kKeyword or
// kNumberOrKeyword): its short form in capitals, the rest in lower case
// ("MLOGarithmic"); a keyword without short form all in capitals. 0, or
// kSystemError when the node has no such keyword.
int WriteKeyword(IResponseStream& stream, const sTreeNode* node, std::size_t position);
// WriteKeyword of the keyword that stands for `code` (sKeyword::code); when
// none does, of the keyword at `otherwise` (by default none: kSystemError).
int WriteKeywordOfCode(IResponseStream& stream, const sTreeNode* node, int32_t code,
                       std::size_t otherwise = kNoKeyword);

// Values separated by "," (none after the last).
void WriteAsciiList(IResponseStream& stream, std::span<const double> values);

// "#" d T then the values as little-endian floats of `bytesPerValue` (4 or
// 8) bytes. An empty block is "#10".
void WriteBlock(IResponseStream& stream, std::span<const double> values, int bytesPerValue);
// The header of a block of `byteCount` bytes ("#44008" for 4008).
std::string BlockHeader(std::size_t byteCount);

}  // namespace vinstr::scpi
