#include "ReplyFormat.h"

#include <charconv>
#include <cmath>

namespace kxsim {

std::string formatNR3(double value)
{
    // SCPI's not-a-number stands in for a value that cannot be written.
    if (!std::isfinite(value)) value = 9.91e37;
    // to_chars rounds exactly as printf does, without a locale or a format string to parse.
    char text[40];
    text[0] = value < 0 ? '-' : '+'; // No "-0.00000E+00".
    auto result = std::to_chars(text + 1, text + sizeof text, std::fabs(value), std::chars_format::scientific, 5);
    for (char* p = text + 1; p < result.ptr; ++p)
        if (*p == 'e') *p = 'E';
    return std::string(text, result.ptr);
}

std::string formatNR1(long value)
{
    char text[32];
    text[0] = value < 0 ? '-' : '+';
    // The magnitude as unsigned, so that the most negative value has one too.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    auto result = std::to_chars(text + 1, text + sizeof text, magnitude);
    return std::string(text, result.ptr);
}

std::string formatBool(bool value)
{
    return value ? "1" : "0";
}

} // namespace kxsim
