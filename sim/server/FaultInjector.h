#pragma once
// Faults that tests ask for: late replies, lost replies, garbage in place of replies.

#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <utility>

namespace kxsim::server {

struct FaultSettings {
    double replyDelaySeconds = 0;
    unsigned dropEvery = 0; // drop every Nth reply (1 = all), 0 = none
    double dropProbability = 0; // or drop each reply with this probability
    unsigned closeAfterMessages = 0; // close a connection after it sent this many messages, 0 = never
    bool garbageReplies = false;
    unsigned seed = 1;
};

// Reply messages waiting for their release time.
using Outbox = std::deque<std::pair<double, std::string>>;

class FaultInjector {
public:
    explicit FaultInjector(const FaultSettings& settings) : settings_(settings), random_(settings.seed) {}
    const FaultSettings& settings() const { return settings_; }
    bool any() const
    {
        return settings_.replyDelaySeconds > 0 || settings_.dropEvery || settings_.dropProbability > 0 ||
               settings_.garbageReplies;
    }
    // Splits reply bytes into messages at LF, applies the faults, and queues what survives. Safe to call
    // from several threads: the reply count and the random numbers are shared.
    void deliver(std::string& pending, Outbox& outbox, double now);

private:
    std::mutex mutex_;
    FaultSettings settings_;
    std::mt19937 random_;
    std::uint64_t replies_ = 0;
};

// The bytes released by `now`, at most `max`, taken from the front of the outbox.
std::string releasedBytes(Outbox& outbox, double now, std::size_t max);
bool hasReleased(const Outbox& outbox, double now);

} // namespace kxsim::server
