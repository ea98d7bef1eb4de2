#pragma once
// The queue of service-request events of one session. Transports post from their own threads.

#include <visa.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace qelvisa {

class EventQueue {
public:
    // VPP-4.3 gives a queue of 50 events by default; later events are lost until one is taken.
    static constexpr ViUInt32 defaultCapacity = 50;

    void setEnabled(bool on);
    bool enabled() const;
    void setCapacity(ViUInt32 capacity);
    ViUInt32 capacity() const;

    // Queues an event if the queue is enabled and has room.
    void post(ViEventType type);
    // Wakes every waiter for good: the session is closing.
    void shutdown();
    bool isShutDown() const;
    // Takes the oldest event, waiting until `until`. False when none came or the queue shut down.
    bool take(ViEventType& type, std::chrono::steady_clock::time_point until, bool forever);
    bool empty() const;
    // Empties the queue; false if it was already empty.
    bool discard();

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ViEventType> events_;
    bool enabled_ = false;
    bool shutDown_ = false;
    ViUInt32 capacity_ = defaultCapacity;
};

} // namespace qelvisa
