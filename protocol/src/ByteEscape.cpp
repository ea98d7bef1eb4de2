/*
 * Turns raw bytes into printable ASCII text, giving control bytes, quotes, backslashes and bytes
 * from 0x7F up an escape.
 */
#include "qelprotocol/ByteEscape.h"

namespace qelprotocol {

std::string escapeBytes(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            // The loop variable is unsigned, so 0xE9 compares as 233 and becomes \xE9; a signed
            // char would index hex negatively.
            if (c < 0x20 || c >= 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

} // namespace qelprotocol
