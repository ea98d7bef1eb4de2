#include "framework/NumberText.h"

#include <charconv>
#include <cmath>

namespace qel900 {

namespace {

constexpr int significantDigits = 6;
constexpr std::size_t exponentDigits = 3;

} // namespace

std::string integerText(ViInt32 value)
{
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string realText(ViReal64 value)
{
    // The SCPI representations of not-a-number and of the infinities, written
    // in the format of every other real.
    if (std::isnan(value)) {
        return "9.91e+037";
    }
    if (std::isinf(value)) {
        return value > 0 ? "9.9e+037" : "-9.9e+037";
    }
    // to_chars in general format with a precision is %.6g of the "C" locale.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, significantDigits).ptr;
    std::string result(text, end);
    // It writes at least two exponent digits; the driver always writes three.
    const auto e = result.find('e');
    if (e != std::string::npos) {
        const std::size_t digitsAt = e + 2; // after the exponent's sign
        const std::size_t digits = result.size() - digitsAt;
        if (digits < exponentDigits) {
            result.insert(digitsAt, exponentDigits - digits, '0');
        }
    }
    return result;
}

} // namespace qel900
