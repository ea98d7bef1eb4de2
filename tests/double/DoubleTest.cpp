// The double itself: a mismatch must read well, pieces must arrive as
// scripted, and sessions must behave like VISA sessions.
#include <VisaDouble.h>
#include <gtest/gtest.h>

using namespace visa_double;

namespace {

// Starts each test with a freshly reset double, one resource manager and one instrument session.
// The log already holds the two opens when the test body begins, while the script is empty and its
// step count is 0.
class DoubleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset has to come before the opens, because it empties the session table and would
        // make both handles invalid.
        reset();
        ASSERT_EQ(VI_SUCCESS, viOpenDefaultRM(&rm));
        ASSERT_EQ(VI_SUCCESS, viOpen(rm, "ASRL1::INSTR", VI_NO_LOCK, 0, &vi));
    }
    // The state is shared by the whole process, so leftover steps, injections or open sessions
    // would otherwise reach the next user of the double.
    void TearDown() override { reset(); }

    ViSession rm = VI_NULL, vi = VI_NULL;
};

TEST_F(DoubleTest, WrongWriteIsReportedWithEscapes)
{
    // The explicit length of 10 keeps the NUL inside the string; without it the literal would end
    // after "CURR 1.5". The common part is 8 bytes long, so the first difference, NUL against '0',
    // is at offset 8.
    expectWrite(std::string("CURR 1.5\0\n", 10));
    const std::string sent("CURR 1.50\r\n", 11);
    ViUInt32 count = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>(sent.data()), static_cast<ViUInt32>(sent.size()), &count);
    EXPECT_EQ("step 1: wrong write\n"
              "  expected \"CURR 1.5\\0\\n\"\n"
              "  actual   \"CURR 1.50\\r\\n\"\n"
              "  first difference at byte 8\n",
              problems());
}

TEST_F(DoubleTest, UnexpectedAndMissingStepsAreReported)
{
    // The unexpected read does not consume this write, so the same step shows up twice in the
    // report, both times as number 1.
    expectWrite("A\n");
    ViByte buffer[256];
    ViUInt32 count = 0;
    EXPECT_EQ(VI_ERROR_TMO, viRead(vi, buffer, sizeof buffer, &count));
    EXPECT_EQ("step 1: unexpected read; expected write \"A\\n\"\n"
              "step 1 never happened: write \"A\\n\"\n",
              problems());
}

TEST_F(DoubleTest, PiecesArriveAsScriptedAndFillTheBuffer)
{
    // The five bytes of the first piece exceed the buffer of four, so they take two reads: "ABCD"
    // with the status for a full buffer, then "E" with the status scripted for that piece.
    expectRead({{"ABCDE", VI_SUCCESS_MAX_CNT}, {"FG\n", VI_SUCCESS_TERM_CHAR}});
    ViByte buffer[4];
    ViUInt32 count = 0;
    EXPECT_EQ(VI_SUCCESS_MAX_CNT, viRead(vi, buffer, 4, &count));
    EXPECT_EQ("ABCD", std::string(reinterpret_cast<char*>(buffer), count));
    EXPECT_EQ(VI_SUCCESS_MAX_CNT, viRead(vi, buffer, 4, &count));
    EXPECT_EQ("E", std::string(reinterpret_cast<char*>(buffer), count));
    EXPECT_EQ(VI_SUCCESS_TERM_CHAR, viRead(vi, buffer, 4, &count));
    EXPECT_EQ("FG\n", std::string(reinterpret_cast<char*>(buffer), count));
    EXPECT_EQ("", problems());
}

TEST_F(DoubleTest, SessionsAreInvalidAfterClose)
{
    ASSERT_EQ(VI_SUCCESS, viClose(vi));
    ViUInt32 timeout = 0;
    EXPECT_EQ(VI_ERROR_INV_OBJECT, viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout));
    EXPECT_EQ(VI_ERROR_INV_OBJECT, viClose(vi));
    ViSession other = VI_NULL;
    // Handles count upwards and are not reused, so this session cannot revive the closed one.
    ASSERT_EQ(VI_SUCCESS, viOpen(rm, "ASRL2::INSTR", VI_NO_LOCK, 0, &other));
    ASSERT_EQ(VI_SUCCESS, viClose(rm));
    EXPECT_FALSE(isOpen(other)) << "closing the resource manager closes its sessions";
    EXPECT_EQ(0, openSessions());
}

TEST_F(DoubleTest, UserDataIsPointerWideAndTimeoutSetsAreLogged)
{
    int object = 0;
    // On a 64-bit build an address can need more than 32 bits, so storing it narrowed would break
    // the comparison below.
    ViAttrState address = reinterpret_cast<ViAttrState>(&object);
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(vi, VI_ATTR_USER_DATA, address));
    void* back = nullptr;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(vi, VI_ATTR_USER_DATA, &back));
    EXPECT_EQ(static_cast<void*>(&object), back);
    ViUInt32 timeout = 0;
    ASSERT_EQ(VI_SUCCESS, viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout));
    EXPECT_EQ(2000u, timeout);
    // The log records calls and not changes, so returning to the starting value of 2000 is listed
    // too.
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
    EXPECT_EQ((std::vector<ViUInt32>{5000, 2000}), timeoutSets());
}

TEST_F(DoubleTest, InjectionHitsTheChosenCall)
{
    // With 2 as the last argument one call passes, the next one fails, and the injection is then
    // used up.
    inject(Fn::Clear, VI_ERROR_IO, 2);
    EXPECT_EQ(VI_SUCCESS, viClear(vi));
    EXPECT_EQ(VI_ERROR_IO, viClear(vi));
    EXPECT_EQ(VI_SUCCESS, viClear(vi));
}

TEST_F(DoubleTest, ServiceRequestsAreQueuedForTheWait)
{
    ViEventType type = 0;
    EXPECT_EQ(VI_ERROR_NENABLED, viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10, &type, nullptr));
    ASSERT_EQ(VI_SUCCESS, viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    EXPECT_EQ(VI_SUCCESS_EVENT_EN, viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    EXPECT_EQ(VI_ERROR_TMO, viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10, &type, nullptr));
    expectWrite("A\n");
    // The request stands behind the write in the script, so it is queued when that write is
    // consumed and not before.
    serviceRequestHere();
    EXPECT_EQ(0, queuedServiceRequests());
    ViUInt32 count = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>("A\n"), 2, &count);
    EXPECT_EQ(1, queuedServiceRequests());
    EXPECT_EQ(VI_SUCCESS, viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10, &type, nullptr));
    EXPECT_EQ(VI_EVENT_SERVICE_REQ, type);
    EXPECT_EQ(VI_ERROR_TMO, viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10, &type, nullptr));
    EXPECT_EQ("", problems());
}

TEST_F(DoubleTest, StatusDescriptionsComeFromTheTable)
{
    setStatusDescription(VI_ERROR_TMO, "Timeout expired before operation completed.");
    ViChar text[256];
    EXPECT_EQ(VI_SUCCESS, viStatusDesc(vi, VI_ERROR_TMO, text));
    EXPECT_STREQ("Timeout expired before operation completed.", text);
    EXPECT_EQ(VI_WARN_UNKNOWN_STATUS, viStatusDesc(vi, 0x3FFC7777, text));
}

} // namespace
