#pragma once
// The count of the instrument's clients over every transport, against the --max-clients limit.

#include <atomic>
#include <cstddef>

namespace kxsim::server {

// How many instrument clients may be open at once, counted over every transport.
class ClientBudget {
public:
    explicit ClientBudget(std::size_t limit) : limit_(limit) {}
    std::size_t limit() const { return limit_; }
    // False when the limit is reached; the caller then refuses the client.
    bool take()
    {
        std::size_t n = used_.load();
        do {
            if (n >= limit_) return false;
        } while (!used_.compare_exchange_weak(n, n + 1));
        return true;
    }
    void give() { --used_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

} // namespace kxsim::server
