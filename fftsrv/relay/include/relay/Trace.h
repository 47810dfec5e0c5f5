// The relay's diagnostic trace: each noteworthy step makes a pair (tag, text),
// the tag naming the operation ("Read thru", "ProcessRunCommand", ...). The
// pairs go to one process-wide sink, which discards them unless a developer
// (or a test) installs one: the library writes no log of its own.
#pragma once

#include <string>

namespace relay {

// Receives every pair; may be called from any thread, so it must be
// thread-safe itself. Texts of the receiver's names stay bytes.
using TraceSink = void (*)(const char* tag, const std::string& text);

// Installs a sink (nullptr: discard). Thread-safe.
void SetTraceSink(TraceSink sink);
bool TraceEnabled();
void Trace(const char* tag, const std::string& text);

// Builds the text only when a sink listens, so the relay's hot paths pay
// nothing for their trace points.
template <typename MakeText>
void TraceLazy(const char* tag, MakeText&& make) {
    if (TraceEnabled()) Trace(tag, make());
}

// The names of the protocol's codes for trace texts ("DK_SET", "P_MODE",
// "DK_PARAMETER_INCORRECT"); the number for a code without a name.
std::string CommandName(long code);
std::string ParameterName(long code);
std::string StatusName(long code);
// The receiver's description of a status (Windows-1251 text), or its text for
// an unknown error.
const char* StatusDescription(long code);

}  // namespace relay
