// The guard of an extension library's exports and its unload: one guard per
// working entry point, refusal once the library is being unloaded, and the
// close of every session still open at that moment.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "instlink/guard.h"
#include "instlink/visa_types.h"

namespace extension {

// Open until the library's statics are being destroyed. Constant-initialised
// and trivially destructible, so a call that still arrives during that
// destruction (instlink closing what a client left open at exit) reads it
// and finds the gate closed instead of a destroyed table.
class CExportGate {
public:
    constexpr CExportGate() = default;
    CExportGate(const CExportGate&) = delete;
    CExportGate& operator=(const CExportGate&) = delete;

    // The guard of every working export: VI_ERROR_INV_OBJECT once closed;
    // otherwise the body's status, an escaping exception turned into one.
    template <typename F>
    ViStatus Export(F&& body) const noexcept {
        if (m_closed.load()) return VI_ERROR_INV_OBJECT;
        return instlink::Guard(std::forward<F>(body));
    }

    void Close() noexcept { m_closed = true; }
    bool Closed() const noexcept { return m_closed.load(); }

private:
    std::atomic<bool> m_closed{false};
};
static_assert(std::is_trivially_destructible_v<CExportGate>);

// Closes every session still open when the library is unloaded, then the
// gate. Define it after the gate; its constructor calls `construct`, which
// constructs the process-wide tables `closeAll` touches, so that the guard is
// destroyed before them.
class CUnloadGuard {
public:
    CUnloadGuard(CExportGate& gate, void (*construct)(), void (*closeAll)()) : m_gate(gate), m_closeAll(closeAll) {
        construct();
    }
    ~CUnloadGuard() {
        m_closeAll();
        m_gate.Close();
    }
    CUnloadGuard(const CUnloadGuard&) = delete;
    CUnloadGuard& operator=(const CUnloadGuard&) = delete;

private:
    CExportGate& m_gate;
    void (*m_closeAll)();
};

}  // namespace extension
