// Raw samples from the receiver: how a run request sequence is cut into
// DK_RUN chunks, and how the body of one DK_RUN answer becomes complex
// samples in the acquisition buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dsp {

inline constexpr int kRunChunkSamples = 8188;          // most samples one DK_RUN asks for
inline constexpr int kRunChunkSamplesReal = 16378;     // the same in device mode 24
inline constexpr int kMaxOutstandingRuns = 3;          // DK_RUN requests one sequence writes
inline constexpr int kRunAnswersWithoutSamples = 100;  // then the acquisition gives DK_ADC_ERROR
inline constexpr int kPackedSamplesLimit = 24564;      // samples of one packed request sequence
inline constexpr int kRunReadTimeoutMs = 3000;         // read time-out of one DK_RUN answer

// The samples one DK_RUN asks for when `remaining` are still to be asked
// for (remaining >= 1): device mode 17 min(remaining, 8188) rounded up to a
// multiple of 4 (at least 4), announced by P_CLK; device mode 24
// min(remaining, 16378); otherwise min(remaining, 8188).
int RunRequestChunk(int16_t deviceMode, int remaining);

// Where the samples of one acquisition go. With packs > 1 the records lie at
// the stride lchirp: sample i is stored at element (i mod nadc) + (i div nadc)
// * lchirp, so every record starts on an lchirp boundary.
struct SSampleLayout {
    std::size_t nadc = 0;
    std::size_t lchirp = 0;
    int packs = 1;
};

// The shape of a DK_RUN answer's samples: v values of w bytes per sample
// (the answer's `count` and the high nibble of its `format`).
struct SSampleFormat {
    uint8_t valuesPerSample = 0;  // v
    uint8_t valueBytes = 0;       // w, 1 to 4
    bool realOnly = false;        // device mode 24: the imaginary part is 0
};

// Decodes the samples of one DK_RUN answer body (its last two bytes are the
// body result, not samples) into dst (complex, interleaved), continuing at
// sample index firstSample of the current acquisition, which wants `wanted`
// samples in all. Each value is w little-endian bytes, read as a signed
// integer (sign-extended from its top byte when w < 4); the first value of a
// sample is its real part, the second its imaginary part (0 when absent or
// realOnly). Takes only samples below `wanted` and only those whose element
// lies inside dst: a chunk rounded up past the samples wanted never writes
// beyond the buffer. A body of w outside 1..4 or v = 0 gives nothing.
// Returns the number of samples taken.
std::size_t DecodeSampleBody(std::span<const uint8_t> body, const SSampleFormat& format, std::size_t firstSample,
                             std::size_t wanted, const SSampleLayout& layout, std::span<double> dst);

}  // namespace dsp
