/*
 * Derives the acquisition plan from the settings: record and transform sizes per request
 * (PlanRecord), the layout of bands over a segment (PlanBands), and estimates of processing and
 * measurement time, average counts and point limits. PlanBands' FFT path reads plan->nfft, so
 * PlanRecord must fill the plan first.
 */
#include "dsp/Plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp {
namespace {

// A count from a floating-point result: NaN and negatives give 0, values
// beyond the int range saturate (a receiver's odd answer never makes an
// out-of-range conversion).
int ToCount(double x) {
    if (!(x > 0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(x);
}

}  // namespace

// Rounds 75·fs/(40·rbw) to nearest by adding half the divisor before truncating. Example: fs = 1
// MHz and rbw = 1 kHz give (75e6 + 20000)/40000 = 1875.5, truncated to 1875. Non-positive inputs
// give 0.
int RecordSamples(double sampleRateHz, int rbwHz) {
    if (rbwHz <= 0 || !(sampleRateHz > 0)) return 0;
    const int64_t divisor = 40 * static_cast<int64_t>(rbwHz);
    return ToCount(std::trunc((75.0 * sampleRateHz + static_cast<double>(divisor / 2)) / static_cast<double>(divisor)));
}

// Smallest power of two ≥ n, so 1 for n ≤ 1 and 1024 for n = 1000; 0 once it would exceed the int
// range.
int PowerOfTwoAtLeast(int64_t n) {
    int64_t p = 1;
    while (p < n) {
        p <<= 1;
        if (p > std::numeric_limits<int>::max()) return 0;
    }
    return static_cast<int>(p);
}

// Records are packed into one request only when packing is possible, there are at least two
// averages and 0 < nadc < kMaxPackedSamples. The count is as many as fit, but no more than the
// averages.
int RecordsPerRequest(bool packingPossible, int averages, int nadc) {
    if (!packingPossible || averages < 2 || nadc <= 0 || nadc > kMaxPackedSamples - 1) return 1;
    return std::max(1, std::min(kMaxPackedSamples / nadc, averages));
}

// nfft and lchirp are 0 when the sizes overflow; binWidth and adcScale then stay 0 instead of
// dividing by zero.
void PlanRecord(const SAcquisitionSettings& s, int nadc, bool packingPossible, SPlan* plan) {
    plan->nadc = nadc;
    plan->nfft = PowerOfTwoAtLeast(nadc);
    plan->lchirp = PowerOfTwoAtLeast(static_cast<int64_t>(nadc) + 5458);
    plan->packs = RecordsPerRequest(packingPossible, s.averages, nadc);
    plan->adcScale = nadc > 0 ? static_cast<float>(1.0 / nadc / nadc) : 0.0f;
    plan->binWidth = plan->nfft > 0 ? s.sampleRate / plan->nfft : 0.0;
}

void PlanBands(const SAcquisitionSettings& s, SPlan* plan) {
    const double G = s.segStart;
    const double E = s.segStop;
    const uint32_t H = s.segPoints;
    const double F = s.traceStep;
    plan->adjustedStop = E;
    plan->bandCentre = G;
    plan->bandCount = ToCount(static_cast<double>(H));
    plan->bandStep = F;
    plan->span = E - G;
    plan->zeroSpan = false;
    plan->useFft = false;
    plan->lastPointSeparate = false;

    // FFT path only when the trace step exceeds the RBW, the detector is not 4 and the trace has
    // more than one point; otherwise the chirp path below.
    if (F > s.rbw && s.detector != 4 && s.tracePoints > 1) {
        // FFT path: bands of the usable bandwidth laid over the segment, the
        // first point taking half a step below it, the last half a step above.
        plan->useFft = true;
        const double P = s.rbw >= s.minSweepRbw ? s.rbw : 0;
        double O = E;
        if (H == 1) {
            O = G;
            plan->adjustedStop = G;
        }
        const double penultimate = s.TracePenultimate();
        double m = G;
        if (G != s.traceStart) {
            const double L = (H == 1 && G == s.traceStop) ? s.traceStop - penultimate : F;
            m = G - (L - P) * 0.5;
        }
        if (O == penultimate) {
            O += (s.traceStop - penultimate) * 0.5;
            plan->adjustedStop = O;
        } else if (O != s.traceStop) {
            O += F * 0.5;
            plan->adjustedStop = O;
        }
        plan->span = O - m;
        const double bins =
            s.sampleRate > 0 ? std::ceil(plan->nfft * static_cast<double>(s.usableBandwidth) / s.sampleRate) + 3 : 0;
        int binsPerBand = ToCount(std::trunc(bins));
        // Rounded up to even: nfft = 1024, fs = 2 MHz and 1.5 MHz usable give 768 + 3 = 771, then
        // 772.
        if (binsPerBand % 2 != 0 && binsPerBand < std::numeric_limits<int>::max()) ++binsPerBand;
        plan->binsPerBand = binsPerBand;
        plan->bandStep = s.usableBandwidth;  // an integer already: floored in every case
        plan->bandCentre = m + plan->bandStep * 0.5;
        // A receiver without usable bandwidth gives no bands at all.
        plan->bandCount = plan->bandStep > 0 ? ToCount(std::ceil(plan->span / plan->bandStep)) : 0;
        return;
    }

    // Chirp path: f points of the trace's grid per band.
    const double W = s.usableBandwidth;
    int f = 1;
    // Example: W = 900 kHz and F = 300 kHz give 3 points with fractionalFreq, otherwise 4.
    if (F > 0 && F <= W) f = s.fractionalFreq ? ToCount(std::ceil(W / F)) : ToCount(std::floor(W / F) + 1);
    f = std::max(f, 1);
    plan->binsPerBand = f;
    if (std::min<int64_t>(f, H) == 1 || F == 0) {
        plan->zeroSpan = true;
        return;
    }
    plan->bandStep = f * F;
    plan->bandCentre = G + static_cast<double>(s.usableBandwidth / 2);
    const uint32_t remainder = H % static_cast<uint32_t>(f);
    // Full bands plus one for a remainder of 2 or more: H = 10 and f = 4 give 3 bands. A single
    // leftover point (H = 9 gives 2 bands) is flagged separate only when the grid's last point
    // misses segStop.
    plan->bandCount = static_cast<int>(H / static_cast<uint32_t>(f)) + (remainder > 1 ? 1 : 0);
    plan->lastPointSeparate = remainder == 1 && (H - 1) * F + G != E;
}

// Each record costs at least 20 ms (8000 ns per sample). Zero span counts one record per segment
// point; otherwise each band adds a 50·N·log2 N transform, doubled on the chirp path.
double ProcessingTimeNs(const SAcquisitionSettings& s, const SPlan& plan) {
    const double N = plan.nadc;
    const double perRecord = std::max(8000.0 * N, 2e7);
    if (plan.zeroSpan) return static_cast<double>(s.segPoints) * perRecord;
    const double g = plan.useFft ? 1.0 : 2.0;
    const double transform = N > 0 ? 50.0 * N * std::log2(N) * g : 0.0;
    return (transform + perRecord) * plan.bandCount;
}

// Demodulation forces one average. Otherwise the averages change only when RBW and VBW are both
// ready and the RBW is below the minimum sweep RBW: RBW/VBW rounded, at least 1, so 1000/300 gives
// 3 with scale 1/3.
SAverages UpdateAverages(int16_t hostMode, const SReadiness& ready, int rbwHz, int vbwHz, int minSweepRbwHz,
                         SAverages current) {
    if (hostMode == kModeDemodulation) return SAverages{1, 1.0f};
    if (!SReadiness::Has(ready.bandwidth, kBitRbw | kBitVbw) || !(rbwHz < minSweepRbwHz)) return current;
    if (rbwHz > 0 && vbwHz > 0)
        current.averages = static_cast<int>(std::max<int64_t>(1, (int64_t{rbwHz} + vbwHz / 2) / vbwHz));
    current.averages = std::max(1, current.averages);
    current.averageScale = 1.0f / static_cast<float>(current.averages);
    return current;
}

// Twice the record's duration plus 0.2 s, in ns; an invalid sample rate gives the 0.2 s alone.
double StreamMeasureTimeNs(int nadc, double sampleRateHz) {
    if (!(sampleRateHz > 0)) return 0.2e9;
    return (nadc * 2.0 / sampleRateHz + 0.2) * 1e9;
}

// Clamps to 0 to 5459 points. In zero span the count is further capped at max(1,
// 200/(0.014·nadc)), which is 14 for nadc = 1000.
int OptimumPoints(int64_t tracePoints, double segStepHz, int nadc) {
    int64_t points = std::min<int64_t>(std::max<int64_t>(tracePoints, 0), 5459);
    if (segStepHz == 0 && nadc > 0) points = std::min<int64_t>(points, ToCount(std::max(1.0, 200.0 / (nadc * 0.014))));
    return static_cast<int>(points);
}

}  // namespace dsp
