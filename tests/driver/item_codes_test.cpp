// Every item code against every operation that takes an item: the text it
// sends where it belongs, and its refusal everywhere else.
#include "driver_fixture.h"

#include <cmath>
#include <limits>

using namespace visa_double;

namespace {

// The headers of the level and range families. Each names three codes from
// its base on: the plain header, then its MAX and MIN forms.
struct Header {
    ViInt32 base;
    const char* text;
};

// Fourteen headers of three codes each cover 2000 to 2017, 2029 to 2040 and 2049 to 2060. The item
// codes in between have texts of their own, which their rows in operations spell out.
const Header headers[] = {
    {QEL900_CHAN, "CHAN"},
    {QEL900_CURR, "CURR"},
    {QEL900_CURR_SLEW, "CURR:SLEW"},
    {QEL900_CURR_TLEV, "CURR:TLEV"},
    {QEL900_CURR_TRIG, "CURR:TRIG"},
    {QEL900_CURR_RANG, "CURR:RANG"},
    {QEL900_RES, "RES"},
    {QEL900_RES_TLEV, "RES:TLEV"},
    {QEL900_RES_TRIG, "RES:TRIG"},
    {QEL900_RES_RANG, "RES:RANG"},
    {QEL900_VOLT, "VOLT"},
    {QEL900_VOLT_TLEV, "VOLT:TLEV"},
    {QEL900_VOLT_TRIG, "VOLT:TRIG"},
    {QEL900_VOLT_SLEW, "VOLT:SLEW"},
};

// Finds the family whose three codes include this one: 2016 lies in 2015 to 2017 and gives
// CURR:RANG. ADD_FAILURE marks the test as failed but does not end the function, so a reference
// still has to be returned.
const Header& headerOf(ViInt32 code)
{
    for (const Header& h : headers)
        if (code >= h.base && code < h.base + 3) return h;
    ADD_FAILURE() << "no header for " << code;
    return headers[0];
}

// Indexed by the distance from the base. The leading blank belongs to the form, so it can be
// appended straight to a header or to its question mark.
const char* const forms[] = {"", " MAX", " MIN"};

std::string formOf(ViInt32 code)
{
    return forms[code - headerOf(code).base];
}

// These values are tied to texts below: setValue to the " 1.5" in expectSet, replyValue to the
// scripted "+2.50000E+00". Both are exact in binary, so they can be compared with EXPECT_EQ.
constexpr double setValue = 1.5;
constexpr double replyValue = 2.5;
// Marks a result that nobody wrote. It is a whole number, so it survives the trip through a
// ViInt32 in the integer getters.
constexpr double untouched = -4711.0;

// Scripts a set: the plain header carries the number, MAX and MIN go alone.
void expectSet(ViInt32 code)
{
    const Header& h = headerOf(code);
    if (code == h.base)
        expectWrite(valued(std::string(h.text) + " 1.5"));
    else
        expectWrite(plain(h.text + formOf(code)));
}

// For a query the form follows the question mark, so code 2001 gives "CHAN? MAX".
void expectGet(ViInt32 code)
{
    const Header& h = headerOf(code);
    expectQuery(plain(std::string(h.text) + "?" + formOf(code)), "+2.50000E+00\n");
}

// Shared by the test and the call functions, which are plain function pointers and cannot capture
// a local. The test sets it to untouched before each call, so an old result cannot pass for a new
// one.
ViReal64 readBack;

// One row for each driver function. For each code the test asks accepts, scripts the traffic with
// expectAccepted if the answer is yes, and then runs call.
struct ItemOperation {
    const char* name;
    bool (*accepts)(ViInt32 code);
    // Names the position of the item code in the argument list: the second in most rows, the third
    // in setTransient, where the on/off flag comes before it.
    ViStatus rejection;
    double expected; // what a get reads; untouched for a set
    // Runs for accepted codes only, which is why the functions below index their text arrays
    // without a bounds check.
    void (*expectAccepted)(ViInt32 code);
    ViStatus (*call)(ViSession vi, ViInt32 code);
};

// The limits are template arguments, and both are included, so each range becomes an ordinary
// function that fits the accepts pointer.
template <ViInt32 first, ViInt32 last> bool inRange(ViInt32 code)
{
    return code >= first && code <= last;
}

// Turns a getter with this signature into a function that fits the call pointer; setReal does the
// same for setters.
template <ViStatus (*get)(ViSession, ViInt32, ViPReal64)> ViStatus getReal(ViSession vi, ViInt32 code)
{
    return get(vi, code, &readBack);
}

template <ViStatus (*set)(ViSession, ViInt32, ViReal64)> ViStatus setReal(ViSession vi, ViInt32 code)
{
    return set(vi, code, setValue);
}

// The ranges are given as numbers, so a constant that moved in the header would disagree with
// them. Getters that return an integer expect 2.0, because the shared reply of 2.5 loses its
// fraction.
const ItemOperation operations[] = {
    {"getChannel", inRange<2000, 2002>, VI_ERROR_PARAMETER2, 2.0, expectGet,
     [](ViSession vi, ViInt32 code) {
         // The integer getter needs a variable of its own type. It is copied to readBack whatever
         // the status, so a refusal that leaves it alone still reads as untouched.
         ViInt32 channel = static_cast<ViInt32>(untouched);
         ViStatus status = qel900_getChannel(vi, code, &channel);
         readBack = channel;
         return status;
     }},
    {"getCurrent", inRange<2003, 2014>, VI_ERROR_PARAMETER2, replyValue, expectGet, getReal<qel900_getCurrent>},
    {"setCurrent", inRange<2003, 2014>, VI_ERROR_PARAMETER2, untouched, expectSet, setReal<qel900_setCurrent>},
    {"getCurrentRange", inRange<2015, 2017>, VI_ERROR_PARAMETER2, replyValue, expectGet,
     getReal<qel900_getCurrentRange>},
    {"setCurrentRange", inRange<2015, 2017>, VI_ERROR_PARAMETER2, untouched, expectSet,
     setReal<qel900_setCurrentRange>},
    {"getResistance", inRange<2029, 2037>, VI_ERROR_PARAMETER2, replyValue, expectGet, getReal<qel900_getResistance>},
    {"setResistance", inRange<2029, 2037>, VI_ERROR_PARAMETER2, untouched, expectSet, setReal<qel900_setResistance>},
    {"getResistanceRange", inRange<2038, 2040>, VI_ERROR_PARAMETER2, replyValue, expectGet,
     getReal<qel900_getResistanceRange>},
    {"setResistanceRange", inRange<2038, 2040>, VI_ERROR_PARAMETER2, untouched, expectSet,
     setReal<qel900_setResistanceRange>},
    {"getVoltage", inRange<2049, 2060>, VI_ERROR_PARAMETER2, replyValue, expectGet, getReal<qel900_getVoltage>},
    {"setVoltage", inRange<2049, 2060>, VI_ERROR_PARAMETER2, untouched, expectSet, setReal<qel900_setVoltage>},
    {"measure", inRange<2018, 2020>, VI_ERROR_PARAMETER2, replyValue,
     [](ViInt32 code) {
         // In code order: 2018 is current, 2019 power and 2020 voltage.
         const char* const queries[] = {"MEAS:CURR?", "MEAS:POW?", "MEAS:VOLT?"};
         expectQuery(plain(queries[code - 2018]), "+2.50000E+00\n");
     },
     getReal<qel900_measure>},
    {"setMode", inRange<2021, 2023>, VI_ERROR_PARAMETER2, untouched,
     [](ViInt32 code) {
         const char* const modes[] = {"MODE:CURR", "MODE:RES", "MODE:VOLT"};
         expectWrite(plain(modes[code - 2021]));
     },
     [](ViSession vi, ViInt32 code) { return qel900_setMode(vi, code); }},
    {"setTransient", inRange<2041, 2043>, VI_ERROR_PARAMETER3, untouched,
     [](ViInt32 code) {
         // The mode decides what becomes of the two numbers: CONT sends 40 as duty cycle and 1000
         // as frequency, PULS sends 40 as pulse width and drops 1000, and TOGG sends neither. The
         // transient is switched on last in each case.
         if (code == QEL900_TRAN_CONT)
             expectWrites({plain("TRAN:MODE CONT"), valued("TRAN:DCYC 40"), valued("TRAN:FREQ 1000")});
         else if (code == QEL900_TRAN_PULS)
             expectWrites({plain("TRAN:MODE PULS"), valued("TRAN:TWID 40")});
         else
             expectWrite(plain("TRAN:MODE TOGG"));
         expectWrite(valued("TRAN 1"));
     },
     [](ViSession vi, ViInt32 code) { return qel900_setTransient(vi, VI_TRUE, code, 40, 1000); }},
    {"setTrigger", inRange<2044, 2048>, VI_ERROR_PARAMETER2, untouched,
     [](ViInt32 code) {
         const char* const sources[] = {"BUS", "EXT", "HOLD", "LINE", "TIM"};
         expectWrite(plain(std::string("TRIG:SOUR ") + sources[code - 2044]));
         // Only the timer source uses the third argument; the other sources ignore the 0.5.
         if (code == QEL900_TRIG_SOUR_TIM) expectWrite(valued("TRIG:TIM 0.5"));
     },
     [](ViSession vi, ViInt32 code) { return qel900_setTrigger(vi, code, 0.5); }},
    // Of the item codes, only the channel status registers are registers.
    {"getRegister", [](ViInt32 code) { return code == QEL900_REG_ESE || inRange<2024, 2028>(code); },
     VI_ERROR_PARAMETER2, 2.0,
     [](ViInt32 code) {
         const char* const queries[] = {"STAT:CHAN?", "STAT:CHAN:COND?", "STAT:CHAN:ENAB?", "STAT:CSUM?",
                                        "STAT:CSUM:ENAB?"};
         // The ESE code has no entry in queries, so it must be picked out before the index is
         // formed.
         expectQuery(plain(code == QEL900_REG_ESE ? "*ESE?" : queries[code - 2024]), "+2.50000E+00\n");
     },
     [](ViSession vi, ViInt32 code) {
         ViInt32 value = static_cast<ViInt32>(untouched);
         ViStatus status = qel900_getRegister(vi, code, &value);
         readBack = value;
         return status;
     }},
    {"setRegister",
     [](ViInt32 code) {
         // Of the five channel status codes only the two enable registers can be written; the
         // other three are refused.
         return code == QEL900_REG_ESE || code == QEL900_STAT_CHAN_ENAB || code == QEL900_STAT_CSUM_ENAB;
     },
     VI_ERROR_PARAMETER2, untouched,
     [](ViInt32 code) {
         expectWrite(valued(code == QEL900_REG_ESE          ? "*ESE 7"
                            : code == QEL900_STAT_CHAN_ENAB ? "STAT:CHAN:ENAB 7"
                                                            : "STAT:CSUM:ENAB 7"));
     },
     [](ViSession vi, ViInt32 code) { return qel900_setRegister(vi, code, 7); }},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ItemOperation& c, std::ostream* out)
{
    *out << c.name;
}

class ItemCodesTest : public DriverTest, public ::testing::WithParamInterface<ItemOperation> {};

TEST_P(ItemCodesTest, EveryCode)
{
    const ItemOperation& op = GetParam();
    // A mainframe, because single-input loads refuse the LINE and TIM sources that the setTrigger
    // row accepts.
    open("KX310");
    // 1999 and 2061 lie directly outside the item codes. With the 61 codes added below, each
    // operation is tried with 68.
    std::vector<ViInt32> codes = {-1, 0, 3, 17, 1999, 2061, 9999};
    for (ViInt32 code = 2000; code <= 2060; ++code) codes.push_back(code);
    for (ViInt32 code : codes) {
        SCOPED_TRACE(code);
        bool accepted = op.accepts(code);
        readBack = untouched;
        // Emptied for each code, so written() below shows what this call alone sent.
        clearLog();
        if (accepted) op.expectAccepted(code);
        ViStatus status = op.call(vi, code);
        EXPECT_EQ(accepted ? VI_SUCCESS : op.rejection, status);
        EXPECT_EQ(accepted ? op.expected : untouched, readBack);
        if (!accepted) {
            // A refused code must be caught before anything goes to the instrument.
            EXPECT_TRUE(written().empty());
        }
        // Checked inside the loop, so that a mismatch is reported under the code that caused it.
        EXPECT_EQ("", problems());
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ItemCodesTest, ::testing::ValuesIn(operations),
                         [](const ::testing::TestParamInfo<ItemOperation>& info) {
                             return std::string(info.param.name);
                         });

class ItemValuesTest : public DriverTest {};

TEST_F(ItemValuesTest, MaxAndMinFormsIgnoreTheValue)
{
    open();
    // The number is never formatted for these forms, so even NaN does not disturb the command or
    // the status.
    for (double value : {12.5, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(value);
        expectWrite(plain("CURR MAX"));
        EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR_MAX, value));
        expectWrite(plain("VOLT:SLEW MIN"));
        EXPECT_EQ(VI_SUCCESS, qel900_setVoltage(vi, QEL900_VOLT_SLEW_MIN, value));
    }
}

TEST_F(ItemValuesTest, ChannelNumbersAreSentWhateverTheyAre)
{
    open("KX320");
    // The driver does not check the channel against a range: 0, -1 and 99 go out unchanged, and
    // judging them is left to the instrument.
    for (ViInt32 channel : {0, -1, 2, 99}) {
        SCOPED_TRACE(channel);
        expectWrite(valued("CHAN " + std::to_string(channel)));
        EXPECT_EQ(VI_SUCCESS, qel900_setChannel(vi, channel));
    }
}

TEST_F(ItemValuesTest, ReplyWithoutANumberLeavesTheResult)
{
    open();
    expectQuery(plain("CHAN?"), "OFF\n");
    // The call succeeds although "OFF" holds no number, so only the preset 7 shows that nothing
    // was stored.
    ViInt32 channel = 7;
    EXPECT_EQ(VI_SUCCESS, qel900_getChannel(vi, QEL900_CHAN, &channel));
    EXPECT_EQ(7, channel);
}

TEST_F(ItemValuesTest, SetThatTimesOutReturnsTheTimeout)
{
    open();
    expectWrite(valued("VOLT 5"), VI_ERROR_TMO);
    EXPECT_EQ(VI_ERROR_TMO, qel900_setVoltage(vi, QEL900_VOLT, 5.0));
}

TEST_F(ItemValuesTest, SingleInputModelsTakeEveryLevelItem)
{
    // The model limits the trigger sources but not the level items; a slew rate and a channel
    // query work as on a mainframe.
    open("KX331");
    expectWrite(valued("CURR:SLEW 0.25"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR_SLEW, 0.25));
    expectQuery(plain("CHAN? MAX"), "4\n");
    ViInt32 channel = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getChannel(vi, QEL900_CHAN_MAX, &channel));
    EXPECT_EQ(4, channel);
}

} // namespace
