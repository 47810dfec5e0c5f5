// Run-time loading of shared libraries. Every dlopen of the project lives in
// this one place; errors come back as values.
#pragma once

#include <string>

namespace platform {

// An owned handle of a loaded library, loaded with local symbol binding so
// that libraries exporting the same names never see each other's symbols.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads `path` (a file name or a full path). On failure returns false and
    // puts the loader's message in *error.
    bool Load(const std::string& path, std::string* error);
    // Takes a new reference on a library that is already in the process,
    // without loading it; false when it is not loaded.
    bool Attach(const std::string& path);
    bool IsLoaded() const { return m_handle != nullptr; }
    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* name) const;
    // Drops the reference; false (with *error) if the loader refused.
    bool Unload(std::string* error = nullptr);

private:
    void* m_handle = nullptr;
};

// Keeps the library that contains `address` loaded until the process ends:
// for a library that leaves an abandoned thread running in its code.
void PinModule(const void* address);

// The folder (without trailing '/') of the module that contains `address`,
// or "" when it cannot be told.
std::string ModuleDirectory(const void* address);

}  // namespace platform
