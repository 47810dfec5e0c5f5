/*
 * Loads the FFT shared library found beside this module and binds three of its entry points, with
 * one loaded instance shared by all sessions. A process-wide table keeps only a weak reference to
 * the binding. Acquire therefore hands out shared ownership of a live binding; the last holder's
 * release runs the destructor that unloads the library, and the next Acquire loads it afresh. Each
 * decorated export name is mapped to a plain name through fft::kDecoratedNames before the symbol
 * is looked up.
 */
#include "relay/FftLibrary.h"

#include <cstring>
#include <mutex>
#include <string>

#include "fft/fft.h"
#include "platform/sync.h"
#include "relay/Trace.h"

namespace relay {
namespace {

// The caption of both error message boxes, for a failed load and for a failed unload.
constexpr char kCaption[] = "Run-time library error";

// The file of "fft.dll" here, and where it lies: beside this library.
constexpr char kFileName[] = "libfft.so";

// An empty function that lives in this module. Its address lets ModuleDirectory find the folder of
// this library rather than that of the executable.
void Anchor() {}

struct SBindingTable {
    std::mutex mutex;
    std::weak_ptr<CFftLibrary> current;  // the loaded binding, while someone holds it
};

// Constructed before the library's unload guard, so destroyed after the
// last session it closes.
SBindingTable& Table() {
    // A function-local static, initialised once on first use even when threads race for it.
    static SBindingTable table;
    return table;
}

// The plain export behind a decorated name, or nullptr.
const char* PlainName(const char* decorated) {
    // A linear search of the name table; a name that is not listed gives nullptr.
    for (const auto& name : fft::kDecoratedNames)
        if (std::strcmp(name.decorated, decorated) == 0) return name.plain;
    return nullptr;
}

template <typename F>
void Bind(const platform::SharedLibrary& library, const char* decorated, F* slot) {
    // The slot is null when the name is not listed, or whatever Symbol returns when the export is
    // missing, so each entry point can be null after a load.
    const char* plain = PlainName(decorated);
    *slot = plain ? reinterpret_cast<F>(library.Symbol(plain)) : nullptr;
}

}  // namespace

std::shared_ptr<CFftLibrary> CFftLibrary::Acquire() {
    SBindingTable& table = Table();
    // The lock makes check, load and publish one step, so two threads never load the library
    // twice.
    std::lock_guard<std::mutex> lock(table.mutex);
    // A binding is reused only while someone still holds it and it is loaded.
    if (auto current = table.current.lock(); current && current->Loaded()) return current;
    auto fresh = std::make_shared<CFftLibrary>();
    fresh->Load();
    // A failed load is returned but not remembered, so the caller sees !Loaded() and the next
    // Acquire tries again.
    if (fresh->Loaded()) table.current = fresh;
    return fresh;
}

bool CFftLibrary::InUse() {
    SBindingTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // True while any holder keeps a binding alive; a failed load, never recorded, does not count.
    return !table.current.expired();
}

void CFftLibrary::Load() {
    const std::string folder = platform::ModuleDirectory(reinterpret_cast<const void*>(&Anchor));
    // An empty folder falls back to the bare file name, which leaves the search to the loader's
    // default paths.
    const std::string path = folder.empty() ? std::string(kFileName) : folder + "/" + kFileName;
    std::string error;
    // On failure the loader's error text is traced, a message box is shown and no entry point is
    // bound.
    if (!m_library.Load(path, &error)) {
        TraceLazy("OpenConnection", [&] { return "FFT library not loaded: " + error; });
        platform::MessageBox(kCaption, "Ошибка загрузки библиотеки FFT.dll");
        return;
    }
    Bind(m_library, "_GetFFT@8", &m_entryPoints.GetFFT);
    Bind(m_library, "_GetIFFT@8", &m_entryPoints.GetIFFT);
    Bind(m_library, "_GetCHIRP@32", &m_entryPoints.GetCHIRP);
}

CFftLibrary::~CFftLibrary() {
    // Only a loaded library is unloaded. A destructor cannot return an error, so a failed unload
    // is shown in a message box.
    if (!m_library.IsLoaded()) return;
    std::string reason;
    if (!m_library.Unload(&reason))
        platform::MessageBox(kCaption, ("FFT.dll freeLibrary error, reason = " + reason).c_str());
}

}  // namespace relay
