#pragma once
// The instrument's error queue: 20 entries, then -350 in the last place, as IEEE 488.2 asks.

#include <cstddef>
#include <deque>

#include "error_list.h"

namespace kxsim {

class ErrorQueue {
public:
    static constexpr std::size_t capacity = 20;

    // False when the queue was full and `code` was lost to the overflow.
    bool push(ErrorCode code);
    // The oldest error, or NoError when the queue is empty.
    ErrorCode pop();
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::deque<ErrorCode> entries_;
};

} // namespace kxsim
