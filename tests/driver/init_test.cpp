// Bringing a session into service: the order of the opening steps, the model
// check, and what a failure leaves behind.
#include "driver_fixture.h"

using namespace visa_double;

namespace {

class InitTest : public DriverTest {};

TEST_F(InitTest, RunsTheOpeningStepsInOrder)
{
    expectQuery(plain("*IDN?"), identification("KX310") + "\n");
    expectWrite(plain("*RST;*CLS"));
    ASSERT_EQ(VI_SUCCESS, qel900_init(testResource, VI_TRUE, VI_TRUE, &vi));
    // The second viSetAttribute comes last and stores the user data that ties the session to the
    // driver's object; the first sets the timeout. Tests below that inject a fault into call 2
    // rely on this order.
    std::vector<std::string> expected = {"viOpenDefaultRM", "viOpen", "viSetAttribute", "viClear",
                                         "viWrite",         "viRead", "viWrite",        "viSetAttribute"};
    EXPECT_EQ(expected, callNames());
    auto log = calls();
    // Fatal, since the checks below index the log up to entry 7.
    ASSERT_EQ(expected.size(), log.size());
    EXPECT_EQ(log[0].vi, log[1].vi) << "viOpen goes through the resource manager just opened";
    EXPECT_EQ(testResource, log[1].text);
    EXPECT_EQ(static_cast<ViUInt32>(VI_NO_LOCK), log[1].number);
    EXPECT_EQ(0u, log[1].value) << "open timeout";
    EXPECT_EQ(VI_ATTR_TMO_VALUE, log[2].attr);
    EXPECT_EQ(2000u, log[2].value);
    EXPECT_EQ(vi, log[3].vi);
    EXPECT_EQ(256u, log[5].number);
    EXPECT_EQ(VI_ATTR_USER_DATA, log[7].attr);
    EXPECT_EQ(vi, log[7].vi);
    EXPECT_NE(0u, log[7].value);
}

// VI_TRUE is 1, so passing 2 for both flags shows that the driver tests for non-zero and not for
// equality with VI_TRUE.
TEST_F(InitTest, AnyNonZeroFlagCountsAsTrue)
{
    expectQuery(plain("*IDN?"), identification("KX311") + "\n");
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_init(testResource, 2, 2, &vi));
}

TEST_F(InitTest, StartsWithTheDefaultTimeoutsAndNoDetection)
{
    open();
    ViInt32 timeout = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getTimeout(vi, &timeout));
    // The same 2000 that init hands to VI_ATTR_TMO_VALUE; the measurement timeout is a separate
    // value.
    EXPECT_EQ(2000, timeout);
    EXPECT_EQ(VI_SUCCESS, qel900_getMeasTimeout(vi, &timeout));
    EXPECT_EQ(5000, timeout);
    // Detection mode 0: a command is followed by nothing.
    expectWrite(valued("CURR 1"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
}

TEST_F(InitTest, WithoutTheIdentityQuerySendsTheQueryAndAcceptsAnyReply)
{
    openWithoutIdQuery("nothing like an identification");
    ViChar driverRev[256], instrRev[256];
    // The test scripts no second "*IDN?", so the revision text has to be the reply kept from the
    // opening.
    EXPECT_EQ(VI_SUCCESS, qel900_revision_query(vi, driverRev, instrRev));
    EXPECT_STREQ("nothing like an identification", instrRev);
}

TEST_F(InitTest, ReplyWarningOfInitComesBeforeTheBindingWarning)
{
    expectQuery(plain("*IDN?"), identification("KX310") + "\n", VI_SUCCESS_TERM_CHAR);
    // The 2 picks the second viSetAttribute, which binds the user data, and lets the timeout call
    // before it succeed. Two non-error statuses then compete, and the earlier one, from reading
    // the identification, is returned.
    inject(Fn::SetAttribute, VI_WARN_NSUP_ATTR_STATE, 2);
    EXPECT_EQ(VI_SUCCESS_TERM_CHAR, qel900_init(testResource, VI_TRUE, VI_FALSE, &vi));
}

TEST_F(InitTest, BindingWarningIsReturnedWhenInitHadNone)
{
    expectQuery(plain("*IDN?"), identification("KX310") + "\n");
    inject(Fn::SetAttribute, VI_WARN_NSUP_ATTR_STATE, 2);
    EXPECT_EQ(VI_WARN_NSUP_ATTR_STATE, qel900_init(testResource, VI_TRUE, VI_FALSE, &vi));
    // The reset shows that a warning from the binding still leaves a session the driver can use.
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

// Unlike the failures in the table below, an error in this last step leaves the caller with an
// open handle. No user data is attached to it, so the test closes it through VISA itself.
TEST_F(InitTest, FailedBindingReturnsTheStatusAndLeavesTheSessionOpen)
{
    expectQuery(plain("*IDN?"), identification("KX310") + "\n");
    inject(Fn::SetAttribute, VI_ERROR_NSUP_ATTR, 2);
    EXPECT_EQ(VI_ERROR_NSUP_ATTR, qel900_init(testResource, VI_TRUE, VI_FALSE, &vi));
    EXPECT_EQ(lastInstrumentSession(), vi);
    EXPECT_TRUE(isOpen(vi));
    EXPECT_EQ(0u, attribute(vi, VI_ATTR_USER_DATA));
    viClose(vi);
    // Cleared so that the closed handle is not used again.
    vi = VI_NULL;
}

TEST_F(InitTest, NullSessionPointerIsRefusedBeforeAnythingOpens)
{
    EXPECT_EQ(VI_ERROR_PARAMETER4, qel900_init(testResource, VI_TRUE, VI_FALSE, nullptr));
    // An empty log proves that the pointer is checked ahead of viOpenDefaultRM, so there is
    // nothing to undo.
    EXPECT_TRUE(calls().empty());
}

// A failing step ends init with its status, leaves *vi at VI_NULL and leaks
// no session.
struct FailureCase {
    const char* name;
    // A plain function pointer, which only a lambda without captures converts to; the scripts
    // therefore act through the double's free functions.
    void (*script)();
    ViStatus expected;
};

// The cases fail at successive opening steps, so later ones have more to undo. Two of them tell a
// failed write of "*IDN?" from a write that succeeds but gets no reply. The unsupported model
// scripts no "*RST;*CLS" although the reset flag is set, because the model is checked before the
// reset. A failure of the second viSetAttribute is missing here since it leaves the session open.
const FailureCase failureCases[] = {
    {"resource manager", [] { inject(Fn::OpenDefaultRM, VI_ERROR_SYSTEM_ERROR); }, VI_ERROR_SYSTEM_ERROR},
    {"open", [] { inject(Fn::Open, VI_ERROR_RSRC_NFOUND); }, VI_ERROR_RSRC_NFOUND},
    {"timeout", [] { inject(Fn::SetAttribute, VI_ERROR_NSUP_ATTR); }, VI_ERROR_NSUP_ATTR},
    {"device clear", [] { inject(Fn::Clear, VI_ERROR_IO); }, VI_ERROR_IO},
    {"identification write", [] { expectWrite(plain("*IDN?"), VI_ERROR_CONN_LOST); }, VI_ERROR_CONN_LOST},
    {"identification timeout",
     [] {
         expectWrite(plain("*IDN?"));
         expectReadTimeout();
     },
     VI_ERROR_TMO},
    {"reset",
     [] {
         expectQuery(plain("*IDN?"), identification("KX310") + "\n");
         expectWrite(plain("*RST;*CLS"), VI_ERROR_IO);
     },
     VI_ERROR_IO},
    {"unsupported model", [] { expectQuery(plain("*IDN?"), identification("KX999") + "\n"); }, VI_ERROR_FAIL_ID_QUERY},
};

TEST_F(InitTest, FailureLeavesNoSessionAndNoObject)
{
    for (const FailureCase& c : failureCases) {
        SCOPED_TRACE(c.name);
        reset();
        c.script();
        // Starts from a value that is not VI_NULL, so the check below proves that init overwrites
        // it on failure.
        ViSession session = 12345;
        EXPECT_EQ(c.expected, qel900_init(testResource, VI_TRUE, VI_TRUE, &session));
        EXPECT_EQ(static_cast<ViSession>(VI_NULL), session);
        EXPECT_EQ(0, openSessions());
        EXPECT_EQ("", problems());
    }
}

TEST_F(InitTest, NoErrorCheckFollowsTheOpeningCommands)
{
    // An instrument error flagged during init is not asked for: no "*ESR?"
    // is scripted, so any would show as a mismatch.
    expectQuery(plain("*IDN?"), identification("KX310") + "\n");
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_init(testResource, VI_TRUE, VI_TRUE, &vi));
}

// The model check compares the second field of the identification with the
// six model names, byte for byte.
struct ModelCase {
    // Without the line end, which the test appends.
    const char* idn;
    bool accepted;
    // Read only for accepted rows; it says whether the model takes the LINE trigger source.
    bool mainframe;
};

// The maker's field and the fields after the model do not matter, so a reply of two fields passes.
// The refused rows cover lower case, a blank on either side of the name, an empty field, a name
// cut short (KX31), a name with a digit too many (KX3100), a reply without commas and an empty
// reply.
const ModelCase modelCases[] = {
    {"KX Instruments,KX310,SIM00001,1.0", true, true},
    {"KX Instruments,KX311,SIM00001,1.0", true, true},
    {"KX Instruments,KX320,SIM00001,1.0", true, false},
    {"KX Instruments,KX321,SIM00001,1.0", true, false},
    {"KX Instruments,KX330,SIM00001,1.0", true, false},
    {"KX Instruments,KX331,SIM00001,1.0", true, false},
    {"KX Instruments,KX320", true, false},
    {"KX Instruments,kx310,SIM00001,1.0", false, false},
    {"KX Instruments,KX310 ,SIM00001,1.0", false, false},
    {"KX Instruments, KX320,SIM00001,1.0", false, false},
    {"KX Instruments,,SIM00001,1.0", false, false},
    {"KX Instruments,KX31,SIM00001,1.0", false, false},
    {"KX Instruments,KX3100,SIM00001,1.0", false, false},
    {"KX Instruments KX320 SIM00001 1.0", false, false},
    {"", false, false},
};

TEST_F(InitTest, ModelTable)
{
    for (const ModelCase& c : modelCases) {
        SCOPED_TRACE(c.idn);
        reset();
        expectQuery(plain("*IDN?"), std::string(c.idn) + "\n");
        ViSession session = VI_NULL;
        ViStatus status = qel900_init(testResource, VI_TRUE, VI_FALSE, &session);
        if (!c.accepted) {
            EXPECT_EQ(VI_ERROR_FAIL_ID_QUERY, status);
            EXPECT_EQ(static_cast<ViSession>(VI_NULL), session);
            // A refused model leaves no session to close.
            continue;
        }
        ASSERT_EQ(VI_SUCCESS, status);
        // Only mainframes take the LINE trigger source.
        if (c.mainframe) expectWrite(plain("TRIG:SOUR LINE"));
        // Init does not report which kind of model it found, so the trigger source serves as the
        // probe: a mainframe sends the command, while a single-input load refuses the code with
        // nothing scripted.
        EXPECT_EQ(c.mainframe ? VI_SUCCESS : VI_ERROR_PARAMETER2, qel900_setTrigger(session, QEL900_TRIG_SOUR_LINE, 0));
        EXPECT_EQ("", problems());
        // The session is local to this loop, so each round closes its own.
        EXPECT_EQ(VI_SUCCESS, qel900_close(session));
    }
}

TEST_F(InitTest, WithoutTheIdentityQueryEveryModelIsASingleInputLoad)
{
    // The reply names a mainframe, yet without the identity query its model is not evaluated, and
    // both LINE and TIM are refused.
    openWithoutIdQuery(identification("KX310"));
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setTrigger(vi, QEL900_TRIG_SOUR_LINE, 0));
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setTrigger(vi, QEL900_TRIG_SOUR_TIM, 0.5));
}

} // namespace
