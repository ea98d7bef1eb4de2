#pragma once
// How a failure reaches the user: the driver's message and the instrument's
// queued errors on stderr, and the same facts as JSON for --json.

#include <exception>

#include "Json.h"

namespace qel900cli {

// The failure's description, printed nowhere.
Json describeFailure(const std::exception& failure);
// Prints the failure on stderr and returns its description.
Json reportFailure(const std::exception& failure);

} // namespace qel900cli
