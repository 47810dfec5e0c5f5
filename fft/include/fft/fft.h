// The transform library libfft.so: forward and inverse complex FFTs and the
// chirp (zoom) transform, in double and single precision, over FFTW.
//
// Complex sequences are flat arrays of interleaved real and imaginary parts
// (element k at 2k and 2k+1). Nothing is scaled: an inverse after a forward
// transform gives N times the input. FFTW plans are made on the first call at
// a length and kept (a bounded set, released when the library is unloaded);
// later calls only execute them, with the same results a plan made for the
// call would give (see README.md). Safe to call from several threads at once
// (plan creation and destruction are serialised, execution is not).
//
// Every function returns 2, which carries no information. Counts below 2 and
// chirp sizes below 1 are rejected without touching any array.
#pragma once

#if defined(FFT_BUILD)
#define FFT_API extern "C" __attribute__((visibility("default")))
#else
#define FFT_API extern "C"
#endif

// Forward DFT in place: X[k] = sum x[n] e^(-2 pi i nk/N), N = count / 2 (an
// odd last double is neither read nor written).
FFT_API int GetFFT(double* data, int count);
FFT_API int GetFFTf(float* data, int count);
// Inverse DFT in place, unscaled: x[n] = sum X[k] e^(+2 pi i nk/N).
FFT_API int GetIFFT(double* data, int count);
FFT_API int GetIFFTf(float* data, int count);
// The DTFT of inCount (N) complex samples at outCount (M) normalised
// frequencies start + step*k [cycles/sample], by Bluestein's method with one
// power-of-two convolution. `input` is only read; exactly M complex values of
// `output` are written.
FFT_API int GetCHIRP(const double* input, double start, double step, int outCount, int inCount, double* output);
FFT_API int GetCHIRPf(const float* input, double start, double step, int outCount, int inCount, float* output);

namespace fft {

// The exported names as the relay looks them up (the names of the 32-bit
// build, "@" plus the argument bytes), and the plain names they have here,
// where "@" would mark an ELF symbol version.
struct DecoratedName {
    const char* decorated;
    const char* plain;
};
inline constexpr DecoratedName kDecoratedNames[] = {
    {"_GetFFT@8", "GetFFT"},     {"_GetFFTf@8", "GetFFTf"},    {"_GetIFFT@8", "GetIFFT"},
    {"_GetIFFTf@8", "GetIFFTf"}, {"_GetCHIRP@32", "GetCHIRP"}, {"_GetCHIRPf@32", "GetCHIRPf"},
};

}  // namespace fft
