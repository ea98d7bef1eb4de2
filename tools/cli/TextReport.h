// Renders a command's result for people: aligned "name  value" lines for the
// scalars of an object, and a table for an array of objects.
#ifndef QEL900_CLI_TEXT_REPORT_H
#define QEL900_CLI_TEXT_REPORT_H

#include <string>

#include "Json.h"

namespace qel900cli {

std::string formatScalar(const Json& value);
std::string renderText(const Json& value);

}  // namespace qel900cli

#endif
