/*
 * Writes JSON on one line and rounds doubles by way of decimal text, so 1.23456 at three digits
 * becomes 1.23.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qel900cli {

std::string dumpJson(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

double roundToDigits(double value, int digits)
{
    if (!std::isfinite(value)) return value;
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return std::strtod(text, nullptr);
}

} // namespace qel900cli
