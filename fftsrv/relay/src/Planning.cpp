// Planning with its receiver I/O: the sample-rate parameters, the stream's
// record length, and the buffers the plan sizes. The arithmetic is the pure
// planning of dsp/Plan.h.
#include <algorithm>
#include <cmath>
#include <new>

#include "relay/SessionSA.h"
#include "relay/Trace.h"

namespace relay {
namespace {

using namespace protocol;
using namespace dsp;

constexpr char kTag[] = "CalcNumSamplesFreq";

// An edge from the receiver's answer, in the int range (NaN: 0).
int ToEdge(double x) {
    // NaN is the only value that compares unequal to itself, so this returns 0 for NaN alone.
    // Infinities pass on and are clamped, so -inf becomes -2147483647 and 3e9 becomes 2147483647,
    // which keeps the cast defined.
    if (!(x == x)) return 0;
    return static_cast<int>(std::clamp(x, -2147483647.0, 2147483647.0));
}

}  // namespace

// Settings change only on a success status, or on DK_UNKNOWN_PARAMETER, which installs the
// -5000..5000 defaults with a usable bandwidth of 10000. Any other failure leaves every field as
// it was.
void CSessionSA::ApplySampleRate(SAcquisitionSettings& s, int16_t status, std::span<const double> v) {
    auto defaults = [&] {
        s.lowerEdge = -5000;
        s.upperEdge = 5000;
        s.spectrumInverted = false;
        s.ifCentre = 0;
    };
    if (!IsFailure(status)) {
        // A missing entry reads as 0, so a short answer without a divisor never replaces the
        // sample rate.
        auto value = [&](std::size_t i) { return i < v.size() ? v[i] : 0.0; };
        // A rate that is not a positive number keeps the one known.
        if (value(1) != 0 && value(0) / value(1) > 0 && std::isfinite(value(0) / value(1)))
            s.sampleRate = value(0) / value(1);
        // In samples mode an answer shorter than seven values carries no edges, so the defaults
        // are used instead of zeros.
        if (s.deviceMode != kModeSamples || v.size() >= 7) {
            s.lowerEdge = ToEdge(value(4));
            s.upperEdge = ToEdge(value(5));
            s.spectrumInverted = value(6) != 0;
            // The IF centre is value(2)/value(3), or 0 when the divisor is 0. The check below also
            // turns an overflowing or NaN quotient into 0.
            s.ifCentre = value(3) != 0 ? value(2) / value(3) : 0;
            if (!std::isfinite(s.ifCentre)) s.ifCentre = 0;
        } else {
            defaults();
        }
        // The subtraction is done in 64 bits because edges of -2147483647 and 2147483647 differ by
        // 4294967294, which is then capped at INT32_MAX.
        s.usableBandwidth = static_cast<int>(std::min<int64_t>(
            std::abs(static_cast<int64_t>(s.lowerEdge) - static_cast<int64_t>(s.upperEdge)), INT32_MAX));
        return;
    }
    if (status == DK_UNKNOWN_PARAMETER) {
        defaults();
        s.usableBandwidth = 10000;
    }
}

void CSessionSA::ReadSampleRate() {
    SAcquisitionSettings& s = m_block->settings;
    std::vector<double> v;
    const double asked[7] = {};
    // Seven zero arguments ask for the seven values ApplySampleRate reads. A failed exchange
    // returns before anything is applied.
    if (Exchange(DK_GET, P_SAMPLE_RATE, 7, Format::kInt32, asked, &v) < 0) return;
    const int16_t status = m_lastStatus.load();
    ApplySampleRate(s, status, v);
    // The reset comes after ApplySampleRate, so on DK_UNKNOWN_PARAMETER the defaults are already
    // set when it runs.
    if (IsFailure(status)) ProcessReset();
}

// Returns false only on allocation failure. Sizes follow the current plan, so PlanRecord must have
// filled it first.
bool CSessionSA::AllocateBuffers() {
    SAcquisitionSettings& s = m_block->settings;
    SPlan& plan = m_block->plan;
    SProcessingBuffers& b = m_block->buffers;
    try {
        if (b.pWindow.size() != static_cast<std::size_t>(plan.nadc)) {
            b.pWindow.assign(static_cast<std::size_t>(plan.nadc), 0.0);
            // A zero count marks the band window as stale after the window array changes length.
            b.windowRecords[kWindowSlotBand].n = 0;  // computed again at its next use
        }
        // An array of an unchanged size is kept; another is released before
        // the new one is allocated (zeroed), so two never coexist.
        auto resize = [](std::vector<double>& array, std::size_t values) {
            if (array.size() == values) return;
            std::vector<double>().swap(array);
            array.assign(values, 0.0);
        };
        // Cleared first, so an allocation failure leaves no pointer into a released array.
        b.pSourceData = nullptr;
        // For example, lchirp 4096 and packs 8 give 32768 records, which needs 65536 doubles.
        const std::size_t records = static_cast<std::size_t>(plan.lchirp) * static_cast<std::size_t>(plan.packs);
        resize(b.m_pSrcData, 2 * records);
        if (s.hostMode == kModeDemodulation) {
            // The demodulator's record is its own array (its length is the
            // analyser's; until it plans, one chirp length).
            resize(b.pSourceOwn, 2 * static_cast<std::size_t>(plan.lchirp));
            b.pSourceData = b.pSourceOwn.data();
        } else {
            std::vector<double>().swap(b.pSourceOwn);
            // The pointer stays valid only until m_pSrcData is next resized.
            b.pSourceData = b.m_pSrcData.data();
        }
    } catch (const std::bad_alloc&) {
        Trace(kTag, "buffers not allocated");
        return false;
    }
    return true;
}

void CSessionSA::CalcNumSamplesFreq(bool recalc) {
    SAcquisitionSettings& s = m_block->settings;
    SPlan& plan = m_block->plan;
    SProcessingBuffers& b = m_block->buffers;
    // Phase noise skips local planning. Its buffers bit is set only when the analyser's CalcParams
    // returns 0.
    if (s.hostMode == kModePhaseNoise) {
        if (!SReadiness::Has(m_ready.phaseNoise, kBitFrequency | kBitOffsets)) return;
        if (recalc) ReadSampleRate();
        m_ready.phaseNoise &= ~kBitBuffers;
        if (m_analyser && m_analyser->CalcParams() == 0) m_ready.phaseNoise |= kBitBuffers;
        return;
    }
    if (s.hostMode == kModeDemodulation) {
        if (!SReadiness::Has(m_ready.demodulation, kBitFrequency | kBitRbw | kBitDetector | kBitSweepTime |
                                                       kBitDemodFrequency | kBitDemodRbw))
            return;
    } else if (s.hostMode == kModeSpectrum) {
        // Written as !(a < b), this also returns when either value is NaN. Spectrum planning
        // happens only below the minimum sweep RBW.
        if (!(s.rbw < s.minSweepRbw) || !SReadiness::Has(m_ready.spectrum, kBitFrequency | kBitRbw | kBitDetector))
            return;
    } else {
        return;
    }

    if (recalc) {
        ReadSampleRate();
        int nadc = RecordSamples(s.sampleRate, s.rbw);
        if (s.deviceMode == kModeStreamComplex) {
            // The stream's record length is the receiver's to choose.
            std::vector<double> v;
            const double asked[] = {static_cast<double>(nadc)};
            if (Exchange(DK_SET, P_STREAM_POINTS, 1, Format::kInt32, asked, &v) < 0) return;
            const int16_t status = m_lastStatus.load();
            if (!IsFailure(status)) {
                // A reply is accepted only within 1..kMaxRecordSamples. Otherwise the requested
                // nadc stands.
                if (!v.empty() && v[0] >= 1 && v[0] <= kMaxRecordSamples) nadc = static_cast<int>(v[0]);
            } else if (status == DK_UNKNOWN_PARAMETER) {
                // The receiver lacks the parameter, so planning goes on with the locally computed
                // nadc. Other refusals return with the buffers bit untouched.
                ProcessReset();
            } else {
                TraceLazy(kTag, [&] { return "P_STREAM_POINTS refused, status = " + std::to_string(status); });
                return;
            }
        }
        // Cleared before validation, so any early return below leaves buffers marked unusable
        // until both planning and allocation succeed.
        m_ready.spectrum &= ~kBitBuffers;
        if (nadc <= 0 || nadc > kMaxRecordSamples) {
            TraceLazy(kTag, [&] { return "Nadc = " + std::to_string(nadc) + " refused"; });
            return;
        }
        const bool packing =
            s.hostMode == kModeSpectrum && s.deviceMode == kModeSamples && s.packsSupported == ETriState::Yes;
        PlanRecord(s, nadc, packing, &plan);
        // A zero nfft or lchirp means no usable plan.
        if (plan.nfft == 0 || plan.lchirp == 0 || !AllocateBuffers()) return;
        m_ready.spectrum |= kBitBuffers;
        TraceLazy(kTag, [&] {
            return "Nadc = " + std::to_string(plan.nadc) + ", Lchirp = " + std::to_string(plan.lchirp) +
                   ", AveragingPackNum = " + std::to_string(plan.packs);
        });
    }

    // Band planning runs on every call, including calls without recalc, against the plan already
    // stored.
    PlanBands(s, &plan);
    if (plan.binsPerBand > kMaxRecordSamples) {
        // More bins or points per band than any record holds.
        m_ready.spectrum &= ~kBitBuffers;
        TraceLazy(kTag, [&] { return "Nband = " + std::to_string(plan.binsPerBand) + " refused"; });
        return;
    }
    try {
        // A negative bin count is treated as 0, giving one bin.
        const std::size_t bins = static_cast<std::size_t>(std::max(plan.binsPerBand, 0)) + 1;
        if (b.pAverageBuffer.size() != bins) b.pAverageBuffer.assign(bins, 0.0);
        if (b.pFFTResult.size() != 2 * bins) b.pFFTResult.assign(2 * bins, 0.0);
        // Unlike the arrays above, this one is reassigned and zeroed on every call, even when its
        // size is unchanged.
        if (s.deviceType == 2 && s.ifModeAck) {
            b.pBuffer2Pass.assign(bins, 0.0);
        } else {
            b.pBuffer2Pass.clear();
        }
    } catch (const std::bad_alloc&) {
        m_ready.spectrum &= ~kBitBuffers;
        Trace(kTag, "band buffers not allocated");
        return;
    }
    if (s.hostMode == kModeDemodulation) {
        // In demodulation mode the analyser supplies the timing and decides the demodulation
        // buffers bit. Without an analyser, the time is 0 and the bit stays clear.
        plan.processingTime = m_analyser ? m_analyser->ProcessingTimeNs() : 0;
        m_ready.demodulation &= ~kBitBuffers;
        if (m_analyser && m_analyser->CalcParams() == 0) m_ready.demodulation |= kBitBuffers;
    } else {
        plan.processingTime = ProcessingTimeNs(s, plan);
    }
    TraceLazy(kTag, [&] {
        return std::string(plan.useFft ? "fft" : "chirp") + ", NumSamplesFreq = " + std::to_string(plan.bandCount) +
               ", Nband = " + std::to_string(plan.binsPerBand);
    });
}

}  // namespace relay
