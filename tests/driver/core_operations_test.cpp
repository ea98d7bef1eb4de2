// Reset, self-test, error query and message, revision and the timeouts.
#include "driver_fixture.h"

#include <cstring>

using namespace visa_double;

namespace {

class CoreOperationsTest : public DriverTest {};

// Both common commands travel in one write. Splitting them into two would leave the script.
TEST_F(CoreOperationsTest, ResetSendsOneCommand)
{
    open();
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

// The self-test makes two queries, in this order. Its message keeps the number, the comma and the
// quotes, whereas qel900_error_query takes the same reply apart.
TEST_F(CoreOperationsTest, SelfTestReturnsTheResultAndTheErrorReplyUnchanged)
{
    open();
    expectQuery(plain("*TST?"), "+0\n");
    expectQuery(plain("SYST:ERR?"), "+0,\"No error\"\n");
    // Starts at a value the reply does not contain, so the 0 expected below must have been stored
    // by the call.
    ViInt32 result = 99;
    ViChar message[256];
    EXPECT_EQ(VI_SUCCESS, qel900_self_test(vi, &result, message));
    EXPECT_EQ(0, result);
    EXPECT_STREQ("+0,\"No error\"", message);
}

// The result is stored as soon as the first query succeeds, so a failure of the second does not
// lose it. The caller gets the status of the second query and a message buffer that was not
// written.
TEST_F(CoreOperationsTest, SelfTestKeepsTheResultWhenTheErrorQueryFails)
{
    open();
    expectQuery(plain("*TST?"), "+1\n");
    // A query that gets no answer is scripted in two parts: the write succeeds and the read that
    // follows times out.
    expectWrite(plain("SYST:ERR?"));
    expectReadTimeout();
    ViInt32 result = 99;
    ViChar message[256] = "untouched";
    EXPECT_EQ(VI_ERROR_TMO, qel900_self_test(vi, &result, message));
    EXPECT_EQ(1, result);
    EXPECT_STREQ("untouched", message);
}

// The number comes from the text before the first comma; the message is the
// rest, without one enclosing pair of quotes.
struct ErrorReply {
    const char* reply;
    // The rows with 4711 are those whose text before the comma holds no number: the caller's
    // variable keeps its starting value, and the call still succeeds.
    ViInt32 number;
    const char* message;
};

// Trimming and unquoting each happen once, from the outside in. For the padded row the CR goes
// first, then the quotes, and the blanks inside them stay. For "a","b" only the outermost quotes
// go, which leaves a","b. A reply without a comma gives an empty message.
const ErrorReply errorReplies[] = {
    {"+0,\"No error\"", 0, "No error"},
    {"-222,\"Data out of range, high\"", -222, "Data out of range, high"},
    {"-113,\"Undefined header\"", -113, "Undefined header"},
    {"-113", -113, ""},
    {"5,", 5, ""},
    {"-1,\"\"", -1, ""},
    {"+0,No quotes", 0, "No quotes"},
    // White space around the message goes before the quotes do: the CR of an
    // instrument that ends its replies with CR LF, a blank after the comma.
    {"+0,\"No error\"\r", 0, "No error"},
    {"-113, \"Undefined header\"", -113, "Undefined header"},
    {"-113, \"Undefined header\"\r", -113, "Undefined header"},
    {"-222, \"Blank first\"", -222, "Blank first"},
    {"+0, No quotes \r", 0, "No quotes"},
    {"-1, \r", -1, ""},
    {"5,\" padded \"\r", 5, " padded "},
    {"5,\"a\",\"b\"", 5, "a\",\"b"},
    {"none,\"x\"", 4711, "x"},
    {"", 4711, ""},
};

TEST_F(CoreOperationsTest, ErrorQuery)
{
    open();
    for (const ErrorReply& c : errorReplies) {
        SCOPED_TRACE(c.reply);
        expectQuery(plain("SYST:ERR?"), std::string(c.reply) + "\n");
        // Set again for each row, so that a number left over from the previous row cannot pass for
        // a parsed one.
        ViInt32 number = 4711;
        ViChar message[256];
        // Filling the buffer makes an empty message provable: the terminating NUL has to come from
        // the call.
        std::memset(message, '#', sizeof message);
        EXPECT_EQ(VI_SUCCESS, qel900_error_query(vi, &number, message));
        EXPECT_EQ(c.number, number);
        EXPECT_STREQ(c.message, message);
        // Checked inside the loop so that a departure from the script is reported under the trace
        // of the row that caused it.
        EXPECT_EQ("", problems());
    }
}

struct MessageRow {
    ViStatus status;
    const char* text;
};

// Codes for which the driver has its own text. The parameter texts end at 8;
// QEL900_ERROR_PARAMETER9 is described by VISA and is tested separately.
const MessageRow messageRows[] = {
    {QEL900_ERROR_MODEL_UNSUPPORTED, "Function unsupported for this model"},
    {QEL900_ERROR_PARAMETER_UNSPECIFIED, "Unspecified parameter is invalid"},
    {VI_ERROR_PARAMETER1, "Parameter 1 is invalid"},
    {VI_ERROR_PARAMETER2, "Parameter 2 is invalid"},
    {VI_ERROR_PARAMETER3, "Parameter 3 is invalid"},
    {VI_ERROR_PARAMETER4, "Parameter 4 is invalid"},
    {VI_ERROR_PARAMETER5, "Parameter 5 is invalid"},
    {VI_ERROR_PARAMETER6, "Parameter 6 is invalid"},
    {VI_ERROR_PARAMETER7, "Parameter 7 is invalid"},
    {VI_ERROR_PARAMETER8, "Parameter 8 is invalid"},
    {QEL900_INSTR_ERROR_DETECTED, "ScpiInstrument error detected"},
    {VI_SUCCESS, "Success"},
};

// The texts come from the driver alone: the log must hold no status description call, and nothing
// may be written to the instrument.
TEST_F(CoreOperationsTest, ErrorMessageOfTheDriversOwnCodes)
{
    open();
    for (const MessageRow& row : messageRows) {
        SCOPED_TRACE(row.text);
        ViChar message[256];
        EXPECT_EQ(VI_SUCCESS, qel900_error_message(vi, row.status, message));
        EXPECT_STREQ(row.text, message);
    }
    for (const Call& call : calls()) EXPECT_NE(Fn::StatusDesc, call.fn);
    EXPECT_TRUE(written().empty());
}

TEST_F(CoreOperationsTest, ErrorMessageAsksVisaForOtherCodes)
{
    open();
    setStatusDescription(VI_ERROR_FAIL_ID_QUERY, "Identification query failed");
    // The ninth parameter's code belongs to the driver but has no text of its own, so it takes the
    // same path as a VISA code.
    setStatusDescription(QEL900_ERROR_PARAMETER9, "Described by VISA");
    ViChar message[256];
    EXPECT_EQ(VI_SUCCESS, qel900_error_message(vi, VI_ERROR_FAIL_ID_QUERY, message));
    EXPECT_STREQ("Identification query failed", message);
    EXPECT_EQ(VI_SUCCESS, qel900_error_message(vi, QEL900_ERROR_PARAMETER9, message));
    EXPECT_STREQ("Described by VISA", message);
    auto log = calls();
    ASSERT_FALSE(log.empty());
    // Only the last log entry is examined, because other VISA calls may precede it. It must be the
    // description call, made on this very session.
    EXPECT_EQ(Fn::StatusDesc, log.back().fn);
    EXPECT_EQ(vi, log.back().vi);
}

// The status of the description call becomes the return value even when it is a warning, and the
// text VISA supplied is delivered with it.
TEST_F(CoreOperationsTest, ErrorMessageReturnsTheWarningOfTheDescription)
{
    open();
    ViChar message[256];
    EXPECT_EQ(VI_WARN_UNKNOWN_STATUS, qel900_error_message(vi, 0x3FFC7777, message));
    EXPECT_STREQ(statusDescription(0x3FFC7777).c_str(), message);
}

// When the description itself fails, the caller gets that failure and not the status asked about,
// but the buffer still holds a usable text.
TEST_F(CoreOperationsTest, ErrorMessageFallsBackToUnknownError)
{
    open();
    inject(Fn::StatusDesc, VI_ERROR_SYSTEM_ERROR);
    ViChar message[256];
    EXPECT_EQ(VI_ERROR_SYSTEM_ERROR, qel900_error_message(vi, VI_ERROR_TMO, message));
    EXPECT_STREQ("Unknown error", message);
}

// The identification read by qel900_init is kept in the session, so the revision query answers
// without writing to the instrument.
TEST_F(CoreOperationsTest, RevisionQueryReturnsTheDriverRevisionAndTheIdentification)
{
    open("KX321");
    ViChar driverRev[256], instrRev[256];
    EXPECT_EQ(VI_SUCCESS, qel900_revision_query(vi, driverRev, instrRev));
    EXPECT_STREQ("B.00.00", driverRev);
    EXPECT_STREQ(identification("KX321").c_str(), instrRev);
    EXPECT_TRUE(written().empty());
}

// Texts copied into buffers without a size stop at 255 characters and a
// NUL, whatever the instrument sends.
TEST_F(CoreOperationsTest, LongTextsAreCutTo255Characters)
{
    const std::string longText(400, 'L');
    const std::string cut(255, 'L');
    // Scripted by hand because open() always sends the short identification; the 400 extra
    // characters push the reply past the limit.
    expectQuery(plain("*IDN?"), identification("KX310") + "," + longText + "\n");
    ASSERT_EQ(VI_SUCCESS, qel900_init("ASRL1::INSTR", VI_TRUE, VI_FALSE, &vi));
    // Larger than the 256 bytes a text may take, so that an overrun would land in the buffer and
    // be seen. Characters fill indexes 0 to 254, the NUL sits at 255, and index 256 must still
    // hold '#'.
    char buffer[512];

    std::memset(buffer, '#', sizeof buffer);
    ViChar driverRev[256];
    EXPECT_EQ(VI_SUCCESS, qel900_revision_query(vi, driverRev, buffer));
    // The limit applies to the whole identification, so the prefix uses up part of the 255
    // characters.
    EXPECT_EQ((identification("KX310") + "," + longText).substr(0, 255), std::string(buffer));
    EXPECT_EQ('#', buffer[256]);

    std::memset(buffer, '#', sizeof buffer);
    ViInt32 result = 0;
    expectQuery(plain("*TST?"), "+0\n");
    expectQuery(plain("SYST:ERR?"), longText + "\n");
    EXPECT_EQ(VI_SUCCESS, qel900_self_test(vi, &result, buffer));
    EXPECT_EQ(cut, std::string(buffer));
    EXPECT_EQ('#', buffer[256]);

    std::memset(buffer, '#', sizeof buffer);
    // The quotes are removed before the cut. Cutting first would leave the opening quote's place
    // unfilled, giving 254 letters where 255 are expected.
    expectQuery(plain("SYST:ERR?"), "-100,\"" + longText + "\"\n");
    EXPECT_EQ(VI_SUCCESS, qel900_error_query(vi, &result, buffer));
    EXPECT_EQ(-100, result);
    EXPECT_EQ(cut, std::string(buffer));
    EXPECT_EQ('#', buffer[256]);

    std::memset(buffer, '#', sizeof buffer);
    setStatusDescription(VI_ERROR_TMO, longText);
    EXPECT_EQ(VI_SUCCESS, qel900_error_message(vi, VI_ERROR_TMO, buffer));
    EXPECT_EQ(cut, std::string(buffer));
    EXPECT_EQ('#', buffer[256]);
}

// The driver keeps no copy of this timeout: setting and reading both go to the VISA attribute.
// Zero is a valid value.
TEST_F(CoreOperationsTest, IoTimeoutIsTheSessionAttribute)
{
    open();
    EXPECT_EQ(VI_SUCCESS, qel900_setTimeout(vi, 0));
    EXPECT_EQ(0u, attribute(vi, VI_ATTR_TMO_VALUE));
    EXPECT_EQ(VI_SUCCESS, qel900_setTimeout(vi, 750));
    ViInt32 timeout = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getTimeout(vi, &timeout));
    EXPECT_EQ(750, timeout);
    EXPECT_EQ((std::vector<ViUInt32>{0, 750}), timeoutSets());
    // A change made behind the driver's back is what it reads.
    ASSERT_EQ(VI_SUCCESS, viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1234));
    EXPECT_EQ(VI_SUCCESS, qel900_getTimeout(vi, &timeout));
    EXPECT_EQ(1234, timeout);
}

// Both setters refuse before changing anything. No attribute is set, and the measurement timeout
// still has the 5000 of a new session.
TEST_F(CoreOperationsTest, NegativeTimeoutsAreRefused)
{
    open();
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setTimeout(vi, -1));
    EXPECT_EQ(VI_ERROR_PARAMETER2, qel900_setMeasTimeout(vi, -1));
    EXPECT_TRUE(timeoutSets().empty());
    ViInt32 timeout = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getMeasTimeout(vi, &timeout));
    EXPECT_EQ(5000, timeout);
}

// The measurement timeout is a separate value held by the driver. Setting it to 9000 must leave
// the session attribute at 2000 and cause no attribute write.
TEST_F(CoreOperationsTest, MeasurementTimeoutLeavesTheSessionAlone)
{
    open();
    EXPECT_EQ(VI_SUCCESS, qel900_setMeasTimeout(vi, 0));
    EXPECT_EQ(VI_SUCCESS, qel900_setMeasTimeout(vi, 9000));
    ViInt32 timeout = 0;
    EXPECT_EQ(VI_SUCCESS, qel900_getMeasTimeout(vi, &timeout));
    EXPECT_EQ(9000, timeout);
    EXPECT_EQ(VI_SUCCESS, qel900_getTimeout(vi, &timeout));
    EXPECT_EQ(2000, timeout);
    EXPECT_TRUE(timeoutSets().empty());
}

TEST_F(CoreOperationsTest, TimeoutFailureIsReturned)
{
    open();
    inject(Fn::SetAttribute, VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(VI_ERROR_NSUP_ATTR_STATE, qel900_setTimeout(vi, 10));
    inject(Fn::GetAttribute, VI_ERROR_NSUP_ATTR, 2);
    // The output keeps 77 when the attribute cannot be read.
    ViInt32 timeout = 77;
    EXPECT_EQ(VI_ERROR_NSUP_ATTR, qel900_getTimeout(vi, &timeout));
    EXPECT_EQ(77, timeout);
}

} // namespace
