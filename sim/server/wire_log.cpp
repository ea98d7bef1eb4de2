/*
 * Makes raw bytes printable on one line: common control characters and the backslash get short
 * escapes, other bytes outside printable ASCII become \xNN.
 */
#include "wire_log.h"

#include <cstdio>

namespace kxsim::server {

std::string escapeBytes(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        // Without the unsigned copy, a byte such as 0xB5 could be sign-extended and print as
        // FFFFFFB5.
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (u < 0x20 || u >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace kxsim::server
