#pragma once
// Renders a command's result for people: aligned "name  value" lines for the
// scalars of an object, and a table for an array of objects.

#include <string>

#include "Json.h"

namespace qel900cli {

std::string formatScalar(const Json& value);
std::string renderText(const Json& value);

} // namespace qel900cli
