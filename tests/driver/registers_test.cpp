// Status registers (standard and channel), triggering, waiting, abort,
// delay and state storage.
#include "driver_fixture.h"

using namespace visa_double;

namespace {

// Checks the calls that map a register, trigger or storage code to one command, and the codes they
// refuse. A shared table drives the register tests in both directions, while the other tests
// script their commands one by one. An accepted code produces its command and returns success; a
// refused one returns VI_ERROR_PARAMETER2 with no traffic scripted for it. With polling on, an
// *ESR? query follows the command and can turn a successful write into an instrument error.
class RegistersTest : public DriverTest {};

// One row serves both directions: a register that can be read but not set has a query and a null
// command, and a code unknown to both calls has two nulls.
struct RegisterRow {
    ViInt32 code;
    const char* query; // nullptr: refused by getRegister
    const char* command; // nullptr: refused by setRegister
};

// Codes 15 and 16 are refused in both directions by this model family.
const RegisterRow registerRows[] = {
    {QEL900_REG_ESE, "*ESE?", "*ESE"},
    {QEL900_REG_ESR, "*ESR?", nullptr},
    {QEL900_REG_SRE, "*SRE?", "*SRE"},
    {QEL900_REG_STB, "*STB?", nullptr},
    {QEL900_REG_OPER, "STAT:OPER?", nullptr},
    {QEL900_REG_OPER_COND, "STAT:OPER:COND?", nullptr},
    {QEL900_REG_OPER_ENAB, "STAT:OPER:ENAB?", "STAT:OPER:ENAB"},
    {QEL900_REG_OPER_NTR, "STAT:OPER:NTR?", "STAT:OPER:NTR"},
    {QEL900_REG_OPER_PTR, "STAT:OPER:PTR?", "STAT:OPER:PTR"},
    {QEL900_REG_QUES, "STAT:QUES?", nullptr},
    {QEL900_REG_QUES_COND, "STAT:QUES:COND?", nullptr},
    {QEL900_REG_QUES_ENAB, "STAT:QUES:ENAB?", "STAT:QUES:ENAB"},
    {QEL900_REG_QUES_NTR, nullptr, nullptr},
    {QEL900_REG_QUES_PTR, nullptr, nullptr},
    {QEL900_STAT_CHAN, "STAT:CHAN?", nullptr},
    {QEL900_STAT_CHAN_COND, "STAT:CHAN:COND?", nullptr},
    {QEL900_STAT_CHAN_ENAB, "STAT:CHAN:ENAB?", "STAT:CHAN:ENAB"},
    {QEL900_STAT_CSUM, "STAT:CSUM?", nullptr},
    {QEL900_STAT_CSUM_ENAB, "STAT:CSUM:ENAB?", "STAT:CSUM:ENAB"},
    {-1, nullptr, nullptr},
    {0, nullptr, nullptr},
    {2, nullptr, nullptr},
    {QEL900_TRIGGER_TRG, nullptr, nullptr},
    {QEL900_MODE_VOLT, nullptr, nullptr},
    {QEL900_RES, nullptr, nullptr},
};

TEST_F(RegistersTest, GetRegister)
{
    open();
    for (const RegisterRow& row : registerRows) {
        SCOPED_TRACE(row.code);
        // A start value that differs from the scripted 36, so both a stored reply and an untouched
        // variable can be recognised.
        ViInt32 value = 4711;
        if (row.query != nullptr) {
            expectQuery(plain(row.query), "+36\n");
            EXPECT_EQ(VI_SUCCESS, qel900_getRegister(vi, row.code, &value));
            EXPECT_EQ(36, value);
        } else {
            EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_getRegister(vi, row.code, &value));
            EXPECT_EQ(4711, value);
        }
        // Checked inside the loop so that a mismatch in the traffic is reported under the code
        // that caused it.
        EXPECT_EQ("", problems());
    }
}

TEST_F(RegistersTest, SetRegister)
{
    open();
    for (const RegisterRow& row : registerRows) {
        SCOPED_TRACE(row.code);
        if (row.command != nullptr) {
            // The set command is the row's text, a space and the number, so the QEL900_REG_ESE row
            // expects "*ESE 32".
            expectWrite(valued(std::string(row.command) + " 32"));
            EXPECT_EQ(VI_SUCCESS, qel900_setRegister(vi, row.code, 32));
        } else {
            EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setRegister(vi, row.code, 32));
        }
        EXPECT_EQ("", problems());
    }
}

TEST_F(RegistersTest, RegisterValuesAreNotRangeTested)
{
    open();
    // A negative mask goes to the instrument as it is; the driver checks the register code but not
    // the value.
    expectWrite(valued("STAT:OPER:ENAB -5"));
    EXPECT_EQ(VI_SUCCESS, qel900_setRegister(vi, QEL900_REG_OPER_ENAB, -5));
    expectQuery(plain("*ESR?"), "garbage\n");
    ViInt32 value = 4711;
    // A reply that is no number still counts as success and leaves the variable alone, so callers
    // cannot take VI_SUCCESS as proof that a value was stored.
    EXPECT_EQ(VI_SUCCESS, qel900_getRegister(vi, QEL900_REG_ESR, &value));
    EXPECT_EQ(4711, value);
}

TEST_F(RegistersTest, Trigger)
{
    open();
    expectWrite(plain("*TRG"));
    EXPECT_EQ(VI_SUCCESS, qel900_trigger(vi, QEL900_TRIGGER_TRG));
    expectWrite(plain("TRIG"));
    EXPECT_EQ(VI_SUCCESS, qel900_trigger(vi, QEL900_TRIGGER_IMM));
    // The L suffixes are needed because a braced list in a range-for must have one element type,
    // here that of QEL900_TRIG_SOUR_BUS.
    for (ViInt32 code : {16L, 19L, 0L, QEL900_TRIG_SOUR_BUS}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_trigger(vi, code));
    }
}

TEST_F(RegistersTest, WaitAbortAndDelay)
{
    open();
    expectQuery(plain("*OPC?"), "1\n");
    EXPECT_EQ(VI_SUCCESS, qel900_wait(vi));
    // The same query without an answer: the read's timeout status becomes the result of the wait.
    expectWrite(plain("*OPC?"));
    expectReadTimeout();
    EXPECT_EQ(VI_ERROR_TMO, qel900_wait(vi));
    expectWrite(plain("ABOR"));
    EXPECT_EQ(VI_SUCCESS, qel900_abort(vi));
    // Zero is the smallest delay accepted; -1 below is refused.
    EXPECT_EQ(VI_SUCCESS, qel900_doDelay(vi, 0));
    EXPECT_EQ(VI_SUCCESS, qel900_doDelay(vi, 2));
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_doDelay(vi, -1));
}

TEST_F(RegistersTest, DelayIsNotFollowedByAnErrorCheck)
{
    open();
    usePolling();
    EXPECT_EQ(VI_SUCCESS, qel900_doDelay(vi, 1));
    // An error check would show up here as a written *ESR? query, even though polling is on.
    EXPECT_TRUE(written().empty());
}

TEST_F(RegistersTest, StateStorageTakesStatesZeroToSix)
{
    open();
    // Both ends of the accepted range and one state inside it.
    for (ViInt32 state : {0, 3, 6}) {
        SCOPED_TRACE(state);
        expectWrite(valued("*SAV " + std::to_string(state)));
        EXPECT_EQ(VI_SUCCESS, qel900_save(vi, state));
        expectWrite(valued("*RCL " + std::to_string(state)));
        EXPECT_EQ(VI_SUCCESS, qel900_recall(vi, state));
    }
    // The nearest values outside the range, -1 and 7, and one far above it; both save and recall
    // must refuse them.
    for (ViInt32 state : {-1, 7, 100}) {
        SCOPED_TRACE(state);
        EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_save(vi, state));
        EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_recall(vi, state));
    }
}

TEST_F(RegistersTest, PollingFollowsRegisterAndStorageCommands)
{
    open();
    usePolling();
    expectWrite(valued("*SAV 1"));
    // The save itself is written without error; it is this reply of 16 that makes the call return
    // QEL900_INSTR_ERROR_DETECTED.
    expectQuery(plain("*ESR?"), "+16\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_save(vi, 1));
    // The register's own reply must be read before the status query goes out, or the two answers
    // would be mixed up.
    expectQuery(plain("STAT:CSUM?"), "+3\n");
    expectQuery(plain("*ESR?"), "+0\n");
    ViInt32 value = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getRegister(vi, QEL900_STAT_CSUM, &value));
    EXPECT_EQ(3, value);
}

} // namespace
