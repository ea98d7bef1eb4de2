// viFindRsrc's expressions: names and attribute parts against a table of resources.

#include "ResourceExpression.h"

#include <gtest/gtest.h>

using namespace qelvisa;

namespace {

// A resource's position here is the digit matching() reports for it, so the expected strings below
// depend on this order. Inserting or reordering entries changes their meaning. From index 10 on
// the output becomes ambiguous, since "10" also reads as 1 followed by 0.
const char* resources[] = {
    "TCPIP::10.0.0.5::inst0::INSTR", // 0
    "TCPIP::10.0.0.6::5025::SOCKET", // 1
    "ASRL/dev/ttyUSB0::INSTR", // 2
    "ASRL1::INSTR", // 3
    "TCPIP::load::hislip0::INSTR", // 4
    "GPIB0::5::INSTR", // 5
};

// Returns the indices of the matching resources in ascending order, so "014" means entries 0, 1
// and 4. An empty result means the expression compiled but nothing matched. A refused expression
// yields "invalid: " plus the reason, which equals no row's expected value and shows up in the
// failure output.
std::string matching(const char* expression)
{
    ResourceExpression e;
    std::string why;
    if (ResourceExpression::compile(expression, e, why) != VI_SUCCESS) return "invalid: " + why;
    std::string out;
    for (std::size_t i = 0; i < sizeof resources / sizeof resources[0]; ++i) {
        ResourceName parsed;
        std::string ignored;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_EQ(parseResourceName(resources[i], parsed, ignored), VI_SUCCESS);
        if (e.matches(resources[i], parsed)) out += std::to_string(i);
    }
    return out;
}

TEST(ResourceExpression, Patterns)
{
    // '?' stands for one character and '*' repeats what precedes it, so "?*" takes any run.
    // "ASRL[^0-9]?*" picks only entry 2, where '/' follows ASRL; in entry 3 a digit does.
    struct Row {
        const char* expression;
        const char* want;
    } rows[] = {
        {"?*", "012345"},
        {"?*::INSTR", "02345"},
        {"?*INSTR", "02345"},
        {"tcpip?*", "014"}, // names compare without case
        {"ASRL?*INSTR", "23"},
        {"ASRL[0-9]::INSTR", "3"},
        {"ASRL[^0-9]?*", "2"},
        {"?*SOCKET|GPIB?*", "15"},
        {"(ASRL|GPIB)?*", "235"},
        {"TCPIP::10.0.0.?::?*", "01"},
        {"TCPIP::10\\.0\\.0\\.5?*", "0"},
        {"AS*RL1::INSTR", "3"}, // '*' repeats the character before it
        {"ASRL1+::INSTR", "3"},
        {"TCPIP", ""}, // the whole name must match
        {"?*::inst0::INSTR", "0"},
    };
    for (auto& r : rows) EXPECT_EQ(matching(r.expression), r.want) << r.expression;
}

TEST(ResourceExpression, AttributeParts)
{
    // The part in braces narrows what the pattern selected: "?*INSTR" alone gives 02345, and
    // excluding type 6 leaves 235. A quoted value is itself a pattern, as "10.0.0.?" shows.
    // Resources without a TCP/IP address simply don't match there.
    struct Row {
        const char* expression;
        const char* want;
    } rows[] = {
        {"?*{VI_ATTR_INTF_TYPE==6}", "014"},
        {"?*{VI_ATTR_INTF_TYPE == VI_INTF_ASRL}", "23"},
        {"?*INSTR{VI_ATTR_INTF_TYPE!=6}", "235"},
        {"?*{VI_ATTR_INTF_TYPE==6 && VI_ATTR_TCPIP_PORT==5025}", "1"},
        {"?*{VI_ATTR_INTF_TYPE==4 || VI_ATTR_INTF_TYPE==1}", "235"},
        {"?*{!(VI_ATTR_INTF_TYPE==6)}", "235"},
        {"?*{VI_ATTR_INTF_NUM>0}", "3"},
        {"?*{VI_ATTR_RSRC_CLASS==\"SOCKET\"}", "1"},
        {"?*{VI_ATTR_TCPIP_ADDR==\"10.0.0.?\"}", "01"},
        {"?*{VI_ATTR_INTF_TYPE==0x6}", "014"},
    };
    for (auto& r : rows) EXPECT_EQ(matching(r.expression), r.want) << r.expression;
}

TEST(ResourceExpression, MalformedExpressionsAreRefused)
{
    const char* rows[] = {
        "",
        "*",
        "[abc",
        "(ASRL",
        "?*{",
        "?*{VI_ATTR_INTF_TYPE==6",
        "?*{VI_ATTR_NOPE==1}",
        "?*{VI_ATTR_INTF_TYPE=6}",
        "?*{VI_ATTR_INTF_TYPE==}",
        "?*{VI_ATTR_RSRC_CLASS==SOCKET}",
        "?*{VI_ATTR_INTF_TYPE==6 &&}",
        "?*{VI_ATTR_RSRC_CLASS<\"A\"}",
        "abc\\",
    };
    for (auto* r : rows) {
        ResourceExpression e;
        std::string why;
        EXPECT_EQ(ResourceExpression::compile(r, e, why), VI_ERROR_INV_EXPR) << r;
        // The string is new for each row, so a reason left by an earlier row cannot satisfy this.
        EXPECT_FALSE(why.empty()) << r;
    }
    // The parentheses balance around a comparison that is accepted elsewhere, so only the nesting
    // depth can cause the refusal.
    std::string deep = "?*{" + std::string(200, '(') + "VI_ATTR_INTF_TYPE==6" + std::string(200, ')') + "}";
    ResourceExpression e;
    std::string why;
    EXPECT_EQ(ResourceExpression::compile(deep, e, why), VI_ERROR_INV_EXPR);
}

} // namespace

TEST(ResourceExpression, PatternLanguageEdges)
{
    struct Row {
        const char* pattern;
        const char* text;
        bool match;
    } rows[] = {
        {"[]a]", "]", true}, // ']' first in a set is one of its characters
        {"[a-c]x", "BX", true}, // ranges compare without case too
        {"[^a-c]x", "Bx", false},
        {"a\\*", "a*", true},
        {"a\\*", "aa", false},
        {"(ab)+", "ababab", true},
        {"(ab)+", "", false},
        {"(ab)*", "", true},
        {"a|b|", "", true}, // an empty alternative matches the empty name
        // Nested repetition is linear here, where a backtracking engine takes ages to say no.
        {"(A*)*(A*)*(A*)*(A*)*B",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
         false},
    };
    for (auto& r : rows) {
        VisaPattern p;
        std::string why;
        // Stops before matches() would run on a pattern that did not compile.
        ASSERT_TRUE(p.compile(r.pattern, why)) << r.pattern << ": " << why;
        EXPECT_EQ(p.matches(r.text), r.match) << r.pattern << " / " << r.text;
    }
    // Covers unbalanced parentheses, a range running backwards and groups nested too deeply.
    const char* bad[] = {"(", ")", "a)", "[z-a]",
                         "((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))"};
    for (auto* b : bad) {
        VisaPattern p;
        std::string why;
        EXPECT_FALSE(p.compile(b, why)) << b;
    }
}
