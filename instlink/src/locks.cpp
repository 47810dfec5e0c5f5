/*
 * Keeps the lock state of each resource in one map guarded by a single mutex, with one condition
 * variable that every release signals. Lock waits on it until Grantable admits the request or the
 * caller's `gone` flag turns true. Unlock and ReleaseAll lower the counts and wake all waiters, so
 * each one re-checks its own request. An entry lives while anyone holds or waits for the resource,
 * and Forget erases it once owner, holders and waiters are all gone. m_lockedResources counts the
 * entries, so MayAccess can skip the mutex while there are none.
 */
#include "src/locks.h"

#include <chrono>
#include <cstring>

namespace instlink {

bool LockTable::Grantable(const Held& held, ViSession session, ViAccessMode type, const std::string& key) {
    // Another session's exclusive lock blocks both kinds of request; the owner itself passes, so
    // it may also take a shared lock on top.
    if (held.exclusiveOwner != 0 && held.exclusiveOwner != session) return false;
    if (type == VI_EXCLUSIVE_LOCK) {
        // An exclusive request waits only for shared holders other than itself, which lets a sole
        // shared holder upgrade.
        for (const auto& [holder, count] : held.shared)
            if (holder != session) return false;
        return true;
    }
    // A shared request joins a group only by its exact key; an empty key never equals a group's
    // key, so it waits until the group is empty.
    return held.shared.empty() || key == held.sharedKey;
}

ViStatus LockTable::Lock(const std::string& resource, ViSession session, ViAccessMode type, uint32_t timeoutMs,
                         const char* requestedKey, const std::atomic<bool>& gone, std::string* grantedKey) {
    if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    const bool keyGiven = type == VI_SHARED_LOCK && requestedKey && *requestedKey;
    // The key must fit VI_KEY_BUFLEN including its terminating NUL.
    if (keyGiven && std::strlen(requestedKey) >= VI_KEY_BUFLEN) return VI_ERROR_INV_ACCESS_KEY;

    std::unique_lock<std::mutex> lock(m_mutex);
    // A new entry counts as locked at once, so MayAccess takes the slow path even while this call
    // is only waiting.
    auto [it, created] = m_held.try_emplace(resource);
    if (created) ++m_lockedResources;
    Held& held = it->second;

    std::string key;
    if (type == VI_SHARED_LOCK) {
        if (keyGiven) {
            key = requestedKey;
        } else if (held.shared.count(session)) {
            // A session that already holds a shared lock keeps its group's key, so a nested call
            // without a key is granted at once.
            key = held.sharedKey;
        } else if (held.shared.empty()) {
            // Generated keys count up from 1 for each table, so the first is "instlink-1".
            key = "instlink-" + std::to_string(m_nextKey++);
        } else {
            key = "";  // joins nobody: waits for the holders to leave
        }
    }
    // A shared holder's key is never empty: an empty key waits until the
    // holders have left.
    const auto ready = [&] { return gone.load() || Grantable(held, session, type, key); };
    ++held.waiters;  // keeps the entry (and `held`) while this call waits
    bool granted = true;
    // The predicate is re-checked on every wake-up, and `held` stays valid because std::map never
    // moves an element when others are inserted or erased.
    if (timeoutMs == VI_TMO_INFINITE)
        m_released.wait(lock, ready);
    else
        granted = m_released.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    --held.waiters;
    // A time-out reports VI_ERROR_TMO even if `gone` is also set, and a wait ended by `gone`
    // reports VI_ERROR_INV_OBJECT; Forget drops the entry if this waiter was all that kept it.
    if (!granted || gone.load()) {
        Forget(resource);
        return granted ? VI_ERROR_INV_OBJECT : VI_ERROR_TMO;
    }
    if (type == VI_EXCLUSIVE_LOCK) {
        held.exclusiveOwner = session;
        return ++held.exclusiveCount > 1 ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
    }
    // The first holder's key becomes the group's.
    if (held.shared.empty()) {
        // This is reached when the call waited with an empty key: the holders have left, so it
        // starts a new group with a fresh key.
        if (key.empty()) key = "instlink-" + std::to_string(m_nextKey++);
        held.sharedKey = key;
    }
    if (grantedKey) *grantedKey = held.sharedKey;
    // operator[] creates the count at 0 for a first shared lock, so a count of 1 gives VI_SUCCESS
    // and 2 or more gives the nested status.
    return ++held.shared[session] > 1 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

ViStatus LockTable::Unlock(const std::string& resource, ViSession session) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_held.find(resource);
    if (it == m_held.end()) return VI_ERROR_SESN_NLOCKED;
    Held& held = it->second;
    auto shared = held.shared.find(session);
    // The exclusive count goes first, so a session holding the exclusive lock twice and a shared
    // lock once needs three calls.
    if (held.exclusiveOwner == session) {
        if (--held.exclusiveCount == 0) held.exclusiveOwner = 0;
    } else if (shared != held.shared.end()) {
        if (--shared->second == 0) {
            held.shared.erase(shared);
            // The iterator is reset because erase invalidated it, and the status below still tests
            // it.
            shared = held.shared.end();
            if (held.shared.empty()) held.sharedKey.clear();
        }
    } else {
        return VI_ERROR_SESN_NLOCKED;
    }
    // When the exclusive count reaches 0 but a shared count remains, the result is
    // VI_SUCCESS_NESTED_SHARED.
    const ViStatus status = held.exclusiveOwner == session ? VI_SUCCESS_NESTED_EXCLUSIVE
                            : shared != held.shared.end()  ? VI_SUCCESS_NESTED_SHARED
                                                           : VI_SUCCESS;
    Forget(resource);
    // Every waiter is woken, since each may be waiting for a different change.
    m_released.notify_all();
    return status;
}

void LockTable::ReleaseAll(const std::string& resource, ViSession session) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_held.find(resource);
    if (it != m_held.end()) {
        Held& held = it->second;
        if (held.exclusiveOwner == session) {
            held.exclusiveOwner = 0;
            held.exclusiveCount = 0;
        }
        // Erasing a key the map lacks does nothing, so this also runs for sessions that held no
        // lock.
        held.shared.erase(session);
        if (held.shared.empty()) held.sharedKey.clear();
        Forget(resource);
    }
    // Also wakes a viLock of this very session, which `gone` now ends.
    m_released.notify_all();
}

void LockTable::Forget(const std::string& resource) {
    auto it = m_held.find(resource);
    if (it != m_held.end() && it->second.exclusiveOwner == 0 && it->second.shared.empty() && it->second.waiters == 0) {
        m_held.erase(it);
        --m_lockedResources;
    }
}

bool LockTable::MayAccess(const std::string& resource, ViSession session, const std::string& knownKey) const {
    // While no entry exists nobody holds or waits for any resource, so the mutex is skipped.
    if (m_lockedResources.load(std::memory_order_acquire) == 0) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_held.find(resource);
    if (it == m_held.end()) return true;
    const Held& held = it->second;
    if (held.exclusiveOwner != 0) return held.exclusiveOwner == session;
    // With no exclusive owner, access needs an empty group, membership in the group, or a nonempty
    // known key equal to the group's key.
    return held.shared.empty() || held.shared.count(session) > 0 || (!knownKey.empty() && knownKey == held.sharedKey);
}

ViAccessMode LockTable::State(const std::string& resource) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_held.find(resource);
    if (it == m_held.end()) return VI_NO_LOCK;
    if (it->second.exclusiveOwner != 0) return VI_EXCLUSIVE_LOCK;
    // An entry kept only by waiters reads as VI_NO_LOCK.
    return it->second.shared.empty() ? VI_NO_LOCK : VI_SHARED_LOCK;
}

}  // namespace instlink
