// The transforms the processing calls, as the relay binds them from libfft.so
// (looked up once per process by their decorated names; see fft::kDecoratedNames).
// Engines receive this table instead of linking the transform library, so the
// library stays loaded at run time only, and tests can bind fft_core directly.
#pragma once

namespace dsp {

// Signatures of libfft.so's exports (interleaved complex arrays; count is the
// number of doubles, 2 per complex value; every call returns 2).
using GetFFTFn = int (*)(double* data, int count);
using GetIFFTFn = int (*)(double* data, int count);
using GetCHIRPFn = int (*)(const double* input, double start, double step, int outCount, int inCount, double* output);

struct SFftEntryPoints {
    GetFFTFn GetFFT = nullptr;
    GetIFFTFn GetIFFT = nullptr;
    GetCHIRPFn GetCHIRP = nullptr;

    bool Complete() const { return GetFFT && GetIFFT && GetCHIRP; }
};

}  // namespace dsp
