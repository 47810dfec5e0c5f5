// One guard per exported entry point: anything escaping becomes a status.
#pragma once

#include <new>

#include "instlink/visa_types.h"

namespace instlink {

template <typename F>
ViStatus Guard(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

}  // namespace instlink
