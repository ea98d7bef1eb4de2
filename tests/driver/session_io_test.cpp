// The bytes a command goes out with, and how a reply is collected from the
// pieces that VISA delivers.
#include "driver_fixture.h"

#include <cstring>

using namespace visa_double;

namespace {

class SessionIoTest : public DriverTest {};

// The reply text that qel900_cmdString_Q hands back for a script of pieces.
struct ReadCase {
    const char* name;
    std::vector<Piece> pieces;
    std::string text;
    ViStatus status;
};

const std::string nul(1, '\0');

const std::vector<ReadCase> readCases = {
    {"line feed removed", {{"1.5\n", VI_SUCCESS}}, "1.5", VI_SUCCESS},
    {"carriage return kept", {{"1.5\r\n", VI_SUCCESS}}, "1.5\r", VI_SUCCESS},
    {"only one line feed removed", {{"1.5\n\n", VI_SUCCESS}}, "1.5\n", VI_SUCCESS},
    {"no line feed", {{"1.5", VI_SUCCESS}}, "1.5", VI_SUCCESS},
    {"single line feed", {{"\n", VI_SUCCESS}}, "", VI_SUCCESS},
    {"empty reply", {{"", VI_SUCCESS}}, "", VI_SUCCESS},
    {"pieces joined", {{"AB", VI_SUCCESS_MAX_CNT}, {"C\n", VI_SUCCESS}}, "ABC", VI_SUCCESS},
    {"line feed in an earlier piece stays",
     {{"A\n", VI_SUCCESS_MAX_CNT}, {"B\n", VI_SUCCESS}}, "A\nB", VI_SUCCESS},
    {"NUL ends a piece", {{"AB" + nul + "CD", VI_SUCCESS_MAX_CNT}, {"EF\n", VI_SUCCESS}}, "ABEF",
     VI_SUCCESS},
    {"NUL first", {{nul + "AB\n", VI_SUCCESS}}, "", VI_SUCCESS},
    {"termination character warning", {{"12\n", VI_SUCCESS_TERM_CHAR}}, "12",
     VI_SUCCESS_TERM_CHAR},
    {"warning of the last piece",
     {{"AB", VI_SUCCESS_MAX_CNT}, {"C\n", VI_SUCCESS_TERM_CHAR}}, "ABC", VI_SUCCESS_TERM_CHAR},
    {"full buffer then empty piece", {{std::string(256, 'x'), VI_SUCCESS_MAX_CNT}, {"", VI_SUCCESS}},
     std::string(256, 'x'), VI_SUCCESS},
};

TEST_F(SessionIoTest, ReadLoop) {
    open();
    for (const ReadCase& c : readCases) {
        SCOPED_TRACE(c.name);
        expectWrite(plain("Q?"));
        expectRead(c.pieces);
        static char result[1024];
        std::memset(result, '#', sizeof result);
        EXPECT_EQ(c.status, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
        EXPECT_EQ(c.text, std::string(result, std::strlen(result)));
        EXPECT_EQ("", problems());
    }
}

TEST_F(SessionIoTest, LongReplyIsReadInBufferSizedPieces) {
    open();
    std::string reply(299, 'A');
    expectQuery(plain("Q?"), reply + "\n");
    static char result[1024];
    EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_EQ(reply, std::string(result));
    std::vector<ViUInt32> asked, got;
    for (const Call& call : calls())
        if (call.fn == Fn::Read) {
            asked.push_back(call.number);
            got.push_back(static_cast<ViUInt32>(call.text.size()));
        }
    EXPECT_EQ((std::vector<ViUInt32>{256, 256}), asked);
    EXPECT_EQ((std::vector<ViUInt32>{256, 44}), got);
}

TEST_F(SessionIoTest, ReplyOfAnyLengthIsCollected) {
    open();
    std::string reply;
    for (int i = 0; i < 2000; ++i) reply += static_cast<char>('a' + i % 26);
    expectQuery(plain("Q?"), reply + "\n");
    static char result[4096];
    EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_EQ(reply, std::string(result));
}

// An instrument that never stops talking cannot make the driver keep it
// all: the reply is read to its end and the first MiB is kept.
TEST_F(SessionIoTest, EndlessReplyIsReadToItsEndAndCut) {
    open();
    const std::size_t kept = 1u << 20;
    std::string reply(kept + 5000, 'z');
    expectQuery(plain("Q?"), reply + "\n");
    std::vector<char> result(kept + 6000, '#');
    EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", static_cast<ViInt32>(result.size()),
                                             result.data()));
    EXPECT_EQ(kept, std::string(result.data()).size());
    EXPECT_EQ("", problems()) << "the whole reply was read";
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

TEST_F(SessionIoTest, TimeoutOnALaterPieceLeavesTheResultUntouched) {
    open();
    expectWrite(plain("Q?"));
    expectRead({{"AB", VI_SUCCESS_MAX_CNT}, {"", VI_ERROR_TMO}});
    char result[16] = "untouched";
    EXPECT_EQ(VI_ERROR_TMO, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_STREQ("untouched", result);
    ViReal64 value = 7.0;
    expectWrite(plain("CURR?"));
    expectRead({{"1.", VI_SUCCESS_MAX_CNT}, {"", VI_ERROR_TMO}});
    EXPECT_EQ(VI_ERROR_TMO, qel900_getCurrent(vi, QEL900_CURR, &value));
    EXPECT_EQ(7.0, value);
}

// Every split of a reply into two pieces gives the same value.
TEST_F(SessionIoTest, EverySplitOfAReplyReadsTheSame) {
    open();
    const std::string reply = "+1.50000E+00\n";
    for (std::size_t at = 0; at <= reply.size(); ++at) {
        SCOPED_TRACE("split at " + std::to_string(at));
        expectWrite(plain("CURR?"));
        expectRead({{reply.substr(0, at), VI_SUCCESS_MAX_CNT}, {reply.substr(at), VI_SUCCESS}});
        ViReal64 value = 0;
        EXPECT_EQ(VI_SUCCESS, qel900_getCurrent(vi, QEL900_CURR, &value));
        EXPECT_EQ(1.5, value);
        EXPECT_EQ("", problems());
    }
}

struct WriteCase {
    const char* command;
    std::string bytes;
};

const WriteCase writeCases[] = {
    {"*RST", "*RST\n"},
    {"X\n", "X\n\n"},
    {"", "\n"},
    {"curr  1.5 ", "curr  1.5 \n"},
    {"*RST;*CLS", "*RST;*CLS\n"},
};

TEST_F(SessionIoTest, CommandGoesOutUnchangedWithOneLineFeed) {
    open();
    for (const WriteCase& c : writeCases) {
        SCOPED_TRACE(escape(c.command));
        clearLog();
        expectWrite(c.bytes);
        EXPECT_EQ(VI_SUCCESS, qel900_cmd(vi, c.command));
        for (const Call& call : calls()) {
            if (call.fn == Fn::Write) {
                EXPECT_EQ(c.bytes.size(), call.number) << "count passed to viWrite";
            }
        }
        EXPECT_EQ("", problems());
    }
}

TEST_F(SessionIoTest, WriteFailureIsReturned) {
    open();
    expectWrite(plain("*RST;*CLS"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(VI_ERROR_CONN_LOST, qel900_reset(vi));
}

TEST_F(SessionIoTest, QueryWithoutAnswerTimesOutWithoutAnErrorCheck) {
    open();
    expectWrite(plain("CURR?"));
    expectReadTimeout();
    ViReal64 value = 3.0;
    EXPECT_EQ(VI_ERROR_TMO, qel900_getCurrent(vi, QEL900_CURR, &value));
    EXPECT_EQ(3.0, value);
}

}  // namespace
