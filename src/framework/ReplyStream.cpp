/*
 * Scans numbers off a reply with one position shared by successive extract calls. The integer
 * overloads pass their type's range to extractInteger and narrow its result; the real overload
 * finds the number's extent itself and leaves the conversion to from_chars. The position moves
 * past a number once its digits are found, even if the value is then refused. Nothing here skips a
 * separator: after the 5 of "5,7" the next call meets the comma and returns false.
 */
#include "framework/ReplyStream.h"

#include <charconv>
#include <limits>

namespace qel900 {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

void ReplyStream::skipWhiteSpace()
{
    while (position < text.size() && isWhiteSpace(text[position])) {
        ++position;
    }
}

bool ReplyStream::extractInteger(long long minimum, long long maximum, long long& value)
{
    skipWhiteSpace();
    std::size_t at = position;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t firstDigit = at;
    // Accumulated as a negative number, which holds the most negative value too;
    // the limit check keeps the accumulator far from overflow.
    long long magnitude = 0;
    bool tooLarge = false;
    // Digits after the limit is passed are still consumed, so that the position ends behind the
    // whole number and not inside it.
    while (at < text.size() && isDigit(text[at])) {
        if (!tooLarge) {
            magnitude = magnitude * 10 - (text[at] - '0');
            tooLarge = magnitude < -(std::numeric_limits<ViUInt32>::max() + 1LL);
        }
        ++at;
    }
    // A lone sign is left unread; only the white space before it is gone.
    if (at == firstDigit) {
        return false;
    }
    position = at;
    if (tooLarge) {
        return false;
    }
    // The accumulator is already negative: "-12" keeps its -12, while "12" has it negated to 12.
    value = negative ? magnitude : -magnitude;
    return value >= minimum && value <= maximum;
}

bool ReplyStream::extract(ViInt32& target)
{
    long long value = 0;
    if (!extractInteger(std::numeric_limits<ViInt32>::min(), std::numeric_limits<ViInt32>::max(), value)) {
        return false;
    }
    target = static_cast<ViInt32>(value);
    return true;
}

bool ReplyStream::extract(ViUInt16& target)
{
    long long value = 0;
    if (!extractInteger(0, std::numeric_limits<ViUInt16>::max(), value)) {
        return false;
    }
    target = static_cast<ViUInt16>(value);
    return true;
}

bool ReplyStream::extract(ViReal64& target)
{
    skipWhiteSpace();
    std::size_t at = position;
    const std::size_t signAt = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
            ++digits;
        }
    }
    // One digit on either side of the point is enough, so ".5" and "5." pass but "." does not.
    if (digits == 0) {
        return false;
    }
    // An exponent counts only when digits follow its letter and sign.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        // A separate index, so that "2e+" reads as 2 and leaves "e+" in place.
        std::size_t exponentAt = at + 1;
        if (exponentAt < text.size() && (text[exponentAt] == '+' || text[exponentAt] == '-')) {
            ++exponentAt;
        }
        if (exponentAt < text.size() && isDigit(text[exponentAt])) {
            while (exponentAt < text.size() && isDigit(text[exponentAt])) {
                ++exponentAt;
            }
            at = exponentAt;
        }
    }
    position = at;
    // from_chars takes no "+" sign; the number text is otherwise what it reads.
    const char* first = text.data() + signAt;
    const char* last = text.data() + at;
    if (*first == '+') {
        ++first;
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // "1e999" is well formed but fits no double, so it ends here with the target untouched.
    if (result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    target = value;
    return true;
}

} // namespace qel900
