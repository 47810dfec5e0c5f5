// Table files: numeric text tables (plain, CSV and the ENR form), their
// writer, and the Touchstone reader for loss files.
#pragma once

#include <string>

#include "Driver/PacketTypes/PacketTypes.h"

namespace vinstr {

// Reader and writer results.
inline constexpr int kTableNoData = 252;
inline constexpr int kTableRagged = 253;
inline constexpr int kTouchstoneFault = 251;
inline constexpr int kTouchstoneMissing = 255;

// 0; kTableNoData without data lines; kTableRagged when data lines differ
// in their number of values; -1 when the file cannot be opened. The table
// is changed only on success. The form follows the extension: "csv", "enr"
// (any case), else plain.
int ReadTableFile(CDoubleMatrix& table, const std::string& path);
// 0, kTableNoData for an empty table, -1 when the file cannot be written.
int WriteTableFile(const CDoubleMatrix& table, const std::string& path);
// Touchstone 1.x, one- or two-port: 0; kTouchstoneMissing; kTableRagged;
// kTouchstoneFault for anything else. The table is changed only on success.
int ReadTouchstone(const std::string& path, CDoubleMatrix& table);

// The extension of a path without its dot ("" when none).
std::string Extension(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace vinstr
