// libfft.so as the relay binds it: loaded from the relay's own folder the
// first time a session needs it, its transforms looked up by their decorated
// names, and released when the last holder lets it go. Sessions hold it, and
// so does a processing thread that outlives its session, so a transform is
// never called in an unloaded library.
#pragma once

#include <memory>

#include "dsp/FftEntryPoints.h"
#include "platform/dynlib.h"

namespace relay {

class CFftLibrary {
public:
    // The process's binding. When no loaded binding is alive, loads the
    // library afresh; a failed load shows the load-error message box and
    // yields a binding that is not Complete(). Thread-safe.
    static std::shared_ptr<CFftLibrary> Acquire();
    // True while some holder keeps a loaded binding (the library is loaded).
    static bool InUse();

    CFftLibrary() = default;
    // Releases the library; a refused release shows a message box.
    ~CFftLibrary();
    CFftLibrary(const CFftLibrary&) = delete;
    CFftLibrary& operator=(const CFftLibrary&) = delete;

    bool Loaded() const { return m_library.IsLoaded(); }
    // Loaded, and all of "_GetFFT@8", "_GetIFFT@8" and "_GetCHIRP@32" found.
    bool Complete() const { return Loaded() && m_entryPoints.Complete(); }
    const dsp::SFftEntryPoints& EntryPoints() const { return m_entryPoints; }

private:
    void Load();

    platform::SharedLibrary m_library;
    dsp::SFftEntryPoints m_entryPoints;
};

}  // namespace relay
