// VISA's locks between the sessions of this process: per resource, one
// exclusive owner or a group of shared holders who know the same access key,
// each lock counted as often as it was taken. Locks do not reach other
// processes: two programs may still both open and drive one instrument.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "instlink/visa_types.h"

namespace instlink {

class LockTable {
public:
    // Grants `session` a lock of `type` (VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK)
    // on `resource`, waiting up to timeoutMs (VI_TMO_INFINITE: no limit)
    // while another session's lock stands in the way or `*gone` turns true.
    // A shared lock joins the holders whose key equals `requestedKey` (null
    // or empty: the session's own key when it holds one, else a new key);
    // the key granted goes to *grantedKey. VI_SUCCESS, or
    // VI_SUCCESS_NESTED_EXCLUSIVE / VI_SUCCESS_NESTED_SHARED when the session
    // held that lock already; VI_ERROR_TMO, VI_ERROR_INV_LOCK_TYPE,
    // VI_ERROR_INV_ACCESS_KEY (a key too long for VI_KEY_BUFLEN), or
    // VI_ERROR_INV_OBJECT when `*gone` ended the wait.
    ViStatus Lock(const std::string& resource, ViSession session, ViAccessMode type, uint32_t timeoutMs,
                  const char* requestedKey, const std::atomic<bool>& gone, std::string* grantedKey);
    // Gives back one count, of the exclusive lock first. VI_SUCCESS when the
    // session holds no lock afterwards, VI_SUCCESS_NESTED_EXCLUSIVE /
    // VI_SUCCESS_NESTED_SHARED while it still holds one, VI_ERROR_SESN_NLOCKED
    // when it held none.
    ViStatus Unlock(const std::string& resource, ViSession session);
    // Drops every lock of `session` (its close) and wakes the waiters.
    void ReleaseAll(const std::string& resource, ViSession session);
    // Whether `session` may use `resource` now: nobody else holds an
    // exclusive lock, and a shared lock is held by it too, by nobody, or
    // under `knownKey` (a key the session is known to hold without having
    // asked: that of the extensions' sessions; empty for none).
    bool MayAccess(const std::string& resource, ViSession session, const std::string& knownKey) const;
    // VI_NO_LOCK, VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK (VI_ATTR_RSRC_LOCK_STATE).
    ViAccessMode State(const std::string& resource) const;

private:
    struct Held {
        ViSession exclusiveOwner = 0;
        uint32_t exclusiveCount = 0;
        std::string sharedKey;
        std::map<ViSession, uint32_t> shared;  // holder -> count
        uint32_t waiters = 0;                  // calls of Lock waiting on this entry
    };
    // Whether `session` could take the lock now (caller holds m_mutex).
    static bool Grantable(const Held& held, ViSession session, ViAccessMode type, const std::string& key);
    void Forget(const std::string& resource);  // drops an empty entry (caller holds m_mutex)

    mutable std::mutex m_mutex;  // guards m_held
    std::condition_variable m_released;
    std::map<std::string, Held> m_held;
    // How many resources hold a lock or a waiter: while 0, every access is allowed
    // without taking m_mutex (the path of every read and write).
    std::atomic<std::size_t> m_lockedResources{0};
    uint64_t m_nextKey = 1;
};

}  // namespace instlink
