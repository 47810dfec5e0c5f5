// The relay session's view of the receiver and of the acquisition: the
// settings it learns from the client's requests and the receiver's answers,
// the plan derived from them, the buffers the plan sizes, and the display
// detector's state. The relay owns one of each per session and fills the
// settings; planning fills the plan and the buffers; the engines read them on
// the session's processing thread (the relay never changes a setting while a
// run is being processed). Units as on the wire unless a name says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/vocabulary.h"

namespace dsp {

// The P_MODE values that matter to the host processing (the receiver's
// words, protocol/vocabulary.h).
using protocol::kModeDemodulation;
using protocol::kModePhaseNoise;
using protocol::kModeSamples;
using protocol::kModeSpectrum;
using protocol::kModeStreamComplex;
using protocol::kModeStreamReal;
using protocol::kModeUnknown;

// A receiver feature that is probed once per session.
enum class ETriState : int8_t { Unknown = -1, No = 0, Yes = 1 };

struct SAcquisitionSettings {
    int16_t hostMode = kModeUnknown;    // the P_MODE the client asked for
    int16_t deviceMode = kModeUnknown;  // the P_MODE the receiver runs
    int deviceType = -1;                // -1 unknown, 0 VA7, 1 VA7M-101, 2 Q9

    // The measured segment (P_RRS_FREQUENCY values 0-3).
    double segStart = 0;     // [Hz]
    uint32_t segPoints = 0;  // [points]
    double segStep = 0;      // [Hz]
    double segStop = 0;      // [Hz]
    // The whole trace the segment belongs to (values 4-7, else the segment).
    double traceStart = -1.0;     // [Hz]
    int64_t tracePoints = 0;      // [points]
    double traceStep = 0;         // [Hz]
    double traceStop = -1.0;      // [Hz]
    bool fractionalFreq = false;  // frequencies carry fractions of a hertz

    int rbw = 0;                // resolution bandwidth [Hz]
    int vbw = 0;                // video bandwidth [Hz]
    int minSweepRbw = -1;       // smallest RBW the receiver sweeps itself [Hz]; -1 unknown
    int averages = 1;           // power spectra averaged per band
    float averageScale = 1.0f;  // 1 / averages
    uint16_t detector = 0;      // 0 sample, 1 normal, 2 positive, 3 negative, 5 average
    double referenceLevel = 0;  // [dBm]
    int ifFilterType = 0;
    int bandwidthLimit = 0;    // [Hz]; 0 means 3000000
    int demodulationType = 0;  // 0 AM, 1 FM, 2 PM
    double sweepTime = 0;      // host mode 26 [s]
    bool pulseMode = false;
    int harmonicsMode = 0;

    // P_SAMPLE_RATE.
    double sampleRate = 781250.0;  // complex ADC rate Fs [Hz]
    double ifCentre = 0;           // baseband frequency of the tuned frequency [Hz]
    int lowerEdge = -5000;         // usable baseband edges [Hz]
    int upperEdge = 5000;
    int usableBandwidth = 10000;  // |upperEdge - lowerEdge| [Hz]
    bool spectrumInverted = false;

    // The receiver response table (P_RESPONSE_FREQUENCY, P_RESPONSE_AMPLITUDE),
    // sorted by frequency.
    std::vector<double> responseFreqs;  // [Hz]
    std::vector<double> responseGains;  // [dB]
    ETriState responseSupported = ETriState::Unknown;
    ETriState packsSupported = ETriState::Unknown;
    bool ifModeAck = false;  // P_IF_MODE answered: two-pass acquisition possible on type 2

    int EffectiveBandwidthLimit() const { return bandwidthLimit == 0 ? 3000000 : bandwidthLimit; }
    double TracePenultimate() const {
        return tracePoints < 2 ? traceStart : static_cast<double>(tracePoints - 2) * traceStep + traceStart;
    }
    bool FirstSegment() const { return traceStart == segStart; }
};

// What planning derives from the settings.
struct SPlan {
    int nadc = 0;                    // complex samples per record
    int nfft = 0;                    // smallest power of two >= nadc
    int lchirp = 0;                  // smallest power of two >= nadc + 5458; stride of packed records
    int packs = 1;                   // records fetched per acquisition request
    float adcScale = 0;              // 1 / nadc^2
    double binWidth = 0;             // sampleRate / nfft [Hz]
    bool useFft = false;             // the FFT band engine measures this segment
    bool zeroSpan = false;           // the zero-span engine measures it
    bool lastPointSeparate = false;  // chirp path: the last point is measured by zero span
    int binsPerBand = 0;             // FFT path: bins cut from each band; chirp path: points per band
    int bandCount = 0;               // receiver tunings per run
    double bandCentre = 0;           // centre of the first band [Hz]
    double bandStep = 0;             // distance of consecutive bands [Hz]
    double span = 0;                 // range covered by the bands [Hz]
    double adjustedStop = 0;         // the segment's last point as measured [Hz]
    double processingTime = 0;       // estimated host processing [ns]
    double lastTuned = -1.0;         // band centre last sent to the receiver [Hz]; -1 unknown
    int32_t lastBandOffset = 0;      // band gain offset of the last tuning [dB * 65536]
};

// What a window array was last computed for. A record whose array, length or
// scale differs from the next use (or whose n is 0: marked not computed) makes
// that use compute the window again.
struct SWindowRecord {
    const double* array = nullptr;  // the array the values were written into
    std::size_t n = 0;              // [samples]; 0 means not computed
    float scale = 0;                // the normalisation folded in
};

// The users of the session's window (pWindow), each with its own record: the
// band engines. (The host analysers keep their own window arrays,
// SAnalyserWindow.)
enum EWindowSlot : int { kWindowSlotBand = 0, kWindowSlotCount = 1 };

// The buffers planning sizes and the engines fill (complex arrays interleave
// real and imaginary parts).
struct SProcessingBuffers {
    std::vector<double> pWindow;         // nadc window values
    std::vector<double> m_pSrcData;      // complex: lchirp * packs (host mode 15)
    double* pSourceData = nullptr;       // the record being processed (into m_pSrcData, or its own array)
    std::vector<double> pSourceOwn;      // complex lchirp, when pSourceData is not m_pSrcData
    std::vector<double> pAverageBuffer;  // binsPerBand + 1 averaged powers
    std::vector<double> pBuffer2Pass;    // binsPerBand + 1, two-pass acquisition only
    std::vector<double> pFFTResult;      // complex binsPerBand + 1
    std::array<SWindowRecord, kWindowSlotCount> windowRecords;  // per window user
};

// The display detector's state; it survives from run to run so that the
// intervals of a trace measured in several segments continue.
struct SDetectorState {
    int count = 0;
    double sum = 0;
    double last = 0;
    double minimum = 0;
    double accumulator = 0;
    bool rose = false;
    bool fell = false;
    bool odd = false;
    bool carried = false;
};

}  // namespace dsp
