#include "ResourceExpression.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace qelvisa {

namespace {

// Expressions longer than any resource name are refused before the regex engine sees them.
constexpr std::size_t maxExpression = 1024;

struct Attribute {
    const char* name;
    ViAttr id;
    bool text;
};

const Attribute attributes[] = {
    {"VI_ATTR_INTF_TYPE", VI_ATTR_INTF_TYPE, false},
    {"VI_ATTR_INTF_NUM", VI_ATTR_INTF_NUM, false},
    {"VI_ATTR_RSRC_CLASS", VI_ATTR_RSRC_CLASS, true},
    {"VI_ATTR_RSRC_NAME", VI_ATTR_RSRC_NAME, true},
    {"VI_ATTR_TCPIP_ADDR", VI_ATTR_TCPIP_ADDR, true},
    {"VI_ATTR_TCPIP_HOSTNAME", VI_ATTR_TCPIP_HOSTNAME, true},
    {"VI_ATTR_TCPIP_PORT", VI_ATTR_TCPIP_PORT, false},
    {"VI_ATTR_TCPIP_DEVICE_NAME", VI_ATTR_TCPIP_DEVICE_NAME, true},
};

struct NamedValue {
    const char* name;
    long value;
};

const NamedValue namedValues[] = {
    {"VI_INTF_GPIB", VI_INTF_GPIB}, {"VI_INTF_VXI", VI_INTF_VXI}, {"VI_INTF_GPIB_VXI", VI_INTF_GPIB_VXI},
    {"VI_INTF_ASRL", VI_INTF_ASRL}, {"VI_INTF_PXI", VI_INTF_PXI},  {"VI_INTF_TCPIP", VI_INTF_TCPIP},
    {"VI_INTF_USB", VI_INTF_USB},   {"VI_TRUE", VI_TRUE},         {"VI_FALSE", VI_FALSE},
};

// The value of an attribute for a resource that has not been opened: what its name tells.
bool attributeOf(const ResourceName& r, ViAttr id, long long& number, std::string& text)
{
    const bool tcpip = r.kind == ResourceName::Kind::TcpipSocket || r.kind == ResourceName::Kind::TcpipVxi11 ||
                       r.kind == ResourceName::Kind::TcpipHislip;
    switch (id) {
    case VI_ATTR_INTF_TYPE: number = r.interfaceType(); return true;
    case VI_ATTR_INTF_NUM: number = r.board; return true;
    case VI_ATTR_RSRC_CLASS: text = r.resourceClass(); return true;
    case VI_ATTR_RSRC_NAME: text = r.canonical; return true;
    case VI_ATTR_TCPIP_ADDR:
    case VI_ATTR_TCPIP_HOSTNAME: text = r.host; return tcpip;
    case VI_ATTR_TCPIP_PORT: number = r.port; return r.kind == ResourceName::Kind::TcpipSocket;
    case VI_ATTR_TCPIP_DEVICE_NAME: text = r.device; return r.kind == ResourceName::Kind::TcpipVxi11 ||
                                                             r.kind == ResourceName::Kind::TcpipHislip;
    default: return false;
    }
}

} // namespace

struct ResourceExpression::Node {
    enum class Op { Or, And, Not, Compare } op = Op::Compare;
    std::shared_ptr<const Node> left, right;
    // Compare: attribute, operator and value.
    const Attribute* attribute = nullptr;
    std::string relation;      // == != < > <= >=
    bool textValue = false;
    long long number = 0;
    std::regex pattern;        // a text value, in the VISA pattern language

    bool eval(const ResourceName& r) const
    {
        switch (op) {
        case Op::Or: return left->eval(r) || right->eval(r);
        case Op::And: return left->eval(r) && right->eval(r);
        case Op::Not: return !left->eval(r);
        case Op::Compare: break;
        }
        long long n = 0;
        std::string t;
        // A resource without the attribute never matches a comparison with it.
        if (!attributeOf(r, attribute->id, n, t)) return false;
        if (attribute->text) {
            bool same = std::regex_match(t, pattern);
            return relation == "==" ? same : !same;
        }
        if (relation == "==") return n == number;
        if (relation == "!=") return n != number;
        if (relation == "<") return n < number;
        if (relation == ">") return n > number;
        if (relation == "<=") return n <= number;
        return n >= number;
    }
};

namespace {

using Node = ResourceExpression::Node;

class AttributeParser {
public:
    AttributeParser(const std::string& text, std::string& why) : s_(text), why_(why) {}

    std::shared_ptr<const Node> parse()
    {
        auto n = parseOr();
        skip();
        if (n && i_ != s_.size()) return fail("unexpected '" + s_.substr(i_, 1) + "'");
        return n;
    }

private:
    void skip()
    {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool eat(const char* token)
    {
        skip();
        std::size_t n = std::strlen(token);
        if (s_.compare(i_, n, token) != 0) return false;
        i_ += n;
        return true;
    }
    std::shared_ptr<const Node> fail(const std::string& why)
    {
        if (why_.empty()) why_ = "attribute expression: " + why;
        return nullptr;
    }
    std::shared_ptr<const Node> join(Node::Op op, std::shared_ptr<const Node> l, std::shared_ptr<const Node> r)
    {
        auto n = std::make_shared<Node>();
        n->op = op;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }
    std::shared_ptr<const Node> parseOr()
    {
        auto l = parseAnd();
        while (l && eat("||")) {
            auto r = parseAnd();
            if (!r) return nullptr;
            l = join(Node::Op::Or, l, r);
        }
        return l;
    }
    std::shared_ptr<const Node> parseAnd()
    {
        auto l = parseUnary();
        while (l && eat("&&")) {
            auto r = parseUnary();
            if (!r) return nullptr;
            l = join(Node::Op::And, l, r);
        }
        return l;
    }
    std::shared_ptr<const Node> parseUnary()
    {
        if (++depth_ > 64) return fail("nested too deeply");
        std::shared_ptr<const Node> result;
        if (eat("!") ) {
            auto inner = parseUnary();
            result = inner ? join(Node::Op::Not, inner, nullptr) : nullptr;
        } else if (eat("(")) {
            result = parseOr();
            if (result && !eat(")")) result = fail("missing ')'");
        } else {
            result = parseComparison();
        }
        --depth_;
        return result;
    }
    std::shared_ptr<const Node> parseComparison()
    {
        skip();
        std::size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        std::string name = s_.substr(start, i_ - start);
        if (name.empty()) return fail("attribute name expected");
        auto node = std::make_shared<Node>();
        for (auto& a : attributes)
            if (name == a.name) node->attribute = &a;
        if (!node->attribute) return fail("unknown attribute " + name);
        for (const char* rel : {"==", "!=", "<=", ">=", "<", ">"}) {
            if (eat(rel)) {
                node->relation = rel;
                break;
            }
        }
        if (node->relation.empty()) return fail("comparison expected after " + name);
        skip();
        if (node->attribute->text) {
            if (node->relation != "==" && node->relation != "!=") return fail(name + " takes == or != only");
            if (i_ >= s_.size() || s_[i_] != '"') return fail(name + " wants a quoted value");
            std::size_t end = s_.find('"', i_ + 1);
            if (end == std::string::npos) return fail("unclosed quote");
            std::string value = s_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            std::string why;
            if (!compileVisaPattern(value, node->pattern, why)) return fail(why);
            node->textValue = true;
            return node;
        }
        start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        std::string value = s_.substr(start, i_ - start);
        if (value.empty()) return fail("value expected after " + name);
        for (auto& v : namedValues)
            if (value == v.name) {
                node->number = v.value;
                return node;
            }
        try {
            std::size_t used = 0;
            node->number = std::stoll(value, &used, 0);
            if (used != value.size()) return fail("bad number " + value);
        } catch (...) {
            return fail("bad number " + value);
        }
        return node;
    }

    const std::string& s_;
    std::string& why_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

} // namespace

bool compileVisaPattern(const std::string& pattern, std::regex& out, std::string& why)
{
    std::string re;
    bool inSet = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (inSet) {
            if (c == ']') inSet = false;
            if (c == '\\' && i + 1 < pattern.size()) {
                re += '\\';
                re += pattern[++i];
                continue;
            }
            re += c;
            continue;
        }
        switch (c) {
        case '?': re += '.'; break;
        case '*':
        case '+':
            if (re.empty() || re.back() == '(' || re.back() == '|') {
                why = std::string("'") + c + "' with nothing before it";
                return false;
            }
            re += c;
            break;
        case '[':
            inSet = true;
            re += c;
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') re += pattern[++i];
            // A ']' first in the set is one of its characters.
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
                re += "\\]";
                ++i;
            }
            break;
        case '|':
        case '(':
        case ')': re += c; break;
        case '\\':
            if (i + 1 >= pattern.size()) {
                why = "'\\' at the end";
                return false;
            }
            c = pattern[++i];
            [[fallthrough]];
        default:
            if (!std::isalnum(static_cast<unsigned char>(c))) re += '\\';
            re += c;
            break;
        }
    }
    if (inSet) {
        why = "unclosed '['";
        return false;
    }
    try {
        out = std::regex(re, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        why = "malformed expression '" + pattern + "'";
        return false;
    }
    return true;
}

ViStatus ResourceExpression::compile(const std::string& text, ResourceExpression& out, std::string& why)
{
    if (text.empty() || text.size() > maxExpression) {
        why = text.empty() ? "empty expression" : "expression too long";
        return VI_ERROR_INV_EXPR;
    }
    // The attribute part starts at the first brace outside a character set.
    std::size_t brace = std::string::npos;
    bool inSet = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (inSet) {
            if (text[i] == ']') inSet = false;
            continue;
        }
        if (text[i] == '[') inSet = true;
        else if (text[i] == '{') {
            brace = i;
            break;
        }
    }
    std::string pattern = text.substr(0, brace);
    if (!compileVisaPattern(pattern, out.pattern_, why)) return VI_ERROR_INV_EXPR;
    out.attributes_.reset();
    if (brace != std::string::npos) {
        if (text.back() != '}') {
            why = "attribute expression without '}' at the end";
            return VI_ERROR_INV_EXPR;
        }
        std::string inner = text.substr(brace + 1, text.size() - brace - 2);
        AttributeParser parser(inner, why);
        out.attributes_ = parser.parse();
        if (!out.attributes_) return VI_ERROR_INV_EXPR;
    }
    return VI_SUCCESS;
}

bool ResourceExpression::matches(const std::string& name, const ResourceName& parsed) const
{
    if (!std::regex_match(name, pattern_)) return false;
    return !attributes_ || attributes_->eval(parsed);
}

} // namespace qelvisa
