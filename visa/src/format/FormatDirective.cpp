/*
 * Splits one conversion of a format string into the fields of a Directive. The parts are read in
 * their fixed order, each moving the index on, and the combination is judged at the end, once the
 * code is known. Printing and scanning share the path but differ over '*' and '#' and in the codes
 * they accept. On failure `why` holds the explanation, `next` is untouched and the directive may
 * be half filled.
 */
#include "format/FormatDirective.h"

#include <cctype>
#include <cstring>

namespace qelvisa::format {

namespace {

// Must not be given '\0': strchr also finds the terminator and would report it as a code. The
// caller tests for it first.
bool isCode(char c, bool scan)
{
    if (std::strchr("diuoxXcsfeEgG%", c)) return true;
    return scan && (c == 't' || c == 'T' || c == '[');
}

// Reads a run of digits; false if the number does not fit an int.
bool readNumber(const char* format, std::size_t& i, long& value)
{
    // No digits at all give 0 and success, so "%.f" means a precision of 0.
    value = 0;
    while (std::isdigit(static_cast<unsigned char>(format[i]))) {
        value = value * 10 + (format[i] - '0');
        if (value > 0x7FFFFFFF) return false;
        ++i;
    }
    return true;
}

} // namespace

ViStatus parseDirective(const char* format, std::size_t at, bool scan, Directive& out, std::size_t& next,
                        std::string& why)
{
    out = Directive{};
    std::size_t i = at + 1;
    auto invalid = [&](const char* what) {
        why = std::string(what) + " at offset " + std::to_string(at) + " of the format";
        return VI_ERROR_INV_FMT;
    };
    auto unsupported = [&]() {
        why = "conversion '" + std::string(format + at, i - at + (format[i] ? 1 : 0)) + "' is not supported";
        return VI_ERROR_NSUP_FMT;
    };

    // When scanning, '*' suppresses the assignment; when printing, it is met further down and
    // takes the width from an argument.
    if (scan && format[i] == '*') {
        out.suppress = true;
        ++i;
    }
    while (format[i] && std::strchr("-+ #0", format[i])) out.flags += format[i++];
    // In a scan '#' asks for a size argument, so it is taken out of the flags and recorded
    // separately.
    if (scan && out.flags.find('#') != std::string::npos) {
        out.sizeFromArgument = true;
        out.flags.erase(out.flags.find('#'), 1);
    }
    long n = 0;
    if (format[i] == '*' && !scan) {
        out.widthFromArgument = true;
        ++i;
    } else if (std::isdigit(static_cast<unsigned char>(format[i]))) {
        if (!readNumber(format, i, n)) return invalid("width too large");
        out.width = static_cast<int>(n);
    }
    // As an example, "%,3.2lf" gives an array with count 3, precision 2, size Long32 and code 'f'.
    if (format[i] == ',') {
        out.array = true;
        ++i;
        if (format[i] == '#') {
            out.countFromArgument = true;
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(format[i]))) {
            if (!readNumber(format, i, n) || n == 0) return invalid("bad array size");
            out.count = n;
        } else {
            return invalid("array size missing");
        }
    }
    if (format[i] == '.') {
        ++i;
        if (format[i] == '*' && !scan) {
            out.precisionFromArgument = true;
            ++i;
        } else {
            if (!readNumber(format, i, n)) return invalid("precision too large");
            out.precision = static_cast<int>(n);
        }
    }
    switch (format[i]) {
    case 'h':
        out.size = Size::Short;
        ++i;
        break;
    case 'l':
        // A second 'l' must be looked for before settling on Long32, or "%lld" would be left with
        // 'l' as its code.
        ++i;
        if (format[i] == 'l') {
            out.size = Size::Long64;
            ++i;
        } else {
            out.size = Size::Long32;
        }
        break;
    case 'L':
        out.size = Size::LongDouble;
        ++i;
        break;
    case 'z':
        out.size = Size::SizeT;
        ++i;
        break;
    default: break;
    }
    char code = format[i];
    if (code == '\0') return invalid("unfinished conversion");
    if (!isCode(code, scan)) return unsupported();
    out.code = code;
    ++i;
    if (code == '[') {
        std::size_t start = i;
        // A ']' right after '[' or '[^' belongs to the set, as in C.
        if (format[i] == '^') ++i;
        if (format[i] == ']') ++i;
        while (format[i] && format[i] != ']') ++i;
        // For "%[^]a]" the leading "^]" is stepped over first, so the stored set is "^]a".
        if (format[i] != ']') return invalid("unclosed %[");
        out.set.assign(format + start, i - start);
        ++i;
    }

    const bool integer = std::strchr("diuoxX", code) != nullptr;
    const bool real = std::strchr("feEgG", code) != nullptr;
    const bool text = std::strchr("cstT[", code) != nullptr;
    if (code == '%' && (out.array || out.size != Size::Default || out.suppress)) return invalid("modifiers on %%");
    // An array needs numeric elements, so a count with a text code or %% is refused.
    if (out.array && !(integer || real)) return unsupported();
    if (integer && out.size == Size::LongDouble) return unsupported();
    if (real && (out.size == Size::Short || out.size == Size::Long64 || out.size == Size::SizeT)) return unsupported();
    if (text && out.size != Size::Default) return unsupported();
    // When printing, '#' is refused with c and s but stays a flag for the numeric codes.
    if (!scan && (integer || text) && out.flags.find('#') != std::string::npos && std::strchr("cs", code))
        return unsupported();
    next = i;
    return VI_SUCCESS;
}

} // namespace qelvisa::format
