/*
 * Turns a transformed band into calibrated bins. It converts dB response values into 32-bit band
 * offsets (dB times 65536) and back into gain factors, and picks the band's start frequency. It
 * copies the wanted bins out of the FFT, wrapping past bin 0 when the band is two-sided, flattens
 * them against the response curve and accumulates their power over averages. It also builds the IF
 * mixing vector and the record power that zero-span measurement uses.
 */
#include "dsp/BandSpectrum.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// trunc(v) as a band offset, saturated to the 32-bit range (NaN gives 0).
int32_t TruncOffset(double v) {
    // NaN is the only value unequal to itself.
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

int32_t ResponseBandOffset(std::span<const double> freqs, std::span<const double> gains, double tunedHz) {
    return TruncOffset(-65536.0 * ResponseDb(freqs, gains, tunedHz));
}

int32_t LogCoefficientBandOffset(double logCoefficientDb) {
    return TruncOffset(logCoefficientDb * 65536.0);
}

// The offset is dB times 65536, so dividing by 655360 gives dB/10 and the result is a power ratio:
// an offset of 655360 (10 dB) gives 10.
float BandGain(int32_t bandOffset) {
    return std::pow(10.0f, static_cast<float>(bandOffset) / 655360.0f);
}

float ResponseFlatteningFactor(double responseDb, int32_t bandOffset) {
    // Half the exponent gives an amplitude factor. Example: bandOffset 0 and responseDb -3 give v
    // = 196608 and a factor of 10^0.15, about 1.41, which lifts the 3 dB dip.
    const double v = -static_cast<double>(bandOffset) - std::trunc(65536.0 * responseDb);
    return std::pow(10.0f, 0.5f * static_cast<float>(v) / 655360.0f);
}

double BandStartOffset(const SAcquisitionSettings& s, double span, double tunedHz) {
    double lo = s.lowerEdge, hi = s.upperEdge;
    // A usable bandwidth wider than the span is narrowed to the span around the IF centre, with
    // the half rounded up to whole hertz unless fractional frequencies are allowed.
    if (static_cast<double>(s.usableBandwidth) > span) {
        double half = span / 2;
        if (!s.fractionalFreq) half = std::ceil(half);
        lo = s.ifCentre - half;
        hi = s.ifCentre + half;
    }
    // Upright spectrum: if the trace starts above the band's lower edge at RF, the start moves up
    // to the trace start's IF position. Inverted: the start rises by however far the band's upper
    // edge at RF overshoots the trace stop.
    if (!s.spectrumInverted) {
        if (s.traceStart > lo - s.ifCentre + tunedHz) return s.traceStart - tunedHz + s.ifCentre;
        return lo;
    }
    if (hi - s.ifCentre + tunedHz > s.traceStop) return hi + lo - s.ifCentre + tunedHz - s.traceStop;
    return lo;
}

bool UsableBandOneSided(const SAcquisitionSettings& s) {
    // Both edges lie on the same side of zero, so the copy never wraps from the top bins back to
    // bin 0.
    return (s.lowerEdge < 0 && s.upperEdge < 0) || (s.lowerEdge >= 0 && s.upperEdge > 0);
}

SBandCut CutBand(std::span<const double> spectrum, std::size_t n, double startHz, double sampleRate, bool oneSided,
                 std::span<double> dst, std::size_t count) {
    SBandCut cut;
    n = std::min(n, spectrum.size() / 2);
    count = std::min(count, dst.size() / 2);
    if (n == 0 || !(sampleRate > 0)) {
        std::fill(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(2 * count), 0.0);
        return cut;
    }
    // A negative start is read from the top half of the FFT. Example: n 8, sampleRate 800, startHz
    // -200 give s 600 and first bin 6. Bins 6 and 7 are copied, then bins from 0 if two-sided, and
    // firstBinHz is 6*100-800 = -200.
    const bool wrapped = startHz < 0;
    const double s = wrapped ? startHz + sampleRate : startHz;
    const double first = std::floor(static_cast<double>(n) * s / sampleRate);
    // A start below 0 or at or beyond n takes no bins from the first run.
    const std::size_t i0 = first < 0 ? n : static_cast<std::size_t>(std::min(first, static_cast<double>(n)));
    auto copy = [&](std::size_t bin) {
        dst[2 * cut.copied] = spectrum[2 * bin];
        dst[2 * cut.copied + 1] = spectrum[2 * bin + 1];
        ++cut.copied;
    };
    for (std::size_t bin = i0; bin < n && cut.copied < count; ++bin) copy(bin);
    if (!oneSided) {
        for (std::size_t bin = 0; bin < n && cut.copied < count; ++bin) copy(bin);
    }
    const double binHz = sampleRate / static_cast<double>(n);
    if (i0 < n) {
        cut.firstBinHz = static_cast<double>(i0) * binHz - (wrapped ? sampleRate : 0.0);
    } else {
        cut.firstBinHz = 0;  // the copy began at bin 0
    }
    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(2 * cut.copied),
              dst.begin() + static_cast<std::ptrdiff_t>(2 * count), 0.0);
    return cut;
}

void FlattenResponse(std::span<double> bins, double firstBinHz, double binHz, double tunedHz, int32_t bandOffset,
                     const SAcquisitionSettings& s) {
    const double sign = s.spectrumInverted ? -1.0 : 1.0;
    for (std::size_t k = 0; 2 * k + 1 < bins.size(); ++k) {
        const double baseband = firstBinHz + static_cast<double>(k) * binHz;
        const double frequency = tunedHz + sign * (baseband - s.ifCentre);
        const double factor =
            ResponseFlatteningFactor(ResponseDb(s.responseFreqs, s.responseGains, frequency), bandOffset);
        bins[2 * k] *= factor;
        bins[2 * k + 1] *= factor;
    }
}

void GetAverage(std::span<double> acc, std::size_t index, std::span<double> bins, std::size_t count, int averageIndex,
                double scale) {
    // Each bin is scaled in place and its power added to acc; the first average (averageIndex 0)
    // clears each slot before adding.
    if (index >= acc.size()) return;
    count = std::min({count, acc.size() - index, bins.size() / 2});
    for (std::size_t i = 0; i < count; ++i) {
        if (averageIndex == 0) acc[index + i] = 0;
        const double re = bins[2 * i] * scale, im = bins[2 * i + 1] * scale;
        bins[2 * i] = re;
        bins[2 * i + 1] = im;
        acc[index + i] += re * re + im * im;
    }
}

void KeepSmaller(std::span<double> acc, std::span<const double> firstPass) {
    const std::size_t n = std::min(acc.size(), firstPass.size());
    for (std::size_t i = 0; i < n; ++i) acc[i] = std::min(acc[i], firstPass[i]);
}

}  // namespace dsp

namespace dsp {

// Fills e with the unit phasor e^(j*i*phi), where phi is 2*pi*ifCentreHz/sampleRate radians per
// sample, for as many complex entries as e holds.
void BuildMixingVector(std::span<double> e, double ifCentreHz, double sampleRate) {
    const double phi = ifCentreHz * 6.283185306 / sampleRate;
    for (std::size_t i = 0; 2 * i + 1 < e.size(); ++i) {
        const double angle = static_cast<double>(i) * phi;
        e[2 * i] = std::cos(angle);
        e[2 * i + 1] = std::sin(angle);
    }
}

// Sums the record's first n complex samples, each multiplied by the mixing phasor when one is
// given, and returns the squared magnitude of the sum; n is held to both buffers.
double RecordPower(std::span<const double> record, std::size_t n, std::span<const double> mixing) {
    n = std::min(n, record.size() / 2);
    if (!mixing.empty()) n = std::min(n, mixing.size() / 2);
    double re = 0, im = 0;
    if (mixing.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            re += record[2 * i];
            im += record[2 * i + 1];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double xr = record[2 * i], xi = record[2 * i + 1];
            const double er = mixing[2 * i], ei = mixing[2 * i + 1];
            re += xr * er - xi * ei;
            im += xr * ei + xi * er;
        }
    }
    return re * re + im * im;
}

}  // namespace dsp
