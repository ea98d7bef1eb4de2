#pragma once
// viLock and viUnlock: exclusive and shared locks on resources, honoured by every session of the
// process. A resource is named by its canonical resource name, so two sessions opened with
// different spellings of one name lock the same resource.

#include <visa.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace qelvisa {

class Locks {
public:
    static Locks& instance();

    struct Grant {
        ViStatus status = VI_SUCCESS; // VI_SUCCESS, VI_SUCCESS_NESTED_*, or the failure
        std::string key; // the access key of a shared lock
        bool first = false; // this session did not hold this type of lock before
    };

    // Waits up to `timeout` ms for the lock. A shared lock is joined with the key of its holders;
    // an empty `requestedKey` asks for a new key (VI_ERROR_RSRC_LOCKED while another key holds it).
    Grant lock(const std::string& resource, ViSession session, ViAccessMode type, ViUInt32 timeout,
               const std::string& requestedKey);

    struct Release {
        ViStatus status = VI_SUCCESS; // VI_SUCCESS, VI_SUCCESS_NESTED_* while a lock is still held,
                                      // or VI_ERROR_SESN_NLOCKED
        ViAccessMode released = VI_NO_LOCK; // the type of lock the session no longer holds at all
    };
    // Takes back one level of the session's lock, the exclusive one first.
    Release unlock(const std::string& resource, ViSession session);
    // Drops every lock of a closing session.
    void releaseAll(const std::string& resource, ViSession session);

    // VI_SUCCESS when the session may use the resource now, VI_ERROR_RSRC_LOCKED when another
    // session holds it exclusively or holds a shared lock that this session does not.
    ViStatus access(const std::string& resource, ViSession session) const;
    // VI_ATTR_RSRC_LOCK_STATE: the lock on the resource, whoever holds it.
    ViAccessMode state(const std::string& resource) const;
    // The type of lock this session holds (the exclusive one where it has both).
    ViAccessMode heldBy(const std::string& resource, ViSession session) const;

private:
    struct State {
        ViSession exclusiveOwner = VI_NULL;
        int exclusiveCount = 0;
        std::string sharedKey;
        std::map<ViSession, int> shared; // holder -> nesting count
    };
    static bool grantable(const State& s, ViSession session, ViAccessMode type, const std::string& key);
    void forgetIfFree(const std::string& resource);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, State> resources_;
    unsigned long nextKey_ = 1;
    // How many resources are locked, read without the mutex so that I/O pays nothing when none is.
    std::atomic<std::size_t> locked_{0};
};

} // namespace qelvisa
