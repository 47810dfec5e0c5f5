// The kept FFTW plans: one FFTW_ESTIMATE plan per (length, direction,
// placement) and precision, made on first use under the planner lock and
// executed without it on the callers' arrays (FFTW's new-array execute).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "Fftw.h"
#include "fft/transforms.h"

namespace fft::detail {

// The transform kind: where the result goes. The forward and inverse
// transforms write a separate array below 2^16 points and transform in place
// from there (see transforms.cpp); the chirp transforms its work arrays in
// place.
enum class EPlacement { OutOfPlace, InPlace };

struct SPlanKey {
    int length;  // [complex values]
    int sign;    // FFTW_FORWARD or FFTW_BACKWARD
    EPlacement placement;
    bool operator==(const SPlanKey&) const = default;
};

// One kept plan, planned for FFTW-allocated (aligned) arrays, and one work
// array of its length that one caller at a time may borrow. Shared by the
// callers executing it; destroyed (under the planner lock) when the last of
// them lets go, whether the set dropped it or the library is unloaded.
template <typename Real>
class CKeptPlan {
public:
    using Complex = typename Fftw<Real>::Complex;
    // Plans; the caller holds the planner lock. Throws std::bad_alloc.
    explicit CKeptPlan(const SPlanKey& key);
    ~CKeptPlan();
    CKeptPlan(const CKeptPlan&) = delete;
    CKeptPlan& operator=(const CKeptPlan&) = delete;

    const SPlanKey& Key() const { return m_key; }
    // Runs the plan on other arrays of the same placement (in == out for
    // InPlace) whose FFTW alignment is that of FFTW's allocator. Any thread.
    void Execute(Complex* in, Complex* out) const { Fftw<Real>::Execute(m_plan, in, out); }
    // The work array if no one else has it, else nullptr.
    Complex* TryBorrowWork();
    void ReturnWork();

private:
    SPlanKey m_key;
    WorkArray<Real> m_work;
    typename Fftw<Real>::Plan m_plan = nullptr;
    std::atomic_flag m_workBorrowed;
};

// A work array of the plan's length for one call: the plan's own when free,
// else a fresh one.
template <typename Real>
class CWorkLease {
public:
    using Complex = typename Fftw<Real>::Complex;
    CWorkLease(CKeptPlan<Real>& plan, std::size_t length);
    ~CWorkLease();
    CWorkLease(const CWorkLease&) = delete;
    CWorkLease& operator=(const CWorkLease&) = delete;
    Complex* get() const { return m_data; }
    Real* reals() const { return reinterpret_cast<Real*>(m_data); }

private:
    CKeptPlan<Real>* m_owner = nullptr;  // set while the plan's own array is borrowed
    std::unique_ptr<WorkArray<Real>> m_fresh;
    Complex* m_data = nullptr;
};

// The kept plan for key, made now if it is not kept (which may drop the least
// recently used ones). Throws std::bad_alloc when FFTW cannot plan.
template <typename Real>
std::shared_ptr<CKeptPlan<Real>> KeptPlan(const SPlanKey& key);

template <typename Real>
SKeptPlanStats Stats();

}  // namespace fft::detail
