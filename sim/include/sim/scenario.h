// What the simulated receiver is: its identity, its limits, the scene in
// front of it (noise source, DUT, losses, tones) and the faults it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A table of (frequency [Hz], value) pairs, linear interpolation between
// rows, the end values beyond them. An empty table reads `fallback`.
struct Table {
    std::vector<std::pair<double, double>> rows;
    double At(double frequencyHz, double fallback = 0.0) const;
};

struct Tone {
    double frequencyHz = 0;
    double powerDbm = 0;
};

// A carrier in front of the receiver, with whatever it carries. Every
// modulation is off while its rate is 0; `powerDbm` is the power of the
// unmodulated carrier (AM and spur sidebands come on top of it).
struct Spur {
    double offsetHz = 0;  // from the carrier
    double dbc = -60;     // relative to the carrier
};

struct Carrier {
    double frequencyHz = 0;
    double powerDbm = 0;
    double amRateHz = 0;
    double amDepth = 0;  // envelope 1 + depth * cos(2 pi rate t), 0..1
    double fmRateHz = 0;
    double fmDeviationHz = 0;  // peak frequency deviation
    double pmRateHz = 0;
    double pmIndexRad = 0;  // peak phase deviation
    // Single-sideband densities [dBc/Hz] against the offset [Hz], log-linear
    // between rows, the end values beyond them (empty: none).
    Table phaseNoiseDbcPerHz;
    Table amplitudeNoiseDbcPerHz;
    double pulseWidthS = 0;  // on for this long every pulsePeriodS (0: continuous)
    double pulsePeriodS = 0;
    std::vector<Spur> spurs;
};

// How a streaming device mode delivers samples: the answer to P_SAMPLE_RATE.
struct Sampling {
    double rateHz = 781250;       // complex samples per second (real samples in mode 24)
    double ifCentreHz = 0;        // where the tuned frequency lies in the samples
    int32_t lowerEdgeHz = -5000;  // the usable band in the samples
    int32_t upperEdgeHz = 5000;
    bool inverted = false;  // the spectrum in the samples is mirrored
    int values = 7;         // values the answer carries (2..7: rate only when 2)
};

// A spur of the receiver itself: a line at a fixed offset from the tuned
// frequency that shows only while P_IF_MODE selects `ifMode`.
struct IfModeSpur {
    double offsetHz = 0;
    double powerDbm = -80;
    int ifMode = 1;
};

// The receiver's streaming side (device modes 17, 24 and 25).
struct Streaming {
    int sampleBytes = 4;                  // 4 or 2: bytes per sample value
    double fullScaleDbm = 10;             // modes 17, 24: a tone of this power just reaches full scale
    double minSweepRbwHz = 1000;          // the answer to P_SWEEP_MIN_IF_FILTER
    bool acceptsClockPacks = true;        // the four-value P_CLK; false: DK_PARAMETER_IGNORED
    uint32_t mode24BlockSamples = 16378;  // samples of every mode-24 DK_RUN answer
    double settleTimeS = 1e-3;            // counted in P_MEASURE_TIME
    Table responseRippleDb;               // the receiver's response against RF frequency, on top of its gain
    std::vector<IfModeSpur> ifModeSpurs;
    Sampling mode17;
    Sampling mode24{.rateHz = 781250,
                    .ifCentreHz = 195000,
                    .lowerEdgeHz = 70000,
                    .upperEdgeHz = 320000,
                    .inverted = false,
                    .values = 7};
    Sampling mode25{.rateHz = 781250,
                    .ifCentreHz = 0,
                    .lowerEdgeHz = -300000,
                    .upperEdgeHz = 300000,
                    .inverted = false,
                    .values = 7};
};

struct Converter {
    enum class Kind { None, Down, Up } kind = Kind::None;
    double loHz = 1e9;
    bool upperSideband = true;  // down-converter: RF = LO + IF (USB) or LO - IF (LSB)
};

// Fault injection, for reliability tests.
struct Faults {
    int closeAfterResponses = -1;        // close instead of the answer after this many responses (-1: never)
    uint32_t delayMs = 0;                // every answer waits this long
    uint32_t runDelayMs = 0;             // every acquisition takes this much longer
    int badSignatureAt = -1;             // the n-th response (0-based) carries a wrong signature
    bool badSignatureNext = false;       // the next response of any connection does (once)
    std::optional<int16_t> errorStatus;  // every request of errorCommand is refused with it (nothing executed)
    int errorCommand = -1;               // command code that gets errorStatus (-1: none)
    int silentAfterResponses = -1;       // stop answering after this many responses (-1: never)
    int16_t resetStatus = 0;             // status of every DK_RESET answer
    bool runsWithoutSamples = false;     // streaming DK_RUN answers carry the run result only
    bool restarted = false;              // P_MODE reads 0, as after the receiver restarted
    int16_t runNotice = 0;               // body result of every swept DK_RUN answer (a notice: DK_UNLEVEL ...)
    uint32_t runPointsMax = 0;           // a sweep's run answer holds at most this many points (0: all that fit)
    uint32_t fileChunkBytes = 0;         // a file answer holds at most this many bytes (0: as many as asked)
};

struct Scenario {
    // Identity: the files "\fram\type.txt" and "\fram\serial.txt" (bytes, not
    // text: a Windows-1251 type stays as it is).
    std::string typeText = "VA7-Sim";
    std::string serialText = "000001";
    bool typeFilePresent = true;
    bool serialFilePresent = true;

    // Limits.
    double minFrequencyHz = 10e6;
    double maxFrequencyHz = 20e9;
    std::vector<double> bandwidthStepsHz = {1, 3, 10, 30, 100, 300, 1e3, 3e3, 1e4, 3e4, 1e5, 3e5, 1e6, 3e6, 1e7};
    double rfAttenuationStepDb = 10;
    double rfAttenuationMaxDb = 70;
    double ifAttenuationMaxDb = 30;
    int averagingMax = 15;
    bool acceptsFractionalFrequency = true;
    bool refusesMode15 = false;
    std::set<int> refusedModes;            // device modes answered DK_PARAMETER_INCORRECT (15, 17, 24, 25)
    std::set<uint16_t> unknownParameters;  // answered DK_UNKNOWN_PARAMETER

    // The scene. Temperatures in kelvin, tables in dB against Hz.
    double ambientK = 290;
    Table enrDb = {{{10e6, 15.0}, {40e9, 15.0}}};
    Table dutNoiseFigureDb = {{{10e6, 3.0102999566398}, {40e9, 3.0102999566398}}};
    Table dutGainDb = {{{10e6, 20.0}, {40e9, 20.0}}};
    bool dutIsThrough = false;  // calibration: the source connected straight to the receiver
    Converter converter;
    Table lossBeforeDb;
    Table lossAfterDb;
    double receiverNoiseFigureDb = 0;
    double receiverGainDb = 0;
    std::vector<Tone> tones;
    std::vector<Carrier> carriers;
    // The noise density at the receiver input in spectrum and streaming
    // modes [dBm/Hz]; unset: the noise chain above, with the source as set.
    std::optional<double> noiseFloorDbmPerHz;
    Streaming stream;

    // Measurement scatter: relative standard deviation 1/sqrt(2^averaging * scatterSamples).
    bool scatter = false;
    uint64_t seed = 1;
    double scatterSamples = 16;

    // Time: an acquisition models points * 2^averaging * 10 / RBW seconds, divided by `speed`.
    double speed = 1000;
    // A prefilter calibration (VA7 family) takes this many modelled milliseconds.
    double prefilterCalibrationMs = 2000;

    Faults faults;
};

// Reads a scenario from JSON text; unknown or mistyped fields are refused
// with a message naming the field.
bool ParseScenario(const std::string& json, Scenario* out, std::string* error);
bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace sim
