#pragma once
// The instrument's replies to the queries that the tool sends through the
// pass-through call: trimmed text, fields, on/off states and numbers.

#include <string>
#include <vector>

namespace qel900cli {

std::string upperCase(std::string text);
std::string trim(const std::string& text);
std::vector<std::string> splitFields(const std::string& text);
// A boolean reply ("0", "1", "ON", "OFF") as "on" or "off".
std::string onOffReply(const std::string& reply);
// The number in a reply; 0 when it holds none.
double realReply(const std::string& reply);

} // namespace qel900cli
