/*
 * Turns the text of a program message into units that a command handler can read. findUnitEnd cuts
 * the message at its semicolons; parseUnit then splits one piece into header and fields and gives
 * each trimmed field to parseParameter, which leaves numbers to parseDecimalNumber. findUnitEnd
 * and parseUnit both step over quoted strings with skipString, so they agree on which separators
 * are mere text. Malformed units leave as a thrown ScpiError, and no state is kept between calls.
 */
#include "ProgramUnit.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "ErrorList.h"

namespace kxsim {
namespace {

bool isAlpha(char c)
{
    // The cast matters: std::isalpha is undefined for a negative char, which a byte above 0x7F can
    // be.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isMnemonicChar(char c)
{
    return isAlpha(c) || isDigit(c) || c == '_';
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Skips a quoted string that starts at `i`; a doubled quote stands for one. Returns the index after it.
std::size_t skipString(std::string_view text, std::size_t i)
{
    // The caller guarantees that `i` is on the opening quote; the same character, single or
    // double, must close the string.
    char quote = text[i++];
    while (i < text.size()) {
        if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // No closing quote was found. Callers must test for npos before they use the result as an
    // index.
    return std::string_view::npos;
}

Parameter parseParameter(std::string_view text)
{
    Parameter p;
    // An empty field, as between the commas of "1,,2", ends here.
    if (text.empty()) throw ScpiError{ErrorCode::SyntaxError};
    char first = text.front();
    if (first == '"' || first == '\'') {
        std::size_t end = skipString(text, 0);
        // The closing quote must be the last character. Text behind it gives a smaller index and
        // an unclosed string gives npos, so one comparison refuses both.
        if (end != text.size()) throw ScpiError{ErrorCode::SyntaxError};
        p.kind = Parameter::Kind::String;
        // The bounds leave out the outer quotes. For 'it''s' the loop copies the first inner
        // quote, skips the second and yields it's.
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            p.text += text[i];
            if (text[i] == first) ++i; // The doubled quote counts once.
        }
        return p;
    }
    if (isAlpha(first)) {
        for (char c : text)
            if (!isMnemonicChar(c)) throw ScpiError{ErrorCode::SyntaxError};
        p.kind = Parameter::Kind::Character;
        p.text = upper(text);
        return p;
    }
    if (isDigit(first) || first == '+' || first == '-' || first == '.') {
        // A unit suffix after the number is refused: this family takes plain SI values.
        std::size_t numberEnd = text.size();
        while (numberEnd > 0 && (isAlpha(text[numberEnd - 1]) || isWhiteSpace(text[numberEnd - 1]))) --numberEnd;
        std::string_view number = text.substr(0, numberEnd);
        if (numberEnd < text.size()) {
            // A trailing exponent letter belongs to the number ("1E" is malformed, not a suffix).
            std::string_view suffix = trim(text.substr(numberEnd));
            bool suffixWord = !suffix.empty();
            // The suffix must be one run of letters: "10 A" is refused as a suffix, while "10 A B"
            // has a space inside it and is a syntax error.
            for (char c : suffix) suffixWord = suffixWord && isAlpha(c);
            double ignored;
            // The number in front must be valid by itself before the suffix gets the blame, so
            // "1..2 A" is reported as a syntax error.
            if (suffixWord && parseDecimalNumber(number, ignored)) throw ScpiError{ErrorCode::SuffixNotAllowed};
            throw ScpiError{ErrorCode::SyntaxError};
        }
        if (!parseDecimalNumber(number, p.number)) throw ScpiError{ErrorCode::SyntaxError};
        p.kind = Parameter::Kind::Numeric;
        return p;
    }
    throw ScpiError{ErrorCode::InvalidCharacter};
}

} // namespace

bool parseDecimalNumber(std::string_view text, double& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t mantissaStart = i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and a
    // lone sign fail.
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        // IEEE 488.2 allows white space between the mantissa and the exponent; we do not.
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < text.size() && isDigit(text[j])) {
            ++j;
            ++expDigits;
        }
        // An exponent mark needs at least one digit after its optional sign, so "1E+" is refused.
        if (expDigits == 0) return false;
        i = j;
    }
    // Anything left over, such as the second point in "1.2.3", makes the whole text invalid;
    // `value` is then untouched.
    if (i != text.size()) return false;
    // The sign is left out because from_chars does not accept a leading '+'; it is applied again
    // at the end.
    std::string_view body = text.substr(mantissaStart);
    // from_chars refuses a leading '.', so give it a zero in front.
    std::string buffer = body.front() == '.' ? "0" + std::string(body) : std::string(body);
    double parsed = 0.0;
    auto result = std::from_chars(buffer.data(), buffer.data() + buffer.size(), parsed);
    if (result.ptr != buffer.data() + buffer.size()) {
        if (result.ec != std::errc::result_out_of_range) return false;
        parsed = HUGE_VAL; // Out-of-range values fail the command's limits later.
    }
    value = negative ? -parsed : parsed;
    return true;
}

std::size_t findUnitEnd(std::string_view message, std::size_t from)
{
    std::size_t i = from;
    while (i < message.size()) {
        char c = message[i];
        if (c == ';') return i;
        if (c == '"' || c == '\'') {
            std::size_t end = skipString(message, i);
            // An unclosed string swallows the rest of the message, later semicolons included, and
            // parseUnit then rejects that piece.
            if (end == std::string_view::npos) return message.size();
            i = end;
            continue;
        }
        ++i;
    }
    return message.size();
}

ProgramUnit parseUnit(std::string_view text)
{
    ProgramUnit unit;
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    if (i == text.size()) {
        // Blank text between two semicolons is therefore a unit without mnemonics, not an error.
        unit.empty = true;
        return unit;
    }

    if (text[i] == '*') {
        unit.common = true;
        std::size_t start = i++;
        while (i < text.size() && isAlpha(text[i])) ++i;
        // `i` has moved only past the '*', so no letter followed it.
        if (i == start + 1) throw ScpiError{ErrorCode::SyntaxError};
        unit.mnemonics.push_back(upper(text.substr(start, i - start)));
    } else {
        if (text[i] == ':') {
            unit.absolute = true;
            ++i;
        }
        for (;;) {
            // Runs for every mnemonic, also after a colon, so "SYST:" and "SYST::ERR" are syntax
            // errors, while "SYST:#" has an invalid character. Digits and '_' may follow the first
            // letter but not replace it.
            if (i >= text.size() || !isAlpha(text[i]))
                throw ScpiError{i < text.size() && !isMnemonicChar(text[i]) && text[i] != ':' && text[i] != '?' &&
                                        !isWhiteSpace(text[i])
                                    ? ErrorCode::InvalidCharacter
                                    : ErrorCode::SyntaxError};
            std::size_t start = i;
            while (i < text.size() && isMnemonicChar(text[i])) ++i;
            unit.mnemonics.push_back(upper(text.substr(start, i - start)));
            if (i < text.size() && text[i] == ':') {
                ++i;
                continue;
            }
            break;
        }
    }
    if (i < text.size() && text[i] == '?') {
        unit.query = true;
        ++i;
    }

    if (i == text.size()) return unit;
    // Only white space may separate the header from its parameters: "VOLT,5" is a syntax error and
    // "VOLT#5" an invalid character.
    if (!isWhiteSpace(text[i]))
        throw ScpiError{isMnemonicChar(text[i]) || text[i] == ',' || text[i] == ':' || text[i] == '?'
                            ? ErrorCode::SyntaxError
                            : ErrorCode::InvalidCharacter};
    std::string_view rest = trim(text.substr(i));
    // White space alone after the header adds no parameter.
    if (rest.empty()) return unit;

    std::size_t from = 0;
    for (;;) {
        std::size_t j = from;
        // Commas inside quotes do not separate fields: "a,b",2 gives two parameters, a string and
        // a number.
        while (j < rest.size() && rest[j] != ',') {
            if (rest[j] == '"' || rest[j] == '\'') {
                std::size_t end = skipString(rest, j);
                if (end == std::string_view::npos) throw ScpiError{ErrorCode::SyntaxError};
                j = end;
            } else {
                ++j;
            }
        }
        unit.parameters.push_back(parseParameter(trim(rest.substr(from, j - from))));
        if (j == rest.size()) break;
        // After a trailing comma `from` equals the size of `rest`, so the next pass takes an empty
        // field and parseParameter throws.
        from = j + 1;
    }
    return unit;
}

} // namespace kxsim
