// The instrument model: each model's rules, the physics of the bench, protection, the status system
// with service requests, *SAV/*RCL, triggers and transients, all in simulated time.

#include <gtest/gtest.h>

#include <cmath>

#include "LoadFixture.h"

namespace kxsim::test {
namespace {

// ---- Each model's channel and trigger rules ----

struct ModelCase {
    // Also becomes the suffix of the generated test name, so it must be unique among the rows and
    // hold only letters, digits and underscores.
    const char* model;
    bool mainframe;
    int channels;
    const char* maxCurrent; // CURR? MAX at the highest range
    const char* maxVoltage;
    const char* lowCurrentRange;
    // Reply to RES:RANG? MIN, compared as text like the three fields above it, so sign, five
    // decimals and exponent must match exactly.
    const char* lowResistanceRangeTop;
};

// Test names and failure messages show the row by its name.
void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << c.model;
}

const ModelCase modelCases[] = {
    {"KX310", true, 6, "+6.00000E+01", "+6.00000E+01", "+6.00000E+00", "+1.00000E+00"},
    {"KX311", true, 2, "+6.00000E+01", "+1.20000E+02", "+6.00000E+00", "+1.00000E+00"},
    {"KX320", false, 1, "+6.00000E+01", "+6.00000E+01", "+6.00000E+00", "+1.00000E+00"},
    {"KX321", false, 1, "+2.00000E+01", "+2.40000E+02", "+2.00000E+00", "+2.40000E+01"},
    {"KX330", false, 1, "+1.20000E+02", "+6.00000E+01", "+1.20000E+01", "+5.00000E-01"},
    {"KX331", false, 1, "+4.00000E+01", "+2.40000E+02", "+4.00000E+00", "+1.20000E+01"},
};

class ModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTest, RatingsAndRanges)
{
    const ModelCase& m = GetParam();
    LoadFixture bench(m.model);
    EXPECT_EQ(bench.send("*IDN?\n"), std::string("KX Instruments,") + m.model + ",SIM00001,1.0\n");
    // A leading colon restarts at the command root. The four answers come back as one line joined
    // by semicolons, so the expected text has to follow the order of the queries.
    EXPECT_EQ(bench.send("CURR? MAX;:VOLT? MAX;:CURR:RANG? MIN;:RES:RANG? MIN\n"),
              std::string(m.maxCurrent) + ";" + m.maxVoltage + ";" + m.lowCurrentRange + ";" + m.lowResistanceRangeTop +
                  "\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{});
}

TEST_P(ModelTest, ChannelsExistUpToTheCount)
{
    const ModelCase& m = GetParam();
    LoadFixture bench(m.model);
    EXPECT_EQ(bench.send("CHAN? MAX;CHAN? MIN\n"), "+" + std::to_string(m.channels) + ";+1\n");
    EXPECT_EQ(bench.send("CHAN " + std::to_string(m.channels) + ";CHAN?\n"), "+" + std::to_string(m.channels) + "\n");
    // Tries one past each end of the range: on a two-channel model CHAN 3 and CHAN 0 are both
    // refused, which gives the two -222 entries.
    bench.send("CHAN " + std::to_string(m.channels + 1) + "\nCHAN 0\n");
    EXPECT_EQ(bench.errors(), (std::vector<int>{-222, -222}));
}

TEST_P(ModelTest, LineAndTimerOnlyOnMainframes)
{
    const ModelCase& m = GetParam();
    LoadFixture bench(m.model);
    EXPECT_EQ(bench.send("TRIG:SOUR LINE;SOUR?\n"), m.mainframe ? "LINE\n" : "HOLD\n");
    // Without a timer, TIM? is refused and adds no field, so the reply is HOLD alone. HOLD is the
    // source at start, which the refused settings leave in place.
    EXPECT_EQ(bench.send("TRIG:SOUR TIM;SOUR?;TIM 0.5;TIM?\n"), m.mainframe ? "TIM;+5.00000E-01\n" : "HOLD\n");
    // The four refusals are SOUR LINE, SOUR TIM, TIM 0.5 and TIM?. The SOUR? queries succeed on
    // every model and queue nothing.
    std::vector<int> refused = m.mainframe ? std::vector<int>{} : std::vector<int>{-221, -221, -221, -221};
    EXPECT_EQ(bench.errors(), refused);
    EXPECT_EQ(bench.send("TRIG:SOUR EXT;SOUR?\n"), "EXT\n");
}

INSTANTIATE_TEST_SUITE_P(Models, ModelTest, ::testing::ValuesIn(modelCases),
                         [](const auto& info) { return std::string(info.param.model); });

TEST(Channels, SettingsBelongToTheCurrentChannel)
{
    LoadFixture bench("KX310");
    bench.send("CHAN 3;:CURR 4;:MODE:RES;:CHAN 1;:CURR 1\n");
    // Switches channel in mid-message, so CURR? and MODE? before and after :CHAN 3 read different
    // channels. Channel 1 still reports CURR because MODE:RES was sent while channel 3 was
    // selected.
    EXPECT_EQ(bench.send("CURR?;:MODE?;:CHAN 3;:CURR?;:MODE?\n"), "+1.00000E+00;CURR;+4.00000E+00;RES\n");
}

// ---- Measurement physics ----

struct PhysicsCase {
    const char* name;
    const char* model;
    const char* options;
    const char* setup;
    // Expected amperes and volts at the load's input. Power has no column, since the test derives
    // it from the two readings.
    double current, voltage;
};

// Test names and failure messages show the row by its name.
void PrintTo(const PhysicsCase& c, std::ostream* out)
{
    *out << c.name;
}

// Voltage is the source less current times its resistance: 10 A gives 24 - 10 * 0.05 = 23.5 V.
// Holding 23.9 V takes (24 - 23.9) / 0.05 = 2 A. A 5 ohm load would draw 24 / 5.05 = 4.75 A, so a
// 2 A limit takes over and leaves 2 * 5 = 10 V. The transient spends half its time at 1 A and half
// at 3 A, hence 2 A and 23.9 V.
const PhysicsCase physicsCases[] = {
    // Default supply: 24 V behind 0.05 ohm, 100 A limit.
    {"InputOffReadsOpenCircuit", "KX311", "", "CURR 10\n", 0, 24},
    {"ConstantCurrent", "KX311", "", "CURR 10;:INP 1\n", 10, 23.5},
    {"ConstantResistance", "KX311", "", "MODE:RES;:RES 10;:INP 1\n", 24 / 10.05, 24 / 10.05 * 10},
    {"ConstantVoltage", "KX311", "", "MODE:VOLT;:VOLT 23.9;:INP 1\n", 2, 23.9},
    {"ConstantVoltageAboveSource", "KX311", "", "MODE:VOLT;:VOLT 30;:INP 1\n", 0, 24},
    {"SupplyCurrentLimit", "KX311", "current-limit=5", "CURR 10;:INP 1\n", 5, 0},
    {"ResistanceOnLimitedSupply", "KX311", "current-limit=2", "MODE:RES;:RES:RANG 5;:RES 5;:INP 1\n", 2, 10},
    {"ShortTakesTheRating", "KX321", "voltage=10", "INP:SHOR 1;:INP 1\n", 20, 0},
    {"OtherSupplyVoltage", "KX321", "voltage=200,resistance=1", "CURR 1;:INP 1\n", 1, 199},
    {"ContinuousTransientAverages", "KX311", "", "CURR 1;:CURR:TLEV 3;:TRAN:MODE CONT;DCYC 50;:TRAN 1;:INP 1\n", 2,
     23.9},
};

class PhysicsTest : public ::testing::TestWithParam<PhysicsCase> {};

TEST_P(PhysicsTest, ReadingsFollowTheOperatingPoint)
{
    const PhysicsCase& c = GetParam();
    LoadFixture bench(c.model, c.options);
    // Setups hold commands only; a row containing a query would return text here and fail.
    EXPECT_EQ(bench.send(c.setup), "");
    double i = bench.number("MEAS:CURR?");
    double v = bench.number("MEAS:VOLT?");
    double p = bench.number("MEAS:POW?");
    // The 1 + x factor keeps a usable tolerance when zero is expected: 1e-4 at 0 A, 1.1e-3 at 10
    // A.
    EXPECT_NEAR(i, c.current, 1e-4 * (1 + c.current));
    EXPECT_NEAR(v, c.voltage, 1e-4 * (1 + c.voltage));
    // For the continuous transient this requires the product of the averages, 2 * 23.9 = 47.8 W.
    // The mean of the two levels' powers, 47.75 W, would miss the tolerance of about 0.005.
    EXPECT_NEAR(p, i * v, 1e-4 * (1 + i * v));
    EXPECT_EQ(bench.errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Physics, PhysicsTest, ::testing::ValuesIn(physicsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Noise, SeededNoiseIsSmallAndRepeatable)
{
    // Both benches get the same options and the same commands in the same order, so their first
    // readings can be compared for exact equality.
    LoadFixture a("KX311", "noise=0.01,seed=7"), b("KX311", "noise=0.01,seed=7");
    a.send("CURR 10;:INP 1\n");
    b.send("CURR 10;:INP 1\n");
    double first = a.number("MEAS:CURR?");
    EXPECT_NEAR(first, 10, 0.1);
    EXPECT_NE(first, 10.0);
    EXPECT_EQ(first, b.number("MEAS:CURR?"));
}

TEST(Battery, DischargesOverSimulatedTimeToTheCutoff)
{
    // 0.01 Ah at 1 A lasts 36 s; at speed 100 that is 0.36 s of caller time.
    LoadFixture bench("KX320", "source=battery,capacity=0.01,full=4.2,empty=3.0,resistance=0.05,speed=100");
    bench.send("CURR 1;:INP 1\n");
    // Full voltage less the drop at 1 A: 4.2 - 0.05 = 4.15 V.
    EXPECT_NEAR(bench.number("MEAS:VOLT?"), 4.15, 1e-3);
    bench.wait(0.18); // half the charge
    // After 18 of 36 simulated seconds the source is midway between 4.2 and 3.0 V, at 3.6 V, less
    // the 0.05 V drop.
    EXPECT_NEAR(bench.number("MEAS:VOLT?"), 3.55, 2e-2);
    // Adds 25 simulated seconds, 43 in all against the 36 the charge lasts.
    bench.wait(0.25); // past empty
    EXPECT_LT(bench.number("MEAS:VOLT?"), 3.0);
    EXPECT_EQ(bench.number("MEAS:CURR?"), 0.0);
    EXPECT_EQ(bench.send("STAT:CHAN:COND?\n"), "+1024\n"); // unregulated
}

TEST(Battery, ResistanceLoadDrawsLessAsTheVoltageFalls)
{
    LoadFixture bench("KX320", "source=battery,capacity=0.01,resistance=0.05,speed=100");
    bench.send("MODE:RES;:RES 4;:INP 1\n");
    double before = bench.number("MEAS:CURR?");
    bench.wait(0.1);
    // Only the direction is checked, because the full and empty voltages are left at their
    // defaults here.
    EXPECT_LT(bench.number("MEAS:CURR?"), before);
}

// ---- Protection ----

TEST(Protection, OverCurrentTripsAfterTheDelayAndLatches)
{
    LoadFixture bench("KX311", "speed=10"); // 0.5 s of delay is 0.05 s of caller time
    bench.send("CURR:PROT 2;PROT:DEL 0.5;STAT 1;:CURR 3;:INP 1\n");
    // 0.3 s of simulated time, short of the 0.5 s delay; the second wait brings it to 0.6 s.
    bench.wait(0.03);
    EXPECT_NEAR(bench.number("MEAS:CURR?"), 3, 1e-6);
    bench.wait(0.03);
    // 514 is 512 + 2. The over-power and over-voltage trips below read 520 and 513, so 512 is
    // common to all three and the low bit tells the cause.
    EXPECT_EQ(bench.send("MEAS:CURR?;:INP?;:STAT:QUES:COND?;:STAT:CHAN:COND?\n"), "+0.00000E+00;0;+514;+514\n");
    bench.send("INP 1\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{-221});
    // The level drops below the 2 A limit before the latch is cleared, otherwise turning the input
    // on would start another over-current.
    bench.send("CURR 1;:INP:PROT:CLE;:INP 1\n");
    // The condition is back to 0, but the event register still holds 514 because only the
    // condition was read earlier.
    EXPECT_EQ(bench.send("INP?;:STAT:QUES:COND?;EVEN?\n"), "1;+0;+514\n");
}

TEST(Protection, OverCurrentWithoutDelayTripsAtOnce)
{
    LoadFixture bench;
    bench.send("CURR:PROT 2;PROT:STAT 1;:CURR 3;:INP 1\n");
    // No simulated time passes before this query, so the trip must happen with a delay that was
    // never set.
    EXPECT_EQ(bench.send("INP?;:STAT:CHAN:COND?\n"), "0;+514\n");
}

TEST(Protection, OffDoesNotTrip)
{
    LoadFixture bench;
    bench.send("CURR:PROT 2;PROT:STAT 0;:CURR 3;:INP 1\n");
    bench.wait(1);
    EXPECT_EQ(bench.send("INP?\n"), "1\n");
}

TEST(Protection, OverPowerTrips)
{
    LoadFixture bench("KX320"); // 300 W: 20 A at 23 V is 460 W
    bench.send("CURR 20;:INP 1\n");
    EXPECT_EQ(bench.send("INP?;:STAT:QUES:COND?\n"), "0;+520\n");
}

TEST(Protection, VoltageAboveRatingTrips)
{
    LoadFixture bench("KX320", "voltage=70");
    // The over-voltage condition shows with the input still off; the 512 bit joins it only once
    // the input is turned on.
    EXPECT_EQ(bench.send("STAT:QUES:COND?\n"), "+1\n");
    bench.send("CURR 1;:INP 1\n");
    EXPECT_EQ(bench.send("INP?;:STAT:QUES:COND?\n"), "0;+513\n");
}

TEST(Protection, ResetReleasesTheLatch)
{
    LoadFixture bench("KX320");
    // *RST also returns the current to 0 A, so INP 1 works without INP:PROT:CLE and does not trip
    // over power again.
    bench.send("CURR 20;:INP 1\n*RST;INP 1;INP?\n");
    EXPECT_EQ(bench.send("INP?;:STAT:QUES:COND?\n"), "1;+0\n");
}

// ---- Status system and service requests ----

TEST(Status, PowerOnThenEventBitsByErrorClass)
{
    LoadFixture bench;
    // Reading *ESR? clears it, so each query in this test sees only the bits set since the one
    // before.
    EXPECT_EQ(bench.send("*ESR?\n*ESR?\n"), "+128\n+0\n");
    EXPECT_EQ(bench.send("FOO\n*ESR?\n"), "+32\n");
    // 99 A is above the KX311's 60 A maximum: an execution error, 16, where the unknown command
    // gave a command error, 32.
    EXPECT_EQ(bench.send("CURR 99\n*ESR?\n"), "+16\n");
    EXPECT_EQ(bench.send("*OPC;*ESR?\n"), "+1\n");
    bench.errors();
}

TEST(Status, QueryErrorOnInterruptedQuery)
{
    LoadFixture bench;
    // Removes the power-on bit, or the final reply would be 128 + 4.
    bench.send("*CLS\n");
    // Calls input directly because send would take the reply. The unread *IDN? answer is dropped
    // when the next message arrives, and that sets the query error bit, 4.
    bench.instrument->input("*IDN?\n", false, 0);
    bench.instrument->input("*ESR?\n", false, 0);
    EXPECT_EQ(bench.instrument->takeOutput(100, 0), "+4\n");
}

TEST(Status, EnableRegistersRoundTrip)
{
    LoadFixture bench;
    // 255 reads back as 191, which is 255 - 64: the master summary bit cannot enable itself.
    EXPECT_EQ(bench.send("*ESE 60;*ESE?;*SRE 255;*SRE?\n"), "+60;+191\n");
    EXPECT_EQ(bench.send("STAT:OPER:ENAB 1024;ENAB?;NTR 5;NTR?;PTR 7;PTR?\n"), "+1024;+5;+7\n");
    EXPECT_EQ(bench.send("STAT:QUES:ENAB 3;ENAB?;:STAT:CHAN:ENAB 2;ENAB?;:STAT:CSUM:ENAB 1;ENAB?\n"), "+3;+2;+1\n");
    bench.send("STAT:OPER:ENAB 40000\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{-222});
}

TEST(Status, StatusByteSummarizesEnabledEvents)
{
    LoadFixture bench;
    bench.send("*CLS;*ESE 32;*SRE 32\nFOO\n");
    // 32 is the event summary and 64 the master summary that *SRE 32 lets through. The 32 given to
    // *ESE is a different bit, the command error.
    EXPECT_EQ(bench.send("*STB?\n"), "+96\n");
    bench.send("*ESR?\n");
    EXPECT_EQ(bench.send("*STB?\n"), "+0\n");
}

TEST(Status, OperationConditionAndTransitions)
{
    LoadFixture bench;
    EXPECT_EQ(bench.send("TRIG:SOUR BUS\nSTAT:OPER:COND?;EVEN?;EVEN?\n"), "+32;+32;+0\n");
    // 1056 is 1024 for constant current plus 32 for waiting on a trigger; constant voltage below
    // gives 256 + 32. The 1024 in STAT:CHAN:COND? belongs to another register and means
    // unregulated.
    EXPECT_EQ(bench.send("CURR 1;:INP 1;:STAT:OPER:COND?\n"), "+1056\n");
    EXPECT_EQ(bench.send("VOLT 23;:MODE:VOLT;:STAT:OPER:COND?\n"), "+288\n");
    // Only falling WTG edges count once the filters say so.
    bench.send("STAT:OPER?;:STAT:OPER:PTR 0;NTR 32\n");
    // HOLD makes bit 32 fall, which NTR 32 records; BUS raises it again, which PTR 0 ignores.
    EXPECT_EQ(bench.send("TRIG:SOUR HOLD;SOUR BUS;:STAT:OPER?\n"), "+32\n");
}

TEST(Status, ChannelSummaryNamesTheChannel)
{
    LoadFixture bench("KX310");
    // Chains three enables: channel 3's event bit 2 feeds its summary bit, 4, which feeds status
    // byte bit 4.
    bench.send("*CLS;CHAN 3;:STAT:CHAN:ENAB 2;:STAT:CSUM:ENAB 4;*SRE 4\n");
    EXPECT_EQ(bench.send("STAT:CSUM?;*STB?\n"), "+0;+0\n");
    bench.send("CURR:PROT 1;PROT:STAT 1;:CURR 2;:INP 1\n");
    EXPECT_EQ(bench.send("STAT:CSUM?;*STB?\n"), "+4;+68\n");
    // Reading the channel's event register clears it, and the summary bit falls with it.
    EXPECT_EQ(bench.send("STAT:CHAN?;:STAT:CSUM?\n"), "+514;+0\n");
    EXPECT_EQ(bench.send("CHAN 1;:STAT:CHAN?\n"), "+0\n");
}

TEST(ServiceRequest, RaisedOnTheRisingEdgeOnly)
{
    LoadFixture bench;
    int requests = 0;
    bench.instrument->onServiceRequest([&] { ++requests; });
    // 60 is 32 + 16 + 8 + 4, the error classes; power-on and operation complete stay out.
    bench.send("*CLS;*ESE 60;*SRE 32\n");
    EXPECT_EQ(requests, 0);
    bench.send("FOO\n");
    EXPECT_EQ(requests, 1);
    bench.send("BAR\n"); // ESB already set: no new edge
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(bench.instrument->serialPoll(0), 0x60); // ESB and RQS
    EXPECT_EQ(bench.instrument->serialPoll(0), 0x20); // RQS cleared by the poll
    // Clears the event summary so that the next error makes a new rising edge.
    bench.send("*ESR?\n");
    bench.send("FOO\n");
    EXPECT_EQ(requests, 2);
}

TEST(ServiceRequest, MessageAvailable)
{
    LoadFixture bench;
    int requests = 0;
    bench.instrument->onServiceRequest([&] { ++requests; });
    bench.send("*SRE 16\n");
    // The reply is left unread on purpose, since send would take it and message available, 0x10,
    // would drop before the poll.
    bench.instrument->input("*TST?\n", false, 0);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(bench.instrument->serialPoll(0), 0x50);
    bench.instrument->takeOutput(100, 0);
    EXPECT_EQ(bench.instrument->serialPoll(0), 0x00);
}

TEST(ServiceRequest, ProtectionTripInSimulatedTime)
{
    LoadFixture bench("KX311", "speed=10");
    int requests = 0;
    bench.instrument->onServiceRequest([&] { ++requests; });
    bench.send("STAT:QUES:ENAB 2;*SRE 8;:CURR:PROT 2;PROT:DEL 1;STAT 1;:CURR 3;:INP 1\n");
    EXPECT_EQ(requests, 0);
    // Two simulated seconds pass the 1 s delay. The request must come from advancing time, as no
    // message is sent.
    bench.wait(0.2);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(bench.instrument->serialPoll(bench.now) & 0x48, 0x48);
}

// ---- *SAV and *RCL ----

TEST(SaveRecall, WholeSetupOfEveryChannel)
{
    LoadFixture bench("KX310");
    bench.send(
        "CHAN 2;:CURR 3;:MODE:RES;:RES 50;:TRAN:MODE TOGG;:CHAN 5;:VOLT 7;:TRIG:SOUR BUS;:PORT0 1\n*SAV 6\n*RST\n");
    // Confirms the reset took effect, so the values read after *RCL can only come from the slot.
    EXPECT_EQ(bench.send("CHAN?;:TRIG:SOUR?;:PORT0?\n"), "+1;HOLD;0\n");
    bench.send("*RCL 6\n");
    // VOLT? needs no CHAN first, because the recall also restores channel 5 as the selected one.
    EXPECT_EQ(bench.send("CHAN?;:TRIG:SOUR?;:PORT0?;:VOLT?\n"), "+5;BUS;1;+7.00000E+00\n");
    EXPECT_EQ(bench.send("CHAN 2;:CURR?;:MODE?;:RES?;:TRAN:MODE?\n"), "+3.00000E+00;RES;+5.00000E+01;TOGG\n");
    EXPECT_EQ(bench.send("CHAN 1;:CURR?\n"), "+0.00000E+00\n");
}

TEST(SaveRecall, SlotsAreIndependentAndStartAtReset)
{
    LoadFixture bench;
    bench.send("CURR 1;*SAV 0;CURR 2;*SAV 1\n*RCL 0\n");
    EXPECT_EQ(bench.send("CURR?\n"), "+1.00000E+00\n");
    bench.send("*RCL 1\n");
    EXPECT_EQ(bench.send("CURR?\n"), "+2.00000E+00\n");
    // Nothing was saved in slot 3, so it recalls the reset setup, 0 A.
    bench.send("*RCL 3\n");
    EXPECT_EQ(bench.send("CURR?\n"), "+0.00000E+00\n");
    bench.send("*RCL -1\n");
    EXPECT_EQ(bench.errors(), std::vector<int>{-222});
}

// ---- Triggers and transients ----

TEST(Trigger, BusTriggerAppliesTriggeredLevels)
{
    LoadFixture bench;
    bench.send("CURR 1;CURR:TRIG 2;:TRIG:SOUR BUS\n");
    EXPECT_EQ(bench.send("CURR?\n"), "+1.00000E+00\n");
    EXPECT_EQ(bench.send("*TRG;CURR?\n"), "+2.00000E+00\n");
}

TEST(Trigger, TriggeredLevelFollowsTheLevelUntilSet)
{
    LoadFixture bench;
    EXPECT_EQ(bench.send("CURR 3;CURR:TRIG?\n"), "+3.00000E+00\n");
}

TEST(Trigger, BusTriggerIgnoredUnlessSourceIsBus)
{
    LoadFixture bench;
    bench.send("CURR:TRIG 2\n*TRG\n");
    bench.instrument->trigger(0);
    EXPECT_EQ(bench.send("CURR?\n"), "+0.00000E+00\n");
    // One -211 for *TRG and one for the trigger call, both ignored while the source is HOLD.
    EXPECT_EQ(bench.errors(), (std::vector<int>{-211, -211}));
    bench.send("TRIG\n"); // an immediate trigger works from any source
    EXPECT_EQ(bench.send("CURR?\n"), "+2.00000E+00\n");
}

TEST(Trigger, GroupExecuteTriggerLikeTrg)
{
    LoadFixture bench;
    bench.send("CURR:TRIG 4;:TRIG:SOUR BUS\n");
    bench.instrument->trigger(0);
    EXPECT_EQ(bench.send("CURR?\n"), "+4.00000E+00\n");
}

TEST(Trigger, TimerSourceTriggersOnItsOwn)
{
    LoadFixture bench("KX311");
    bench.send("CURR:TRIG 2;:TRIG:SOUR TIM;TIM 0.1\n");
    EXPECT_EQ(bench.send("CURR?\n"), "+0.00000E+00\n");
    // Longer than one 0.1 s period, so the timer has fired by now.
    bench.wait(0.15);
    EXPECT_EQ(bench.send("CURR?\n"), "+2.00000E+00\n");
}

TEST(Transient, PulseHoldsOperationCompleteUntilItEnds)
{
    LoadFixture bench;
    bench.send("CURR 1;CURR:TLEV 3;:TRAN:MODE PULS;TWID 1;:TRAN 1;:INP 1\n");
    // *OPC? waits for the pulse and holds back the whole reply line, including the reading already
    // taken.
    EXPECT_EQ(bench.send("TRIG;:MEAS:CURR?;*OPC?\n"), "");
    bench.wait(0.5);
    EXPECT_EQ(bench.instrument->takeOutput(100, bench.now), "");
    bench.wait(0.6);
    // Taken directly, as a new query would interrupt the held reply. The 3 A was measured during
    // the pulse, though it has ended by 1.1 s.
    EXPECT_EQ(bench.instrument->takeOutput(100, bench.now), "+3.00000E+00;1\n");
    EXPECT_NEAR(bench.number("MEAS:CURR?"), 1, 1e-9);
}

TEST(Transient, WaitHoldsLaterCommands)
{
    LoadFixture bench;
    bench.send("CURR:TLEV 3;:TRAN:MODE PULS;TWID 0.5;:TRAN 1;:INP 1\nTRIG;*WAI;:CURR 2\n");
    EXPECT_EQ(bench.send("CURR?\n"), ""); // still behind *WAI
    bench.wait(0.6);
    // The queued CURR? runs after CURR 2, in order of arrival.
    EXPECT_EQ(bench.instrument->takeOutput(100, bench.now), "+2.00000E+00\n");
}

TEST(Transient, OperationCompleteCommandSetsOpcWhenDone)
{
    LoadFixture bench;
    bench.send("*CLS;TRAN:MODE PULS;TWID 0.5;:TRAN 1;:TRIG;*OPC\n");
    // Unlike *OPC? and *WAI, *OPC does not block, so this is answered during the pulse.
    EXPECT_EQ(bench.send("*ESR?\n"), "+0\n");
    bench.wait(0.6);
    EXPECT_EQ(bench.send("*ESR?\n"), "+1\n");
}

TEST(Transient, ToggleSwitchesOnEachTrigger)
{
    LoadFixture bench;
    bench.send("CURR 1;CURR:TLEV 3;:TRAN:MODE TOGG;:TRAN 1;:INP 1\n");
    EXPECT_NEAR(bench.number("MEAS:CURR?"), 1, 1e-9);
    bench.send("TRIG\n");
    EXPECT_NEAR(bench.number("MEAS:CURR?"), 3, 1e-9);
    bench.send("TRIG\n");
    EXPECT_NEAR(bench.number("MEAS:CURR?"), 1, 1e-9);
}

TEST(Transient, AbortEndsAPulse)
{
    LoadFixture bench;
    bench.send("TRAN:MODE PULS;TWID 4;:TRAN 1;:TRIG\nABOR\n");
    // No time has passed of the 4 s pulse, so an immediate answer shows that ABOR ended it.
    EXPECT_EQ(bench.send("*OPC?\n"), "1\n");
}

TEST(DeviceClear, CancelsAWaitingQuery)
{
    LoadFixture bench;
    bench.send("TRAN:MODE PULS;TWID 4;:TRAN 1;:TRIG\n*OPC?\n");
    bench.instrument->deviceClear(0);
    // Were *OPC? still waiting, this message would be held behind it and return nothing.
    EXPECT_EQ(bench.send("*TST?\n"), "+0\n");
}

} // namespace
} // namespace kxsim::test
