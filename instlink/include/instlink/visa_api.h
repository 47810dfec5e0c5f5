// Function tables over a library's VISA exports. Several libraries of the
// system export the same VISA names, so none of them is ever called through
// the global symbol namespace: instlink calls an extension through the table
// resolved from the extension's handle, and an extension calls instlink
// through the table resolved from instlink's own handle.
#pragma once

#include <string>

#include "instlink/visa_types.h"
#include "platform/dynlib.h"

namespace instlink {

struct VisaFunctions {
    ViStatus (*openDefaultRM)(ViPSession) = nullptr;
    ViStatus (*open)(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession) = nullptr;
    ViStatus (*close)(ViObject) = nullptr;
    ViStatus (*read)(ViSession, ViBuf, ViUInt32, ViPUInt32) = nullptr;
    ViStatus (*write)(ViSession, ViConstBuf, ViUInt32, ViPUInt32) = nullptr;
    ViStatus (*clear)(ViSession) = nullptr;
    ViStatus (*setAttribute)(ViObject, ViAttr, ViAttrState) = nullptr;
    ViStatus (*getAttribute)(ViObject, ViAttr, void*) = nullptr;
    ViStatus (*setBuf)(ViSession, ViUInt16, ViUInt32) = nullptr;
    ViStatus (*statusDesc)(ViObject, ViStatus, ViChar*) = nullptr;
    ViStatus (*readSTB)(ViSession, ViPUInt16) = nullptr;
};

// Looks the VISA names up in `library`. Returns false (with the first
// missing name in *missing) unless open, close, read, write, setAttribute and
// getAttribute are all present; the others stay null when absent.
bool ResolveVisaFunctions(const platform::SharedLibrary& library, VisaFunctions* out, std::string* missing);

// instlink as seen from an extension: the library that is already loaded in
// the process (it loaded the extension), else libinstlink.so from the
// extension's own folder. Keeps its reference for as long as it lives.
class InstlinkBinding {
public:
    // False with a message when instlink cannot be found or lacks a name.
    bool Bind(std::string* error);
    const VisaFunctions& Functions() const { return m_functions; }
    bool IsBound() const { return m_library.IsLoaded(); }

private:
    platform::SharedLibrary m_library;
    VisaFunctions m_functions;
};

}  // namespace instlink
