/*
 * Turns raw bytes into printable text in the style of a C string literal, so that line ends and
 * control bytes stay visible in reports.
 */
#include "visa_double.h"

#include <cstdio>

namespace visa_double {

std::string escape(const std::string& bytes) {
    std::string out;
    // Unsigned, so that byte 0x80 gives \x80 and is not sign-extended where char is signed.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

}  // namespace visa_double
