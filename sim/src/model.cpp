/*
 * Computes what the simulated receiver would measure from a scenario. It maps receiver frequencies
 * to RF through the converter and cascades noise temperatures through the loss before the DUT, the
 * DUT, the loss after it and the receiver, giving the noise power for a hot and an ambient source.
 * It sums tone and carrier lines seen through the RBW filter, and estimates acquisition time and
 * scatter, where averaging is an exponent.
 */
#include "sim/model.h"

#include <cmath>

namespace sim {
namespace {

double FromDb(double db) {
    return std::pow(10.0, db / 10.0);
}

}  // namespace

double RfFrequency(const Scenario& s, double receiverHz) {
    switch (s.converter.kind) {
        case Converter::Kind::Down:
            // A down converter with LO 10 GHz at a receiver frequency of 1 GHz gives 11 GHz on the
            // upper sideband and 9 GHz on the lower.
            return s.converter.upperSideband ? s.converter.loHz + receiverHz : s.converter.loHz - receiverHz;
        case Converter::Kind::Up:
            return receiverHz - s.converter.loHz;
        default:
            return receiverHz;
    }
}

NoisePowers ChainNoise(const Scenario& s, double receiverHz, double rbwHz) {
    // Calibrating, the source is connected straight to the receiver: no DUT,
    // no converter, no loss networks.
    const bool through = s.dutIsThrough;
    const double rf = through ? receiverHz : RfFrequency(s, receiverHz);
    const double k = kT0WattsPerHz / kT0Kelvin;  // [W/Hz/K]
    const double tAmbient = s.ambientK;
    const double enr = FromDb(s.enrDb.At(rf, 15.0));
    const double tHot = kT0Kelvin * (1.0 + enr);

    const double g1 = through ? 1.0 : 1.0 / FromDb(s.lossBeforeDb.At(rf, 0.0));  // transmission before the DUT
    // A loss stage with transmission g adds an equivalent temperature of (1/g - 1)·T_ambient at
    // its input; a transmission of 1 adds nothing.
    const double te1 = (1.0 / g1 - 1.0) * tAmbient;
    const double fDut = s.dutIsThrough ? 1.0 : FromDb(s.dutNoiseFigureDb.At(rf, 0.0));
    const double gDut = s.dutIsThrough ? 1.0 : FromDb(s.dutGainDb.At(rf, 0.0));
    const double teDut = (fDut - 1.0) * kT0Kelvin;
    const double g3 = through ? 1.0 : 1.0 / FromDb(s.lossAfterDb.At(receiverHz, 0.0));  // after the DUT, at the IF
    const double te3 = (1.0 / g3 - 1.0) * tAmbient;
    const double teRx = (FromDb(s.receiverNoiseFigureDb) - 1.0) * kT0Kelvin;
    const double gRx = FromDb(s.receiverGainDb);

    auto power = [&](double tSource) {
        // Each stage adds its equivalent temperature at its input and is then multiplied by its
        // gain; the receiver's own temperature is added last.
        const double atReceiver = (((tSource + te1) * g1 + teDut) * gDut + te3) * g3 + teRx;
        // k·T·B gives watts, and the factor of 1000 turns them into milliwatts.
        return k * rbwHz * gRx * atReceiver * 1000.0;  // [mW]
    };
    return NoisePowers{power(tHot), power(tAmbient)};
}

double TonePowerMw(const Scenario& s, double receiverHz, double rbwHz) {
    if (!(rbwHz > 0)) return 0;
    double sum = 0;
    auto add = [&](double frequencyHz, double powerDbm) {
        const double x = 2.0 * (receiverHz - frequencyHz) / rbwHz;
        // At x = ±1, half an RBW from the line, the attenuation is 3 dB. Terms weaker than 400 dB
        // below their level are dropped.
        const double attenuationDb = 3.0 * x * x;  // -3 dB at +-RBW/2
        if (attenuationDb <= 400) sum += FromDb(powerDbm - attenuationDb);
    };
    for (const Tone& tone : s.tones) add(tone.frequencyHz, tone.powerDbm);
    // A sweep sees a carrier as its unmodulated line, and its spurs.
    for (const Carrier& c : s.carriers) {
        add(c.frequencyHz, c.powerDbm);
        for (const Spur& spur : c.spurs) add(c.frequencyHz + spur.offsetHz, c.powerDbm + spur.dbc);
    }
    return sum;
}

double AcquisitionSeconds(unsigned points, unsigned averaging, double rbwHz) {
    const double rbw = rbwHz > 0 ? rbwHz : 1e6;
    // The number of averages is 2^(averaging mod 31). For example, 100 points with averaging 3 at
    // 1 MHz RBW take 100·8·10/1e6 + 100·20e-6 = 0.008 + 0.002 = 0.01 s. An RBW that is not above 0
    // counts as 1 MHz.
    return points * std::ldexp(1.0, static_cast<int>(averaging % 31)) * 10.0 / rbw + points * 20e-6;
}

double ScatterSigma(const Scenario& s, unsigned averaging) {
    // The relative scatter shrinks as one over the square root of the averaged samples: averaging
    // 3 with 1000 scatter samples gives 1/sqrt(8000), about 0.011.
    return 1.0 / std::sqrt(std::ldexp(1.0, static_cast<int>(averaging % 31)) * s.scatterSamples);
}

}  // namespace sim
