#include "fft/transforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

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

template <typename Real>
void TransformFresh(Real* data, int n, int sign) {
    WorkArray<Real> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    std::memcpy(in.reals(), data, sizeof(Real) * 2 * static_cast<std::size_t>(n));
    Plan<Real> plan(n, in.get(), out.get(), sign);
    plan.Execute();
    std::memcpy(data, out.reals(), sizeof(Real) * 2 * static_cast<std::size_t>(n));
    in.Release();
    out.Release();
    plan.Destroy();
}

// The kept out-of-place plan reads the caller's array directly when FFTW
// sees it aligned as its allocator's arrays (any array from malloc or
// new[]), else an aligned copy of it (the same plan either way, so the
// result is bit-identical); the result goes to a work array and back.
template <typename Real>
void TransformKept(Real* data, int n, int sign) {
    using Complex = typename Fftw<Real>::Complex;
    const std::size_t length = static_cast<std::size_t>(n);
    const std::size_t bytes = sizeof(Real) * 2 * length;
    const auto plan = detail::KeptPlan<Real>({.length = n, .sign = sign, .placement = EPlacement::OutOfPlace});
    CWorkLease<Real> out(*plan, length);
    if (Fftw<Real>::AlignmentOf(data) == 0) {
        plan->Execute(reinterpret_cast<Complex*>(data), out.get());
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
            m_forward = detail::KeptPlan<Real>({.length = length, .sign = FFTW_FORWARD, .placement = EPlacement::InPlace});
            m_backward =
                detail::KeptPlan<Real>({.length = length, .sign = FFTW_BACKWARD, .placement = EPlacement::InPlace});
        }
    }
    // Work arrays of L: the kept plans' own when free.
    std::unique_ptr<CWorkLease<Real>> LeaseY() const { return Lease(m_forward.get()); }
    std::unique_ptr<CWorkLease<Real>> LeaseH() const { return Lease(m_backward.get()); }
    void Run(Complex* data, int sign) const {
        if (m_planning == EPlanning::Kept) {
            (sign == FFTW_FORWARD ? m_forward : m_backward)->Execute(data, data);
        } else {
            Plan<Real> plan(m_length, data, data, sign);
            plan.Execute();
        }
    }

private:
    std::unique_ptr<CWorkLease<Real>> Lease(CKeptPlan<Real>* plan) const {
        if (plan) return std::make_unique<CWorkLease<Real>>(*plan, static_cast<std::size_t>(m_length));
        return nullptr;
    }
    int m_length;
    EPlanning m_planning;
    std::shared_ptr<CKeptPlan<Real>> m_forward, m_backward;
};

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
void Chirp(const Real* input, double start, double step, int outCount, int inCount, Real* output,
           EPlanning planning) {
    if (!input || !output || outCount < 1 || inCount < 1) return;
    const std::size_t m = static_cast<std::size_t>(outCount), n = static_cast<std::size_t>(inCount);
    const std::size_t l = static_cast<std::size_t>(ChirpWorkLength(outCount, inCount));
    if (l > static_cast<std::size_t>(1) << 30) return;  // beyond any int-sized FFTW plan

    // chirp[k] = e^(i pi step k^2) for k < max(M, N): the filter taps, and
    // (conjugated) the post-chirp, computed once each.
    const std::size_t taps = std::max(m, n);
    WorkArray<double> chirp(taps);
    double* c = chirp.reals();
    for (std::size_t k = 0; k < taps; ++k) {
        const double kk = static_cast<double>(k);
        const double angle = kPi * step * kk * kk;
        c[2 * k] = std::cos(angle);
        c[2 * k + 1] = std::sin(angle);
    }

    const int length = static_cast<int>(l);
    const ChirpTransforms<Real> transforms(length, planning);
    // Kept: the plans' own work arrays when free; fresh: arrays of this call.
    const auto yLease = transforms.LeaseY(), hLease = transforms.LeaseH();
    std::unique_ptr<WorkArray<Real>> yFresh, hFresh;
    if (!yLease) yFresh = std::make_unique<WorkArray<Real>>(l);
    if (!hLease) hFresh = std::make_unique<WorkArray<Real>>(l);
    using Complex = typename Fftw<Real>::Complex;
    Complex* const y = yLease ? yLease->get() : yFresh->get();
    Complex* const h = hLease ? hLease->get() : hFresh->get();
    Real* yr = reinterpret_cast<Real*>(y);
    Real* hr = reinterpret_cast<Real*>(h);
    for (std::size_t i = 0; i < n; ++i) {
        const double ni = static_cast<double>(i);
        const double phi = -kPi * step * ni * ni - kTwoPi * start * ni;
        const double cs = std::cos(phi), sn = std::sin(phi);
        const double xr = input[2 * i], xi = input[2 * i + 1];
        yr[2 * i] = static_cast<Real>(xr * cs - xi * sn);
        yr[2 * i + 1] = static_cast<Real>(xi * cs + xr * sn);
    }
    std::memset(yr + 2 * n, 0, sizeof(Real) * 2 * (l - n));

    std::memset(hr, 0, sizeof(Real) * 2 * l);
    for (std::size_t k = 0; k < m; ++k) {
        hr[2 * k] = static_cast<Real>(c[2 * k]);
        hr[2 * k + 1] = static_cast<Real>(c[2 * k + 1]);
    }
    for (std::size_t j = 1; j < n; ++j) {
        hr[2 * (l - j)] = static_cast<Real>(c[2 * j]);
        hr[2 * (l - j) + 1] = static_cast<Real>(c[2 * j + 1]);
    }

    transforms.Run(y, FFTW_FORWARD);
    transforms.Run(h, FFTW_FORWARD);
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
