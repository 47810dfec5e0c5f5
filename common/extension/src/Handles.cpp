/*
 * Draws session handles from a freshly seeded MT19937: the raw value plus one, redrawing
 * 0xFFFFFFFF so the sum never wraps to VI_NULL.
 */
#include <cstdint>
#include <random>

#include "extension/SessionTable.h"
#include "platform/sync.h"

namespace extension {

ViSession DrawHandle() {
    std::mt19937 generator(platform::RandomSeed());
    for (;;) {
        const uint32_t raw = generator();
        if (raw != 0xFFFFFFFFu) return raw + 1;
    }
}

}  // namespace extension
