/*
 * Holds a session's events between the threads that post them and those that wait for them. One
 * mutex guards all state, and the condition variable wakes waiters on a new event or on shutdown.
 */
#include "EventQueue.h"

namespace qelvisa {

void EventQueue::setEnabled(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = on;
}

bool EventQueue::enabled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

// Lowering the capacity drops nothing already queued; post() just refuses until the size falls
// below it.
void EventQueue::setCapacity(ViUInt32 capacity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacity;
}

ViUInt32 EventQueue::capacity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

void EventQueue::post(ViEventType type)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!enabled_ || events_.size() >= capacity_) return;
        events_.push_back(type);
    }
    arrived_.notify_all();
}

void EventQueue::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        enabled_ = false;
    }
    arrived_.notify_all();
}

bool EventQueue::isShutDown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shutDown_;
}

// `until` is ignored when `forever` is set. An event already queued is taken even if `until` has
// passed.
bool EventQueue::take(ViEventType& type, std::chrono::steady_clock::time_point until, bool forever)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return !events_.empty() || shutDown_; };
    if (forever)
        arrived_.wait(lock, ready);
    else if (!arrived_.wait_until(lock, until, ready))
        return false;
    // Shutdown comes before queued events, so those still waiting are not handed out.
    if (shutDown_) return false;
    type = events_.front();
    events_.pop_front();
    return true;
}

bool EventQueue::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.empty();
}

bool EventQueue::discard()
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool had = !events_.empty();
    events_.clear();
    return had;
}

} // namespace qelvisa
