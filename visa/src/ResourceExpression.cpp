/*
 * Compiles a resource search expression and tests resource names against it.
 * ResourceExpression::compile() splits the text at the first brace: the part before it goes
 * through PatternCompiler into a state machine, and the part in braces through AttributeParser
 * into a tree of Nodes. matches() runs the machine over the name first and then evaluates the
 * tree, if there is one, on the parsed name. Text values inside the tree are patterns too, so both
 * halves rely on VisaPattern. Faults travel back as a failed result with a message in `why`.
 */
#include "ResourceExpression.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace qelvisa {

namespace {

// Expressions longer than any resource name are refused before they are compiled.
constexpr std::size_t maxExpression = 1024;

struct Attribute {
    const char* name;
    ViAttr id;
    // Decides both the syntax and the comparison: true wants a quoted pattern with == or !=, false
    // a number or a named value with any of the six relations.
    bool text;
};

const Attribute attributes[] = {
    {"VI_ATTR_INTF_TYPE", VI_ATTR_INTF_TYPE, false},   {"VI_ATTR_INTF_NUM", VI_ATTR_INTF_NUM, false},
    {"VI_ATTR_RSRC_CLASS", VI_ATTR_RSRC_CLASS, true},  {"VI_ATTR_RSRC_NAME", VI_ATTR_RSRC_NAME, true},
    {"VI_ATTR_TCPIP_ADDR", VI_ATTR_TCPIP_ADDR, true},  {"VI_ATTR_TCPIP_HOSTNAME", VI_ATTR_TCPIP_HOSTNAME, true},
    {"VI_ATTR_TCPIP_PORT", VI_ATTR_TCPIP_PORT, false}, {"VI_ATTR_TCPIP_DEVICE_NAME", VI_ATTR_TCPIP_DEVICE_NAME, true},
};

struct NamedValue {
    const char* name;
    long value;
};

const NamedValue namedValues[] = {
    {"VI_INTF_GPIB", VI_INTF_GPIB}, {"VI_INTF_VXI", VI_INTF_VXI}, {"VI_INTF_GPIB_VXI", VI_INTF_GPIB_VXI},
    {"VI_INTF_ASRL", VI_INTF_ASRL}, {"VI_INTF_PXI", VI_INTF_PXI}, {"VI_INTF_TCPIP", VI_INTF_TCPIP},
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
    // Only socket resources answer with a port; for other kinds a comparison with it fails
    // whatever the number.
    case VI_ATTR_TCPIP_PORT: number = r.port; return r.kind == ResourceName::Kind::TcpipSocket;
    case VI_ATTR_TCPIP_DEVICE_NAME:
        text = r.device;
        return r.kind == ResourceName::Kind::TcpipVxi11 || r.kind == ResourceName::Kind::TcpipHislip;
    default: return false;
    }
}

} // namespace

// One step of a parsed expression. Or and And use both children, Not uses `left` alone, and
// Compare uses the remaining fields and has no children. Nodes are not changed after parsing, so
// they can be shared as const.
struct ResourceExpression::Node {
    enum class Op { Or, And, Not, Compare } op = Op::Compare;
    std::shared_ptr<const Node> left, right;
    // Compare: attribute, operator and value.
    const Attribute* attribute = nullptr;
    std::string relation; // == != < > <= >=
    bool textValue = false;
    long long number = 0;
    VisaPattern pattern; // a text value, in the VISA pattern language

    bool eval(const ResourceName& r) const
    {
        switch (op) {
        case Op::Or: return left->eval(r) || right->eval(r);
        case Op::And: return left->eval(r) && right->eval(r);
        // Negation also turns the false of a missing attribute into true. For a resource without a
        // port, VI_ATTR_TCPIP_PORT != 5025 is false, but !(VI_ATTR_TCPIP_PORT == 5025) is true.
        case Op::Not: return !left->eval(r);
        case Op::Compare: break;
        }
        long long n = 0;
        std::string t;
        // A resource without the attribute never matches a comparison with it.
        if (!attributeOf(r, attribute->id, n, t)) return false;
        if (attribute->text) {
            bool same = pattern.matches(t);
            // The parser lets only == and != through for text, so anything else here means !=.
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

// Recursive descent with one method per precedence level: parseOr calls parseAnd, which calls
// parseUnary, so && binds tighter than || and ! tightest. A null node means failure and is passed
// straight up. The parser keeps references to the text and to `why`, so both must outlive it.
class AttributeParser {
public:
    AttributeParser(const std::string& text, std::string& why) : s_(text), why_(why) {}

    std::shared_ptr<const Node> parse()
    {
        auto n = parseOr();
        skip();
        // A complete expression followed by more text is an error, for instance a stray ')' that
        // no group has consumed.
        if (n && i_ != s_.size()) return fail("unexpected '" + s_.substr(i_, 1) + "'");
        return n;
    }

private:
    void skip()
    {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Moves past the token only when all of it is there; otherwise just leading spaces are
    // skipped, so callers can try one token after another.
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
        // The first message wins, as it is the closest to the fault; outer levels that fail in
        // turn do not replace it. `why` has to be empty at the start for the new message to
        // appear.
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
            // Builds the tree to the left: a || b || c becomes (a || b) || c.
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
        // Each '!' or '(' adds a level of recursion, and this limit protects the stack. The count
        // drops again on the way out, so terms side by side do not add up.
        if (++depth_ > 64) return fail("nested too deeply");
        std::shared_ptr<const Node> result;
        if (eat("!")) {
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
        // The two-character relations must come before "<" and ">". Otherwise "<=" would be read
        // as "<" and the '=' left behind as the start of the value.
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
            // A separate string lets fail() add its prefix to the pattern's message. Written
            // straight into why_, the bare message would count as the first one and stay as it is.
            std::string why;
            if (!node->pattern.compile(value, why)) return fail(why);
            node->textValue = true;
            return node;
        }
        start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        std::string value = s_.substr(start, i_ - start);
        if (value.empty()) return fail("value expected after " + name);
        // The names are not tied to an attribute: each may follow any numeric one, and is simply
        // replaced by its number.
        for (auto& v : namedValues)
            if (value == v.name) {
                node->number = v.value;
                return node;
            }
        try {
            std::size_t used = 0;
            // Base 0 reads "0x10" as 16 and "010" as 8. `used` exposes a partly read value: "12ab"
            // stops after 2 of 4 characters and is refused. Words that are no number and values
            // out of range throw and end in the same message.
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

namespace {

// Applied to the pattern and to the text alike, which makes matching ignore case. The argument is
// unsigned because tolower must not be given a negative char.
unsigned char fold(unsigned char c)
{
    return static_cast<unsigned char>(std::tolower(c));
}

// Thompson's construction: each part of the pattern becomes a fragment with one entry and one
// exit state, joined by empty moves.
class PatternCompiler {
public:
    PatternCompiler(const std::string& p, std::vector<VisaPattern::State>& states, std::string& why)
        : p_(p), states_(states), why_(why)
    {
    }

    // The whole pattern; the start state, or -1 on a fault.
    int compile()
    {
        int entry = 0, exit = 0;
        if (!alternatives(entry, exit, 0)) return -1;
        // alternatives() stops at the end or at a ')' it did not open, so anything left over is an
        // unmatched ')'.
        if (i_ != p_.size()) return fault("unmatched ')'");
        int match = add(VisaPattern::State::Kind::Match);
        states_[static_cast<std::size_t>(exit)].next.push_back(match);
        return entry;
    }

private:
    using Kind = VisaPattern::State::Kind;

    // Adding a state may move the whole vector. States are therefore named by index, and a
    // reference to one must not be kept across a call of this method.
    int add(Kind kind)
    {
        states_.emplace_back();
        states_.back().kind = kind;
        return static_cast<int>(states_.size() - 1);
    }
    void link(int from, int to) { states_[static_cast<std::size_t>(from)].next.push_back(to); }
    int fault(const std::string& why)
    {
        if (why_.empty()) why_ = why;
        return -1;
    }

    bool alternatives(int& entry, int& exit, int depth)
    {
        // fault() returns -1, so comparing it with 0 records the message and yields false in one
        // expression.
        if (depth > 32) return fault("groups nested too deeply") >= 0;
        // All alternatives share this entry and exit. In "a|b" the entry leads to both a and b,
        // and both lead to the exit. An empty alternative is allowed and matches nothing but empty
        // text.
        entry = add(Kind::Epsilon);
        exit = add(Kind::Epsilon);
        for (;;) {
            int e = 0, x = 0;
            if (!sequence(e, x, depth)) return false;
            link(entry, e);
            link(x, exit);
            if (i_ < p_.size() && p_[i_] == '|') {
                ++i_;
                continue;
            }
            return true;
        }
    }

    bool sequence(int& entry, int& exit, int depth)
    {
        // Starts as a single state that is both entry and exit, so an empty sequence matches empty
        // text. Each atom is then hooked to the current exit, which moves forward.
        entry = exit = add(Kind::Epsilon);
        while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
            int e = 0, x = 0;
            if (!atom(e, x, depth)) return false;
            // Repetition applies to the atom just read. "a+" must pass through a once before it
            // reaches `after`; "a*" gets an extra `before` state with a way around a. Only one
            // sign is taken here, so the second in "a**" reaches atom() and is refused.
            if (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+')) {
                char q = p_[i_++];
                int after = add(Kind::Epsilon);
                link(x, e); // again
                link(x, after); // or on
                if (q == '*') {
                    int before = add(Kind::Epsilon);
                    link(before, e);
                    link(before, after);
                    e = before;
                }
                x = after;
            }
            link(exit, e);
            exit = x;
        }
        return true;
    }

    bool atom(int& entry, int& exit, int depth)
    {
        char c = p_[i_];
        if (c == '*' || c == '+') return fault(std::string("'") + c + "' with nothing before it") >= 0;
        if (c == '(') {
            ++i_;
            if (!alternatives(entry, exit, depth + 1)) return false;
            if (i_ >= p_.size() || p_[i_] != ')') return fault("unclosed '('") >= 0;
            ++i_;
            return true;
        }
        entry = add(Kind::Test);
        exit = add(Kind::Epsilon);
        link(entry, exit);
        // Taken after both add() calls, since either could have moved the vector.
        VisaPattern::State& s = states_[static_cast<std::size_t>(entry)];
        // '?' stands for exactly one character of any kind, so "?*" matches any text, empty text
        // included.
        if (c == '?') {
            s.any = true;
            ++i_;
            return true;
        }
        if (c == '[') return set(entry);
        if (c == '\\') {
            if (i_ + 1 >= p_.size()) return fault("'\\' at the end") >= 0;
            c = p_[++i_];
        }
        unsigned char l = fold(static_cast<unsigned char>(c));
        s.ranges.push_back({l, l});
        ++i_;
        return true;
    }

    bool set(int state)
    {
        ++i_; // '['
        VisaPattern::State& s = states_[static_cast<std::size_t>(state)];
        if (i_ < p_.size() && p_[i_] == '^') {
            s.negate = true;
            ++i_;
        }
        bool first = true;
        // A ']' in first place is a member and does not close the set: "[]a]" accepts ']' and 'a'.
        // The same holds right after '^'.
        while (i_ < p_.size() && (p_[i_] != ']' || first)) {
            first = false;
            unsigned char lo = static_cast<unsigned char>(p_[i_]);
            if (lo == '\\' && i_ + 1 < p_.size()) lo = static_cast<unsigned char>(p_[++i_]);
            ++i_;
            unsigned char hi = lo;
            // A '-' just before the closing bracket is an ordinary character: "[a-]" accepts 'a'
            // and '-'.
            if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
                hi = static_cast<unsigned char>(p_[i_ + 1]);
                i_ += 2;
                // Compared before folding, by character code: "[a-Z]" is refused, because 'Z' is
                // 90 and 'a' is 97.
                if (hi < lo) return fault("a range that runs backwards") >= 0;
            }
            // Both cases of a letter range, as names compare without case.
            for (unsigned v = lo; v <= hi; ++v) {
                // Folds character by character, because folding only the ends could reverse a
                // range: "[X-c]" would become x to c. The counter is wider than a char, so a range
                // that ends at 255 still finishes.
                unsigned char f = fold(static_cast<unsigned char>(v));
                s.ranges.push_back({f, f});
            }
        }
        if (i_ >= p_.size()) return fault("unclosed '['") >= 0;
        ++i_; // ']'
        return true;
    }

    const std::string& p_;
    std::vector<VisaPattern::State>& states_;
    std::string& why_;
    std::size_t i_ = 0;
};

} // namespace

// Replaces whatever was compiled before. On failure start_ is -1, and matches() then returns false
// for any text.
bool VisaPattern::compile(const std::string& pattern, std::string& why)
{
    states_.clear();
    PatternCompiler compiler(pattern, states_, why);
    start_ = compiler.compile();
    return start_ >= 0;
}

// Follows all possible paths at once, one character at a time, instead of backtracking. The work
// per character is bounded by the size of the machine, even for nested repetitions.
bool VisaPattern::matches(const std::string& text) const
{
    if (states_.empty() || start_ < 0) return false;
    // The states the automaton is in; `mark` keeps a state from entering a set twice.
    std::vector<unsigned> mark(states_.size(), 0);
    unsigned generation = 1;
    std::vector<int> current, next, stack;
    // Adds a state and all that it reaches by empty moves. The mark also ends the loops that
    // repeating an empty group creates, as in "()*".
    auto close = [&](std::vector<int>& set, int from) {
        stack.push_back(from);
        while (!stack.empty()) {
            int s = stack.back();
            stack.pop_back();
            if (mark[static_cast<std::size_t>(s)] == generation) continue;
            mark[static_cast<std::size_t>(s)] = generation;
            set.push_back(s);
            const State& st = states_[static_cast<std::size_t>(s)];
            if (st.kind == State::Kind::Epsilon)
                for (int n : st.next) stack.push_back(n);
        }
    };
    close(current, start_);
    for (char ch : text) {
        unsigned char c = fold(static_cast<unsigned char>(ch));
        // A new number makes all earlier marks stale, which saves clearing the vector for each
        // character.
        ++generation;
        next.clear();
        for (int s : current) {
            const State& st = states_[static_cast<std::size_t>(s)];
            // Only Test states consume a character. A Match state reached too early drops out
            // here, so a match has to cover the whole text.
            if (st.kind != State::Kind::Test) continue;
            bool hit = false;
            for (auto& r : st.ranges)
                if (c >= r.first && c <= r.second) hit = true;
            if (st.negate) hit = !hit;
            if (st.any || hit)
                for (int n : st.next) close(next, n);
        }
        current.swap(next);
        if (current.empty()) return false;
    }
    // "GPIB" thus does not match "GPIB0::1::INSTR", while "GPIB?*" does: the '?' repeats over the
    // rest and leaves the Match state in the final set.
    for (int s : current)
        if (states_[static_cast<std::size_t>(s)].kind == State::Kind::Match) return true;
    return false;
}

// `out` is written in place and not restored on an error, so it should be used only after
// VI_SUCCESS.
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
        // Skips the escaped character as well, so "\{" stays part of the name pattern.
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (inSet) {
            if (text[i] == ']') inSet = false;
            continue;
        }
        if (text[i] == '[')
            inSet = true;
        else if (text[i] == '{') {
            brace = i;
            break;
        }
    }
    // Without a brace the position is npos, and the whole text becomes the pattern.
    std::string pattern = text.substr(0, brace);
    if (!out.pattern_.compile(pattern, why)) return VI_ERROR_INV_EXPR;
    // Drops the attribute part of an earlier compilation, which would otherwise still filter when
    // the new text has none.
    out.attributes_.reset();
    if (brace != std::string::npos) {
        if (text.back() != '}') {
            why = "attribute expression without '}' at the end";
            return VI_ERROR_INV_EXPR;
        }
        // Leaves out both braces: in "ab{c}" the brace is at 2 and the size is 5, which gives one
        // character from position 3.
        std::string inner = text.substr(brace + 1, text.size() - brace - 2);
        AttributeParser parser(inner, why);
        out.attributes_ = parser.parse();
        if (!out.attributes_) return VI_ERROR_INV_EXPR;
    }
    return VI_SUCCESS;
}

bool ResourceExpression::matches(const std::string& name, const ResourceName& parsed) const
{
    // Both parts must hold. The pattern sees the name as passed in, while the attributes are read
    // from `parsed`, so the two arguments should describe the same resource.
    if (!pattern_.matches(name)) return false;
    return !attributes_ || attributes_->eval(parsed);
}

} // namespace qelvisa
