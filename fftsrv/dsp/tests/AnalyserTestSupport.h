// Shared by the analyser tests: the transform table bound to fft_core (as
// the relay binds libfft.so's exports), and synthetic signals with a known
// truth.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

#include "dsp/AnalyserMaths.h"
#include "dsp/FftEntryPoints.h"
#include "fft/transforms.h"

namespace analyser_test {

inline int CoreFft(double* data, int count) {
    fft::Transform<double>(data, count, -1);
    return 2;
}
inline int CoreIfft(double* data, int count) {
    fft::Transform<double>(data, count, +1);
    return 2;
}
inline int CoreChirp(const double* input, double start, double step, int outCount, int inCount, double* output) {
    fft::Chirp<double>(input, start, step, outCount, inCount, output);
    return 2;
}
inline dsp::SFftEntryPoints CoreEntryPoints() {
    dsp::SFftEntryPoints e;
    e.GetFFT = CoreFft;
    e.GetIFFT = CoreIfft;
    e.GetCHIRP = CoreChirp;
    return e;
}

// A real Gaussian sequence of `count` values whose two-sided power spectral
// density is psd(f) [unit^2/Hz] at |f| (f in hertz, 0 < f < fs/2), made in
// the frequency domain: bin k of an M-point DFT gets a complex Gaussian of
// mean power M * fs * psd(f_k), its mirror the conjugate, and the inverse
// transform divided by M is the sequence. No mean.
inline std::vector<double> ColouredNoise(std::size_t count, double fs, const std::function<double(double)>& psd,
                                         unsigned seed) {
    const std::size_t m = static_cast<std::size_t>(dsp::NextPowerOfTwo(static_cast<int64_t>(count)));
    std::vector<double> bins(2 * m, 0.0);
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::size_t k = 1; k < m / 2; ++k) {
        const double f = static_cast<double>(k) * fs / static_cast<double>(m);
        const double sigma = std::sqrt(static_cast<double>(m) * fs * psd(f) / 2);
        const double re = sigma * normal(gen);
        const double im = sigma * normal(gen);
        bins[2 * k] = re;
        bins[2 * k + 1] = im;
        bins[2 * (m - k)] = re;
        bins[2 * (m - k) + 1] = -im;
    }
    CoreIfft(bins.data(), static_cast<int>(2 * m));
    std::vector<double> x(count);
    for (std::size_t n = 0; n < count; ++n) x[n] = bins[2 * n] / static_cast<double>(m);
    return x;
}

// Fills `iq` (interleaved) with count samples of amplitude(n) * e^(i phase(n)).
inline void Synthesize(std::vector<double>& iq, std::size_t count, const std::function<double(std::size_t)>& amplitude,
                       const std::function<double(std::size_t)>& phase) {
    for (std::size_t n = 0; n < count; ++n) {
        const double a = amplitude(n);
        const double p = phase(n);
        iq[2 * n] = a * std::cos(p);
        iq[2 * n + 1] = a * std::sin(p);
    }
}

}  // namespace analyser_test
