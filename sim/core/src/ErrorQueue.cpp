/*
 * Holds errors first in, first out up to a fixed capacity, and finds their texts by expanding the
 * shared list into a switch.
 */
#include "ErrorQueue.h"

namespace kxsim {

std::string_view errorText(ErrorCode code)
{
    switch (code) {
#define KXSIM_ERROR_CASE(name, value, text)                                                                            \
    case ErrorCode::name: return text;
        KXSIM_ERRORS(KXSIM_ERROR_CASE)
#undef KXSIM_ERROR_CASE
    }
    return "Unknown error";
}

bool ErrorQueue::push(ErrorCode code)
{
    if (entries_.size() < capacity) {
        entries_.push_back(code);
        return true;
    }
    // The newest error is lost; the last place says that something was.
    entries_.back() = ErrorCode::QueueOverflow;
    // False lets KxLoad::raise record the loss in the event status register too.
    return false;
}

ErrorCode ErrorQueue::pop()
{
    if (entries_.empty()) return ErrorCode::NoError;
    ErrorCode code = entries_.front();
    entries_.pop_front();
    return code;
}

} // namespace kxsim
