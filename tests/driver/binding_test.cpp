// The call protocol: how a session finds its driver object, how the object
// goes away, and which status a call returns.
#include "driver_fixture.h"

using namespace visa_double;

namespace {

// Two different warnings, so that a test which scripts both can tell from the returned status
// which one came through. VISA gives warnings positive codes and errors negative ones, so a call
// that returns one of these has still done its work.
constexpr ViStatus warningA = VI_WARN_NSUP_ATTR_STATE;
constexpr ViStatus warningB = VI_WARN_QUEUE_OVERFLOW;

class BindingTest : public DriverTest {};

// Calls qel900_init directly, because open() forgets the calls of the opening and the viOpen
// looked for here would be gone from the log.
TEST_F(BindingTest, DoubleStandsInFrontOfTheVisaLibrary)
{
    expectQuery(plain("*IDN?"), identification("KX320") + "\n");
    ASSERT_EQ(VI_SUCCESS, qel900_init("ASRL1::INSTR", VI_TRUE, VI_FALSE, &vi));
    bool sawOpen = false;
    // The whole log is searched, so the test does not depend on how many VISA calls the driver
    // makes before or after viOpen.
    for (const Call& call : calls())
        if (call.fn == Fn::Open && call.text == "ASRL1::INSTR") sawOpen = true;
    EXPECT_TRUE(sawOpen) << "the driver's viOpen did not reach the double";
    EXPECT_EQ(lastInstrumentSession(), vi);
}

// A non-zero user data attribute shows that something was bound. The reset then shows that the
// driver can get from the bare session number back to a working object.
TEST_F(BindingTest, InitBindsTheObjectThroughUserData)
{
    open();
    EXPECT_EQ(lastInstrumentSession(), vi);
    EXPECT_NE(0u, attribute(vi, VI_ATTR_USER_DATA));
    // A step has to be scripted before the driver call that uses it, because the double compares
    // each write with the next step at the moment the write arrives.
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

// Two sessions on different models are open at once. Their identifications and the sources they
// accept differ, so a mix-up of the two objects would show in either check.
TEST_F(BindingTest, EachSessionFindsItsOwnObject)
{
    open("KX310");
    ViSession second = VI_NULL;
    expectQuery(plain("*IDN?"), identification("KX331") + "\n");
    ASSERT_EQ(VI_SUCCESS, qel900_init("ASRL1::INSTR", VI_TRUE, VI_FALSE, &second));
    ASSERT_NE(vi, second);
    ViChar driverRev[256], first[256], other[256];
    // No "*IDN?" is scripted for the revision queries, so both must answer from the identification
    // that each session read during its init, with the line feed of the reply removed.
    EXPECT_EQ(VI_SUCCESS, qel900_revision_query(vi, driverRev, first));
    EXPECT_EQ(VI_SUCCESS, qel900_revision_query(second, driverRev, other));
    EXPECT_STREQ(identification("KX310").c_str(), first);
    EXPECT_STREQ(identification("KX331").c_str(), other);
    // Only the mainframe takes the LINE source.
    expectWrite(plain("TRIG:SOUR LINE"));
    EXPECT_EQ(VI_SUCCESS, qel900_setTrigger(vi, QEL900_TRIG_SOUR_LINE, 0));
    // The same source that the first session just sent is refused here with position 2. Only one
    // write is scripted, so the refusal has to come before anything is sent.
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setTrigger(second, QEL900_TRIG_SOUR_LINE, 0));
    // Closing the second session must leave the first one open, which the next line checks.
    EXPECT_EQ(VI_SUCCESS, qel900_close(second));
    EXPECT_TRUE(isOpen(vi));
}

TEST_F(BindingTest, CloseClosesTheSessionAndItsResourceManager)
{
    open();
    // One session is the instrument's and the other is the resource manager's. The driver opened
    // both, so its close has to release both.
    ASSERT_EQ(2, openSessions());
    ASSERT_EQ(VI_SUCCESS, qel900_close(vi));
    EXPECT_FALSE(isOpen(vi));
    EXPECT_EQ(0, openSessions());
    // The log was emptied at the end of open(), so an empty list means that the close itself sent
    // no command to the instrument.
    EXPECT_TRUE(written().empty());
}

TEST_F(BindingTest, SecondCloseReturnsTheAttributeFailureAndDoesNothingElse)
{
    open();
    ASSERT_EQ(VI_SUCCESS, qel900_close(vi));
    // Drops the calls of the first close, so that the log below holds those of the second close
    // alone.
    clearLog();
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_close(vi));
    // The failed attribute read must end the call. The exact list rules out a second viClose, on
    // the instrument as well as on the resource manager.
    EXPECT_EQ(std::vector<std::string>{"viGetAttribute"}, callNames());
}

TEST_F(BindingTest, CallOnAClosedSessionReturnsTheAttributeFailure)
{
    open();
    ASSERT_EQ(VI_SUCCESS, qel900_close(vi));
    clearLog();
    // The text is a marker: a call that fails to find its object must not touch the caller's
    // output buffer.
    ViChar message[256] = "untouched";
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_reset(vi));
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_error_message(vi, VI_SUCCESS, message));
    EXPECT_STREQ("untouched", message);
    // VI_NULL takes the same path as a closed session and gives the same status, although
    // VI_SUCCESS as the code to translate would be a valid argument.
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_error_message(VI_NULL, VI_SUCCESS, message));
    EXPECT_STREQ("untouched", message);
}

// The driver may let go of its object only after viClose has worked. If it did so earlier, the
// session would stay open with nothing behind it, and neither the reset nor the second close below
// could succeed.
TEST_F(BindingTest, FailedCloseKeepsTheObjectBound)
{
    open();
    // The injection applies to the next viClose alone, so the close at the end of the test goes
    // through.
    inject(Fn::Close, VI_ERROR_IO);
    EXPECT_EQ(VI_ERROR_IO, qel900_close(vi));
    ASSERT_TRUE(isOpen(vi));
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
    EXPECT_EQ(VI_SUCCESS, qel900_close(vi));
}

// A warning from viClose still means that the session is gone, so the driver has to finish its own
// cleanup and pass the warning on, unlike after an error.
TEST_F(BindingTest, CloseReturnsAWarningOfTheClose)
{
    open();
    inject(Fn::Close, warningA);
    EXPECT_EQ(warningA, qel900_close(vi));
    EXPECT_FALSE(isOpen(vi));
}

// The session is valid for VISA but was opened without qel900_init, so no driver object is bound
// to it. The driver must report this as an invalid object and leave the session as it found it.
TEST_F(BindingTest, SessionNotOpenedByTheDriverIsRefused)
{
    ViSession rm = VI_NULL, other = VI_NULL;
    ASSERT_EQ(VI_SUCCESS, viOpenDefaultRM(&rm));
    ASSERT_EQ(VI_SUCCESS, viOpen(rm, "TCPIP0::127.0.0.1::5025::SOCKET", VI_NO_LOCK, 0, &other));
    clearLog();
    // The 7 is a marker that shows whether the refused qel900_getTimeout wrote to its output.
    ViInt32 value = 7;
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_reset(other));
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_getTimeout(other, &value));
    EXPECT_EQ(VI_ERROR_INV_OBJECT, qel900_close(other));
    EXPECT_EQ(7, value);
    EXPECT_TRUE(isOpen(other));
    // Looking for the object is all the driver may do with a foreign session: a write, a clear or
    // a close in the log would fail here.
    for (const Call& call : calls()) EXPECT_EQ(Fn::GetAttribute, call.fn) << call.str();
    // In VISA, closing the resource manager session also closes the sessions opened through it, so
    // the other session needs no viClose of its own.
    viClose(rm);
}

// The attribute read only serves to find the object, so its warning says nothing about the
// command. The injected warning lets the read work, and the reset returns the status of its write.
TEST_F(BindingTest, WarningOfTheAttributeReadIsNeverReported)
{
    open();
    inject(Fn::GetAttribute, warningA);
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

// One call sends three commands: the delay, the level and then the state. A warning does not stop
// the sequence, so all three are scripted, and warningA from the first write is kept although the
// second returns warningB.
TEST_F(BindingTest, FirstOfTwoWarningsIsReturned)
{
    open();
    expectWrite(valued("CURR:PROT:DEL 0.5"), warningA);
    expectWrite(valued("CURR:PROT 2"), warningB);
    expectWrite(valued("CURR:PROT:STAT 1"));
    EXPECT_EQ(warningA, qel900_setCurrentProtection(vi, VI_TRUE, 0.5, 2.0));
}

// The error replaces the earlier warning and ends the sequence. The state command is not scripted,
// so a driver that went on to switch the protection after the failed level would cause a mismatch.
TEST_F(BindingTest, ErrorAfterAWarningIsReturned)
{
    open();
    expectWrite(valued("CURR:PROT:DEL 0.5"), warningA);
    expectWrite(valued("CURR:PROT 2"), VI_ERROR_IO);
    EXPECT_EQ(VI_ERROR_IO, qel900_setCurrentProtection(vi, VI_TRUE, 0.5, 2.0));
}

// The kept warning belongs to a single call. If it stayed in the object, the second reset would
// return warningA although its write succeeded.
TEST_F(BindingTest, WarningOfOneCallIsNotReturnedByTheNext)
{
    open();
    expectWrite(plain("*RST;*CLS"), warningA);
    EXPECT_EQ(warningA, qel900_reset(vi));
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

// VI_SUCCESS_TERM_CHAR is a positive completion code, so it is handed to the caller like a
// warning, and the reply is still read into the output.
TEST_F(BindingTest, TerminationCharacterWarningIsReturned)
{
    open();
    expectQuery(plain("CHAN?"), "2\n", VI_SUCCESS_TERM_CHAR);
    ViInt32 channel = 0;
    EXPECT_EQ(VI_SUCCESS_TERM_CHAR, qel900_getChannel(vi, QEL900_CHAN, &channel));
    EXPECT_EQ(2, channel);
}

// Null outputs, buffers and command strings are refused with the status of
// their position before anything goes to the instrument.
struct NullCase {
    // Shown by SCOPED_TRACE, since all cases share the same assertion lines.
    const char* name;
    ViStatus expected;
    // A plain function pointer, which a lambda converts to only if it captures nothing. The
    // session therefore comes in as an argument.
    ViStatus (*call)(ViSession vi);
};

// Valid outputs for the arguments that are not under test. They are at namespace scope because the
// lambdas in the tables cannot capture locals.
ViChar buffer[256];
ViInt32 number;

// Positions count the session as 1, so the first argument after it gives VI_ERROR_PARAMETER2. Each
// entry has exactly one null pointer and otherwise acceptable arguments, so the expected status
// can come from that pointer alone.
const NullCase nullCases[] = {
    {"cmd", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_cmd(vi, nullptr); }},
    {"cmdInt", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_cmdInt(vi, nullptr, 1); }},
    {"cmdInt_Q command", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_cmdInt_Q(vi, nullptr, &number); }},
    {"cmdInt_Q result", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_cmdInt_Q(vi, "X?", nullptr); }},
    {"cmdString_Q command", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_cmdString_Q(vi, nullptr, 10, buffer); }},
    {"cmdString_Q result", VI_ERROR_PARAMETER4, [](ViSession vi) { return qel900_cmdString_Q(vi, "X?", 10, nullptr); }},
    {"self_test result", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_self_test(vi, nullptr, buffer); }},
    {"self_test message", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_self_test(vi, &number, nullptr); }},
    {"error_query number", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_error_query(vi, nullptr, buffer); }},
    {"error_query message", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_error_query(vi, &number, nullptr); }},
    {"error_message", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_error_message(vi, VI_SUCCESS, nullptr); }},
    {"revision_query driver", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_revision_query(vi, nullptr, buffer); }},
    {"revision_query instrument", VI_ERROR_PARAMETER3,
     [](ViSession vi) { return qel900_revision_query(vi, buffer, nullptr); }},
    {"getTimeout", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getTimeout(vi, nullptr); }},
    {"getMeasTimeout", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getMeasTimeout(vi, nullptr); }},
    {"getRegister", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_getRegister(vi, QEL900_REG_ESR, nullptr); }},
    {"getChannel", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_getChannel(vi, QEL900_CHAN, nullptr); }},
    {"getCurrent", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_getCurrent(vi, QEL900_CURR, nullptr); }},
    {"getCurrentRange", VI_ERROR_PARAMETER3,
     [](ViSession vi) { return qel900_getCurrentRange(vi, QEL900_CURR_RANG, nullptr); }},
    {"getResistance", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_getResistance(vi, QEL900_RES, nullptr); }},
    {"getResistanceRange", VI_ERROR_PARAMETER3,
     [](ViSession vi) { return qel900_getResistanceRange(vi, QEL900_RES_RANG, nullptr); }},
    {"getVoltage", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_getVoltage(vi, QEL900_VOLT, nullptr); }},
    {"measure", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_measure(vi, QEL900_MEAS_VOLT, nullptr); }},
    {"configureParallelLoads", VI_ERROR_PARAMETER3,
     [](ViSession vi) {
         // The null array is refused because the count is 2. With a count of 0 the same null is
         // accepted, as the last test of this suite shows.
         return qel900_configureParallelLoads(vi, 2, nullptr, 1, QEL900_TRIG_SOUR_BUS, 0, 1, VI_FALSE, 0, 0, 0);
     }},
};

TEST_F(BindingTest, NullPointersAreRefusedWithTheirPosition)
{
    open();
    for (const NullCase& c : nullCases) {
        SCOPED_TRACE(c.name);
        // Empties the log for each case, so that a write or timeout change is charged to the case
        // that made it.
        clearLog();
        EXPECT_EQ(c.expected, c.call(vi));
        EXPECT_TRUE(written().empty());
        // A refused call must not change the VISA timeout either, so the check of the arguments
        // has to come before any preparation of the session.
        EXPECT_TRUE(timeoutSets().empty());
    }
}

// Two wrong arguments at once: the lower position wins, whether it is wrong
// because it is null or because its value is refused, and nothing is sent.
const NullCase twoWrongCases[] = {
    {"cmdInt_Q both null", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_cmdInt_Q(vi, nullptr, nullptr); }},
    {"cmdString_Q command and buffer null", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_cmdString_Q(vi, nullptr, 10, nullptr); }},
    {"cmdString_Q negative size and null buffer", VI_ERROR_PARAMETER3,
     [](ViSession vi) { return qel900_cmdString_Q(vi, "X?", -1, nullptr); }},
    {"cmdString_Q null command and negative size", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_cmdString_Q(vi, nullptr, -1, buffer); }},
    {"cmdString_Q size 0 and null buffer", VI_ERROR_PARAMETER4,
     [](ViSession vi) { return qel900_cmdString_Q(vi, "X?", 0, nullptr); }},
    {"setInstrumentErrorDetection", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_setInstrumentErrorDetection(vi, 7, -1); }},
    {"self_test", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_self_test(vi, nullptr, nullptr); }},
    {"error_query", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_error_query(vi, nullptr, nullptr); }},
    {"revision_query", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_revision_query(vi, nullptr, nullptr); }},
    {"getRegister refused register", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_getRegister(vi, QEL900_REG_QUES_NTR, nullptr); }},
    {"getRegister unknown register", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_getRegister(vi, 99, nullptr); }},
    {"getChannel", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getChannel(vi, 9999, nullptr); }},
    {"getCurrent", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getCurrent(vi, 9999, nullptr); }},
    {"getCurrentRange", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getCurrentRange(vi, 9999, nullptr); }},
    {"getResistance", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getResistance(vi, 9999, nullptr); }},
    {"getResistanceRange", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_getResistanceRange(vi, 9999, nullptr); }},
    {"getVoltage", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_getVoltage(vi, 9999, nullptr); }},
    {"measure", VI_ERROR_PARAMETER2, [](ViSession vi) { return qel900_measure(vi, 9999, nullptr); }},
    {"setTransient", VI_ERROR_PARAMETER3, [](ViSession vi) { return qel900_setTransient(vi, VI_TRUE, 9999, 0, 0); }},
    {"configureTrigger source and mode", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_configureTrigger(vi, 9999, 9999, 1, 2); }},
    {"configureTriggeredTransient source and transient mode", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_configureTriggeredTransient(vi, 9999, 9999, 0.001, QEL900_MODE_CURR, 1, 2); }},
    {"configureTriggeredTransient source and mode", VI_ERROR_PARAMETER2,
     [](ViSession vi) { return qel900_configureTriggeredTransient(vi, 9999, QEL900_TRAN_PULS, 0.001, 9999, 1, 2); }},
    {"configureParallelLoads channels and source", VI_ERROR_PARAMETER3,
     [](ViSession vi) { return qel900_configureParallelLoads(vi, 2, nullptr, 1, 9999, 0, 1, VI_TRUE, 9999, 0, 0); }},
};

// The driver has to check each argument completely before the next one, not all nulls first and
// the values later. With qel900_getCurrent(vi, 9999, nullptr), a null check done first would give
// position 3, but the refused selector must win with position 2. A size of 0 is a valid value, so
// there the null buffer at position 4 is reported.
TEST_F(BindingTest, TwoWrongArgumentsGiveTheLowestPosition)
{
    open();
    for (const NullCase& c : twoWrongCases) {
        SCOPED_TRACE(c.name);
        clearLog();
        EXPECT_EQ(c.expected, c.call(vi));
        EXPECT_TRUE(written().empty());
        EXPECT_TRUE(timeoutSets().empty());
    }
}

// With a count of 0 the array is not looked at, so null is allowed. What remains is the frame
// around the channel loop: the selected channel is read as 2, selected again with "CHAN 2", and
// then the trigger source is set.
TEST_F(BindingTest, ParallelLoadsWithoutChannelsReadsNoArray)
{
    open();
    expectQuery(plain("CHAN?"), "2\n");
    expectWrites({valued("CHAN 2"), plain("TRIG:SOUR BUS")});
    EXPECT_EQ(VI_SUCCESS,
              qel900_configureParallelLoads(vi, 0, nullptr, 1, QEL900_TRIG_SOUR_BUS, 0, 1, VI_FALSE, 0, 0, 0));
}

} // namespace
