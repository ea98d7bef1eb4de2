#include "reply_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kxsim {

std::string formatNR3(double value)
{
    // SCPI's not-a-number stands in for a value that cannot be written.
    if (!std::isfinite(value)) value = 9.91e37;
    if (value == 0.0) value = 0.0;  // No "-0.00000E+00".
    char text[40];
    std::snprintf(text, sizeof text, "%+.5E", value);
    // Some C libraries write three exponent digits; the reply always has the shortest form of two or more.
    std::string s(text);
    std::size_t e = s.find('E');
    if (e == std::string::npos || e + 2 >= s.size()) return s;
    int exponent = std::atoi(s.c_str() + e + 1);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return s.substr(0, e) + tail;
}

std::string formatNR1(long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+ld", value);
    return text;
}

std::string formatBool(bool value) { return value ? "1" : "0"; }

} // namespace kxsim
