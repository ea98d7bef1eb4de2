#pragma once
// The reason behind a failure, noted by the layer that knows it and shown by viStatusDesc.
// One exported call runs on one thread, so the note is thread-local until the call ends.

#include <string>

namespace qelvisa::reasons {

void note(std::string reason);
// Forgets any reason noted so far, without the cost of handing it out.
void clear();
// Returns the reason noted since the last take, and forgets it.
std::string take();

} // namespace qelvisa::reasons
