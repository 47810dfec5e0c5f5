// Process-wide objects that outlive static destruction without the heap.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// Holds one T in the enclosing module's own static storage, built by the
// constructor and never destroyed: a thread abandoned at exit may still
// reach it after the module's statics are gone. Unlike a leaked `new T`,
// nothing stays on the heap when the module is unloaded, so a client that
// loads and unloads the library repeatedly does not lose memory per cycle.
// Meant for function-local statics (thread-safe first use). T must own no
// heap memory by the time the module unloads (an empty container, a mutex).
template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace platform
