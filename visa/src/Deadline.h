#pragma once
// A point in time by which an operation must be done, from a VISA timeout in milliseconds.

#include <visa.h>

#include <chrono>
#include <climits>

namespace qelvisa {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(ViUInt32 timeoutMs)
        : timeoutMs_(timeoutMs), infinite_(timeoutMs == VI_TMO_INFINITE),
          at_(Clock::now() + std::chrono::milliseconds(infinite_ ? 0 : timeoutMs))
    {
    }

    ViUInt32 timeoutMs() const { return timeoutMs_; }
    bool infinite() const { return infinite_; }
    bool expired() const { return !infinite_ && Clock::now() >= at_; }
    Clock::time_point at() const { return at_; }

    // Milliseconds left, as poll() takes them: -1 for no limit, 0 once the time is up.
    int pollMs() const
    {
        if (infinite_) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
        if (left <= 0) return 0;
        // Round up so that a wait never ends just before the deadline and spins.
        return left > INT_MAX - 1 ? INT_MAX : static_cast<int>(left) + 1;
    }

    // The same deadline pushed later by `ms`, for waiting on a peer that applies the timeout itself.
    Deadline extendedBy(ViUInt32 ms) const
    {
        Deadline d = *this;
        if (!infinite_) d.at_ += std::chrono::milliseconds(ms);
        return d;
    }

private:
    ViUInt32 timeoutMs_;
    bool infinite_;
    Clock::time_point at_;
};

} // namespace qelvisa
