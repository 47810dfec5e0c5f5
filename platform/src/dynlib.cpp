/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner of one library handle, so each reference
 * taken by Load or Attach is dropped exactly once, by Unload, reassignment or destruction. Loader
 * failures come back as a bool with dlerror's text. The free functions use dladdr to find the file
 * behind a code address, either to keep it mapped for good or to report its folder.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

SharedLibrary::~SharedLibrary() {
    // Any dlclose failure is ignored here, since no error text is asked for.
    Unload();
}

// The source is left null, so only one of the two objects ever closes the handle.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // Without this guard, a self-move would close the handle and then take back the null it left.
    if (this != &other) {
        Unload();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

bool SharedLibrary::Load(const std::string& path, std::string* error) {
    // Any previous handle is dropped first, so a failed Load leaves the object empty. RTLD_NOW
    // resolves every symbol at once, so a missing dependency fails here rather than at the first
    // call.
    Unload();
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle && error) {
        const char* text = dlerror();
        *error = text ? text : "unknown loader error";
    }
    return m_handle != nullptr;
}

bool SharedLibrary::Attach(const std::string& path) {
    Unload();
    // RTLD_NOLOAD makes dlopen return null instead of loading, and on success it only adds a
    // reference, which Unload later drops.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    return m_handle != nullptr;
}

void* SharedLibrary::Symbol(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

bool SharedLibrary::Unload(std::string* error) {
    // An empty object unloads successfully.
    if (!m_handle) return true;
    const bool ok = dlclose(m_handle) == 0;
    if (!ok && error) {
        const char* text = dlerror();
        *error = text ? text : "unknown loader error";
    }
    // The handle is cleared even when dlclose fails, so it is never closed twice.
    m_handle = nullptr;
    return ok;
}

void PinModule(const void* address) {
    Dl_info info{};
    // An address outside any loaded module, or one with no file name, leaves nothing pinned.
    if (!dladdr(address, &info) || !info.dli_fname) return;
    // The extra reference is never dropped, and RTLD_NODELETE keeps the code
    // mapped even past the owners' own dlclose.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string ModuleDirectory(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    // "/usr/lib/libx.so" gives "/usr/lib". A name with no '/' gives "", and so does a module at
    // "/libx.so", because substr(0, 0) is empty.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

}  // namespace platform
