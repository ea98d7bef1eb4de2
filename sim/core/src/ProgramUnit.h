#pragma once
// The IEEE 488.2 lexer: one program message unit (header and parameters) from its text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kxsim {

// IEEE 488.2 white space: every byte 0x00-0x20 except LF, which ends a message.
inline bool isWhiteSpace(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 && u != 0x0A;
}

struct Parameter {
    enum class Kind { Numeric, Character, String };
    Kind kind = Kind::Numeric;
    double number = 0.0; // Numeric
    std::string text; // Character data in upper case, or the string's contents
};

struct ProgramUnit {
    bool empty = false; // only white space
    bool common = false; // a *XXX header
    bool absolute = false; // a leading ':' resets the path
    bool query = false;
    std::vector<std::string> mnemonics; // upper case; a common header is one mnemonic with its '*'
    std::vector<Parameter> parameters;
};

// Where the unit that starts at `from` ends: at the next ';' outside quoted strings, or at the end.
std::size_t findUnitEnd(std::string_view message, std::size_t from);

// Throws ScpiError (-101, -102, -138) for text that is not a well-formed unit.
ProgramUnit parseUnit(std::string_view text);

// Parses NRf (NR1, NR2, NR3) without a locale; false when `text` is not exactly one such number.
bool parseDecimalNumber(std::string_view text, double& value);

} // namespace kxsim
