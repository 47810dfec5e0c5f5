// How answers are rendered: real numbers with "%.12g" whatever the process
// locale, keywords in SCPI capitalisation, ASCII lists and IEEE 488.2
// definite-length blocks of little-endian floats.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "CommandTree.h"
#include "ResponseStream.h"

namespace vinstr::scpi {

// "%.12g" with a decimal point: 1000000000, 0.5, 1e-09.
std::string FormatReal(double value);
int WriteReal(IResponseStream& stream, double value);
int WriteText(IResponseStream& stream, const std::string& text);
// "1" or "0".
int WriteBoolean(IResponseStream& stream, bool value);

// The keyword at `position` of the node's first descriptor (kind 3 or 4):
// its short form in capitals, the rest in lower case ("MLOGarithmic"); a
// keyword without short form all in capitals. 0, or -310 when the node has
// no such keyword.
int WriteKeyword(IResponseStream& stream, const sTreeNode* node, std::size_t position);

// Values separated by "," (none after the last).
void WriteAsciiList(IResponseStream& stream, std::span<const double> values);

// "#" d T then the values as little-endian floats of `bytesPerValue` (4 or
// 8) bytes. An empty block is "#10".
void WriteBlock(IResponseStream& stream, std::span<const double> values, int bytesPerValue);
// The header of a block of `byteCount` bytes ("#44008" for 4008).
std::string BlockHeader(std::size_t byteCount);

}  // namespace vinstr::scpi
