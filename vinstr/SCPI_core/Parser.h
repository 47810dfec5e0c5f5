// The executor: splits a command line at ";", normalises each command,
// breaks it into header keywords and parameters, finds the header in the
// command tree, converts the parameters and calls the handler.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "SCPI_core/CommandTree.h"
#include "SCPI_core/ResponseStream.h"
#include "SCPI_core/ScpiDevice.h"

namespace vinstr::scpi {

// Runs one complete line (up to and including its line feed) against `tree`
// on the calling thread; the handlers get `device`, answers and errors go to
// `stream`.
void Execute(CommandTree tree, const char* line, std::size_t length, IResponseStream& stream, IScpiDevice& device);

// The steps, exposed for tests.

// The stretches of a line between the ";" outside quotes and blocks; the
// last one runs to the end of the line.
std::vector<std::string> SplitLine(const char* line, std::size_t length);

// Trims and drops the spaces that carry no meaning. Returns false when fewer
// than two characters remain (the line ends there, silently).
bool NormalizeCommand(const std::string& stretch, std::string* out);

// The length of the definite-length block starting at text[at] ("#", digit
// d, d digits, n bytes), or 0 when no valid block header starts there. The
// length may run past the text; callers clamp.
std::size_t BlockLength(const std::string& text, std::size_t at);

// A token of the command text.
struct sSubString {
    int32_t start = 0;
    int32_t length = 0;
    int32_t consumed = 0;
    int32_t suffix = 0;         // numeric suffix of a header keyword, -1 when it does not start with a letter
    int32_t keywordLength = 0;  // leading letters of a header keyword
};

struct sCommand {
    std::string text;  // normalised, query mark removed
    char prefix = 0;   // '*', ':' or 0
    bool query = false;
    int32_t headerCount = 0;
    int32_t parameterCount = 0;
    std::vector<sSubString> tokens;
    std::vector<sParamInfo> parameters;
    int32_t error = 0;
    SErrorDetail detail;
};

// Builds the record from a normalised command; the record's error is
// kUndefinedHeader for the malformed forms.
sCommand BuildCommand(const std::string& normalized);

// Reads a number as the C library does, in the "C" locale; *consumed gets
// the characters read (0 when there is no number).
double ReadNumber(const std::string& token, std::size_t* consumed);

}  // namespace vinstr::scpi
