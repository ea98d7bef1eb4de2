#pragma once
// The reason behind a failure, noted by the layer that knows it and shown by viStatusDesc.
// One exported call runs on one thread, so the note is thread-local until the call ends.

#include <string>

namespace qelvisa::detail {

void note(std::string reason);
// Returns the reason noted since the last take, and forgets it.
std::string take();

} // namespace qelvisa::detail
