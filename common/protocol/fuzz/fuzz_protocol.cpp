// libFuzzer target over the response decoders: header, parameter body, run
// body with its 0xC2 elements, and file body. Any input must decode without
// reading or writing outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/codes.h"
#include "protocol/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace protocol;
    std::span<const uint8_t> bytes(data, size);
    Header h = PeekHeader(bytes);
    Header checked;
    const bool ok = DecodeHeader(bytes, &checked) == DecodeResult::Ok;
    std::span<const uint8_t> body = size > kHeaderBytes ? bytes.subspan(kHeaderBytes) : std::span<const uint8_t>();

    volatile double sink = 0;
    const std::size_t values = ParameterValueCount(h);
    for (std::size_t i = 0; i < values + 2; ++i) {
        sink = sink + ParameterValue(h, body, i, false) + ParameterValue(h, body, i, true);
    }
    (void)ParameterId(body);

    sink = sink + EffectiveRunStatus(h, body);
    const std::size_t points = RunPointCount(h);
    const std::size_t step = h.ValueSize() ? h.ValueSize() : 12;
    for (std::size_t p = 0; p < points && p < 4096; ++p)
        for (std::size_t c = 0; c < h.count; ++c) sink = sink + DecodeC2(body, (p * h.count + c) * step);

    FileChunk chunk;
    if (DecodeFileChunk(h, body, &chunk))
        for (uint8_t b : chunk.data) sink = sink + b;

    char name[64];
    NameOf(StatusNames(), h.status, name, sizeof name);
    NameOf(ParameterNames(), ok ? checked.command : 0, name, sizeof name);
    return 0;
}
