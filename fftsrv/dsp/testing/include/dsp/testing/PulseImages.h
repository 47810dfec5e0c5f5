// The phase noise a pulsed carrier shows after the pulse filter, for the
// tests of the phase-noise analyser and of the relay against rxsim.
//
// A carrier gated by a pulse train g(t) of repetition frequency fr is the
// continuous carrier times g = sum_k G_k e^(i 2 pi k fr t). Below 2/3 fr,
// where the pulse filter keeps the record, the carrier is G_0 (the duty cycle
// times the amplitude) and the phase deviation is g(t) phi(t) / G_0 low-passed.
// Its density at offset f is therefore
//     sum_k |G_k / G_0|^2 S(f - k fr),
// the carrier's own noise S(f) plus, for every image k fr of the carrier, the
// noise at offset f - k fr weighted by that harmonic's power (the sinc^2 of
// the gate). The images lie on the same frequencies as the carrier's noise:
// no filter after the gating takes them apart.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <span>

namespace dsp::testing {

// The density of the gated carrier's phase noise over the continuous
// carrier's at offset f [Hz]. `gate` holds one period of the gate as sampled
// (fr = fs / gate.size()); `psd` is the carrier's two-sided phase density at
// an offset in (-fs/2, fs/2], into which the images are aliased.
inline double PulseImageNoiseGain(std::span<const double> gate, double fs, const std::function<double(double)>& psd,
                                  double f) {
    constexpr double kTwoPi = 6.283185307179586;
    const std::size_t period = gate.size();
    const double fr = fs / static_cast<double>(period);
    double g0 = 0;
    for (const double v : gate) g0 += v;
    double sum = 0;
    for (std::size_t k = 0; k < period; ++k) {
        std::complex<double> gk = 0;
        for (std::size_t n = 0; n < period; ++n)
            gk +=
                gate[n] * std::polar(1.0, -kTwoPi * static_cast<double>(k * n % period) / static_cast<double>(period));
        double image = std::fmod(f - static_cast<double>(k) * fr, fs);
        if (image <= -fs / 2) image += fs;
        if (image > fs / 2) image -= fs;
        sum += std::norm(gk / g0) * psd(image);
    }
    return sum / psd(f);
}

}  // namespace dsp::testing
