// The response sink of a session: the SCPI engine writes answers through it.
#pragma once

#include <cstddef>

namespace vinstr {

class IResponseStream {
public:
    virtual ~IResponseStream() = default;
    // Appends answer bytes; returns how many were stored.
    virtual int Write(const void* data, std::size_t length) = 0;
    // Queues an SCPI error (code with its text, or the table's text when null).
    virtual int ReportError(int code, const char* text) = 0;
    // Ends the answer with the termination character.
    virtual int EndMessage() = 0;
};

}  // namespace vinstr
