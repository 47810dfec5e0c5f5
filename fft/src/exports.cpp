// The six exports of libfft.so, each behind one guard.
#include <fftw3.h>

#include "fft/fft.h"
#include "fft/transforms.h"

namespace {

// Nothing escapes into the caller's frame; a failed allocation leaves the
// output unwritten.
template <typename F>
int Guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
    return 2;
}

}  // namespace

FFT_API int GetFFT(double* data, int count) {
    return Guarded([&] { fft::Transform(data, count, FFTW_FORWARD); });
}
FFT_API int GetFFTf(float* data, int count) {
    return Guarded([&] { fft::Transform(data, count, FFTW_FORWARD); });
}
FFT_API int GetIFFT(double* data, int count) {
    return Guarded([&] { fft::Transform(data, count, FFTW_BACKWARD); });
}
FFT_API int GetIFFTf(float* data, int count) {
    return Guarded([&] { fft::Transform(data, count, FFTW_BACKWARD); });
}
FFT_API int GetCHIRP(const double* input, double start, double step, int outCount, int inCount, double* output) {
    return Guarded([&] { fft::Chirp(input, start, step, outCount, inCount, output); });
}
FFT_API int GetCHIRPf(const float* input, double start, double step, int outCount, int inCount, float* output) {
    return Guarded([&] { fft::Chirp(input, start, step, outCount, inCount, output); });
}
