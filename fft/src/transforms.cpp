#include "fft/transforms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "Fftw.h"
#include "KeptPlans.h"

namespace fft {
namespace {

using detail::CKeptPlan;
using detail::CWorkLease;
using detail::EPlacement;
using detail::Fftw;
using detail::PlannerMutex;
using detail::WorkArray;

// The phase constants of the chirp are deliberately these decimals (6.2832
// is not twice 3.14159265): spectra computed with them must stay comparable.
constexpr double kPi = 3.14159265;
constexpr double kTwoPi = 6.2832;

// A one-dimensional FFTW_ESTIMATE plan made for one call, created and
// destroyed under the planner lock (EPlanning::Fresh).
template <typename Real>
class Plan {
public:
    using Complex = typename Fftw<Real>::Complex;
    Plan(int n, Complex* in, Complex* out, int sign) {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        m_plan = Fftw<Real>::PlanDft(n, in, out, sign);
        if (!m_plan) throw std::bad_alloc();
    }
    ~Plan() { Destroy(); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    void Execute() const { Fftw<Real>::Execute(m_plan); }
    void Destroy() {
        if (!m_plan) return;
        std::lock_guard<std::mutex> lock(PlannerMutex());
        Fftw<Real>::Destroy(std::exchange(m_plan, nullptr));
    }

private:
    typename Fftw<Real>::Plan m_plan = nullptr;
};

// From this length on the forward and inverse transforms run in place: FFTW's
// ESTIMATE plans for long transforms are faster in place (measured 0.5-0.8x
// the time of out of place with the copy back, from 2^16 to 2^19 points),
// and slower below (1.0-1.4x). Lengths below keep the library's former
// out-of-place plans and their exact results; from here results differ from
// those by rounding only (about 1e-15 of the peak).
constexpr int kInPlaceFromLength = 1 << 16;

EPlacement PlacementFor(int length) {
    return length >= kInPlaceFromLength ? EPlacement::InPlace : EPlacement::OutOfPlace;
}

template <typename Real>
void TransformFresh(Real* data, int n, int sign) {
    const std::size_t bytes = sizeof(Real) * 2 * static_cast<std::size_t>(n);
    WorkArray<Real> in(static_cast<std::size_t>(n));
    std::memcpy(in.reals(), data, bytes);
    if (PlacementFor(n) == EPlacement::InPlace) {
        Plan<Real> plan(n, in.get(), in.get(), sign);
        plan.Execute();
        std::memcpy(data, in.reals(), bytes);
        return;
    }
    WorkArray<Real> out(static_cast<std::size_t>(n));
    Plan<Real> plan(n, in.get(), out.get(), sign);
    plan.Execute();
    std::memcpy(data, out.reals(), bytes);
    in.Release();
    out.Release();
    plan.Destroy();
}

// The kept plan reads the caller's array directly when FFTW sees it aligned
// as its allocator's arrays (any array from malloc or new[]), else an
// aligned copy of it (the same plan either way, so the result is
// bit-identical). In place, an aligned array is transformed where it lies;
// out of place, the result goes to a work array and back.
template <typename Real>
void TransformKept(Real* data, int n, int sign) {
    using Complex = typename Fftw<Real>::Complex;
    const std::size_t length = static_cast<std::size_t>(n);
    const std::size_t bytes = sizeof(Real) * 2 * length;
    const EPlacement placement = PlacementFor(n);
    const auto plan = detail::KeptPlan<Real>({.length = n, .sign = sign, .placement = placement});
    const bool aligned = Fftw<Real>::AlignmentOf(data) == 0;
    Complex* const array = reinterpret_cast<Complex*>(data);
    if (placement == EPlacement::InPlace) {
        if (aligned) {
            plan->Execute(array, array);
            return;
        }
        CWorkLease<Real> work(*plan, length);
        std::memcpy(work.reals(), data, bytes);
        plan->Execute(work.get(), work.get());
        std::memcpy(data, work.reals(), bytes);
        return;
    }
    CWorkLease<Real> out(*plan, length);
    if (aligned) {
        plan->Execute(array, out.get());
    } else {
        WorkArray<Real> in(length);
        std::memcpy(in.reals(), data, bytes);
        plan->Execute(in.get(), out.get());
    }
    std::memcpy(data, out.reals(), bytes);
}

// The chirp's three transforms of length L, in place on its work arrays.
template <typename Real>
class ChirpTransforms {
public:
    using Complex = typename Fftw<Real>::Complex;
    ChirpTransforms(int length, EPlanning planning) : m_length(length), m_planning(planning) {
        if (planning == EPlanning::Kept) {
            m_forward =
                detail::KeptPlan<Real>({.length = length, .sign = FFTW_FORWARD, .placement = EPlacement::InPlace});
            m_backward =
                detail::KeptPlan<Real>({.length = length, .sign = FFTW_BACKWARD, .placement = EPlacement::InPlace});
        }
    }
    // A work array of L for one call: the kept forward plan's own when free;
    // nullptr for fresh planning.
    std::unique_ptr<CWorkLease<Real>> Lease() const {
        if (!m_forward) return nullptr;
        return std::make_unique<CWorkLease<Real>>(*m_forward, static_cast<std::size_t>(m_length));
    }
    void Run(Complex* data, int sign) const {
        if (m_planning == EPlanning::Kept) {
            (sign == FFTW_FORWARD ? m_forward : m_backward)->Execute(data, data);
        } else {
            Plan<Real> plan(m_length, data, data, sign);
            plan.Execute();
        }
    }

private:
    int m_length;
    EPlanning m_planning;
    std::shared_ptr<CKeptPlan<Real>> m_forward, m_backward;
};

// What a chirp computes from its parameters alone: the phase factors and the
// transformed filter. Kept for the parameters last used (a zoom repeats them
// for every record of a band), so a repeated call skips the trigonometry and
// one of the three transforms; the values are the ones the call would compute.
template <typename Real>
struct SChirpSetup {
    SChirpSetup(double start, double step, std::size_t m, std::size_t n, std::size_t l,
                const ChirpTransforms<Real>& transforms)
        : chirp(2 * std::max(m, n)), pre(2 * n), filter(l), length(l) {
        // The filter taps, and (conjugated) the post-chirp, computed once each.
        for (std::size_t k = 0; k < chirp.size() / 2; ++k) {
            const double kk = static_cast<double>(k);
            const double angle = kPi * step * kk * kk;
            chirp[2 * k] = std::cos(angle);
            chirp[2 * k + 1] = std::sin(angle);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double ni = static_cast<double>(i);
            const double phi = -kPi * step * ni * ni - kTwoPi * start * ni;
            pre[2 * i] = std::cos(phi);
            pre[2 * i + 1] = std::sin(phi);
        }
        Real* hr = filter.reals();
        std::memset(hr, 0, sizeof(Real) * 2 * l);
        for (std::size_t k = 0; k < m; ++k) {
            hr[2 * k] = static_cast<Real>(chirp[2 * k]);
            hr[2 * k + 1] = static_cast<Real>(chirp[2 * k + 1]);
        }
        for (std::size_t j = 1; j < n; ++j) {
            hr[2 * (l - j)] = static_cast<Real>(chirp[2 * j]);
            hr[2 * (l - j) + 1] = static_cast<Real>(chirp[2 * j + 1]);
        }
        transforms.Run(filter.get(), FFTW_FORWARD);
    }
    // [complex values held]
    std::size_t Points() const { return (chirp.size() + pre.size()) / 2 + length; }

    std::vector<double> chirp;  // e^(i pi step k^2), k < max(M, N), interleaved
    std::vector<double> pre;    // e^(i phi_n), phi_n = -pi step n^2 - 2 pi start n, n < N, interleaved
    WorkArray<Real> filter;     // the chirp filter of length L, transformed
    std::size_t length;         // L
};

// The parameters compared bit for bit (a start of -0.0 is not one of 0.0:
// the phases' signed zeros would differ).
struct SChirpKey {
    std::uint64_t start, step;
    int m, n;
    bool operator==(const SChirpKey&) const = default;
};

// The chirp setups kept, least recently used first to go, within the same
// bound on points as the plans (one larger than that is used for its call
// only: the record is then long enough for its three transforms to dominate
// anyway). Setups are built outside the lock; two
// callers missing the same one at once both build it, and the first one kept
// serves later calls.
template <typename Real>
class CChirpSetups {
public:
    using Setup = std::shared_ptr<const SChirpSetup<Real>>;
    Setup Find(const SChirpKey& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SSlot& slot : m_slots) {
            if (slot.key == key) {
                slot.lastUse = ++m_clock;
                return slot.setup;
            }
        }
        return nullptr;
    }
    Setup Keep(const SChirpKey& key, Setup setup) {
        std::vector<Setup> dropped;  // freed after the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SSlot& slot : m_slots)
            if (slot.key == key) return slot.setup;
        if (setup->Points() > kKeptChirpPoints) return setup;  // too large to keep: this call only
        const auto points = [this] {
            std::size_t sum = 0;
            for (const SSlot& slot : m_slots) sum += slot.setup->Points();
            return sum;
        };
        while (!m_slots.empty() &&
               (m_slots.size() + 1 > kKeptChirpSetups || points() + setup->Points() > kKeptChirpPoints)) {
            auto oldest = std::min_element(m_slots.begin(), m_slots.end(),
                                           [](const SSlot& a, const SSlot& b) { return a.lastUse < b.lastUse; });
            dropped.push_back(std::move(oldest->setup));
            m_slots.erase(oldest);
        }
        m_slots.push_back({key, setup, ++m_clock});
        return setup;
    }

private:
    static constexpr std::size_t kKeptChirpSetups = 4;
    static constexpr std::size_t kKeptChirpPoints = kKeptPlanLimits.points;  // [complex values]
    struct SSlot {
        SChirpKey key;
        Setup setup;
        std::uint64_t lastUse;
    };
    std::mutex m_mutex;
    std::vector<SSlot> m_slots;
    std::uint64_t m_clock = 0;
};

// Destroyed when the library is unloaded, with the setups it holds.
template <typename Real>
CChirpSetups<Real>& ChirpSetups() {
    static CChirpSetups<Real> setups;
    return setups;
}

}  // namespace

template <typename Real>
void Transform(Real* data, int count, int sign, EPlanning planning) {
    if (!data || count < 2) return;
    if (planning == EPlanning::Kept)
        TransformKept(data, count / 2, sign);
    else
        TransformFresh(data, count / 2, sign);
}

template <typename Real>
SKeptPlanStats KeptPlanStats() {
    return detail::Stats<Real>();
}

// Complex values are formed in double precision and rounded to Real when
// stored, so the single-precision chirp follows the double one step by step.
template <typename Real>
void Chirp(const Real* input, double start, double step, int outCount, int inCount, Real* output, EPlanning planning) {
    if (!input || !output || outCount < 1 || inCount < 1) return;
    const std::size_t m = static_cast<std::size_t>(outCount), n = static_cast<std::size_t>(inCount);
    const std::size_t l = static_cast<std::size_t>(ChirpWorkLength(outCount, inCount));
    if (l > static_cast<std::size_t>(1) << 30) return;  // beyond any int-sized FFTW plan

    const int length = static_cast<int>(l);
    const ChirpTransforms<Real> transforms(length, planning);
    std::shared_ptr<const SChirpSetup<Real>> setup;
    if (planning == EPlanning::Kept) {
        const SChirpKey key{std::bit_cast<std::uint64_t>(start), std::bit_cast<std::uint64_t>(step), outCount, inCount};
        setup = ChirpSetups<Real>().Find(key);
        if (!setup)
            setup =
                ChirpSetups<Real>().Keep(key, std::make_shared<SChirpSetup<Real>>(start, step, m, n, l, transforms));
    } else {
        setup = std::make_shared<SChirpSetup<Real>>(start, step, m, n, l, transforms);
    }
    const double* c = setup->chirp.data();
    const double* pre = setup->pre.data();
    const Real* hr = setup->filter.reals();

    // Kept: the forward plan's own work array when free; fresh: one of this call.
    const auto lease = transforms.Lease();
    std::unique_ptr<WorkArray<Real>> fresh;
    if (!lease) fresh = std::make_unique<WorkArray<Real>>(l);
    typename Fftw<Real>::Complex* const y = lease ? lease->get() : fresh->get();
    Real* yr = reinterpret_cast<Real*>(y);
    for (std::size_t i = 0; i < n; ++i) {
        const double cs = pre[2 * i], sn = pre[2 * i + 1];
        const double xr = input[2 * i], xi = input[2 * i + 1];
        yr[2 * i] = static_cast<Real>(xr * cs - xi * sn);
        yr[2 * i + 1] = static_cast<Real>(xi * cs + xr * sn);
    }
    std::memset(yr + 2 * n, 0, sizeof(Real) * 2 * (l - n));

    transforms.Run(y, FFTW_FORWARD);
    for (std::size_t k = 0; k < l; ++k) {
        const double ar = yr[2 * k], ai = yr[2 * k + 1];
        const double br = hr[2 * k], bi = hr[2 * k + 1];
        yr[2 * k] = static_cast<Real>(ar * br - ai * bi);
        yr[2 * k + 1] = static_cast<Real>(ar * bi + ai * br);
    }
    transforms.Run(y, FFTW_BACKWARD);
    // e^(i psi) with psi = -pi step k^2 is the conjugate of chirp[k].
    const double scale = static_cast<double>(static_cast<Real>(l));
    for (std::size_t k = 0; k < m; ++k) {
        const double gr = yr[2 * k], gi = yr[2 * k + 1];
        const double cs = c[2 * k], sn = -c[2 * k + 1];
        output[2 * k] = static_cast<Real>((gr * cs - gi * sn) / scale);
        output[2 * k + 1] = static_cast<Real>((gr * sn + gi * cs) / scale);
    }
}

template void Transform<double>(double*, int, int, EPlanning);
template void Transform<float>(float*, int, int, EPlanning);
template void Chirp<double>(const double*, double, double, int, int, double*, EPlanning);
template void Chirp<float>(const float*, double, double, int, int, float*, EPlanning);
template SKeptPlanStats KeptPlanStats<double>();
template SKeptPlanStats KeptPlanStats<float>();

long ChirpWorkLength(int outCount, int inCount) {
    const long need = static_cast<long>(outCount) + static_cast<long>(inCount) - 1;
    long l = 1;
    while (l < need) l *= 2;
    return l;
}

}  // namespace fft
