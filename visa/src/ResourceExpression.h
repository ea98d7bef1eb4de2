#pragma once
// The expressions of viFindRsrc: a pattern over resource names in the VISA regular-expression
// language (? * + [...] [^...] | ( ) and \ for a literal), and an optional attribute part in
// braces such as {VI_ATTR_INTF_TYPE==6 && VI_ATTR_TCPIP_PORT!=5025}.

#include "ResourceName.h"

#include <visa.h>

#include <memory>
#include <regex>
#include <string>

namespace qelvisa {

class ResourceExpression {
public:
    // VI_SUCCESS, or VI_ERROR_INV_EXPR with the reason in `why`.
    static ViStatus compile(const std::string& text, ResourceExpression& out, std::string& why);

    // Whether a resource is matched: `name` as it is listed, `parsed` its meaning (attributes).
    bool matches(const std::string& name, const ResourceName& parsed) const;

    struct Node;

private:
    std::regex pattern_;
    std::shared_ptr<const Node> attributes_;   // null: no attribute part
};

// The VISA regular-expression language alone, as used for names and string attribute values.
bool compileVisaPattern(const std::string& pattern, std::regex& out, std::string& why);

} // namespace qelvisa
