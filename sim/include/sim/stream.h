// The receiver's streaming side: how a signal in milliwatts becomes integer
// samples, and the signal source that produces them for one connection.
//
// The scale contract. The relay windows each record so that a complex tone
// of amplitude A [ADC units] gives the record power kHostToneGain * A^2, and
// multiplies by 10^(-R/10), R being the receiver's response [dB] that the
// receiver reports (P_LOG_KOEF holds -R; P_RESPONSE_FREQUENCY and
// P_RESPONSE_AMPLITUDE hold R against RF frequency). So a component of P mW
// at RF f is sent with kHostToneGain * A^2 = P * 10^(R(f)/10), and a noise
// density N [mW/Hz] as Gaussian samples of mean power N * Fs * 10^(R/10) /
// kHostToneGain. In mode 24 the samples are real: a tone appears as
// 2A cos(...), whose positive-frequency half has amplitude A again.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "protocol/vocabulary.h"
#include "sim/scenario.h"

namespace sim {

// The record power of a complex tone of unit amplitude in the relay's
// windowed spectrum (the Blackman-Nuttall window's mean, 0.3635819, halved).
inline constexpr double kHostToneGain = 0.18179095;

// The most samples one answer carries in modes 17 and 25 (I and Q of 4
// bytes fill a body of 65506 bytes), and in mode 24.
inline constexpr uint32_t kMaxComplexChunk = 8188;
inline constexpr uint32_t kMaxRealChunk = 16378;
// The longest record P_STREAM_POINTS takes (mode 25).
inline constexpr uint32_t kMaxStreamPoints = 1u << 24;

// The sampling of a device mode (mode 17's outside the streaming modes).
const Sampling& SamplingOf(const Streaming& stream, int mode);

// Values per sample: 2 (I, Q) in modes 17 and 25, 1 (real) in mode 24.
int ChannelsOf(int mode);

// Full scale of one value: the largest magnitude a sample value takes.
double FullScale(int sampleBytes);

// The receiver's response R [dB] at RF frequency f in device mode `mode`:
// its gain from mW at the input to ADC power units (kHostToneGain * A^2),
// the ripple included. Mode 25 reports no gain, so its samples carry mW
// directly: R is the ripple alone.
double ResponseDb(const Scenario& scene, int mode, double rfHz);

// The response table reported for a tuning: RF frequencies [Hz, whole] and
// R [dB]. It spans the tuned frequency +- the sample rate, with every ripple
// row in between, so linear interpolation gives back R exactly; at most 255
// rows.
struct ResponseTable {
    std::vector<double> frequenciesHz;
    std::vector<double> gainsDb;
};
ResponseTable ReportedResponse(const Scenario& scene, int mode, double tunedHz);

// What the frequency counter reads: the strongest line (tone, carrier,
// spur) whose place in the samples lies within the usable edges, else the
// tuned frequency.
double CountedFrequency(const Scenario& scene, int mode, double tunedHz);

// x as numerator / denominator (denominator 1..1000) for the ratio values
// of P_SAMPLE_RATE.
std::pair<double, double> AsRatio(double x);

// A table of densities [dB/Hz] against offsets [Hz], interpolated linearly
// in log10(offset); the end values beyond the rows; an empty table reads
// -inf dB (0).
double LogLinearDb(const Table& table, double offsetHz);

// The envelope of a pulse train at time t [s] (0 off, 1 on): on for widthS
// from each multiple of periodS. The receiver's anti-alias filter band-limits
// the edges: each is a raised-cosine step of two sample periods (edgeS,
// shortened to half the width or the gap when those are shorter), centred on
// the nominal instant, where it passes one half. So a sample on an edge
// instant reads exactly one half, and the half-level crossings lie one width
// apart wherever the samples fall.
double PulseGate(long double t, double widthS, double periodS, double edgeS);

// Rounds each value to an integer, limits it to +-FullScale and stores it
// as `sampleBytes` little-endian bytes (two's complement). Returns true when
// a value was clipped. `out` holds values.size() * sampleBytes bytes.
bool PackSamples(std::span<const double> values, int sampleBytes, std::span<uint8_t> out);

// A stationary real Gaussian process with the two-sided power spectral
// density 10^(profile(|f|)/10) [1/Hz] (the single-sideband density of a
// phase or amplitude noise), produced sample after sample without seams.
// Blocks of circulant-embedded noise (shaped white noise, one inverse FFT
// for two blocks) are cross-faded with sine and cosine windows, whose squares
// add up to one, so the variance never changes.
class ShapedNoise {
public:
    ShapedNoise(const Table& profileDbPerHz, double sampleRateHz, uint64_t seed);
    // The next out.size() samples.
    void Next(std::span<double> out);
    std::size_t BlockLength() const { return m_blockLength; }

private:
    void Refill();

    Table m_profile;
    double m_sampleRateHz;
    std::size_t m_blockLength;  // M: a power of two
    std::mt19937_64 m_random;
    std::vector<double> m_current;  // block j, of which the second half is due
    std::vector<double> m_next;     // block j + 1, of which the first half is due
    std::vector<double> m_spare;    // the other half of the last transform
    bool m_haveSpare = false;
    std::size_t m_position = 0;  // within the current hop of M / 2
};

// What the source needs to know of the receiver for one answer.
struct StreamView {
    int mode = 17;
    double tunedHz = 1e9;
    int ifMode = 0;                  // P_IF_MODE value 0
    double noiseDensityMwPerHz = 0;  // at the input
};

// The signal at the receiver input and the receiver's own spurs, for one
// connection. One clock advances with every sample delivered, in every
// mode and tuning, so samples are phase-continuous across answers and
// records; a retuning re-centres the components on the new frequency.
// Everything random is drawn from generators seeded with `seed`, in sample
// order, so the same requests give the same samples.
class SignalSource {
public:
    SignalSource(const Scenario& scene, uint64_t seed);
    // `count` samples as values (I, Q interleaved, or real in mode 24),
    // scaled to ADC units but neither rounded nor clipped.
    void Generate(const StreamView& view, std::size_t count, std::vector<double>* values);

private:
    struct Line {                          // one component: a carrier, a spur, a tone
        const Carrier* carrier = nullptr;  // modulation and noise; null for a plain line
        std::size_t noiseIndex = 0;        // into m_phaseNoise / m_amplitudeNoise
        double rfHz = 0;
        double amplitude = 0;  // complex amplitude [ADC units]
    };
    void EnsureNoise(double sampleRateHz);

    const Scenario m_scene;
    uint64_t m_seed;
    long double m_clockS = 0;  // time of the next sample [s]
    std::mt19937_64 m_noiseRandom;
    double m_noiseRateHz = 0;                                    // the rate the shaped noises are made for
    std::vector<std::unique_ptr<ShapedNoise>> m_phaseNoise;      // per carrier (null: none)
    std::vector<std::unique_ptr<ShapedNoise>> m_amplitudeNoise;  // per carrier (null: none)
    std::vector<double> m_work;
};

}  // namespace sim
