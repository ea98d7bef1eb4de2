#include "FailureReason.h"

namespace qelvisa::reasons {

namespace {
thread_local std::string pending;
// Plain data, so that the check at the start of every call reaches no more than this flag.
thread_local bool anyNoted = false;
} // namespace

void note(std::string reason)
{
    anyNoted = true;
    // The innermost layer speaks first and knows most; outer layers only add context.
    if (pending.empty())
        pending = std::move(reason);
    else
        pending = std::move(reason) + ": " + pending;
}

void clear()
{
    if (!anyNoted) return;
    anyNoted = false;
    pending.clear();
}

std::string take()
{
    anyNoted = false;
    std::string out;
    out.swap(pending);
    return out;
}

} // namespace qelvisa::reasons
