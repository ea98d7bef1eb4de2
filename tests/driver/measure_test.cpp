// A measurement runs under the measurement timeout, which is put back on
// every path.
#include "driver_fixture.h"

using namespace visa_double;

namespace {

// Runs qel900_measure against a scripted VISA layer and checks how it borrows the session's I/O
// timeout. Each test opens a session, sets up the traffic or failures it needs, makes the call,
// and then compares status, reading and recorded calls. The path under test saves the current
// timeout, sets the measurement timeout, writes the query, reads the reply and puts the saved
// value back. Unless a test changes them, the two values are 2000 for I/O and 5000 for measuring.
class MeasureTest : public DriverTest {
protected:
    // Asks the driver rather than the call log; the start value of -1 keeps a failed query from
    // passing for one of the expected timeouts.
    ViInt32 ioTimeout()
    {
        ViInt32 timeout = -1;
        EXPECT_EQ(VI_SUCCESS, qel900_getTimeout(vi, &timeout));
        return timeout;
    }
};

TEST_F(MeasureTest, QueryRunsUnderTheMeasurementTimeout)
{
    open();
    expectQuery(plain("MEAS:VOLT?"), "+1.20000E+01\n");
    ViReal64 volts = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_measure(vi, QEL900_MEAS_VOLT, &volts));
    EXPECT_EQ(12.0, volts);
    std::vector<std::string> order;
    // Keeps just the sets, writes and reads, so other recorded calls, such as the attribute read
    // that saves the timeout, do not disturb the comparison.
    for (const Call& call : calls())
        if (call.fn == Fn::SetAttribute)
            order.push_back("timeout " + std::to_string(call.value));
        else if (call.fn == Fn::Write)
            order.push_back("write");
        else if (call.fn == Fn::Read)
            order.push_back("read");
    EXPECT_EQ((std::vector<std::string>{"timeout 5000", "write", "read", "timeout 2000"}), order);
    EXPECT_EQ(2000, ioTimeout());
}

TEST_F(MeasureTest, RestoresTheTimeoutThatWasInForce)
{
    open();
    ASSERT_EQ(VI_SUCCESS, qel900_setTimeout(vi, 300));
    ASSERT_EQ(VI_SUCCESS, qel900_setMeasTimeout(vi, 7000));
    // Drops what the two setters logged, so the final comparison sees the measurement's own sets.
    clearLog();
    expectQuery(plain("MEAS:POW?"), "+3.5\n");
    ViReal64 watts = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_measure(vi, QEL900_MEAS_POW, &watts));
    EXPECT_EQ(3.5, watts);
    // The value put back is the 300 set above, not the 2000 a fresh session has.
    EXPECT_EQ((std::vector<ViUInt32>{7000, 300}), timeoutSets());
}

TEST_F(MeasureTest, RejectedItemStillRestoresTheTimeout)
{
    open();
    ViReal64 value = 4.0;
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_measure(vi, QEL900_CURR_RANG_MIN, &value));
    // A refused item must leave the caller's variable alone, hence a start value other than zero.
    EXPECT_EQ(4.0, value);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(2000, ioTimeout());
    auto sets = timeoutSets();
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(2000u, sets.back());
}

TEST_F(MeasureTest, TimeoutRestoresTheTimeout)
{
    open();
    expectWrite(plain("MEAS:CURR?"));
    expectReadTimeout();
    ViReal64 value = 4.0;
    EXPECT_EQ(VI_ERROR_TMO, qel900_measure(vi, QEL900_MEAS_CURR, &value));
    EXPECT_EQ(4.0, value);
    EXPECT_EQ(2000, ioTimeout());
}

TEST_F(MeasureTest, ErrorCheckRunsBeforeTheRestore)
{
    open();
    usePolling();
    expectQuery(plain("MEAS:CURR?"), "+1\n");
    // With polling on, the measurement is followed by this status query, and the reply of 0 lets
    // the call succeed.
    expectQuery(plain("*ESR?"), "+0\n");
    ViReal64 value = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_measure(vi, QEL900_MEAS_CURR, &value));
    auto log = calls();
    ASSERT_FALSE(log.empty());
    // The status query therefore still runs under the measurement timeout.
    EXPECT_EQ(Fn::SetAttribute, log.back().fn) << "the restore comes last";
    EXPECT_EQ(2000u, log.back().value);
}

TEST_F(MeasureTest, FailedRestoreFailsTheCallAfterTheReading)
{
    open();
    expectQuery(plain("MEAS:VOLT?"), "+9\n");
    // The second timeout set is the restore of the guarded region; the
    // handler tries once more.
    inject(Fn::SetAttribute, VI_ERROR_CONN_LOST, 2);
    ViReal64 value = 0;
    EXPECT_EQ(VI_ERROR_CONN_LOST, qel900_measure(vi, QEL900_MEAS_VOLT, &value));
    // The reading is stored before the restore is tried, so the caller has 9.0 even though the
    // call reports a failure.
    EXPECT_EQ(9.0, value);
    // 5000 goes in, the first 2000 fails, and the second 2000 succeeds; the call still returns the
    // status of the failed one.
    EXPECT_EQ((std::vector<ViUInt32>{5000, 2000, 2000}), timeoutSets());
    EXPECT_EQ(2000, ioTimeout());
}

TEST_F(MeasureTest, FailedRestoreAfterAFailedMeasurementReplacesItsStatus)
{
    open();
    expectWrite(plain("MEAS:CURR?"));
    expectReadTimeout();
    // The restore after the timeout fails; its status is the one returned,
    // and no third attempt follows.
    inject(Fn::SetAttribute, VI_ERROR_CONN_LOST, 2);
    ViReal64 value = 4.0;
    EXPECT_EQ(VI_ERROR_CONN_LOST, qel900_measure(vi, QEL900_MEAS_CURR, &value));
    EXPECT_EQ(4.0, value);
    EXPECT_EQ((std::vector<ViUInt32>{5000, 2000}), timeoutSets());
}

TEST_F(MeasureTest, FailedSaveRestoresNothing)
{
    open();
    // Fails the read that would save the old timeout. Without a saved value the driver must
    // neither change the timeout nor send the query.
    inject(Fn::GetAttribute, VI_ERROR_NSUP_ATTR, 2);
    ViReal64 value = 0;
    EXPECT_EQ(VI_ERROR_NSUP_ATTR, qel900_measure(vi, QEL900_MEAS_VOLT, &value));
    EXPECT_TRUE(timeoutSets().empty());
    EXPECT_TRUE(written().empty());
}

} // namespace
