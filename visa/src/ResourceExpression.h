#pragma once
// The expressions of viFindRsrc: a pattern over resource names in the VISA regular-expression
// language (? * + [...] [^...] | ( ) and \ for a literal), and an optional attribute part in
// braces such as {VI_ATTR_INTF_TYPE==6 && VI_ATTR_TCPIP_PORT!=5025}.

#include "ResourceName.h"

#include <visa.h>

#include <memory>
#include <string>
#include <vector>

namespace qelvisa {

// The VISA regular-expression language alone, as used for names and string attribute values:
// compiled to a small automaton and matched against the whole text, without case, in time
// proportional to pattern and text (no backtracking, whatever the pattern).
class VisaPattern {
public:
    // False with the reason in `why` for a malformed pattern.
    bool compile(const std::string& pattern, std::string& why);
    bool matches(const std::string& text) const;

    struct State {
        enum class Kind { Epsilon, Test, Match } kind = Kind::Epsilon;
        bool any = false; // Test: '?'
        bool negate = false; // Test: [^...]
        std::vector<std::pair<unsigned char, unsigned char>> ranges; // Test: characters, lower case
        std::vector<int> next;
    };

private:
    std::vector<State> states_;
    int start_ = 0;
};

class ResourceExpression {
public:
    // VI_SUCCESS, or VI_ERROR_INV_EXPR with the reason in `why`.
    static ViStatus compile(const std::string& text, ResourceExpression& out, std::string& why);

    // Whether a resource is matched: `name` as it is listed, `parsed` its meaning (attributes).
    bool matches(const std::string& name, const ResourceName& parsed) const;

    struct Node;

private:
    VisaPattern pattern_;
    std::shared_ptr<const Node> attributes_; // null: no attribute part
};

} // namespace qelvisa
