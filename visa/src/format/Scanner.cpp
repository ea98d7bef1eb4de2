/*
 * Reads a reply byte by byte from a ScanSource and stores values as a VISA format directs. run
 * walks the format and gives a parsed directive to convert, which picks the integer, real, array
 * or text path; these store through pointers drawn from the caller's va_list. A byte once taken is
 * not put back, so the code peeks first and leaves a byte that does not fit for the next
 * directive. The first failure ends the scan, and results stored before it remain.
 */
#include "format/Scanner.h"

#include "format/FormatDirective.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qelvisa::format {

namespace {

// Unlike std::isspace this does not depend on the locale, and a negative result of peek is simply
// no space.
bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class Scan {
public:
    // Keeps the pointer and both references, so their targets must outlive the scan. What va_arg
    // consumes moves the caller's own list on.
    Scan(va_list* args, ScanSource& in, std::string& why) : args_(args), in_(in), why_(why) {}

    // Counts directives that stored a result: an array counts once whatever its length, and
    // suppressed directives and %% do not count.
    int assigned = 0;

    ViStatus run(const char* format)
    {
        for (std::size_t i = 0; format[i];) {
            char c = format[i];
            if (isSpace(static_cast<unsigned char>(c))) {
                while (isSpace(static_cast<unsigned char>(format[i]))) ++i;
                skipSpace();
                continue;
            }
            if (c != '%') {
                // A literal must match at once, with no white space skipped before it: "V" in the
                // format does not match " V" in the reply.
                if (in_.peek() != static_cast<unsigned char>(c)) return mismatch(std::string("'") + c + "'");
                in_.take();
                ++i;
                continue;
            }
            Directive d;
            std::size_t next = 0;
            ViStatus status = parseDirective(format, i, true, d, next, why_);
            if (status != VI_SUCCESS) return status;
            directive_.assign(format + i, next - i);
            i = next;
            status = convert(d);
            if (status != VI_SUCCESS) return status;
        }
        return VI_SUCCESS;
    }

private:
    void skipSpace()
    {
        while (isSpace(in_.peek())) in_.take();
    }

    ViStatus mismatch(const std::string& what)
    {
        // A device error outranks the format error, since the missing text is then just its
        // consequence. Otherwise the offending byte is peeked at for the message and stays unread.
        if (in_.status() < 0) return in_.status();
        int c = in_.peek();
        if (c < 0)
            why_ = "the reply ended before " + what;
        else
            why_ = "the reply has '" + std::string(1, static_cast<char>(c)) + "' where the format wants " + what;
        return VI_ERROR_INV_FMT;
    }

    // Collects a number's characters: an integer in `base` (0 for %i's own choice) or a real.
    std::string numberText(int width, bool real, int base)
    {
        std::string text;
        // A width of zero or less means no limit. Signs, points and an 0x prefix count towards it,
        // so width 3 takes "-12" from "-123" and leaves the 3.
        std::size_t limit = width > 0 ? static_cast<std::size_t>(width) : SIZE_MAX;
        auto more = [&] { return text.size() < limit; };
        auto accept = [&](bool ok) {
            if (!ok || !more()) return false;
            text += static_cast<char>(in_.peek());
            in_.take();
            return true;
        };
        int c = in_.peek();
        if (c == '+' || c == '-') accept(true);
        if (real) {
            bool digits = false;
            while (std::isdigit(in_.peek()) && accept(true)) digits = true;
            if (in_.peek() == '.' && accept(true))
                while (std::isdigit(in_.peek()) && accept(true)) digits = true;
            // The exponent mark is taken before its digits are seen. "2E+3" is collected whole,
            // but "2EV" ends as "2E", which readReal refuses because strtold stops after the 2.
            if (digits && (in_.peek() == 'e' || in_.peek() == 'E') && accept(true)) {
                if (in_.peek() == '+' || in_.peek() == '-') accept(true);
                while (std::isdigit(in_.peek()) && accept(true)) {
                }
            }
            if (!digits) {
                // INF and NAN as strtod spells them.
                while (std::isalpha(in_.peek()) && text.size() < 8 && accept(true)) {
                }
            }
            return text;
        }
        // The prefix settles the base: with base 0, "0x1F" is read as hexadecimal and "017" as
        // octal, while a lone "0" counts as octal and still gives 0. With base 16 the prefix is
        // optional.
        if (base == 0 || base == 16) {
            if (in_.peek() == '0' && accept(true)) {
                if ((in_.peek() == 'x' || in_.peek() == 'X') && accept(true))
                    base = 16;
                else if (base == 0)
                    base = 8;
            }
            if (base == 0) base = 10;
        }
        // Must come after the base is settled, because the lambda copies it.
        auto isDigit = [base](int ch) {
            if (base == 16) return std::isxdigit(ch) != 0;
            if (base == 8) return ch >= '0' && ch <= '7';
            return std::isdigit(ch) != 0;
        };
        while (isDigit(in_.peek()) && accept(true)) {
        }
        return text;
    }

    ViStatus readInteger(const Directive& d, long long& value)
    {
        skipSpace();
        int base = 10;
        switch (d.code) {
        case 'i': base = 0; break;
        case 'o': base = 8; break;
        case 'x':
        case 'X': base = 16; break;
        default: break;
        }
        std::string text = numberText(d.width, false, base);
        errno = 0;
        char* end = nullptr;
        // %u takes a sign as C does; strtoll reads both, and the store narrows.
        value = std::strtoll(text.c_str(), &end, base);
        // Text that strtoll does not use to its end is refused, such as "0x" with no digit after
        // it. If the text is empty, mismatch can name the byte in the way; otherwise the
        // characters are already taken, so the message quotes them.
        if (text.empty() || end != text.c_str() + text.size() ||
            (text.size() == 1 && (text[0] == '+' || text[0] == '-'))) {
            if (text.empty()) return mismatch("a number for " + directive_);
            why_ = "'" + text + "' is no number for " + directive_;
            return VI_ERROR_INV_FMT;
        }
        // Values above the signed range get a second try as unsigned: 18446744073709551615 is held
        // as -1 in `value` and regains its meaning when stored in a 64-bit unsigned variable.
        if (errno == ERANGE) {
            errno = 0;
            value = static_cast<long long>(std::strtoull(text.c_str(), &end, base));
            if (errno == ERANGE) {
                why_ = "'" + text + "' is out of range";
                return VI_ERROR_INV_FMT;
            }
        }
        return VI_SUCCESS;
    }

    ViStatus readReal(const Directive& d, long double& value)
    {
        skipSpace();
        std::string text = numberText(d.width, true, 10);
        char* end = nullptr;
        value = std::strtold(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size()) {
            if (text.empty()) return mismatch("a number for " + directive_);
            why_ = "'" + text + "' is no number for " + directive_;
            return VI_ERROR_INV_FMT;
        }
        return VI_SUCCESS;
    }

    void storeInteger(const Directive& d, void* to, long i, long long v)
    {
        // Unsigned variables are written through the signed type of the same width, which leaves
        // the same bits: 65535 in a Short is stored as -1 and reads back as 65535. Larger values
        // lose their high bits without an error.
        switch (d.size) {
        case Size::Short: static_cast<ViInt16*>(to)[i] = static_cast<ViInt16>(v); break;
        case Size::Long32: static_cast<ViInt32*>(to)[i] = static_cast<ViInt32>(v); break;
        case Size::Long64: static_cast<long long*>(to)[i] = v; break;
        case Size::SizeT: static_cast<std::size_t*>(to)[i] = static_cast<std::size_t>(v); break;
        default: static_cast<int*>(to)[i] = static_cast<int>(v); break;
        }
    }

    // Scalars default to float as in C; arrays name their element by the modifier the same way.
    void storeReal(const Directive& d, void* to, long i, long double v)
    {
        switch (d.size) {
        case Size::Long32: static_cast<double*>(to)[i] = static_cast<double>(v); break;
        case Size::LongDouble: static_cast<long double*>(to)[i] = v; break;
        default: static_cast<float*>(to)[i] = static_cast<float>(v); break;
        }
    }

    ViStatus convertArray(const Directive& d, bool real)
    {
        // Works both ways: it brings the room on entry and receives the number of elements on
        // success.
        ViInt32* countArgument = nullptr;
        long room = d.count;
        if (d.countFromArgument) {
            countArgument = va_arg(*args_, ViInt32*);
            if (!countArgument) {
                why_ = "no array size";
                return VI_ERROR_USER_BUF;
            }
            room = *countArgument;
        }
        void* to = d.suppress ? nullptr : va_arg(*args_, void*);
        if (!d.suppress && !to && room > 0) {
            why_ = "no array";
            return VI_ERROR_USER_BUF;
        }
        long got = 0;
        // Goes on until the room is full or no comma follows. With the reply "1,2,3", room 5 gives
        // a count of 3, while room 2 leaves ",3" unread.
        while (got < room) {
            if (got) {
                skipSpace();
                if (in_.peek() != ',') break;
                in_.take();
            }
            ViStatus status;
            if (real) {
                long double v = 0;
                status = readReal(d, v);
                if (status == VI_SUCCESS && to) storeReal(d, to, got, v);
            } else {
                long long v = 0;
                status = readInteger(d, v);
                if (status == VI_SUCCESS && to) storeInteger(d, to, got, v);
            }
            // Elements already stored stay, but the count argument and `assigned` are left as they
            // were.
            if (status != VI_SUCCESS) return status;
            ++got;
        }
        if (countArgument) *countArgument = static_cast<ViInt32>(got);
        if (!d.suppress) ++assigned;
        return VI_SUCCESS;
    }

    // The strings: %s, %c, %[...], %t, %T. The '#' flag takes the room (with the NUL) as ViInt32*
    // and gives back the count stored, so that a reply cannot run past the caller's buffer.
    ViStatus convertText(const Directive& d)
    {
        ViInt32* roomArgument = nullptr;
        if (!d.suppress && d.sizeFromArgument) {
            roomArgument = va_arg(*args_, ViInt32*);
            if (!roomArgument || *roomArgument <= 0) {
                why_ = "no room for " + directive_;
                return VI_ERROR_USER_BUF;
            }
        }
        char* to = d.suppress ? nullptr : va_arg(*args_, char*);
        if (!d.suppress && !to) {
            why_ = "no buffer for " + directive_;
            return VI_ERROR_USER_BUF;
        }
        std::size_t room = SIZE_MAX;
        // One place is kept for the NUL except under %c, which writes none: a room of 10 allows
        // nine characters of %s.
        if (roomArgument) room = static_cast<std::size_t>(*roomArgument) - (d.code == 'c' ? 0 : 1);
        std::size_t limit = d.width > 0 ? static_cast<std::size_t>(d.width) : SIZE_MAX;
        if (d.code == 'c' && d.width <= 0) limit = 1;
        // What does not fit stays in the buffer for the next read rather than being lost.
        if (room < limit) limit = room;
        std::size_t n = 0;
        auto put = [&](int c) {
            if (to) to[n] = static_cast<char>(c);
            ++n;
        };

        bool negate = !d.set.empty() && d.set[0] == '^';
        auto inSet = [&](int c) {
            bool found = false;
            // A '-' between two characters makes a range, and the loop jumps past all three; a '-'
            // at the end stands for itself. "0-9-" therefore matches the digits and '-'.
            for (std::size_t k = negate ? 1 : 0; k < d.set.size(); ++k) {
                if (k + 2 < d.set.size() && d.set[k + 1] == '-') {
                    if (c >= static_cast<unsigned char>(d.set[k]) && c <= static_cast<unsigned char>(d.set[k + 2]))
                        found = true;
                    k += 2;
                } else if (static_cast<unsigned char>(d.set[k]) == c) {
                    found = true;
                }
            }
            return found != negate;
        };

        if (d.code == 's') skipSpace();
        const ViUInt8 term = in_.termChar();
        while (n < limit) {
            int c = in_.peek();
            if (c < 0) break;
            if (d.code == 's' && isSpace(c)) break;
            if (d.code == '[' && !inSet(c)) break;
            // Has to be asked before take, while the byte is still the current one.
            bool last = in_.endsReply();
            put(c);
            in_.take();
            if (d.code == 't' && last) break;
            // The byte that stops the reading has been stored already, so with a line feed as
            // termination character %T returns "1.5\n" as four characters.
            if (d.code == 'T' && c == term) break;
        }
        // The loop also stops when a read fails, so the status is checked before a partial text
        // could pass as a result.
        if (in_.status() < 0) return in_.status();
        // %c has to reach its limit: %3c fails on a reply of two bytes. The other forms need at
        // least one character.
        if (n == 0 || (d.code == 'c' && n < limit)) return mismatch("text for " + directive_);
        if (to) {
            if (d.code != 'c') to[n] = '\0';
            if (roomArgument) *roomArgument = static_cast<ViInt32>(n);
            ++assigned;
        }
        return VI_SUCCESS;
    }

    ViStatus convert(const Directive& d)
    {
        if (d.code == '%') {
            skipSpace();
            if (in_.peek() != '%') return mismatch("'%'");
            in_.take();
            return VI_SUCCESS;
        }
        const bool real = std::strchr("feEgG", d.code) != nullptr;
        const bool integer = std::strchr("diuoxX", d.code) != nullptr;
        if (d.array) return convertArray(d, real);
        if (integer) {
            long long v = 0;
            ViStatus status = readInteger(d, v);
            if (status != VI_SUCCESS) return status;
            if (!d.suppress) {
                // The pointer is drawn after the number has been read, so a null one is reported
                // with the input already consumed.
                void* to = va_arg(*args_, void*);
                if (!to) return userBuffer();
                storeInteger(d, to, 0, v);
                ++assigned;
            }
            return VI_SUCCESS;
        }
        if (real) {
            long double v = 0;
            ViStatus status = readReal(d, v);
            if (status != VI_SUCCESS) return status;
            if (!d.suppress) {
                void* to = va_arg(*args_, void*);
                if (!to) return userBuffer();
                storeReal(d, to, 0, v);
                ++assigned;
            }
            return VI_SUCCESS;
        }
        return convertText(d);
    }

    ViStatus userBuffer()
    {
        why_ = "no variable for " + directive_;
        return VI_ERROR_USER_BUF;
    }

    va_list* args_;
    ScanSource& in_;
    std::string& why_;
    std::string directive_;
};

} // namespace

ViStatus scan(const char* format, va_list* args, ScanSource& in, int& assigned, std::string& why)
{
    assigned = 0;
    if (!format) {
        why = "no format";
        return VI_ERROR_USER_BUF;
    }
    Scan s(args, in, why);
    ViStatus status = s.run(format);
    // Copied on failure too, so the caller learns how many results were stored before it.
    assigned = s.assigned;
    return status;
}

} // namespace qelvisa::format
