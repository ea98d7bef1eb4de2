#pragma once
// A SCPI header pattern such as "CURRent[:LEVel][:IMMediate]": short forms in upper case, optional
// nodes in brackets. It matches the mnemonics of a header in short or long form.

#include <string>
#include <string_view>
#include <vector>

namespace kxsim {

class HeaderPattern {
public:
    explicit HeaderPattern(std::string_view pattern);
    // `mnemonics` are upper case, as the lexer gives them.
    bool matches(const std::vector<std::string>& mnemonics) const;
    // Every spelling that a matching header can start with (short and long forms, past optional nodes).
    std::vector<std::string> firstMnemonics() const;

private:
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional;
    };
    bool matchFrom(std::size_t node, std::size_t mnemonic, const std::vector<std::string>& mnemonics) const;

    std::vector<Node> nodes_;
};

} // namespace kxsim
