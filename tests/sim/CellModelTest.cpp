// The cell models against their own tables: open-circuit voltage, the response to a current step,
// capacity at two rates, the collapse past empty; and the per-channel sources of a mainframe.

#include <gtest/gtest.h>

#include <cmath>

#include "CellModel.h"
#include "LoadFixture.h"

namespace kxsim::test {
namespace {

struct OcvCase {
    const char* chemistry;
    double soc; // percent
    double perCell; // volts, from the chemistry's table row
};

void PrintTo(const OcvCase& c, std::ostream* out)
{
    *out << c.chemistry << " at " << c.soc << " %";
}

const OcvCase ocvCases[] = {
    {"li-ion", 100, 4.20},   {"li-ion", 50, 3.82},   {"li-ion", 10, 3.60}, {"li-ion", 0, 3.00},
    {"lifepo4", 100, 3.40},  {"lifepo4", 60, 3.28},  {"lifepo4", 5, 2.80}, {"lifepo4", 0, 2.50},
    {"nimh", 90, 1.31},      {"nimh", 40, 1.24},     {"nimh", 0, 1.00},    {"lead-acid", 100, 2.12},
    {"lead-acid", 20, 1.96}, {"lead-acid", 0, 1.75},
};

class OcvTable : public ::testing::TestWithParam<OcvCase> {};

TEST_P(OcvTable, MatchesTheRowForOneCellAndScalesWithCellsInSeries)
{
    const OcvCase& c = GetParam();
    const Chemistry* chemistry = findChemistry(c.chemistry);
    ASSERT_NE(chemistry, nullptr);
    CellSettings one;
    EXPECT_NEAR(CellModel(*chemistry, one).openCircuitVoltage(c.soc / 100), c.perCell, 1e-12);
    CellSettings six;
    six.cells = 6;
    EXPECT_NEAR(CellModel(*chemistry, six).openCircuitVoltage(c.soc / 100), 6 * c.perCell, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Rows, OcvTable, ::testing::ValuesIn(ocvCases));

TEST(OcvCurve, FallsMonotonicallyBetweenRowsWithAPlateauAndAKnee)
{
    for (const char* name : {"li-ion", "lifepo4", "nimh", "lead-acid"}) {
        CellModel cell(*findChemistry(name), CellSettings{});
        double previous = cell.openCircuitVoltage(1.0);
        for (int i = 999; i >= 0; --i) {
            double v = cell.openCircuitVoltage(i / 1000.0);
            EXPECT_LE(v, previous + 1e-12) << name << " at " << i / 10.0 << " %";
            previous = v;
        }
    }
    // LiFePO4's plateau: 70 % to 30 % spans less than 0.1 V; its knee: the last 10 % spans 0.5 V.
    CellModel lfp(*findChemistry("lifepo4"), CellSettings{});
    EXPECT_LT(lfp.openCircuitVoltage(0.7) - lfp.openCircuitVoltage(0.3), 0.1);
    EXPECT_GT(lfp.openCircuitVoltage(0.1) - lfp.openCircuitVoltage(0.0), 0.49);
}

TEST(CellModel, CurrentStepGivesTheInstantDropThenRelaxesWithTheRcPair)
{
    CellSettings s;
    s.capacity = 2.5;
    s.stateOfCharge = 0.5;
    CellModel cell(*findChemistry("li-ion"), s);
    const double r0 = cell.seriesResistance(), rrc = cell.rcResistance(), tau = cell.rcTimeConstant();
    EXPECT_NEAR(r0, 0.045, 1e-12); // the typical figure of a 2.5 Ah cell
    EXPECT_NEAR(rrc, 0.020, 1e-12);
    const double ocv = cell.openCircuitVoltage(0.5);
    const double i = 2.0;
    // At the step only the series resistance drops voltage.
    EXPECT_NEAR(cell.restVoltage() - i * r0, ocv - i * r0, 1e-12);
    // One time constant later the pair holds 63 % of its final voltage.
    cell.drain(i, tau);
    double soc = cell.stateOfCharge();
    EXPECT_NEAR(cell.openCircuitVoltage(soc) - cell.restVoltage(), i * rrc * (1 - std::exp(-1.0)), 1e-9);
    for (int k = 0; k < 9; ++k) cell.drain(i, tau); // ten time constants: settled
    soc = cell.stateOfCharge();
    EXPECT_NEAR(cell.openCircuitVoltage(soc) - cell.restVoltage(), i * rrc, 1e-5);
    // Released, the terminal voltage jumps by i x r0 and then recovers toward the OCV.
    cell.drain(0, tau);
    EXPECT_NEAR(cell.openCircuitVoltage(soc) - cell.restVoltage(), i * rrc * std::exp(-1.0), 1e-6);
    for (int k = 0; k < 14; ++k) cell.drain(0, tau);
    EXPECT_NEAR(cell.restVoltage(), cell.openCircuitVoltage(soc), 1e-6);
}

// Drains a fresh cell at a constant current in 1 s steps until it is exhausted and returns the Ah.
double deliveredAh(const Chemistry& chemistry, double capacity, double amperes)
{
    CellSettings s;
    s.capacity = capacity;
    CellModel cell(chemistry, s);
    double ah = 0;
    for (int step = 0; step < 10000000 && !cell.exhausted(); ++step) {
        cell.drain(amperes, 1.0);
        ah += amperes / 3600.0;
    }
    return ah;
}

TEST(CellModel, CapacityFallsAtTheHigherRatePeukertLike)
{
    struct Case {
        const char* chemistry;
        double peukert;
        double ratedHours;
    };
    for (Case c : {Case{"li-ion", 1.03, 5}, Case{"nimh", 1.10, 5}, Case{"lead-acid", 1.20, 20}}) {
        const Chemistry& chemistry = *findChemistry(c.chemistry);
        const double capacity = 2.0, rated = capacity / c.ratedHours;
        double slow = deliveredAh(chemistry, capacity, rated);
        double fast = deliveredAh(chemistry, capacity, 4 * rated);
        // The full capacity at the rated rate (and the collapse percent after it), less at four times.
        EXPECT_NEAR(slow, capacity * (1 + CellModel::collapseWidth), 0.002) << c.chemistry;
        EXPECT_NEAR(fast / slow, std::pow(0.25, c.peukert - 1), 0.002) << c.chemistry;
    }
}

TEST(CellModel, ColdRaisesTheResistanceAndAGivenResistanceKeepsTheProportion)
{
    CellSettings cold;
    cold.temperature = 0;
    cold.capacity = 2.5;
    EXPECT_NEAR(CellModel(*findChemistry("li-ion"), cold).seriesResistance(), 0.090, 1e-9);
    EXPECT_NEAR(CellModel(*findChemistry("nimh"), cold).seriesResistance(), 0.045, 1e-9);
    CellSettings given;
    given.resistance = 0.1;
    CellModel cell(*findChemistry("nimh"), given);
    EXPECT_EQ(cell.seriesResistance(), 0.1);
    EXPECT_NEAR(cell.rcResistance(), 0.1, 1e-12); // nimh's pair is as large as its series part
}

// ---- Cells behind the load ----

TEST(CellBattery, StepResponseThroughTheLoad)
{
    LoadFixture bench("KX320", "chemistry=li-ion,capacity=2.5,soc=50");
    const double ocv = 3.82, r0 = 0.045, rrc = 0.020, tau = 30;
    EXPECT_NEAR(bench.number("MEAS:VOLT?"), ocv, 1e-4);
    bench.send("CURR 2;:INP 1\n");
    bench.wait(0.01);
    EXPECT_NEAR(bench.number("MEAS:VOLT?"), ocv - 2 * r0, 2e-3);
    bench.wait(10 * tau);
    // 2 A for 300 s takes about 7 % of the charge, and the OCV falls with it along the table.
    CellSettings s;
    s.capacity = 2.5;
    CellModel reference(*findChemistry("li-ion"), s);
    const double later = reference.openCircuitVoltage(0.5 - 2 * 10 * tau / 3600 / reference.capacityAt(2));
    EXPECT_LT(later, ocv - 0.015);
    EXPECT_NEAR(bench.number("MEAS:VOLT?"), later - 2 * (r0 + rrc), 2e-3);
    bench.send("INP 0\n");
    bench.wait(0.01);
    double released = bench.number("MEAS:VOLT?");
    EXPECT_NEAR(released, later - 2 * rrc, 2e-3);
    bench.wait(10 * tau);
    EXPECT_GT(bench.number("MEAS:VOLT?"), released + 0.035); // relaxed back by most of 2 x rrc
}

TEST(CellBattery, CollapsesPastEmptyAndGivesNoMore)
{
    // 0.02 Ah at 2 A (C/0.01) lasts well under a minute of simulated time; at speed 100, under a second.
    LoadFixture bench("KX320", "chemistry=li-ion,capacity=0.02,resistance=0.05,speed=100");
    bench.send("CURR 2;:INP 1\n");
    double start = bench.number("MEAS:VOLT?");
    EXPECT_NEAR(start, 4.2 - 0.1, 1e-3);
    for (int i = 0; i < 100 && bench.number("MEAS:CURR?") > 0; ++i) bench.wait(0.05);
    EXPECT_EQ(bench.number("MEAS:CURR?"), 0.0);
    EXPECT_LT(bench.number("MEAS:VOLT?"), 0.1);
    EXPECT_EQ(bench.send("STAT:CHAN:COND?\n"), "+1024\n"); // unregulated
    bench.send("CURR 0.1\n");
    bench.wait(0.1);
    EXPECT_EQ(bench.number("MEAS:CURR?"), 0.0);
}

TEST(ChannelSources, EachChannelOfAMainframeHoldsItsOwnSource)
{
    LoadFixture bench("KX310", "2:chemistry=li-ion,2:capacity=2.5,3:chemistry=nimh,3:cells=4,3:soc=0,"
                               "channel-source=4:voltage=12,voltage=5");
    EXPECT_NEAR(bench.number("MEAS:VOLT?"), 5.0, 1e-6); // channel 1: the shared supply
    const char* expected[] = {"+4.20000E+00\n", "+4.00000E+00\n", "+1.20000E+01\n", "+5.00000E+00\n"};
    for (int channel = 2; channel <= 5; ++channel)
        EXPECT_EQ(bench.send("CHAN " + std::to_string(channel) + ";:MEAS:VOLT?\n"), expected[channel - 2]) << channel;
}

TEST(ChannelSources, CommandLineFormTakesSeveralKeysInOneValue)
{
    FixtureOptions o;
    o.model = "KX310";
    std::string error;
    ASSERT_TRUE(applyFixtureOption("channel-source", "2:chemistry=lifepo4,capacity=3.5,soc=80", o, error)) << error;
    ASSERT_TRUE(checkFixtureOptions(o, error)) << error;
    FixtureOptions two = channelFixtureOptions(o, 2);
    EXPECT_EQ(two.chemistry, "lifepo4");
    EXPECT_EQ(two.source, "battery");
    EXPECT_EQ(two.capacity, 3.5);
    EXPECT_EQ(two.soc, 80);
    EXPECT_EQ(channelFixtureOptions(o, 1).source, "supply");
}

TEST(ChannelSources, MistakesAreRefusedWithTheReason)
{
    struct Case {
        const char* model;
        const char* options;
        const char* reason;
    };
    const Case cases[] = {
        {"KX310", "7:chemistry=li-ion", "the KX310 has 6 channels"},
        {"KX320", "2:voltage=5", "the KX320 has 1 channel"},
        {"KX310", "2:model=KX320", "'model' is not a source option"},
        {"KX310", "2:chemistry=lithium", "must be linear or one of li-ion"},
        {"KX310", "x:voltage=3", "with a channel number"},
        {"KX310", "0:voltage=3", "with a channel number"},
        {"KX310", "2:full=3,2:empty=3.5", "channel 2: option full must be above empty"},
        {"KX310", "chemistry=lead-acid,cells=0", "cells: must be a whole number 1-1000"},
        {"KX310", "soc=101", "must be a percentage"},
        {"KX310", "channel-source=2:", "names no source option"},
    };
    for (const Case& c : cases) {
        FixtureOptions o;
        o.model = c.model;
        std::string error;
        EXPECT_FALSE(parseFixtureOptions(c.options, o, error)) << c.options;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.options << ": " << error;
        EXPECT_TRUE(o.channelSources.empty());
    }
}

} // namespace
} // namespace kxsim::test
