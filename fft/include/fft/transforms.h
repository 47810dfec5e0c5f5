// The transforms behind libfft.so's exports (see fft.h for the contract).
#pragma once

namespace fft {

// sign: FFTW_FORWARD (-1) or FFTW_BACKWARD (+1). Rejects count < 2 or a null
// array without touching it. Throws std::bad_alloc when FFTW cannot allocate.
template <typename Real>
void Transform(Real* data, int count, int sign);

// Rejects M < 1, N < 1 or null arrays without touching them.
template <typename Real>
void Chirp(const Real* input, double start, double step, int outCount, int inCount, Real* output);

// The chirp transform's work length: the smallest power of two not below
// M + N - 1 (1 when M + N - 1 <= 1).
long ChirpWorkLength(int outCount, int inCount);

}  // namespace fft
