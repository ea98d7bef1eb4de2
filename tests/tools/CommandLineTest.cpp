/*
 * Exercises the command-line parser on a small command table of its own: where global options may
 * stand, how operands are told from options, what the help text looks like, and which numbers and
 * words are accepted. parse() builds a fresh CommandLine for each call, so no state passes from
 * one case to the next. Mistakes are expected to surface as UsageError.
 */
#include <gtest/gtest.h>

#include "CommandLine.h"

using qel900cli::CommandArgs;
using qel900cli::UsageError;

namespace {

// Fills the handler column of the table; the tests only parse lines and print help.
int runNothing(qel900cli::Context&, const CommandArgs&)
{
    return 0;
}

// The table outlasts the CommandLine inside parse(), which is already gone when a test follows
// parsed.command.
const std::vector<qel900cli::Command> table = {
    {"get", "SETTING", "read", "Reads.\n", {}, runNothing},
    {"sweep", "--from X", "sweep", "Sweeps.\n", {{"from", true, "first level"}, {"fast", false, "hurry"}}, runNothing},
};

qel900cli::ParsedLine parse(std::vector<std::string> args)
{
    qel900cli::CommandLine line(table);
    return line.parse(args);
}

} // namespace

TEST(CommandLine, TakesGlobalOptionsBeforeAndAfterTheCommand)
{
    // Covers a value given as the next word (--resource) and one joined by an equals sign
    // (--channel=2).
    const auto parsed = parse({"--resource", "SIM::KX320::INSTR", "get", "current", "--json", "-v", "--channel=2"});
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(parsed.command, nullptr);
    EXPECT_STREQ(parsed.command->name, "get");
    EXPECT_EQ(parsed.options.resource.value_or(""), "SIM::KX320::INSTR");
    EXPECT_TRUE(parsed.options.json);
    EXPECT_TRUE(parsed.options.verbose);
    EXPECT_EQ(parsed.options.channel.value_or(0), 2);
    EXPECT_EQ(parsed.args.operands(), (std::vector<std::string>{"current"}));
}

TEST(CommandLine, RefusesMissingAndMalformedGlobalValues)
{
    // The cases are a missing value, a word where a number belongs, three numbers outside their
    // range, and an unknown command.
    const std::vector<std::vector<std::string>> cases = {{"--resource"},
                                                         {"--channel", "two", "get"},
                                                         {"--timeout", "-5", "get"},
                                                         {"--time-scale", "0", "get"},
                                                         {"--precision", "0", "get"},
                                                         {"frobnicate"}};
    for (const auto& args : cases) {
        EXPECT_THROW(parse(args), UsageError) << args.front();
    }
}

TEST(CommandLine, KeepsNegativeNumbersAsOperands)
{
    // Both numbers begin with a dash as options do: -1.5 must stay an operand, and -2 must be
    // taken as the value of --from.
    const auto parsed = parse({"sweep", "-1.5", "--from", "-2", "--fast"});
    EXPECT_EQ(parsed.args.operands(), (std::vector<std::string>{"-1.5"}));
    EXPECT_EQ(parsed.args.real("from").value_or(0), -2.0);
    EXPECT_TRUE(parsed.args.has("fast"));
}

TEST(CommandLine, RefusesUnknownOptionsAndMissingValues)
{
    EXPECT_THROW(parse({"sweep", "--bogus"}), UsageError);
    EXPECT_THROW(parse({"sweep", "--from"}), UsageError);
}

TEST(CommandLine, HelpOfEachCommandInOneForm)
{
    qel900cli::CommandLine line(table);
    const std::string help = line.commandHelp("sweep");
    // rfind with position 0 can match only at the very start, so a result of 0 means the help
    // begins with this text.
    EXPECT_EQ(help.rfind("usage: qel900 [global options] sweep --from X\n\nSweeps.\n", 0), 0u) << help;
    // The value is named as the synopsis names it.
    EXPECT_NE(help.find("\n  --from X "), std::string::npos) << help;
    EXPECT_NE(help.find("first level"), std::string::npos) << help;
    EXPECT_NE(line.overviewHelp().find("  sweep  sweep\n"), std::string::npos);
    EXPECT_THROW(line.commandHelp("frobnicate"), UsageError);
}

TEST(CommandArgs, CheckTheOperandCount)
{
    const CommandArgs args({}, {"a", "b"});
    // Both bounds are inclusive: two operands fit 1 to 2, are too few for exactly 3, and too many
    // for 0 to 1.
    EXPECT_NO_THROW(args.expectOperands(1, 2));
    EXPECT_THROW(args.expectOperands(3, 3), UsageError);
    EXPECT_THROW(args.expectOperands(0, 1), UsageError);
}

TEST(Numbers, AcceptOnlyWholeFiniteNumbers)
{
    EXPECT_EQ(qel900cli::parseReal("1.5", "x"), 1.5);
    EXPECT_EQ(qel900cli::parseReal("-2e-3", "x"), -0.002);
    // 1e999 is well formed but too large for a double, and " 1" shows that leading blanks are not
    // skipped.
    for (const char* bad : {"", "1.5x", "nan", "inf", "1e999", " 1"}) {
        EXPECT_THROW(qel900cli::parseReal(bad, "x"), UsageError) << bad;
    }
    EXPECT_EQ(qel900cli::parseInteger("-7", "x"), -7);
    // 99999999999 doesn't fit in 32 bits; 7.0 and 0x10 are refused for their form, although their
    // values are whole.
    for (const char* bad : {"7.0", "99999999999", "0x10"}) {
        EXPECT_THROW(qel900cli::parseInteger(bad, "x"), UsageError) << bad;
    }
}

TEST(Numbers, OnOffWords)
{
    EXPECT_TRUE(qel900cli::parseOnOff("ON", "input"));
    EXPECT_FALSE(qel900cli::parseOnOff("0", "input"));
    EXPECT_THROW(qel900cli::parseOnOff("yes", "input"), UsageError);
}
