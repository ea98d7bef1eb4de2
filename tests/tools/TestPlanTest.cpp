// Test plans: a plan with every kind of step read as written, and plans with
// mistakes refused with the line and the reason.
#include <gtest/gtest.h>

#include "TestPlan.h"

namespace qel900cli {
namespace {

const char* everyStep = R"(interval = 2
[[step]]
type = "discharge"
current = 1.5
until_voltage = 3.0
until_time = 3600

[[step]]
type = "rest"
time = 600

[[step]]
type = "pulse"
base = 0.5
current = 2.5
width = 10
settle = 5
at = [0.01, 1, 10]

[[step]]
type = "repeat"
count = 3
  [[step.steps]]
  type = "discharge"
  power = 4
  until_charge = 0.25
  [[step.steps]]
  type = "discharge"
  resistance = 8
  until_voltage = 3.2
)";

TEST(TestPlan, EveryKindOfStepIsReadAsWritten)
{
    const TestPlan plan = parseTestPlan(everyStep, "plan.toml");
    EXPECT_EQ(plan.interval, 2.0);
    ASSERT_EQ(plan.steps.size(), 4u);
    const PlanStep& discharge = plan.steps[0];
    EXPECT_EQ(discharge.kind, StepKind::Discharge);
    EXPECT_EQ(discharge.line, 3);
    EXPECT_EQ(discharge.load, LoadKind::Current);
    EXPECT_EQ(discharge.level, 1.5);
    EXPECT_EQ(discharge.until.voltage, 3.0);
    EXPECT_EQ(discharge.until.time, 3600.0);
    // An end condition the plan does not give stays unset, which differs from a limit of zero.
    EXPECT_FALSE(discharge.until.charge);
    EXPECT_EQ(plan.steps[1].kind, StepKind::Rest);
    // The time of a rest lands in the same until.time field as until_time of a discharge.
    EXPECT_EQ(plan.steps[1].until.time, 600.0);
    const PulseSettings& pulse = plan.steps[2].pulse;
    EXPECT_EQ(pulse.base, 0.5);
    EXPECT_EQ(pulse.current, 2.5);
    EXPECT_EQ(pulse.width, 10.0);
    EXPECT_EQ(pulse.settle, 5.0);
    EXPECT_EQ(pulse.at, (std::vector<double>{0.01, 1, 10}));
    const PlanStep& repeat = plan.steps[3];
    EXPECT_EQ(repeat.kind, StepKind::Repeat);
    EXPECT_EQ(repeat.count, 3);
    ASSERT_EQ(repeat.steps.size(), 2u);
    EXPECT_EQ(repeat.steps[0].load, LoadKind::Power);
    EXPECT_EQ(repeat.steps[0].until.charge, 0.25);
    EXPECT_EQ(repeat.steps[1].load, LoadKind::Resistance);
    // Nested steps keep their line in the whole file, not one counted from their repeat.
    EXPECT_EQ(repeat.steps[1].line, 28);

    // Run order: three steps, then the two repeated steps three times.
    const std::vector<PlannedStep> run = unrollPlan(plan);
    // 3 single steps + 3 passes of 2 steps = 9; the repeat itself takes no place in the run.
    ASSERT_EQ(run.size(), 9u);
    // The run points into the plan instead of copying steps, so the plan must outlive it. Index 3
    // is the first step of the first pass and index 8 the second step of the last pass.
    EXPECT_EQ(run[3].step, &repeat.steps[0]);
    EXPECT_EQ(run[8].step, &repeat.steps[1]);
    // Numbers count from 1, so index 8 carries 9.
    EXPECT_EQ(run[8].number, 9);
}

struct BadPlan {
    const char* name;
    const char* text;
    const char* message; // the whole message starts so
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BadPlan& p, std::ostream* out)
{
    *out << p.name;
}

// The expected line depends on the mistake. A missing or conflicting key is reported at the step's
// type line, while a wrong value or an unknown key is reported at its own line: TwoLoads gives 2,
// NegativeCurrent gives 3. NoType checks only the file prefix.
const BadPlan badPlans[] = {
    {"UnknownStep", "[[step]]\ntype = \"discharge\"\ncurrent = 1\nuntil_time = 5\n[[step]]\ntype = \"charge\"\n",
     "p.toml:6: unknown step type 'charge'"},
    {"DischargeWithoutEnd", "[[step]]\n\ntype = \"discharge\"\ncurrent = 1\n",
     "p.toml:3: a discharge step needs an end condition"},
    {"RestWithoutEnd", "[[step]]\ntype = \"rest\"\n", "p.toml:2: a rest step needs an end condition"},
    {"PulseWithoutWidth", "[[step]]\ntype = \"pulse\"\ncurrent = 2\n", "p.toml:2: a pulse step needs its width"},
    {"RepeatWithoutCount", "[[step]]\ntype = \"repeat\"\n[[step.steps]]\ntype = \"rest\"\ntime = 1\n",
     "p.toml:2: a repeat step needs its count"},
    {"MisspeltEnd", "[[step]]\ntype = \"discharge\"\ncurrent = 1\nuntil_volts = 3\n",
     "p.toml:4: unknown key 'until_volts' in a discharge step"},
    {"TwoLoads", "[[step]]\ntype = \"discharge\"\ncurrent = 1\npower = 3\nuntil_time = 5\n",
     "p.toml:2: a discharge step needs exactly one of current, power or resistance"},
    {"NegativeCurrent", "[[step]]\ntype = \"discharge\"\ncurrent = -1\nuntil_time = 5\n",
     "p.toml:3: current must be more than 0"},
    {"TextForANumber", "[[step]]\ntype = \"rest\"\ntime = \"ten\"\n", "p.toml:3: time must be a number"},
    {"ReadingAfterThePulse", "[[step]]\ntype = \"pulse\"\ncurrent = 2\nwidth = 1\nat = [0.01, 5]\n",
     "p.toml:2: reading times in at must lie within the width"},
    {"NoType", "[[step]]\ncurrent = 1\n", "p.toml:"},
    {"NoSteps", "interval = 1\n", "p.toml:1: the plan has no steps"},
    {"NotToml", "[[step]]\ntype = \"rest\"\ntime = = 3\n", "p.toml:3: not valid TOML"},
    {"ZeroRepeat", "[[step]]\ntype = \"repeat\"\ncount = 0\n[[step.steps]]\ntype = \"rest\"\ntime = 1\n",
     "p.toml:3: count must be a whole number"},
    {"UnknownTopKey", "intervall = 1\n[[step]]\ntype = \"rest\"\ntime = 1\n",
     "p.toml:1: unknown key 'intervall' in the plan"},
};

class BadPlanTest : public ::testing::TestWithParam<BadPlan> {};

TEST_P(BadPlanTest, IsRefusedWithTheLineAndTheReason)
{
    const BadPlan& p = GetParam();
    try {
        parseTestPlan(p.text, "p.toml");
        // FAIL records the failure and returns from the test, so a plan that is wrongly accepted
        // does not pass silently.
        FAIL() << "accepted";
    } catch (const PlanError& error) {
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // message may go on, for instance with the TOML parser's own words.
        EXPECT_EQ(std::string(error.what()).rfind(p.message, 0), 0u) << error.what();
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Plans, BadPlanTest, ::testing::ValuesIn(badPlans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestPlan, CurrentsAboveTheRatingAreRefusedAtTheirLine)
{
    const TestPlan plan = parseTestPlan(everyStep, "plan.toml");
    EXPECT_NO_THROW(checkPlanAgainstRating(plan, 6.0));
    try {
        // At 2 A the discharge of 1.5 A passes and the pulse of 2.5 A is the first to fail. At 1
        // A, below, both are too high and the earlier step is the one reported.
        checkPlanAgainstRating(plan, 2.0);
        FAIL() << "accepted";
    } catch (const PlanError& error) {
        EXPECT_STREQ(error.what(), "plan.toml:13: pulse current 2.5 A is above the load's rating of 2 A");
    }
    try {
        checkPlanAgainstRating(plan, 1.0);
        FAIL() << "accepted";
    } catch (const PlanError& error) {
        EXPECT_STREQ(error.what(), "plan.toml:3: current 1.5 A is above the load's rating of 1 A");
    }
}

TEST(TestPlan, DefaultReadingTimesLieWithinThePulse)
{
    // A width of 10 keeps 0.01 and 1. A width of 0.5 drops 1, which would fall after the pulse. A
    // width of 0.005 is shorter than even 0.01, so the width itself becomes the only reading time.
    EXPECT_EQ(defaultPulseTimes(10), (std::vector<double>{0.01, 1}));
    EXPECT_EQ(defaultPulseTimes(0.5), (std::vector<double>{0.01}));
    EXPECT_EQ(defaultPulseTimes(0.005), (std::vector<double>{0.005}));
    const TestPlan plan = parseTestPlan("[[step]]\ntype = \"pulse\"\ncurrent = 2\nwidth = 0.5\n", "p.toml");
    // Leaving out at gives the same times as defaultPulseTimes, and settle falls back to 1.
    EXPECT_EQ(plan.steps[0].pulse.at, (std::vector<double>{0.01}));
    EXPECT_EQ(plan.steps[0].pulse.settle, 1.0);
}

TEST(TestPlan, AFileThatCannotBeReadIsNamed)
{
    try {
        readTestPlan("/nonexistent/plan.toml");
        FAIL() << "accepted";
    } catch (const PlanError& error) {
        // No line number follows the name, since no line was ever read.
        EXPECT_STREQ(error.what(), "/nonexistent/plan.toml: cannot read the plan");
    }
}

} // namespace
} // namespace qel900cli
