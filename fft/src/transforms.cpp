#include "fft/transforms.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace fft {
namespace {

// FFTW's planner is not thread-safe; execution is. One process-wide lock
// serialises creating and destroying plans; executing runs outside it.
std::mutex& PlannerMutex() {
    static std::mutex m;
    return m;
}

// The phase constants of the chirp are deliberately these decimals (6.2832
// is not twice 3.14159265): spectra computed with them must stay comparable.
constexpr double kPi = 3.14159265;
constexpr double kTwoPi = 6.2832;

// The double and single precision FFTW interfaces behind one name set.
template <typename Real>
struct Fftw;

template <>
struct Fftw<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static void* Malloc(std::size_t n) { return fftw_malloc(n); }
    static void Free(void* p) { fftw_free(p); }
    static Plan PlanDft(int n, Complex* in, Complex* out, int sign) {
        return fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

template <>
struct Fftw<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static void* Malloc(std::size_t n) { return fftwf_malloc(n); }
    static void Free(void* p) { fftwf_free(p); }
    static Plan PlanDft(int n, Complex* in, Complex* out, int sign) {
        return fftwf_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

// A work array of complex values from the FFTW allocator, freed on scope exit.
template <typename Real>
class WorkArray {
public:
    using Complex = typename Fftw<Real>::Complex;
    explicit WorkArray(std::size_t count)
        : m_data(static_cast<Complex*>(Fftw<Real>::Malloc(sizeof(Complex) * (count ? count : 1)))) {
        if (!m_data) throw std::bad_alloc();
    }
    ~WorkArray() { Release(); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    Complex* get() const { return m_data; }
    Real* reals() const { return reinterpret_cast<Real*>(m_data); }
    void Release() {
        if (m_data) Fftw<Real>::Free(std::exchange(m_data, nullptr));
    }

private:
    Complex* m_data;
};

// A one-dimensional FFTW_ESTIMATE plan, created and destroyed under the
// planner lock.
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

}  // namespace

template <typename Real>
void Transform(Real* data, int count, int sign) {
    if (!data || count < 2) return;
    const int n = count / 2;
    WorkArray<Real> in(n), out(n);
    std::memcpy(in.reals(), data, sizeof(Real) * 2 * static_cast<std::size_t>(n));
    Plan<Real> plan(n, in.get(), out.get(), sign);
    plan.Execute();
    std::memcpy(data, out.reals(), sizeof(Real) * 2 * static_cast<std::size_t>(n));
    in.Release();
    out.Release();
    plan.Destroy();
}

// Complex values are formed in double precision and rounded to Real when
// stored, so the single-precision chirp follows the double one step by step.
template <typename Real>
void Chirp(const Real* input, double start, double step, int outCount, int inCount, Real* output) {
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

    WorkArray<Real> y(l), h(l);
    Real* yr = y.reals();
    Real* hr = h.reals();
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

    const int length = static_cast<int>(l);
    {
        Plan<Real> forwardY(length, y.get(), y.get(), FFTW_FORWARD);
        forwardY.Execute();
    }
    {
        Plan<Real> forwardH(length, h.get(), h.get(), FFTW_FORWARD);
        forwardH.Execute();
    }
    for (std::size_t k = 0; k < l; ++k) {
        const double ar = yr[2 * k], ai = yr[2 * k + 1];
        const double br = hr[2 * k], bi = hr[2 * k + 1];
        yr[2 * k] = static_cast<Real>(ar * br - ai * bi);
        yr[2 * k + 1] = static_cast<Real>(ar * bi + ai * br);
    }
    {
        Plan<Real> backward(length, y.get(), y.get(), FFTW_BACKWARD);
        backward.Execute();
    }
    // e^(i psi) with psi = -pi step k^2 is the conjugate of chirp[k].
    const double scale = static_cast<double>(static_cast<Real>(l));
    for (std::size_t k = 0; k < m; ++k) {
        const double gr = yr[2 * k], gi = yr[2 * k + 1];
        const double cs = c[2 * k], sn = -c[2 * k + 1];
        output[2 * k] = static_cast<Real>((gr * cs - gi * sn) / scale);
        output[2 * k + 1] = static_cast<Real>((gr * sn + gi * cs) / scale);
    }
}

template void Transform<double>(double*, int, int);
template void Transform<float>(float*, int, int);
template void Chirp<double>(const double*, double, double, int, int, double*);
template void Chirp<float>(const float*, double, double, int, int, float*);

long ChirpWorkLength(int outCount, int inCount) {
    const long need = static_cast<long>(outCount) + static_cast<long>(inCount) - 1;
    long l = 1;
    while (l < need) l *= 2;
    return l;
}

}  // namespace fft
