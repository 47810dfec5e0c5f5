/*
 * Sizes the sample requests sent to the device and unpacks the returned bodies into interleaved
 * real/imaginary doubles. RunRequestChunk bounds each request by device mode. DecodeSampleBody
 * reads little-endian signed values from a body that ends in two extra bytes. It places each
 * sample either consecutively or, when several packs share the buffer, in nadc-long records spaced
 * lchirp elements apart.
 */
#include "dsp/SampleBody.h"

#include <algorithm>

#include "dsp/Settings.h"

namespace dsp {

int RunRequestChunk(int16_t deviceMode, int remaining) {
    if (deviceMode == kModeSamples) {
        int chunk = std::min(remaining, kRunChunkSamples);
        // Rounds up to a multiple of four, so a remaining of 5 asks for 8 samples.
        chunk = (chunk + 3) / 4 * 4;
        // Zero or negative remaining still asks for four samples.
        return std::max(chunk, 4);
    }
    return std::min(remaining, deviceMode == kModeStreamReal ? kRunChunkSamplesReal : kRunChunkSamples);
}

namespace {

int32_t ReadValue(const uint8_t* p, unsigned bytes) {
    uint32_t u = 0;
    for (unsigned i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    // With bytes = 2, 0xFFFE has its top bit set and becomes -2.
    if (bytes < 4 && (u >> (8 * bytes - 1)) & 1u) u |= ~0u << (8 * bytes);  // sign-extend
    return static_cast<int32_t>(u);
}

}  // namespace

std::size_t DecodeSampleBody(std::span<const uint8_t> body, const SSampleFormat& format, std::size_t firstSample,
                             std::size_t wanted, const SSampleLayout& layout, std::span<double> dst) {
    const unsigned v = format.valuesPerSample, w = format.valueBytes;
    // Returns 0 for an empty or wider-than-32-bit format, for a body without its two trailing
    // bytes, or for a start at or past the wanted count.
    if (v == 0 || w == 0 || w > 4 || body.size() < 2 || firstSample >= wanted) return 0;
    if (layout.packs > 1 && (layout.nadc == 0 || layout.lchirp < layout.nadc)) return 0;
    const std::size_t stride = static_cast<std::size_t>(v) * w;
    const std::size_t inBody = (body.size() - 2) / stride;
    const std::size_t take = std::min(inBody, wanted - firstSample);
    std::size_t taken = 0;
    for (; taken < take; ++taken) {
        const std::size_t i = firstSample + taken;
        // Example: nadc 3, lchirp 8 and i 4 give record 1, offset 1, which is element 9.
        const std::size_t element = layout.packs > 1 ? i % layout.nadc + i / layout.nadc * layout.lchirp : i;
        // Stops at the first element beyond dst's complex capacity, so fewer than take samples may
        // be returned.
        if (element >= dst.size() / 2) break;
        const uint8_t* sample = body.data() + taken * stride;
        dst[2 * element] = ReadValue(sample, w);
        dst[2 * element + 1] = (v >= 2 && !format.realOnly) ? ReadValue(sample + w, w) : 0.0;
    }
    return taken;
}

}  // namespace dsp
