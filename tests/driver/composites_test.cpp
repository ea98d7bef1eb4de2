// The composite configurations: each one's whole command sequence, and each
// refusal at its point with exactly the commands sent before it.
#include "driver_fixture.h"

#include <cctype>

using namespace visa_double;

namespace {

// Two-element list shared by the parallel-load rows. A count of 1 with channels13 selects channel
// 1, a count of 1 with channels13 + 1 selects channel 3, and a count of 2 covers both.
const ViInt32 channels13[] = {1, 3};

// One row drives one test. The sent list serves twice: it scripts the double before the call and
// is compared with the log after it, so a refusal is described by a list that stops at the last
// command before it.
struct CompositeCase {
    const char* name;
    const char* model;
    // Must be non-null in a row whose sent list holds "CHAN?", because the test builds a
    // std::string from it. The other rows leave it nullptr and it is never read.
    const char* currentChannel; // reply to "CHAN?", for the parallel loads
    // A plain function pointer, so the lambdas in the table must not capture; arguments are
    // written as literals or taken from namespace-scope data.
    ViStatus (*call)(ViSession vi);
    std::vector<std::string> sent;
    ViStatus status;
};

// What the channel loop sends for channels13 without transients: five commands for each channel,
// in list order. The 0.5, 2 and 3 must match the slew, trigger level and transient level passed by
// the rows that use this list. It has to stay above compositeCases, which copies it during static
// initialisation.
const std::vector<std::string> channelOneAndThree = {
    valued("CHAN 1"), plain("MODE:CURR"), valued("CURR:SLEW 0.5"), valued("CURR:TRIG 2"), valued("CURR:TLEV 3"),
    valued("CHAN 3"), plain("MODE:CURR"), valued("CURR:SLEW 0.5"), valued("CURR:TRIG 2"), valued("CURR:TLEV 3"),
};

// Takes the first list by value, so the shared constant lists are not changed. Nested calls build
// a sequence from prefix, loop and tail: one "CHAN?", ten loop commands and two closing commands
// make 13.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Names must stay distinct once everything but letters and digits is dropped, since the test names
// are made from them.
const std::vector<CompositeCase> compositeCases = {
    // configureInput
    {"input resistance",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureInput(vi, QEL900_MODE_RES, 10); },
     {plain("MODE:RES"), valued("RES 10"), valued("INP 1")},
     VI_SUCCESS},
    {"input current",
     "KX320",
     nullptr,
     [](ViSession vi) { return qel900_configureInput(vi, QEL900_MODE_CURR, 1.5); },
     {plain("MODE:CURR"), valued("CURR 1.5"), valued("INP 1")},
     VI_SUCCESS},
    {"input voltage",
     "KX320",
     nullptr,
     [](ViSession vi) { return qel900_configureInput(vi, QEL900_MODE_VOLT, 5); },
     {plain("MODE:VOLT"), valued("VOLT 5"), valued("INP 1")},
     VI_SUCCESS},
    {"input bad mode",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureInput(vi, 2024, 1); },
     {},
     VI_ERROR_PARAMETER2},

    // configureTrigger
    {"trigger bus current",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureTrigger(vi, QEL900_TRIG_SOUR_BUS, QEL900_MODE_CURR, 1, 2); },
     {plain("MODE:CURR"), valued("CURR 1"), valued("CURR:TRIG 2"), valued("INP 1"), plain("TRIG:SOUR BUS")},
     VI_SUCCESS},
    {"trigger hold resistance",
     "KX320",
     nullptr,
     [](ViSession vi) { return qel900_configureTrigger(vi, QEL900_TRIG_SOUR_HOLD, QEL900_MODE_RES, 8, 4); },
     {plain("MODE:RES"), valued("RES 8"), valued("RES:TRIG 4"), valued("INP 1"), plain("TRIG:SOUR HOLD")},
     VI_SUCCESS},
    {"trigger external voltage",
     "KX320",
     nullptr,
     [](ViSession vi) { return qel900_configureTrigger(vi, QEL900_TRIG_SOUR_EXT, QEL900_MODE_VOLT, 5, 6); },
     {plain("MODE:VOLT"), valued("VOLT 5"), valued("VOLT:TRIG 6"), valued("INP 1"), plain("TRIG:SOUR EXT")},
     VI_SUCCESS},
    {"trigger timer source refused after the levels",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureTrigger(vi, QEL900_TRIG_SOUR_TIM, QEL900_MODE_CURR, 1, 2); },
     {plain("MODE:CURR"), valued("CURR 1"), valued("CURR:TRIG 2"), valued("INP 1")},
     VI_ERROR_PARAMETER2},
    {"trigger bad mode",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureTrigger(vi, QEL900_TRIG_SOUR_BUS, 2020, 1, 2); },
     {},
     VI_ERROR_PARAMETER3},

    // configureContinuousTransient
    {"continuous transient current",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureContinuousTransient(vi, 50, 1000, QEL900_MODE_CURR, 1, 2); },
     {plain("MODE:CURR"), valued("CURR 1"), valued("CURR:TLEV 2"), valued("INP 1"), plain("TRAN:MODE CONT"),
      valued("TRAN:DCYC 50"), valued("TRAN:FREQ 1000"), valued("TRAN 1")},
     VI_SUCCESS},
    {"continuous transient resistance",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureContinuousTransient(vi, 25, 10, QEL900_MODE_RES, 3, 4); },
     {plain("MODE:RES"), valued("RES 3"), valued("RES:TLEV 4"), valued("INP 1"), plain("TRAN:MODE CONT"),
      valued("TRAN:DCYC 25"), valued("TRAN:FREQ 10"), valued("TRAN 1")},
     VI_SUCCESS},
    {"continuous transient bad mode",
     "KX310",
     nullptr,
     [](ViSession vi) { return qel900_configureContinuousTransient(vi, 50, 1000, 2041, 1, 2); },
     {},
     VI_ERROR_PARAMETER4},

    // configureTriggeredTransient
    {"triggered transient pulse",
     "KX310",
     nullptr,
     [](ViSession vi) {
         // The trigger source goes out first here, while configureTrigger sends it last. The 0.001
         // appears as "TRAN:TWID" because the transient mode is pulse.
         return qel900_configureTriggeredTransient(vi, QEL900_TRIG_SOUR_EXT, QEL900_TRAN_PULS, 0.001, QEL900_MODE_VOLT,
                                                   5, 6);
     },
     {plain("TRIG:SOUR EXT"), plain("MODE:VOLT"), valued("VOLT 5"), valued("VOLT:TLEV 6"), valued("INP 1"),
      plain("TRAN:MODE PULS"), valued("TRAN:TWID 0.001"), valued("TRAN 1")},
     VI_SUCCESS},
    {"triggered transient toggle",
     "KX320",
     nullptr,
     [](ViSession vi) {
         // The same 0.001 is passed as for the pulse row, but toggle mode has no use for a width
         // and "TRAN:TWID" must be absent.
         return qel900_configureTriggeredTransient(vi, QEL900_TRIG_SOUR_BUS, QEL900_TRAN_TOGG, 0.001, QEL900_MODE_CURR,
                                                   1, 2);
     },
     {plain("TRIG:SOUR BUS"), plain("MODE:CURR"), valued("CURR 1"), valued("CURR:TLEV 2"), valued("INP 1"),
      plain("TRAN:MODE TOGG"), valued("TRAN 1")},
     VI_SUCCESS},
    {"triggered transient line source",
     "KX310",
     nullptr,
     [](ViSession vi) {
         // This source is refused before anything is sent, so the list is empty and the load keeps
         // its mode, levels and input state.
         return qel900_configureTriggeredTransient(vi, QEL900_TRIG_SOUR_LINE, QEL900_TRAN_PULS, 0.001, QEL900_MODE_VOLT,
                                                   5, 6);
     },
     {},
     VI_ERROR_PARAMETER2},
    {"triggered transient continuous mode",
     "KX310",
     nullptr,
     [](ViSession vi) {
         // The transient mode is examined only after the levels are set and the input is switched
         // on. The refusal therefore comes after five commands, and the load is left with "INP 1"
         // in effect.
         return qel900_configureTriggeredTransient(vi, QEL900_TRIG_SOUR_HOLD, QEL900_TRAN_CONT, 0.001, QEL900_MODE_RES,
                                                   5, 6);
     },
     {plain("TRIG:SOUR HOLD"), plain("MODE:RES"), valued("RES 5"), valued("RES:TLEV 6"), valued("INP 1")},
     VI_ERROR_PARAMETER3},
    {"triggered transient bad mode",
     "KX310",
     nullptr,
     [](ViSession vi) {
         // The level mode is checked after the source has been sent, so exactly one command
         // precedes the refusal. The status names the fifth parameter, counting the session as the
         // first.
         return qel900_configureTriggeredTransient(vi, QEL900_TRIG_SOUR_EXT, QEL900_TRAN_PULS, 0.001, 2020, 5, 6);
     },
     {plain("TRIG:SOUR EXT")},
     VI_ERROR_PARAMETER5},

    // configureParallelLoads
    {"parallel loads without channels",
     "KX310",
     "2",
     [](ViSession vi) {
         // With a count of zero the loop does not run, so the slew rate and both levels go unused.
         // The saved channel is still selected again and the source is still sent.
         return qel900_configureParallelLoads(vi, 0, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_FALSE, 0, 0, 3);
     },
     {plain("CHAN?"), valued("CHAN 2"), plain("TRIG:SOUR BUS")},
     VI_SUCCESS},
    {"parallel loads with a negative count",
     "KX310",
     "4",
     [](ViSession vi) {
         // A negative count behaves like zero: the channel list is not read and no error is
         // returned. The reply "4" differs from the other rows, which shows that the final "CHAN
         // 4" comes from the reply.
         return qel900_configureParallelLoads(vi, -3, channels13, 0.5, QEL900_TRIG_SOUR_EXT, 0, 2, VI_FALSE, 0, 0, 3);
     },
     {plain("CHAN?"), valued("CHAN 4"), plain("TRIG:SOUR EXT")},
     VI_SUCCESS},
    {"parallel loads on two channels", "KX310", "2",
     [](ViSession vi) {
         // The flag VI_FALSE suppresses the "TRAN" commands, yet the transient level 3 is still
         // sent as "CURR:TLEV 3" on both channels. Channel 2 is in neither loop pass, so the
         // closing "CHAN 2" can only be the restored selection.
         return qel900_configureParallelLoads(vi, 2, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_FALSE, 0, 0, 3);
     },
     join(join({plain("CHAN?")}, channelOneAndThree), {valued("CHAN 2"), plain("TRIG:SOUR BUS")}), VI_SUCCESS},
    {"parallel loads with pulse transients and a timer",
     "KX311",
     "1",
     [](ViSession vi) {
         // The flag is 7 to show that a nonzero value other than VI_TRUE also turns the transients
         // on. Channel 1 is both the listed and the saved channel, and "CHAN 1" is still sent
         // twice, as the restore is not skipped when nothing has to change. The 0.25 follows
         // "TRIG:SOUR TIM" as "TRIG:TIM 0.25"; the rows with other sources send no timer command.
         return qel900_configureParallelLoads(vi, 1, channels13, 0.5, QEL900_TRIG_SOUR_TIM, 0.25, 2, 7,
                                              QEL900_TRAN_PULS, 0.001, 3);
     },
     {plain("CHAN?"), valued("CHAN 1"), plain("MODE:CURR"), valued("CURR:SLEW 0.5"), valued("CURR:TRIG 2"),
      valued("CURR:TLEV 3"), plain("TRAN:MODE PULS"), valued("TRAN:TWID 0.001"), valued("TRAN 1"), valued("CHAN 1"),
      plain("TRIG:SOUR TIM"), valued("TRIG:TIM 0.25")},
     VI_SUCCESS},
    {"parallel loads with toggle transients",
     "KX310",
     "3",
     [](ViSession vi) {
         // The pointer is moved on by one, so the single channel read from the list is 3. As with
         // the triggered transient, toggle mode sends no width.
         return qel900_configureParallelLoads(vi, 1, channels13 + 1, 0.5, QEL900_TRIG_SOUR_HOLD, 0, 2, VI_TRUE,
                                              QEL900_TRAN_TOGG, 0.001, 3);
     },
     {plain("CHAN?"), valued("CHAN 3"), plain("MODE:CURR"), valued("CURR:SLEW 0.5"), valued("CURR:TRIG 2"),
      valued("CURR:TLEV 3"), plain("TRAN:MODE TOGG"), valued("TRAN 1"), valued("CHAN 3"), plain("TRIG:SOUR HOLD")},
     VI_SUCCESS},
    {"parallel loads continuous transient refused on the first channel",
     "KX310",
     "2",
     [](ViSession vi) {
         // The transient mode is the ninth parameter and is looked at inside the loop, after the
         // levels of channel 1. The call ends there: channel 3 is not visited, no source is sent
         // and "CHAN 2" does not follow, so the load stays on channel 1.
         return qel900_configureParallelLoads(vi, 2, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_TRUE,
                                              QEL900_TRAN_CONT, 0.001, 3);
     },
     {plain("CHAN?"), valued("CHAN 1"), plain("MODE:CURR"), valued("CURR:SLEW 0.5"), valued("CURR:TRIG 2"),
      valued("CURR:TLEV 3")},
     QEL900_ERROR_PARAMETER9},
    {"parallel loads source refused last", "KX310", "2",
     [](ViSession vi) { return qel900_configureParallelLoads(vi, 2, channels13, 0.5, 2043, 0, 2, VI_FALSE, 0, 0, 3); },
     join(join({plain("CHAN?")}, channelOneAndThree), {valued("CHAN 2")}), VI_ERROR_PARAMETER5},
    {"parallel loads timer source on a single-input load", "KX320", "2",
     [](ViSession vi) {
         // The timer source is accepted on the KX311 above but not on this model. The refusal
         // falls where an unknown source is refused, after the loop and the restore, so all
         // channel settings are already in place when the error is returned.
         return qel900_configureParallelLoads(vi, 2, channels13, 0.5, QEL900_TRIG_SOUR_TIM, 1, 2, VI_FALSE, 0, 0, 3);
     },
     join(join({plain("CHAN?")}, channelOneAndThree), {valued("CHAN 2")}), VI_ERROR_PARAMETER5},
    {"parallel loads keep the first saved channel when the reply has no number",
     "KX310",
     "OFF",
     [](ViSession vi) {
         // "OFF" cannot be read as a number, so the saved channel keeps the value 1 it has in a
         // fresh session. The call goes on with "CHAN 1" and reports success.
         return qel900_configureParallelLoads(vi, 0, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_FALSE, 0, 0, 3);
     },
     {plain("CHAN?"), valued("CHAN 1"), plain("TRIG:SOUR BUS")},
     VI_SUCCESS},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CompositeCase& c, std::ostream* out)
{
    *out << c.name;
}

// DriverTest already brings the gtest test base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class CompositesTest : public DriverTest, public ::testing::WithParamInterface<CompositeCase> {};

// Scripts the whole row first, then makes one call. The double answers from the script while the
// driver runs, so the expectations cannot be added afterwards.
TEST_P(CompositesTest, SendsItsSequence)
{
    const CompositeCase& c = GetParam();
    // open() clears the log after the identification query, which is why the comparison below sees
    // only what the composite wrote.
    open(c.model);
    for (const std::string& bytes : c.sent) {
        // "CHAN?" is the one query in the table. A row with a further query would need its own
        // branch here, or the driver would wait for a reply that nobody scripted.
        if (bytes == plain("CHAN?"))
            expectQuery(bytes, std::string(c.currentChannel) + "\n");
        else
            expectWrite(bytes);
    }
    EXPECT_EQ(c.status, c.call(vi));
    // Comparing whole lists checks order and length too: a refusal that comes one command early or
    // late fails here even when its status is right.
    EXPECT_EQ(c.sent, written());
}

INSTANTIATE_TEST_SUITE_P(Composites, CompositesTest, ::testing::ValuesIn(compositeCases),
                         [](const ::testing::TestParamInfo<CompositeCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so blanks and hyphens are dropped: "input bad mode" becomes
                             // "inputbadmode".
                             std::string name;
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// These cases need a polling reply after each command, or two calls in one session, which a table
// row cannot express.
class CompositeFailureTest : public DriverTest {};

// In polling mode each step of the composite is followed by "*ESR?". The first reply is clean, the
// second has the 16 bit set, one of the error bits, and the composite must stop there.
TEST_F(CompositeFailureTest, InstrumentRefusalEndsACompositeInPollingMode)
{
    open();
    usePolling();
    expectWrite(plain("MODE:CURR"));
    expectQuery(plain("*ESR?"), "+0\n");
    expectWrite(valued("CURR 1"));
    expectQuery(plain("*ESR?"), "+16\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_configureInput(vi, QEL900_MODE_CURR, 1));
    // Two commands and two polls make the four writes.
    EXPECT_EQ(4u, written().size()) << "\"INP 1\" never goes out";
}

// The error arrives after "MODE:CURR" on the first channel. Nothing is scripted beyond that poll,
// so a restoring "CHAN 2" would count as leaving the script: the load stays on channel 1 although
// 2 was saved.
TEST_F(CompositeFailureTest, InstrumentRefusalInsideTheChannelLoopLeavesTheChannel)
{
    open();
    usePolling();
    expectQuery(plain("CHAN?"), "2\n");
    // The channel query is polled like any other command, so this reply has to stand between
    // "CHAN?" and "CHAN 1".
    expectQuery(plain("*ESR?"), "+0\n");
    expectWrite(valued("CHAN 1"));
    expectQuery(plain("*ESR?"), "+0\n");
    expectWrite(plain("MODE:CURR"));
    expectQuery(plain("*ESR?"), "+32\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED,
              qel900_configureParallelLoads(vi, 2, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_FALSE, 0, 0, 3));
}

// The saved channel lives in the session and outlasts the call that read it.
TEST_F(CompositeFailureTest, SavedChannelComesFromTheLastParallelLoadsCall)
{
    open();
    expectQuery(plain("CHAN?"), "3\n");
    expectWrites({valued("CHAN 3"), plain("TRIG:SOUR BUS")});
    ASSERT_EQ(VI_SUCCESS,
              qel900_configureParallelLoads(vi, 0, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_FALSE, 0, 0, 3));
    // The next reply holds no number, so the channel read before stays.
    expectQuery(plain("CHAN?"), "\n");
    // Channel 3, and not the 1 of a fresh session, shows that the earlier value was kept.
    expectWrites({valued("CHAN 3"), plain("TRIG:SOUR BUS")});
    EXPECT_EQ(VI_SUCCESS,
              qel900_configureParallelLoads(vi, 0, channels13, 0.5, QEL900_TRIG_SOUR_BUS, 0, 2, VI_FALSE, 0, 0, 3));
}

} // namespace
