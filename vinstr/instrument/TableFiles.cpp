/*
 * Reads and writes numeric tables as text files, and reads Touchstone network data into a
 * CDoubleMatrix indexed by column, then row. ReadTableFile picks its parsing from the file
 * extension (csv, enr or anything else) and reads the lines twice. The first pass fixes the column
 * count and rejects ragged data; the second collects the values with any ENR frequency unit
 * applied. ReadTouchstone likewise counts network rows first, then applies the option line's
 * frequency unit and converts angle pairs to real and imaginary parts.
 */
#include "instrument/TableFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "SCPI_core/Render.h"

namespace vinstr {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only space, tab, CR and LF count as blanks; an all-blank line becomes empty.
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    const std::size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Numbers from the start of the text until one cannot be read (decimal
// point, whatever the process locale).
std::vector<double> ReadNumbers(const std::string& text) {
    std::vector<double> values;
    const char* p = text.c_str();
    for (;;) {
        const char* end = nullptr;
        const double v = scpi::ParseReal(p, &end);
        if (end == p) break;
        values.push_back(v);
        p = end;
    }
    return values;
}

// Binary mode keeps any CR at line ends, which Trim later removes. The result is false only when
// the file cannot be opened.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) lines->push_back(line);
    return true;
}

void RemoveAll(std::string& s, const std::string& what) {
    for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

enum class ETableForm { Plain, Csv, Enr };

// One data line's values and the scale of its first value.
std::vector<double> ParseDataLine(std::string line, ETableForm form, const std::string& version, bool countingPass,
                                  double* scale) {
    *scale = 1;
    // ENR files of version 1.0 may carry a unit after the frequency. The counting pass strips
    // every unit so the column count does not depend on the unit. The reading pass strips the
    // first unit found, checking GHz, then MHz, then kHz, and returns its factor for the first
    // value.
    if (form == ETableForm::Enr && version == "1.0") {
        if (countingPass) {
            for (const char* unit : {" GHz", " MHz", " kHz", " Hz"}) RemoveAll(line, unit);
        } else if (line.find(" GHz") != std::string::npos) {
            RemoveAll(line, " GHz");
            *scale = 1e9;
        } else if (line.find(" MHz") != std::string::npos) {
            RemoveAll(line, " MHz");
            *scale = 1e6;
        } else if (line.find(" kHz") != std::string::npos) {
            RemoveAll(line, " kHz");
            *scale = 1e3;
        } else {
            RemoveAll(line, " Hz");
        }
    }
    // In CSV a comma separates values, so it becomes a tab; elsewhere it is read as a decimal
    // comma, so 1,5 becomes 1.5.
    std::replace(line.begin(), line.end(), ',', form == ETableForm::Csv ? '\t' : '.');
    return ReadNumbers(line);
}

}  // namespace

bool IsTableOf(const CDoubleMatrix& table, std::size_t columns) {
    // Needs at least `columns` columns and one row, yet every column present, not only the first
    // `columns`, must hold finite values.
    if (table.GetColumnCount() < columns || table.GetRowCount() == 0) return false;
    for (std::size_t c = 0; c < table.GetColumnCount(); ++c)
        for (std::size_t r = 0; r < table.GetRowCount(); ++r)
            if (!std::isfinite(table.GetValue(c, r))) return false;
    return true;
}

void CopyTable(const CDoubleMatrix& from, CDoubleMatrix& to) {
    to.SetSize(from.GetColumnCount(), from.GetRowCount());
    for (std::size_t c = 0; c < from.GetColumnCount(); ++c)
        for (std::size_t r = 0; r < from.GetRowCount(); ++r) to.SetValue(c, r, from.GetValue(c, r));
}

std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    // A dot inside a directory name does not count, so dir.v2/table gives an empty result. The
    // extension comes back without its dot and in its own case.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int ReadTableFile(CDoubleMatrix& table, const std::string& path) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines)) return -1;
    const std::string ext = Lower(Extension(path));
    const ETableForm form = ext == "csv" ? ETableForm::Csv : ext == "enr" ? ETableForm::Enr : ETableForm::Plain;

    std::vector<std::vector<double>> rows;
    std::size_t perLine = 0;
    for (int pass = 1; pass <= 2; ++pass) {
        bool filetypeSeen = false;
        std::string version;
        for (const std::string& raw : lines) {
            const std::string line = Trim(raw);
            if (line.empty()) continue;
            // Lines starting with !, # or [ are headers. In ENR files the version is taken only
            // after a [Filetype ENR] line; for example, [Version 1.0] yields 1.0 from characters 9
            // to 11.
            if (line[0] == '!' || line[0] == '#' || line[0] == '[') {
                if (form == ETableForm::Enr) {
                    if (line == "[Filetype ENR]")
                        filetypeSeen = true;
                    else if (filetypeSeen && line.size() >= 13 && line.compare(0, 8, "[Version") == 0)
                        version = line.substr(9, 3);
                }
                continue;
            }
            double scale = 1;
            std::vector<double> values = ParseDataLine(line, form, version, pass == 1, &scale);
            // A line with no readable number at its start is skipped, not treated as an error.
            if (values.empty()) continue;
            if (pass == 1) {
                // The first data line fixes the column count, and any later line of another length
                // ends the read with kTableRagged.
                if (perLine == 0)
                    perLine = values.size();
                else if (values.size() != perLine)
                    return kTableRagged;
                rows.emplace_back();
            } else {
                values[0] *= scale;
                rows.push_back(std::move(values));
            }
        }
        // Pass 1 only counted, so rows is emptied for pass 2 to refill with the scaled values.
        if (pass == 1) {
            if (rows.empty() || perLine == 0) return kTableNoData;
            rows.clear();
        }
    }
    table.SetSize(perLine, rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t k = 0; k < perLine && k < rows[r].size(); ++k) table.SetValue(k, r, rows[r][k]);
    return 0;
}

int WriteTableFile(const CDoubleMatrix& table, const std::string& path) {
    // An empty table is refused before the file is opened, which leaves an existing file
    // untouched.
    if (table.GetColumnCount() == 0 || table.GetRowCount() == 0) return kTableNoData;
    const char separator = Lower(Extension(path)) == "csv" ? ',' : '\t';
    std::string text;
    for (std::size_t r = 0; r < table.GetRowCount(); ++r) {
        for (std::size_t c = 0; c < table.GetColumnCount(); ++c) {
            if (c) text += separator;
            text += scpi::FormatReal(table.GetValue(c, r), 13);
        }
        text += '\n';
    }
    // The whole text is built first and written at once. The trunc flag replaces any earlier
    // content, and -1 reports an open or write failure.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return -1;
    file << text;
    return file.good() ? 0 : -1;
}

int ReadTouchstone(const std::string& path, CDoubleMatrix& table) {
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines)) return kTouchstoneMissing;
    auto numbers = [](std::string line) {
        std::replace(line.begin(), line.end(), ',', '.');
        return ReadNumbers(Trim(line));
    };
    // Pass 1: network data while the frequency does not decrease, then the
    // noise-parameter block.
    std::size_t count = 0, rows = 0, noiseCount = 0;
    bool noiseBlock = false;
    double lastFrequency = -INFINITY;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '!' || line[0] == '#' || line[0] == '[') continue;
        const std::vector<double> v = numbers(line);
        if (v.empty()) continue;
        // The first row whose frequency falls below the one before it starts the noise-parameter
        // block; equal frequencies stay network data. Because lastFrequency starts at minus
        // infinity, the first row is always network data. Noise rows only need a consistent length
        // and are not kept.
        if (!noiseBlock && v[0] < lastFrequency) noiseBlock = true;
        if (noiseBlock) {
            if (noiseCount == 0)
                noiseCount = v.size();
            else if (v.size() != noiseCount)
                return kTableRagged;
            continue;
        }
        lastFrequency = v[0];
        if (count == 0)
            count = v.size();
        else if (v.size() != count)
            return kTableRagged;
        ++rows;
    }
    // Network rows must hold 3 values (frequency and one complex pair, a one-port) or 9 (frequency
    // and four pairs, a two-port).
    if (rows == 0 || (count != 3 && count != 9)) return kTouchstoneFault;

    std::vector<std::string> options;
    std::vector<std::vector<double>> data;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '!') continue;
        if (line[0] == '#') {
            std::istringstream words(line.substr(1));
            std::string w;
            // Only the last option line counts, since each one replaces the words before it.
            options.clear();
            while (words >> w) options.push_back(w);
            continue;
        }
        if (line[0] == '[') continue;
        std::vector<double> v = numbers(line);
        // Rows past the counted network rows, which form the noise block, are dropped.
        if (v.empty() || data.size() >= rows) continue;
        v.resize(count, 0.0);
        data.push_back(std::move(v));
    }
    // Without an option line the values are kept as read, with no unit scaling or format
    // conversion.
    if (!options.empty()) {
        const std::string unit = Lower(options[0]);
        double scale;
        if (unit == "hz")
            scale = 1;
        else if (unit == "khz")
            scale = 1e3;
        else if (unit == "mhz")
            scale = 1e6;
        else if (unit == "ghz")
            scale = 1e9;
        else if (unit == "thz")
            scale = 1e12;
        else
            return kTouchstoneFault;
        // Touchstone's own default format is MA when the word is missing.
        const std::string format = options.size() >= 3 ? Lower(options[2]) : "ma";
        if (format != "ri" && format != "ma" && format != "db") return kTouchstoneFault;
        constexpr double kPi = 3.141592653589793;
        // The frequency is scaled to hertz, and each pair after it becomes real and imaginary
        // parts, with the angle in degrees. Example: MA 2 at 90 degrees gives about 0 and 2; DB -6
        // first yields a magnitude of about 0.501.
        for (auto& row : data) {
            row[0] *= scale;
            if (format == "ri") continue;
            for (std::size_t k = 1; k + 1 < row.size(); k += 2) {
                const double magnitude = format == "db" ? std::pow(10.0, row[k] / 20.0) : row[k];
                const double angle = row[k + 1] * kPi / 180.0;
                row[k] = magnitude * std::cos(angle);
                row[k + 1] = magnitude * std::sin(angle);
            }
        }
    }
    table.SetSize(count, data.size());
    for (std::size_t r = 0; r < data.size(); ++r)
        for (std::size_t k = 0; k < count; ++k) table.SetValue(k, r, data[r][k]);
    return 0;
}

}  // namespace vinstr
