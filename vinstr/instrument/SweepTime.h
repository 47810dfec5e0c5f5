// The predicted time of the next sweep (SWEep:TIME?): a model of where a
// sweep's time goes, as a pure function of the settings and of what the
// receiver reports about itself. vinstr/README.md ("Predicted sweep time")
// explains the model.
#pragma once

#include <cstdint>

namespace vinstr {

// What the relay between the analyser and a streaming receiver does per
// band: it asks for samples in run requests of at most this many samples,
// and pauses after each request.
inline constexpr uint32_t kRunRequestSamples = 8188;
inline constexpr double kRunRequestPauseS = 0.020;
// The longest record the relay packs several averages into one request for.
inline constexpr uint32_t kPackedSamplesMax = 24564;
// The host's work on one record of N samples (window, transform, cutting
// out the band): the relay's own estimate, 50 ns x N log2 N.
inline constexpr double kRecordProcessingSPerSampleLog = 50e-9;

// The host's processing time of one record of `samples` samples [s].
double RecordProcessingS(uint64_t samples);

struct SSweepTimeInputs {
    // Receiver path: the receiver sweeps by itself and reports how long its
    // acquisition takes (P_MEASURE_TIME) [s].
    bool hostPath = false;
    double receiverAcquisitionS = 0;
    // Host path: the trace, its resolution and video bandwidths, and the
    // receiver's stream (complex sample rate, usable band about the tuning).
    double spanHz = 0;
    uint32_t points = 0;
    uint32_t rbwHz = 0;
    uint32_t vbwHz = 0;
    double sampleRateHz = 0;
    double usableBandwidthHz = 0;
    bool packsSupported = false;  // the receiver takes several records per request
};

struct SSweepTimePrediction {
    double seconds = 0;          // the whole sweep
    uint32_t tunings = 0;        // bands the host path tunes to (0: receiver path)
    uint32_t runRequests = 0;    // run requests of the host path
    uint32_t recordSamples = 0;  // complex samples of one record (one FFT input)
    uint32_t averages = 0;       // records averaged per band (the video bandwidth)
};

// The prediction for the inputs; seconds is NaN when the inputs do not make
// a sweep (no sample rate or usable band on the host path, no RBW).
SSweepTimePrediction PredictSweepTime(const SSweepTimeInputs& in);

}  // namespace vinstr
