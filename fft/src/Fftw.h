// FFTW's double and single precision interfaces behind one name set, its
// allocator as an owning array, and the lock its planner needs.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

namespace fft::detail {

// FFTW's planner is not thread-safe; execution is. One process-wide lock
// serialises making and destroying plans (both precisions); executing runs
// outside it.
std::mutex& PlannerMutex();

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
    static void Execute(Plan p, Complex* in, Complex* out) { fftw_execute_dft(p, in, out); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
    static int AlignmentOf(double* p) { return fftw_alignment_of(p); }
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
    static void Execute(Plan p, Complex* in, Complex* out) { fftwf_execute_dft(p, in, out); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
    static int AlignmentOf(float* p) { return fftwf_alignment_of(p); }
};

// A work array of complex values from the FFTW allocator (so aligned as FFTW
// plans expect), freed on scope exit. Its pages are untouched until written.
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

}  // namespace fft::detail
