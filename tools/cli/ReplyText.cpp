/*
 * Turns raw replies into clean words, fields, states and numbers; the last three go through
 * trim(), so a trailing line end does no harm.
 */
#include "ReplyText.h"

#include <cctype>

#include "CommandLine.h"

namespace qel900cli {

std::string upperCase(std::string text)
{
    // toupper is undefined for negative values other than EOF, which bytes above 127 are where
    // char is signed.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> splitFields(const std::string& text)
{
    // "1, 2,," gives "1", "2" and two empty fields; an empty text gives one empty field.
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        fields.push_back(trim(text.substr(start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string onOffReply(const std::string& reply)
{
    const std::string word = upperCase(trim(reply));
    // Any other word, and an empty reply, counts as off.
    return (word == "1" || word == "ON") ? "on" : "off";
}

double realReply(const std::string& reply)
{
    try {
        return parseReal(trim(reply), "reply");
    } catch (const UsageError&) {
        return 0.0;
    }
}

} // namespace qel900cli
