// The six exports of libfft.so, each behind one guard.
#include <fftw3.h>

#include "fft/fft.h"
#include "fft/transforms.h"
#include "platform/dynlib.h"

namespace {

// FFTW keeps its planner's memory (twiddle tables and the like, about 118 kB
// once the relay has planned its sizes) in its own statics until
// fftw_cleanup. Unloading this library must not unload FFTW with it: that
// memory would be lost with every load and unload, and a cleanup here would
// pull the plans from under any other user of FFTW in the process. So FFTW,
// once loaded, stays loaded, and the next load of this library reuses it.
[[maybe_unused]] const bool g_fftwPinned = [] {
    platform::PinModule(reinterpret_cast<const void*>(&fftw_execute));
    platform::PinModule(reinterpret_cast<const void*>(&fftwf_execute));
    return true;
}();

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
