/*
 * Fills a VisaFunctions table by looking exports up by name in a shared library, for extension
 * libraries and for instlink's own. ResolveVisaFunctions looks up all eleven names, then requires
 * six. InstlinkBinding::Bind first tries Attach on the bare file name, else Load from the folder
 * of the module holding this code, additionally requires viOpenDefaultRM, then points the open
 * slot at instlinkOpenForExtension when that export exists.
 */
#include "instlink/visa_api.h"

namespace instlink {
namespace {

// The slot takes the symbol's address cast to its own function-pointer type; a name the library
// lacks leaves it null, which the checks below test for.
template <typename F>
void Resolve(const platform::SharedLibrary& library, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(library.Symbol(name));
}

}  // namespace

bool ResolveVisaFunctions(const platform::SharedLibrary& library, VisaFunctions* out, std::string* missing) {
    VisaFunctions f;
    Resolve(library, "viOpenDefaultRM", &f.openDefaultRM);
    Resolve(library, "viOpen", &f.open);
    Resolve(library, "viClose", &f.close);
    Resolve(library, "viRead", &f.read);
    Resolve(library, "viWrite", &f.write);
    Resolve(library, "viClear", &f.clear);
    Resolve(library, "viSetAttribute", &f.setAttribute);
    Resolve(library, "viGetAttribute", &f.getAttribute);
    Resolve(library, "viSetBuf", &f.setBuf);
    Resolve(library, "viStatusDesc", &f.statusDesc);
    Resolve(library, "viReadSTB", &f.readSTB);
    const struct {
        const char* name;
        bool present;
    } required[] = {{"viOpen", f.open != nullptr},
                    {"viClose", f.close != nullptr},
                    {"viRead", f.read != nullptr},
                    {"viWrite", f.write != nullptr},
                    {"viSetAttribute", f.setAttribute != nullptr},
                    {"viGetAttribute", f.getAttribute != nullptr}};
    // Checked in the listed order, so *missing names only the first absent export; *out is written
    // only on success.
    for (const auto& r : required) {
        if (!r.present) {
            if (missing) *missing = r.name;
            return false;
        }
    }
    *out = f;
    return true;
}

bool InstlinkBinding::Bind(std::string* error) {
    // Already bound: returns true without resolving again, so callers may call Bind before each
    // use.
    if (m_library.IsLoaded()) return true;
    static const char kFile[] = "libinstlink.so";
    if (!m_library.Attach(kFile)) {
        const std::string folder = platform::ModuleDirectory(reinterpret_cast<const void*>(&ResolveVisaFunctions));
        // An empty folder falls back to the bare file name.
        const std::string path = folder.empty() ? std::string(kFile) : folder + "/" + kFile;
        if (!m_library.Load(path, error)) return false;
    }
    std::string missing;
    if (!ResolveVisaFunctions(m_library, &m_functions, &missing) || !m_functions.openDefaultRM) {
        // An empty name means the six were present and only viOpenDefaultRM is lacking.
        if (error) *error = "libinstlink.so lacks " + (missing.empty() ? std::string("viOpenDefaultRM") : missing);
        m_library.Unload();
        return false;
    }
    // An extension opens its resource as one: its lock at open shares the
    // resource with the other extension sessions (instlinkOpenForExtension).
    Resolve(m_library, "instlinkOpenForExtension", &m_functions.open);
    // Resolve writes null when instlinkOpenForExtension is absent, so viOpen has to be looked up
    // again.
    if (!m_functions.open) Resolve(m_library, "viOpen", &m_functions.open);
    return true;
}

}  // namespace instlink
