#include "Detail.h"

namespace qelvisa::detail {

namespace {
thread_local std::string pending;
}

void note(std::string reason)
{
    // The innermost layer speaks first and knows most; outer layers only add context.
    if (pending.empty()) pending = std::move(reason);
    else pending = std::move(reason) + ": " + pending;
}

void clear()
{
    if (!pending.empty()) pending.clear();
}

std::string take()
{
    std::string out;
    out.swap(pending);
    return out;
}

} // namespace qelvisa::detail
