#include "KeptPlans.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fft::detail {

std::mutex& PlannerMutex() {
    static std::mutex m;
    return m;
}

template <typename Real>
CKeptPlan<Real>::CKeptPlan(const SPlanKey& key) : m_key(key), m_work(static_cast<std::size_t>(key.length)) {
    // FFTW_ESTIMATE never writes the arrays while planning, so the planning
    // input of an out-of-place plan is freed at once; the plan keeps no
    // pointer that matters, every execution names its own arrays.
    if (key.placement == EPlacement::InPlace) {
        m_plan = Fftw<Real>::PlanDft(key.length, m_work.get(), m_work.get(), key.sign);
    } else {
        WorkArray<Real> in(static_cast<std::size_t>(key.length));
        m_plan = Fftw<Real>::PlanDft(key.length, in.get(), m_work.get(), key.sign);
    }
    if (!m_plan) throw std::bad_alloc();
}

template <typename Real>
CKeptPlan<Real>::~CKeptPlan() {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    Fftw<Real>::Destroy(m_plan);
}

template <typename Real>
typename CKeptPlan<Real>::Complex* CKeptPlan<Real>::TryBorrowWork() {
    return m_workBorrowed.test_and_set(std::memory_order_acquire) ? nullptr : m_work.get();
}

template <typename Real>
void CKeptPlan<Real>::ReturnWork() {
    m_workBorrowed.clear(std::memory_order_release);
}

template <typename Real>
CWorkLease<Real>::CWorkLease(CKeptPlan<Real>& plan, std::size_t length) {
    m_data = plan.TryBorrowWork();
    if (m_data) {
        m_owner = &plan;
    } else {
        m_fresh = std::make_unique<WorkArray<Real>>(length);
        m_data = m_fresh->get();
    }
}

template <typename Real>
CWorkLease<Real>::~CWorkLease() {
    if (m_owner) m_owner->ReturnWork();
}

namespace {

// The kept plans of one precision, least recently used first to go. A handful
// of plans at most, so a vector searched in order does.
template <typename Real>
class CPlanSet {
public:
    // Room for every slot up front: nothing below may throw while a new plan
    // is held under the lock (its destructor takes the lock).
    CPlanSet() { m_slots.reserve(kKeptPlanLimits.plans + 1); }

    std::shared_ptr<CKeptPlan<Real>> Get(const SPlanKey& key) {
        // Dropped plans are released after the lock: the last reference
        // destroys its plan under the same lock.
        std::vector<std::shared_ptr<CKeptPlan<Real>>> dropped;
        dropped.reserve(kKeptPlanLimits.plans);
        std::lock_guard<std::mutex> lock(PlannerMutex());
        ++m_clock;
        for (SSlot& slot : m_slots) {
            if (slot.plan->Key() == key) {
                slot.lastUse = m_clock;
                return slot.plan;
            }
        }
        auto plan = std::make_shared<CKeptPlan<Real>>(key);
        ++m_plansMade;
        const std::size_t length = static_cast<std::size_t>(key.length);
        if (length > kKeptPlanLimits.points) {
            // Beyond the bound by itself: used for this call only, and
            // destroyed by the caller after the lock.
            return plan;
        }
        while (!m_slots.empty() &&
               (m_slots.size() + 1 > kKeptPlanLimits.plans || Points() + length > kKeptPlanLimits.points)) {
            auto oldest = std::min_element(m_slots.begin(), m_slots.end(),
                                           [](const SSlot& a, const SSlot& b) { return a.lastUse < b.lastUse; });
            dropped.push_back(std::move(oldest->plan));
            m_slots.erase(oldest);
        }
        m_slots.push_back({plan, m_clock});
        return plan;
    }

    SKeptPlanStats Stats() {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        return {.plans = m_slots.size(), .points = Points(), .plansMade = m_plansMade};
    }

private:
    struct SSlot {
        std::shared_ptr<CKeptPlan<Real>> plan;
        std::uint64_t lastUse;  // m_clock at the last Get that returned it
    };

    std::size_t Points() const {
        std::size_t sum = 0;
        for (const SSlot& slot : m_slots) sum += static_cast<std::size_t>(slot.plan->Key().length);
        return sum;
    }

    std::vector<SSlot> m_slots;
    std::uint64_t m_clock = 0;
    std::size_t m_plansMade = 0;
};

// Destroyed when the library is unloaded (or the process ends), which
// destroys the plans no caller holds any more; FFTW itself, its planner's
// memory and other users' plans stay (no fftw_cleanup: see exports.cpp).
template <typename Real>
CPlanSet<Real>& Set() {
    // The planner lock is made first, so it outlives the set whose plans
    // take it as they are destroyed.
    PlannerMutex();
    static CPlanSet<Real> set;
    return set;
}

}  // namespace

template <typename Real>
std::shared_ptr<CKeptPlan<Real>> KeptPlan(const SPlanKey& key) {
    return Set<Real>().Get(key);
}

template <typename Real>
SKeptPlanStats Stats() {
    return Set<Real>().Stats();
}

template class CKeptPlan<double>;
template class CKeptPlan<float>;
template class CWorkLease<double>;
template class CWorkLease<float>;
template std::shared_ptr<CKeptPlan<double>> KeptPlan<double>(const SPlanKey&);
template std::shared_ptr<CKeptPlan<float>> KeptPlan<float>(const SPlanKey&);
template SKeptPlanStats Stats<double>();
template SKeptPlanStats Stats<float>();

}  // namespace fft::detail
