// Instrument error detection: "*ESR?" polling, waiting for a service
// request, and the moves between the modes.
#include "driver_fixture.h"

using namespace visa_double;

namespace {

// Adds a way into service request mode and a compact view of the log, so the tests can compare the
// order of writes, waits and event calls as plain strings.
class ErrorDetectionTest : public DriverTest {
protected:
    // Selects mode 2 from mode 0 with the given wait.
    void useServiceRequests(ViInt32 wait)
    {
        // 60 is 4 + 8 + 16 + 32, the error bits 2 to 5 that polling tests as well. 32 enables the
        // summary of those events as a reason for a service request.
        expectWrites({plain("*ESE 60"), plain("*SRE 32")});
        ASSERT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, wait));
        ASSERT_EQ("", problems());
        // Drops the setup calls, so a trace begins with the command under test.
        clearLog();
    }

    // The calls of the driver, apart from its attribute read of the session
    // binding, as name and detail.
    std::vector<std::string> trace()
    {
        // Writes carry their escaped bytes, so the NUL of a valued command shows as \0. Waits
        // carry their timeout, and other calls appear by name only.
        std::vector<std::string> out;
        for (const Call& call : calls()) {
            if (call.fn == Fn::GetAttribute && call.attr == VI_ATTR_USER_DATA) continue;
            if (call.fn == Fn::Write)
                out.push_back("write " + escape(call.text));
            else if (call.fn == Fn::WaitOnEvent)
                out.push_back("wait " + std::to_string(call.number));
            else
                out.push_back(name(call.fn));
        }
        return out;
    }
};

TEST_F(ErrorDetectionTest, ModeOutsideTheThreeIsRefused)
{
    open();
    for (ViInt32 mode : {3, -1, 2021}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setInstrumentErrorDetection(vi, mode, 100));
    }
    // One logged call for each refused mode, so a refusal neither writes nor touches events.
    EXPECT_TRUE(calls().size() == 3u);
    // Still mode 0: nothing follows a command.
    expectWrite(valued("CURR 1"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
}

// Mode 1 asks "*ESR?" after each command; only bits 2 to 5 are errors.
struct EsrCase {
    const char* reply;
    ViStatus expected;
};

// A single error bit is enough, and the other bits do not count however many are set: 195 is 128 +
// 64 + 2 + 1 and passes, while 60 and 255 contain the error bits and fail.
const EsrCase esrCases[] = {
    {"+0", VI_SUCCESS},
    {"+1", VI_SUCCESS},
    {"+2", VI_SUCCESS},
    {"+64", VI_SUCCESS},
    {"+128", VI_SUCCESS},
    {"+195", VI_SUCCESS},
    {"+4", QEL900_INSTR_ERROR_DETECTED},
    {"+8", QEL900_INSTR_ERROR_DETECTED},
    {"+16", QEL900_INSTR_ERROR_DETECTED},
    {"+32", QEL900_INSTR_ERROR_DETECTED},
    {"+60", QEL900_INSTR_ERROR_DETECTED},
    {"+255", QEL900_INSTR_ERROR_DETECTED},
};

// All rows run in one session, which also shows that a reported error does not disturb the next
// command.
TEST_F(ErrorDetectionTest, PollingTestsTheErrorBits)
{
    open();
    usePolling();
    for (const EsrCase& c : esrCases) {
        SCOPED_TRACE(c.reply);
        expectWrite(valued("CURR 1"));
        expectQuery(plain("*ESR?"), std::string(c.reply) + "\n");
        EXPECT_EQ(c.expected, qel900_setCurrent(vi, QEL900_CURR, 1.0));
        EXPECT_EQ("", problems());
    }
}

// The poll comes after the reply has been read. Asking earlier would mix the two answers.
TEST_F(ErrorDetectionTest, PollingFollowsQueriesToo)
{
    open();
    usePolling();
    expectQuery(plain("CURR?"), "+1.5\n");
    expectQuery(plain("*ESR?"), "+0\n");
    ViReal64 value = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getCurrent(vi, QEL900_CURR, &value));
    EXPECT_EQ(1.5, value);
}

// The instrument's own error outranks the timeout it caused: the read fails first, the poll then
// finds the 32 bit, and the caller sees the instrument error. The output value stays as it was.
TEST_F(ErrorDetectionTest, PollingTurnsARefusedQueryIntoAnInstrumentError)
{
    open();
    usePolling();
    expectWrite(plain("BOGUS?"));
    expectReadTimeout();
    expectQuery(plain("*ESR?"), "+32\n");
    ViInt32 value = 9;
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_cmdInt_Q(vi, "BOGUS?", &value));
    EXPECT_EQ(9, value);
}

// Without an error bit there is nothing better to report, so the timeout of the read is what the
// caller gets.
TEST_F(ErrorDetectionTest, PollingKeepsTheVisaStatusWhenTheInstrumentSawNoError)
{
    open();
    usePolling();
    expectWrite(plain("CURR?"));
    expectReadTimeout();
    expectQuery(plain("*ESR?"), "+0\n");
    ViReal64 value = 0;
    EXPECT_EQ(VI_ERROR_TMO, qel900_getCurrent(vi, QEL900_CURR, &value));
}

// The poll is made even when the write has failed. A reply of 0 keeps the write's status, while 8
// replaces it with the instrument error.
TEST_F(ErrorDetectionTest, PollingFollowsAFailedWrite)
{
    open();
    usePolling();
    expectWrite(valued("CURR 1"), VI_ERROR_IO);
    expectQuery(plain("*ESR?"), "+0\n");
    EXPECT_EQ(VI_ERROR_IO, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    expectWrite(valued("CURR 1"), VI_ERROR_IO);
    expectQuery(plain("*ESR?"), "+8\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_setCurrent(vi, QEL900_CURR, 1.0));
}

// A poll that times out gives its own status to the caller, although the command itself was sent.
// The mode is not changed by this, so the second command is polled again.
TEST_F(ErrorDetectionTest, FailedPollKeepsErrorCheckingOn)
{
    open();
    usePolling();
    expectWrite(valued("CURR 1"));
    expectWrite(plain("*ESR?"));
    expectReadTimeout();
    EXPECT_EQ(VI_ERROR_TMO, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    expectWrite(valued("CURR 2"));
    expectQuery(plain("*ESR?"), "+0\n");
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 2.0));
}

// These two modes differ only inside the driver, so the instrument needs no setup. The sequence
// ends in polling, and the poll after the last command proves that the final selection took
// effect.
TEST_F(ErrorDetectionTest, MovingBetweenModesZeroAndOneSendsNothing)
{
    open();
    EXPECT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0));
    EXPECT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_NONE, 0));
    EXPECT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0));
    EXPECT_TRUE(written().empty());
    expectWrite(valued("CURR 1"));
    expectQuery(plain("*ESR?"), "+0\n");
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
}

// The instrument is set up before the event is enabled. No wait follows either command, because
// the session is still in mode 0 while they are sent.
TEST_F(ErrorDetectionTest, ServiceRequestModeEnablesTheEvent)
{
    open();
    expectWrites({plain("*ESE 60"), plain("*SRE 32")});
    EXPECT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 150));
    EXPECT_EQ((std::vector<std::string>{"write *ESE 60\\n", "write *SRE 32\\n", "viEnableEvent"}), trace());
    auto log = calls();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(VI_EVENT_SERVICE_REQ, log.back().attr);
    EXPECT_EQ(static_cast<ViUInt32>(VI_QUEUE), log.back().number);
    EXPECT_EQ(0u, log.back().value) << "context";
    EXPECT_TRUE(serviceRequestsEnabled(vi));
}

// A wait that ends without a request is the normal outcome and must not surface as a timeout. The
// cost is that a command without an error takes up to the full wait.
TEST_F(ErrorDetectionTest, ServiceRequestModeWithoutARequestSucceeds)
{
    open();
    useServiceRequests(150);
    expectWrite(valued("CURR 1"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    EXPECT_EQ((std::vector<std::string>{"write CURR 1\\0\\n", "wait 150"}), trace());
    for (const Call& call : calls())
        if (call.fn == Fn::WaitOnEvent) {
            EXPECT_EQ(VI_EVENT_SERVICE_REQ, call.attr);
            EXPECT_TRUE(call.nullPointer) << "the event context is left to VISA";
        }
}

// The wait finds the request, and "*ESR?" is then read although the result is already decided. The
// queue must be empty afterwards, or the next command would be blamed for this request.
TEST_F(ErrorDetectionTest, ServiceRequestIsAnInstrumentError)
{
    open();
    useServiceRequests(150);
    expectWrite(valued("CURR 1"));
    // Queued at this point of the script, after the write and before the register query.
    serviceRequestHere();
    // Any request counts: the register value is read and not examined.
    expectQuery(plain("*ESR?"), "+0\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    EXPECT_EQ((std::vector<std::string>{"write CURR 1\\0\\n", "wait 150", "write *ESR?\\n", "viRead"}), trace());
    EXPECT_EQ(0, queuedServiceRequests());
}

// Only the timeout of a wait means success. A lost connection is passed on, and no "*ESR?" follows
// it.
TEST_F(ErrorDetectionTest, OtherWaitFailureIsReturned)
{
    open();
    useServiceRequests(150);
    expectWrite(valued("CURR 1"));
    inject(Fn::WaitOnEvent, VI_ERROR_CONN_LOST);
    EXPECT_EQ(VI_ERROR_CONN_LOST, qel900_setCurrent(vi, QEL900_CURR, 1.0));
}

// Mode 2 stays in force until the event is disabled, so both disabling commands are still followed
// by a wait of 150. Polling begins with the next command.
TEST_F(ErrorDetectionTest, LeavingServiceRequestModeWaitsAfterEachDisableCommand)
{
    open();
    useServiceRequests(150);
    expectWrites({plain("*ESE 0"), plain("*SRE 0")});
    EXPECT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0));
    EXPECT_EQ(
        (std::vector<std::string>{"write *ESE 0\\n", "wait 150", "write *SRE 0\\n", "wait 150", "viDisableEvent"}),
        trace());
    EXPECT_FALSE(serviceRequestsEnabled(vi));
    clearLog();
    expectWrite(valued("CURR 1"));
    expectQuery(plain("*ESR?"), "+0\n");
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
}

// The new wait is stored before the commands go out: being in mode 2 already, they are checked
// with 40 and not 150. The event is already enabled, and VISA's success code for that is returned
// as it is, so callers must not compare with VI_SUCCESS alone.
TEST_F(ErrorDetectionTest, SelectingServiceRequestsAgainTakesTheNewWait)
{
    open();
    useServiceRequests(150);
    expectWrites({plain("*ESE 60"), plain("*SRE 32")});
    EXPECT_EQ(VI_SUCCESS_EVENT_EN, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 40));
    EXPECT_EQ((std::vector<std::string>{"write *ESE 60\\n", "wait 40", "write *SRE 32\\n", "wait 40", "viEnableEvent"}),
              trace());
}

// The failed first command ends the selection before "*SRE 32" and the event call, yet it is still
// followed by a wait. The stored 40 is not rolled back, and later commands use it.
TEST_F(ErrorDetectionTest, FailedReselectionKeepsTheNewWait)
{
    open();
    useServiceRequests(150);
    expectWrite(plain("*ESE 60"), VI_ERROR_IO);
    EXPECT_EQ(VI_ERROR_IO, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 40));
    expectWrite(valued("CURR 1"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    EXPECT_EQ((std::vector<std::string>{"write *ESE 60\\n", "wait 40", "write CURR 1\\0\\n", "wait 40"}), trace());
}

// The wait is checked before the first command, so the session stays in mode 0 and the next
// command is followed by nothing.
TEST_F(ErrorDetectionTest, NegativeWaitIsRefusedAndChangesNothing)
{
    open();
    EXPECT_EQ(VI_ERROR_PARAMETER3, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, -1));
    EXPECT_TRUE(written().empty());
    EXPECT_FALSE(serviceRequestsEnabled(vi));
    expectWrite(valued("CURR 1"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    // A negative wait matters only for mode 2.
    EXPECT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, -1));
}

// Both commands have reached the instrument by the time the enable fails, but the driver does not
// change its mode: the next command has no wait after it.
TEST_F(ErrorDetectionTest, FailedEnableKeepsTheOldMode)
{
    open();
    expectWrites({plain("*ESE 60"), plain("*SRE 32")});
    inject(Fn::EnableEvent, VI_ERROR_NSUP_MECH);
    EXPECT_EQ(VI_ERROR_NSUP_MECH, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 150));
    clearLog();
    expectWrite(valued("CURR 1"));
    EXPECT_EQ(VI_SUCCESS, qel900_setCurrent(vi, QEL900_CURR, 1.0));
    EXPECT_EQ((std::vector<std::string>{"write CURR 1\\0\\n"}), trace());
}

// Closing does not go through the steps for leaving mode 2. There is no "*ESE 0", no "*SRE 0" and
// no disable call, only the two closes.
TEST_F(ErrorDetectionTest, CloseInServiceRequestModeSendsAndDisablesNothing)
{
    open();
    useServiceRequests(150);
    ASSERT_EQ(VI_SUCCESS, qel900_close(vi));
    EXPECT_EQ((std::vector<std::string>{"viClose", "viClose"}), trace());
}

// A device clear bypasses the error check: even in polling mode no "*ESR?" follows, and a failure
// of viClear is returned unchanged.
TEST_F(ErrorDetectionTest, DeviceClearIsNotChecked)
{
    open();
    usePolling();
    EXPECT_EQ(VI_SUCCESS, qel900_dcl(vi));
    EXPECT_EQ((std::vector<std::string>{"viClear"}), trace());
    inject(Fn::Clear, VI_ERROR_IO);
    EXPECT_EQ(VI_ERROR_IO, qel900_dcl(vi));
}

} // namespace
