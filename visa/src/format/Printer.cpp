/*
 * Turns a format and its arguments into bytes in one pass: plain characters and decoded escapes
 * are copied, and a directive read by parseDirective is rebuilt as a C conversion for snprintf to
 * carry out. Arguments come off the caller's va_list in a fixed order: width, precision, array
 * count, then the value or pointer. Callers pass them in that order, so it must not change. On an
 * error the text appended so far stays in the output.
 */
#include "format/Printer.h"

#include "format/FormatDirective.h"

#include <cstdio>
#include <cstring>

namespace qelvisa::format {

namespace {

// Widths and precisions beyond this are a fault of the caller, not a wish for gigabytes of blanks.
constexpr long maxField = 1 << 16;

// Runs snprintf with one value and appends the result.
template <class T> void append(std::string& out, const std::string& conversion, T value)
{
    // Short results are formatted once, on the stack. snprintf returns the length it needed even
    // when it cut the text, so a 200-character result fails the size test and is formatted again
    // into 201 bytes, one of them for the NUL.
    char small[128];
    int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        // The length comes from snprintf and not from a search for the NUL, so %c with the value 0
        // still adds its zero byte.
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), conversion.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

// Builds for example "%-8.3lld" from the flag '-', width 8, precision 3, length "ll" and code 'd'.
// A negative width or precision stands for one not given and is left out.
std::string cConversion(const Directive& d, int width, int precision, const char* length, char code)
{
    std::string conversion = "%" + d.flags;
    if (width >= 0) conversion += std::to_string(width);
    if (precision >= 0) conversion += "." + std::to_string(precision);
    conversion += length;
    conversion += code;
    return conversion;
}

bool isSigned(char code)
{
    return code == 'd' || code == 'i';
}

// One integer argument, widened to 64 bits with the sign rules of its own width.
long long integerArgument(const Directive& d, va_list* args)
{
    // va_arg must name the type that was passed: a short arrives promoted to int and is cut back
    // here. The unsigned casts keep a negative value in its own width, so -1 as a Short with code
    // 'u' gives 65535 and not a 64-bit value of all ones.
    switch (d.size) {
    case Size::Short: {
        int v = va_arg(*args, int);
        return isSigned(d.code) ? static_cast<short>(v) : static_cast<unsigned short>(v);
    }
    case Size::Long32: {
        ViInt32 v = va_arg(*args, ViInt32);
        return isSigned(d.code) ? v : static_cast<long long>(static_cast<ViUInt32>(v));
    }
    case Size::Long64: return va_arg(*args, long long);
    case Size::SizeT: return static_cast<long long>(va_arg(*args, std::size_t));
    default: {
        int v = va_arg(*args, int);
        return isSigned(d.code) ? v : static_cast<long long>(static_cast<unsigned>(v));
    }
    }
}

// One element of an array argument, by the element type the modifier names.
long long integerElement(const Directive& d, const void* array, long i)
{
    switch (d.size) {
    case Size::Short: {
        ViInt16 v = static_cast<const ViInt16*>(array)[i];
        return isSigned(d.code) ? v : static_cast<ViUInt16>(v);
    }
    case Size::Long32: {
        ViInt32 v = static_cast<const ViInt32*>(array)[i];
        return isSigned(d.code) ? v : static_cast<long long>(static_cast<ViUInt32>(v));
    }
    case Size::Long64: return static_cast<const long long*>(array)[i];
    case Size::SizeT: return static_cast<long long>(static_cast<const std::size_t*>(array)[i]);
    default: {
        int v = static_cast<const int*>(array)[i];
        return isSigned(d.code) ? v : static_cast<long long>(static_cast<unsigned>(v));
    }
    }
}

void appendInteger(std::string& out, const Directive& d, int width, int precision, long long v)
{
    // The value is a long long by now, so the length is "ll" whatever size the directive named.
    std::string conversion = cConversion(d, width, precision, "ll", d.code);
    if (isSigned(d.code))
        append(out, conversion, v);
    else
        append(out, conversion, static_cast<unsigned long long>(v));
}

void appendReal(std::string& out, const Directive& d, int width, int precision, long double v, bool wide)
{
    if (wide)
        append(out, cConversion(d, width, precision, "L", d.code), v);
    else
        append(out, cConversion(d, width, precision, "", d.code), static_cast<double>(v));
}

// The escapes that VISA reads in a format string itself, for callers whose language does not.
std::size_t literalEscape(const char* format, std::size_t i, char& c)
{
    char e = format[i + 1];
    switch (e) {
    case 'n': c = '\n'; return 2;
    case 'r': c = '\r'; return 2;
    case 't': c = '\t'; return 2;
    case '\\': c = '\\'; return 2;
    case '"': c = '"'; return 2;
    case '\'': c = '\''; return 2;
    default: break;
    }
    // Up to three octal digits make one byte: "\101" gives 1*64 + 0*8 + 1 = 65, the letter A, and
    // a step of 4. Above 255 the low eight bits remain.
    if (e >= '0' && e <= '7') {
        int v = 0;
        std::size_t n = 1;
        while (n <= 3 && format[i + n] >= '0' && format[i + n] <= '7') v = v * 8 + (format[i + n++] - '0');
        c = static_cast<char>(v & 0xFF);
        return n;
    }
    // An unknown escape yields the backslash with a step of 1, and the main loop handles what
    // follows: in "\%d" the % still starts a directive, and a backslash at the end does not step
    // over the NUL.
    c = '\\';
    return 1;
}

} // namespace

ViStatus print(const char* format, va_list* args, std::string& out, std::vector<std::size_t>* lineEnds,
               std::string& why)
{
    if (!format) {
        why = "no format";
        return VI_ERROR_USER_BUF;
    }
    for (std::size_t i = 0; format[i];) {
        if (format[i] != '%') {
            char c = format[i];
            std::size_t step = 1;
            if (c == '\\') step = literalEscape(format, i, c);
            out += c;
            // Positions count from the start of `out`, including text it held before the call. The
            // test sees the decoded character, so a real line feed, "\n" and "\12" count alike.
            if (c == '\n' && lineEnds) lineEnds->push_back(out.size());
            i += step;
            continue;
        }
        Directive d;
        std::size_t next = 0;
        ViStatus status = parseDirective(format, i, false, d, next, why);
        if (status != VI_SUCCESS) return status;
        i = next;
        if (d.code == '%') {
            out += '%';
            continue;
        }
        int width = d.width, precision = d.precision;
        if (d.widthFromArgument) {
            width = va_arg(*args, int);
            if (width < 0) {
                // A negative width from an argument means left-justified, as in C.
                d.flags += '-';
                width = width == -2147483647 - 1 ? 0 : -width;
            }
        }
        if (d.precisionFromArgument) {
            precision = va_arg(*args, int);
            if (precision < 0) precision = -1;
        }
        if (width > maxField || precision > maxField) {
            why = "width or precision too large";
            return VI_ERROR_INV_FMT;
        }
        const bool real = std::strchr("feEgG", d.code) != nullptr;

        if (d.array) {
            long count = d.count;
            if (d.countFromArgument) count = va_arg(*args, int);
            const void* array = va_arg(*args, const void*);
            if (count < 0) {
                why = "negative array size";
                return VI_ERROR_INV_FMT;
            }
            // A null array is accepted with a count of zero, which prints nothing.
            if (!array && count > 0) {
                why = "no array";
                return VI_ERROR_USER_BUF;
            }
            for (long k = 0; k < count; ++k) {
                if (k) out += ',';
                if (!real) {
                    appendInteger(out, d, width, precision, integerElement(d, array, k));
                } else if (d.size == Size::Long32) {
                    appendReal(out, d, width, precision, static_cast<const ViReal64*>(array)[k], false);
                } else if (d.size == Size::LongDouble) {
                    appendReal(out, d, width, precision, static_cast<const long double*>(array)[k], true);
                } else {
                    // Array elements lie in memory as plain floats here, while a single argument
                    // is read as double further down because C promotes float in a variable
                    // argument list.
                    appendReal(out, d, width, precision, static_cast<const ViReal32*>(array)[k], false);
                }
            }
            continue;
        }

        switch (d.code) {
        case 'c': append(out, cConversion(d, width, -1, "", 'c'), va_arg(*args, int)); break;
        case 's': {
            const char* s = va_arg(*args, const char*);
            // Passing a null pointer to %s is undefined in C, hence the substitute text.
            append(out, cConversion(d, width, precision, "", 's'), s ? s : "(null)");
            break;
        }
        default:
            if (!real) {
                appendInteger(out, d, width, precision, integerArgument(d, args));
            } else if (d.size == Size::LongDouble) {
                appendReal(out, d, width, precision, va_arg(*args, long double), true);
            } else {
                appendReal(out, d, width, precision, va_arg(*args, double), false);
            }
            break;
        }
    }
    return VI_SUCCESS;
}

} // namespace qelvisa::format
