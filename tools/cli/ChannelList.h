#pragma once
// The channels of a mainframe that one test drives at once, as the user
// writes them: "1-6", "1,3,5" or a mix ("1-3,6").

#include <string>
#include <vector>

namespace qel900cli {

// Channels in the order written, each once; throws UsageError for a mistake.
std::vector<long> parseChannelList(const std::string& text);

// One value for every channel: a single value for all, or a comma-separated
// list with one value per channel in the order of the channel list. With
// `channels` 0, any number of values is a list of its own.
std::vector<double> perChannelValues(const std::string& text, size_t channels, const std::string& what);

// Replaces "{channel}" in a file name pattern with the channel number.
std::string channelFileName(const std::string& pattern, long channel);

} // namespace qel900cli
