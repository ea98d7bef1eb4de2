/*
 * Splits instrument output into LF-ended replies, drops or garbles them as the settings ask, and
 * queues the rest with a release time. deliver fills the outbox and releasedBytes drains it from
 * the front. Both work on the caller's clock, so now must come from the same one.
 */
#include "fault_injector.h"

namespace kxsim::server {

void FaultInjector::deliver(std::string& pending, Outbox& outbox, double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
        std::string message = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        ++replies_;
        // The count includes dropped replies: with dropEvery 3, replies 3, 6 and 9 vanish. Zero
        // skips the modulo.
        bool drop = settings_.dropEvery && replies_ % settings_.dropEvery == 0;
        if (settings_.dropProbability > 0)
            drop = drop || std::uniform_real_distribution<double>(0, 1)(random_) < settings_.dropProbability;
        if (drop) continue;
        if (settings_.garbageReplies) {
            // Bytes no parser of numbers or texts accepts, still ended by LF so the reader returns.
            message = "\x01#garbage#\xff" + std::to_string(replies_) + "\n";
        }
        outbox.emplace_back(now + settings_.replyDelaySeconds, std::move(message));
    }
}

std::string releasedBytes(Outbox& outbox, double now, std::size_t max)
{
    std::string out;
    while (!outbox.empty() && outbox.front().first <= now && out.size() < max) {
        std::string& front = outbox.front().second;
        // A reply cut by max keeps its release time, and its rest goes out next.
        std::size_t n = std::min(max - out.size(), front.size());
        out.append(front, 0, n);
        front.erase(0, n);
        if (front.empty()) outbox.pop_front();
    }
    return out;
}

bool hasReleased(const Outbox& outbox, double now)
{
    return !outbox.empty() && outbox.front().first <= now;
}

} // namespace kxsim::server
