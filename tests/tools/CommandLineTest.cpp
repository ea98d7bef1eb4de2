#include <gtest/gtest.h>

#include "CommandLine.h"

using qel900cli::CommandArgs;
using qel900cli::UsageError;

TEST(GlobalOptions, AreTakenFromAnyPlaceBeforeADoubleDash) {
  std::vector<std::string> args = {"--resource", "SIM::KX320::INSTR", "get", "current",
                                   "--json", "-v", "--channel=2", "--", "--json"};
  const auto options = qel900cli::extractGlobalOptions(args);
  EXPECT_EQ(options.resource.value_or(""), "SIM::KX320::INSTR");
  EXPECT_TRUE(options.json);
  EXPECT_TRUE(options.verbose);
  EXPECT_EQ(options.channel.value_or(0), 2);
  EXPECT_EQ(args, (std::vector<std::string>{"get", "current", "--", "--json"}));
}

TEST(GlobalOptions, RefuseMissingAndMalformedValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--resource"}, {"--channel", "two"}, {"--timeout", "-5"}, {"--time-scale", "0"}};
  for (auto args : cases) {
    EXPECT_THROW(qel900cli::extractGlobalOptions(args), UsageError) << args.front();
  }
}

TEST(CommandArgs, KeepNegativeNumbersAsOperands) {
  const CommandArgs args({"current", "-1.5", "--from", "-2"}, {{"from", true}});
  EXPECT_EQ(args.operands(), (std::vector<std::string>{"current", "-1.5"}));
  EXPECT_EQ(args.real("from").value_or(0), -2.0);
}

TEST(CommandArgs, RefuseUnknownOptionsAndMissingValues) {
  EXPECT_THROW(CommandArgs({"--bogus"}, {{"from", true}}), UsageError);
  EXPECT_THROW(CommandArgs({"--from"}, {{"from", true}}), UsageError);
  EXPECT_THROW(CommandArgs({"--flag=1"}, {{"flag", false}}), UsageError);
}

TEST(CommandArgs, CheckTheOperandCount) {
  const CommandArgs args({"a", "b"}, {});
  EXPECT_NO_THROW(args.expectOperands(1, 2));
  EXPECT_THROW(args.expectOperands(3, 3), UsageError);
  EXPECT_THROW(args.expectOperands(0, 1), UsageError);
}

TEST(Numbers, AcceptOnlyWholeFiniteNumbers) {
  EXPECT_EQ(qel900cli::parseReal("1.5", "x"), 1.5);
  EXPECT_EQ(qel900cli::parseReal("-2e-3", "x"), -0.002);
  for (const char* bad : {"", "1.5x", "nan", "inf", "1e999", " 1"}) {
    EXPECT_THROW(qel900cli::parseReal(bad, "x"), UsageError) << bad;
  }
  EXPECT_EQ(qel900cli::parseInteger("-7", "x"), -7);
  for (const char* bad : {"7.0", "99999999999", "0x10"}) {
    EXPECT_THROW(qel900cli::parseInteger(bad, "x"), UsageError) << bad;
  }
}

TEST(Numbers, OnOffWords) {
  EXPECT_TRUE(qel900cli::parseOnOff("ON", "input"));
  EXPECT_FALSE(qel900cli::parseOnOff("0", "input"));
  EXPECT_THROW(qel900cli::parseOnOff("yes", "input"), UsageError);
}
