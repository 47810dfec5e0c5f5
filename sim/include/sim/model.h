// The physics of the simulated scene, as pure functions: noise powers at the
// receiver with the noise source hot or cold, tones seen through the
// resolution filter, and the time an acquisition takes.
#pragma once

#include "sim/scenario.h"

namespace sim {

// k * 290 K [W/Hz], the value the server computes its gain with.
inline constexpr double kT0WattsPerHz = 4.00385716e-21;
inline constexpr double kT0Kelvin = 290.0;

// The RF frequency at the DUT input for a receiver frequency (the IF of a
// converter DUT with a fixed LO).
double RfFrequency(const Scenario& s, double receiverHz);

struct NoisePowers {
    double hotMw = 0;   // noise source on: T = 290 K * (1 + ENR)
    double coldMw = 0;  // noise source off: T = ambient
};

// Noise at the receiver through: loss before the DUT, the DUT, loss after it
// and the receiver's own noise and gain, in the bandwidth rbwHz. With the
// through in place the source feeds the receiver directly.
NoisePowers ChainNoise(const Scenario& s, double receiverHz, double rbwHz);

// The tones, carriers (unmodulated) and their spurs at the receiver input
// seen through a Gaussian resolution filter of 3 dB width rbwHz centred on
// receiverHz [mW].
double TonePowerMw(const Scenario& s, double receiverHz, double rbwHz);

// Modelled duration of one acquisition [s]: points * 2^averaging * 10 / RBW
// plus 20 us per point.
double AcquisitionSeconds(unsigned points, unsigned averaging, double rbwHz);

// The relative standard deviation of a measured power with `averaging`.
double ScatterSigma(const Scenario& s, unsigned averaging);

}  // namespace sim
