/*
 * Compiles a SCPI header pattern into nodes, each with a short and a long form, and matches lists
 * of mnemonics against them. Comparison is exact and the compiled forms are upper case, so
 * mnemonics must arrive in upper case.
 */
#include "HeaderPattern.h"

#include <cctype>

namespace kxsim {

HeaderPattern::HeaderPattern(std::string_view pattern)
{
    std::size_t i = 0;
    while (i < pattern.size()) {
        bool optional = false;
        if (pattern[i] == '[') {
            optional = true;
            ++i;
        }
        // The colon may stand inside the bracket too, so VOLTage[:LEVel] and [SOURce]:VOLTage both
        // work.
        if (i < pattern.size() && pattern[i] == ':') ++i;
        Node node{{}, {}, optional};
        while (i < pattern.size() && pattern[i] != ':' && pattern[i] != '[' && pattern[i] != ']') {
            // VOLTage gives the short form VOLT and the long form VOLTAGE.
            char c = pattern[i++];
            // The short form is the upper-case part, with digits and '*' that belong to it.
            if (!std::islower(static_cast<unsigned char>(c))) node.shortForm += c;
            node.longForm += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (i < pattern.size() && pattern[i] == ']') ++i;
        nodes_.push_back(node);
    }
}

bool HeaderPattern::matches(const std::vector<std::string>& mnemonics) const
{
    return matchFrom(0, 0, mnemonics);
}

std::vector<std::string> HeaderPattern::firstMnemonics() const
{
    std::vector<std::string> first;
    for (const Node& n : nodes_) {
        first.push_back(n.shortForm);
        if (n.longForm != n.shortForm) first.push_back(n.longForm);
        // Optional nodes may be left out, so a header can start with any of them or with the first
        // required node.
        if (!n.optional) break;
    }
    return first;
}

bool HeaderPattern::matchFrom(std::size_t node, std::size_t mnemonic, const std::vector<std::string>& mnemonics) const
{
    if (node == nodes_.size()) return mnemonic == mnemonics.size();
    const Node& n = nodes_[node];
    if (mnemonic < mnemonics.size()) {
        const std::string& m = mnemonics[mnemonic];
        // Using the node is tried first; if the rest then fails, an optional node is skipped
        // instead.
        if ((m == n.shortForm || m == n.longForm) && matchFrom(node + 1, mnemonic + 1, mnemonics)) return true;
    }
    return n.optional && matchFrom(node + 1, mnemonic, mnemonics);
}

} // namespace kxsim
