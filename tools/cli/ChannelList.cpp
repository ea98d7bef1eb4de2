/*
 * Turns what the user types for channels, per-channel values and file names into checked numbers
 * and names. Both list parsers cut their text at commas with one helper and leave the number
 * syntax to parseInteger and parseReal, so a mistake comes out as a UsageError. No state is kept
 * between calls; the value parser is told the channel count and never sees the channel list.
 */
#include "ChannelList.h"

#include <algorithm>

#include "CommandLine.h"

namespace qel900cli {

namespace {

// More channels than any mainframe holds is a mistake, not a plan.
constexpr long maxChannel = 64;

// Empty pieces are kept: "1,,3" gives "1", "" and "3", and an empty text gives one empty piece, so
// the callers can refuse them.
std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

long channelNumber(const std::string& text)
{
    const long n = parseInteger(text, "channel");
    if (n < 1 || n > maxChannel) throw UsageError("channel " + text + " is not a channel number (1-64)");
    return n;
}

} // namespace

std::vector<long> parseChannelList(const std::string& text)
{
    if (text.empty()) throw UsageError("--channels needs a list such as 1-6 or 1,3,5");
    std::vector<long> channels;
    for (const std::string& part : splitCommas(text)) {
        if (part.empty()) throw UsageError("--channels: an empty item in '" + text + "'");
        // Only the first dash splits. "-3" leaves an empty first half and "1-3-5" leaves "3-5" as
        // the second, and parseInteger refuses both.
        const size_t dash = part.find('-');
        long first = 0, last = 0;
        if (dash == std::string::npos) {
            first = last = channelNumber(part);
        } else {
            first = channelNumber(part.substr(0, dash));
            last = channelNumber(part.substr(dash + 1));
            if (last < first) throw UsageError("--channels: the range " + part + " runs backwards");
        }
        // Single numbers take this path too, with first equal to last. "1-3,6" gives 1, 2, 3, 6,
        // while "1-3,2" fails at the second 2.
        for (long c = first; c <= last; ++c) {
            if (std::find(channels.begin(), channels.end(), c) != channels.end()) {
                throw UsageError("--channels: channel " + std::to_string(c) + " is named twice");
            }
            channels.push_back(c);
        }
    }
    return channels;
}

std::vector<double> perChannelValues(const std::string& text, size_t channels, const std::string& what)
{
    const std::vector<std::string> parts = splitCommas(text);
    // For 6 channels, 1 or 6 values pass and 2 are refused, before any of them is parsed as a
    // number.
    if (channels > 0 && parts.size() != 1 && parts.size() != channels) {
        throw UsageError("--" + what + " takes one value or one per channel (" + std::to_string(channels) + "), not " +
                         std::to_string(parts.size()));
    }
    std::vector<double> values;
    for (const std::string& part : parts) values.push_back(parseReal(part, "--" + what));
    if (channels > 0 && values.size() == 1) values.assign(channels, values.front());
    return values;
}

std::string channelFileName(const std::string& pattern, long channel)
{
    std::string out = pattern;
    const std::string mark = "{channel}";
    // The search resumes at the inserted digits, which cannot contain the mark, so the loop ends
    // once every mark is replaced.
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
        out.replace(at, mark.size(), std::to_string(channel));
    }
    return out;
}

} // namespace qel900cli
