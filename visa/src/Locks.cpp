/*
 * Grants, nests and releases VISA locks by resource name, in one process-wide table guarded by
 * mutex_. A request in lock() is judged by grantable(); when refused it can sleep on released_
 * until unlock() or releaseAll() changes the table and wakes it. An entry stays only while some
 * session holds a lock: both release paths use forgetIfFree() to erase a free one and refresh
 * locked_, the count that lets access() skip the mutex when nothing is locked.
 */
#include "Locks.h"

#include <chrono>

namespace qelvisa {

Locks& Locks::instance()
{
    static Locks locks;
    return locks;
}

// The caller must hold mutex_. A session does not block itself: its own exclusive lock passes the
// first test, and its own shared lock does not stop it from taking the exclusive one.
bool Locks::grantable(const State& s, ViSession session, ViAccessMode type, const std::string& key)
{
    if (s.exclusiveOwner != VI_NULL && s.exclusiveOwner != session) return false;
    if (type == VI_EXCLUSIVE_LOCK) {
        for (auto& holder : s.shared)
            if (holder.first != session) return false;
        return true;
    }
    // A session already among the holders nests whatever key it passes. A newcomer needs the exact
    // key: with holders under "k1", a request with "k2" or an empty key is refused.
    if (s.shared.empty() || s.shared.count(session)) return true;
    return !key.empty() && key == s.sharedKey;
}

Locks::Grant Locks::lock(const std::string& resource, ViSession session, ViAccessMode type, ViUInt32 timeout,
                         const std::string& requestedKey)
{
    Grant grant;
    std::unique_lock<std::mutex> guard(mutex_);
    // Looks the entry up afresh on each check, because forgetIfFree() may erase it while this
    // thread sleeps with the mutex released. A State reference taken before the wait could dangle.
    auto ready = [&] { return grantable(resources_[resource], session, type, requestedKey); };
    if (!ready()) {
        if (timeout == VI_TMO_IMMEDIATE) {
            grant.status = VI_ERROR_RSRC_LOCKED;
        } else if (timeout == VI_TMO_INFINITE) {
            released_.wait(guard, ready);
        } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeout), ready)) {
            grant.status = VI_ERROR_TMO;
        }
        if (grant.status < 0) {
            forgetIfFree(resource);
            return grant;
        }
    }
    State& s = resources_[resource];
    locked_ = resources_.size();
    if (type == VI_EXCLUSIVE_LOCK) {
        grant.first = s.exclusiveCount == 0;
        s.exclusiveOwner = session;
        ++s.exclusiveCount;
        grant.status = grant.first ? VI_SUCCESS : VI_SUCCESS_NESTED_EXCLUSIVE;
        return grant;
    }
    // A new session is inserted with count 0. If it is then the sole holder, this call starts the
    // shared group and sets its key, "qel900-lock-1" for the first generated one; later joiners
    // get the stored key.
    int& count = s.shared[session];
    grant.first = count == 0;
    if (s.shared.size() == 1 && grant.first)
        s.sharedKey = requestedKey.empty() ? "qel900-lock-" + std::to_string(nextKey_++) : requestedKey;
    ++count;
    grant.key = s.sharedKey;
    grant.status = grant.first ? VI_SUCCESS : VI_SUCCESS_NESTED_SHARED;
    return grant;
}

Locks::Release Locks::unlock(const std::string& resource, ViSession session)
{
    Release release;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = resources_.find(resource);
        if (it == resources_.end()) {
            release.status = VI_ERROR_SESN_NLOCKED;
            return release;
        }
        State& s = it->second;
        auto holder = s.shared.find(session);
        // The exclusive levels go first. With two exclusive levels and one shared, three calls
        // report nested exclusive, then nested shared with the exclusive type released, then plain
        // success with the shared type released.
        if (s.exclusiveOwner == session) {
            if (--s.exclusiveCount == 0) {
                s.exclusiveOwner = VI_NULL;
                release.released = VI_EXCLUSIVE_LOCK;
            }
            if (s.exclusiveCount > 0)
                release.status = VI_SUCCESS_NESTED_EXCLUSIVE;
            else if (holder != s.shared.end())
                release.status = VI_SUCCESS_NESTED_SHARED;
        } else if (holder != s.shared.end()) {
            if (--holder->second == 0) {
                s.shared.erase(holder);
                release.released = VI_SHARED_LOCK;
            } else {
                release.status = VI_SUCCESS_NESTED_SHARED;
            }
        } else {
            release.status = VI_ERROR_SESN_NLOCKED;
            return release;
        }
        forgetIfFree(resource);
    }
    // Wakes all waiters, since they share one condition variable but may want different resources
    // or lock types; a single wake-up could reach one that still has to wait.
    released_.notify_all();
    return release;
}

void Locks::releaseAll(const std::string& resource, ViSession session)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = resources_.find(resource);
        if (it == resources_.end()) return;
        if (it->second.exclusiveOwner == session) {
            it->second.exclusiveOwner = VI_NULL;
            it->second.exclusiveCount = 0;
        }
        it->second.shared.erase(session);
        forgetIfFree(resource);
    }
    released_.notify_all();
}

// Runs with mutex_ held. It may erase the entry, so references and iterators to it must not be
// used afterwards.
void Locks::forgetIfFree(const std::string& resource)
{
    auto it = resources_.find(resource);
    if (it != resources_.end() && it->second.exclusiveOwner == VI_NULL && it->second.shared.empty())
        resources_.erase(it);
    locked_ = resources_.size();
}

ViStatus Locks::access(const std::string& resource, ViSession session) const
{
    if (locked_.load(std::memory_order_relaxed) == 0) return VI_SUCCESS;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return VI_SUCCESS;
    const State& s = it->second;
    if (s.exclusiveOwner == session) return VI_SUCCESS;
    if (s.exclusiveOwner != VI_NULL) return VI_ERROR_RSRC_LOCKED;
    if (!s.shared.empty() && !s.shared.count(session)) return VI_ERROR_RSRC_LOCKED;
    return VI_SUCCESS;
}

ViAccessMode Locks::state(const std::string& resource) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return VI_NO_LOCK;
    // An entry found here has a holder, so without an exclusive owner the lock must be shared.
    return it->second.exclusiveOwner != VI_NULL ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK;
}

ViAccessMode Locks::heldBy(const std::string& resource, ViSession session) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return VI_NO_LOCK;
    if (it->second.exclusiveOwner == session) return VI_EXCLUSIVE_LOCK;
    return it->second.shared.count(session) ? VI_SHARED_LOCK : VI_NO_LOCK;
}

} // namespace qelvisa
