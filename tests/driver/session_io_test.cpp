// The bytes a command goes out with, and how a reply is collected from the
// pieces that VISA delivers.
#include "driver_fixture.h"

#include <cstring>

using namespace visa_double;

namespace {

// Checks how the driver frames commands and assembles replies, mostly through qel900_cmdString_Q,
// which returns raw text. A command goes out with one line feed added; the reply is then read in
// pieces of up to 256 bytes until a piece comes back with a status other than VI_SUCCESS_MAX_CNT.
// The joined text loses one final line feed and is cut to the caller's buffer. Short replies reach
// the caller after the call has succeeded, whereas long ones are built up in the caller's buffer
// and blanked on failure. Tables of cases feed several tests, so a change to one affects them all.
class SessionIoTest : public DriverTest {};

// The reply text that qel900_cmdString_Q hands back for a script of pieces.
struct ReadCase {
    const char* name;
    // VI_SUCCESS_MAX_CNT on a piece means that more follows; the last piece of a successful reply
    // carries another status.
    std::vector<Piece> pieces;
    std::string text;
    // The status of the last piece, warnings included, is what the call returns.
    ViStatus status;
};

// Built by count, because a "\0" literal converted to std::string would be empty and the joined
// pieces would lose their NUL.
const std::string nul(1, '\0');

// Two rules explain most rows. One line feed is removed from the very end of the joined text,
// never from an earlier piece. Each piece is cut at its first NUL before joining, so "AB", NUL,
// "CD" followed by "EF" and a line feed gives "ABEF".
const std::vector<ReadCase> readCases = {
    {"line feed removed", {{"1.5\n", VI_SUCCESS}}, "1.5", VI_SUCCESS},
    {"carriage return kept", {{"1.5\r\n", VI_SUCCESS}}, "1.5\r", VI_SUCCESS},
    {"only one line feed removed", {{"1.5\n\n", VI_SUCCESS}}, "1.5\n", VI_SUCCESS},
    {"no line feed", {{"1.5", VI_SUCCESS}}, "1.5", VI_SUCCESS},
    {"single line feed", {{"\n", VI_SUCCESS}}, "", VI_SUCCESS},
    {"empty reply", {{"", VI_SUCCESS}}, "", VI_SUCCESS},
    {"pieces joined", {{"AB", VI_SUCCESS_MAX_CNT}, {"C\n", VI_SUCCESS}}, "ABC", VI_SUCCESS},
    {"line feed in an earlier piece stays", {{"A\n", VI_SUCCESS_MAX_CNT}, {"B\n", VI_SUCCESS}}, "A\nB", VI_SUCCESS},
    {"NUL ends a piece", {{"AB" + nul + "CD", VI_SUCCESS_MAX_CNT}, {"EF\n", VI_SUCCESS}}, "ABEF", VI_SUCCESS},
    {"NUL first", {{nul + "AB\n", VI_SUCCESS}}, "", VI_SUCCESS},
    {"termination character warning", {{"12\n", VI_SUCCESS_TERM_CHAR}}, "12", VI_SUCCESS_TERM_CHAR},
    {"warning of the last piece",
     {{"AB", VI_SUCCESS_MAX_CNT}, {"C\n", VI_SUCCESS_TERM_CHAR}},
     "ABC",
     VI_SUCCESS_TERM_CHAR},
    {"full buffer then empty piece",
     {{std::string(256, 'x'), VI_SUCCESS_MAX_CNT}, {"", VI_SUCCESS}},
     std::string(256, 'x'),
     VI_SUCCESS},
};

TEST_F(SessionIoTest, ReadLoop)
{
    open();
    for (const ReadCase& c : readCases) {
        SCOPED_TRACE(c.name);
        expectWrite(plain("Q?"));
        expectRead(c.pieces);
        static char result[1024];
        // Clears away the previous row's text, so a result left unwritten cannot pass as the new
        // reply.
        std::memset(result, '#', sizeof result);
        EXPECT_EQ(c.status, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
        EXPECT_EQ(c.text, std::string(result, std::strlen(result)));
        EXPECT_EQ("", problems());
    }
}

TEST_F(SessionIoTest, LongReplyIsReadInBufferSizedPieces)
{
    open();
    // 299 characters and the line feed make 300 bytes, which arrive as 256 and then 44.
    std::string reply(299, 'A');
    expectQuery(plain("Q?"), reply + "\n");
    static char result[1024];
    EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_EQ(reply, std::string(result));
    std::vector<ViUInt32> asked, got;
    for (const Call& call : calls())
        if (call.fn == Fn::Read) {
            // The number is the count asked for and the text is what was delivered; the driver
            // asks for a full 256 even when less remains.
            asked.push_back(call.number);
            got.push_back(static_cast<ViUInt32>(call.text.size()));
        }
    EXPECT_EQ((std::vector<ViUInt32>{256, 256}), asked);
    EXPECT_EQ((std::vector<ViUInt32>{256, 44}), got);
}

TEST_F(SessionIoTest, ReplyOfAnyLengthIsCollected)
{
    open();
    std::string reply;
    // The alphabet repeats every 26 characters and 256 is not a multiple of 26, so swapped or
    // repeated pieces would change the text.
    for (int i = 0; i < 2000; ++i) reply += static_cast<char>('a' + i % 26);
    expectQuery(plain("Q?"), reply + "\n");
    static char result[4096];
    EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_EQ(reply, std::string(result));
}

// An instrument that never stops talking cannot make the driver keep it
// all: the reply is read to its end and the first MiB is kept.
TEST_F(SessionIoTest, EndlessReplyIsReadToItsEndAndCut)
{
    open();
    const std::size_t kept = 1u << 20;
    std::string reply(kept + 5000, 'z');
    expectQuery(plain("Q?"), reply + "\n");
    // Larger than the whole reply, so the cut at 1048576 characters can only come from the
    // driver's own limit and not from the size passed in.
    std::vector<char> result(kept + 6000, '#');
    EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", static_cast<ViInt32>(result.size()), result.data()));
    EXPECT_EQ(kept, std::string(result.data()).size());
    EXPECT_EQ("", problems()) << "the whole reply was read";
    // An ordinary command afterwards shows that the session is still usable.
    expectWrite(plain("*RST;*CLS"));
    EXPECT_EQ(VI_SUCCESS, qel900_reset(vi));
}

TEST_F(SessionIoTest, TimeoutOnALaterPieceLeavesTheResultUntouched)
{
    open();
    expectWrite(plain("Q?"));
    // "AB" has arrived when the timeout strikes, yet none of it may reach the caller.
    expectRead({{"AB", VI_SUCCESS_MAX_CNT}, {"", VI_ERROR_TMO}});
    char result[16] = "untouched";
    EXPECT_EQ(VI_ERROR_TMO, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_STREQ("untouched", result);
    ViReal64 value = 7.0;
    expectWrite(plain("CURR?"));
    // "1." could already be read as a number, so this would store 1 if the driver parsed a reply
    // that was cut short.
    expectRead({{"1.", VI_SUCCESS_MAX_CNT}, {"", VI_ERROR_TMO}});
    EXPECT_EQ(VI_ERROR_TMO, qel900_getCurrent(vi, QEL900_CURR, &value));
    EXPECT_EQ(7.0, value);
}

// Every split of a reply into two pieces gives the same value.
TEST_F(SessionIoTest, EverySplitOfAReplyReadsTheSame)
{
    open();
    const std::string reply = "+1.50000E+00\n";
    // Runs through 0 and 13, the full length, so the first or the second piece may be empty; at 12
    // the line feed arrives on its own.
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

// The same reply text whichever way it goes: straight into a buffer with
// room for whole pieces, through the driver's chunk into a smaller buffer, or
// into the driver's own string (the self-test message).
TEST_F(SessionIoTest, ReadLoopGivesTheSameTextWhereverTheReplyGoes)
{
    open();
    std::vector<ReadCase> cases = readCases;
    // The NUL cuts only its own piece: 256 letters, then "bb", then "dd", with "cc" dropped.
    cases.push_back(
        {"NUL in a later piece",
         {{std::string(256, 'a'), VI_SUCCESS_MAX_CNT}, {"bb" + nul + "cc", VI_SUCCESS_MAX_CNT}, {"dd\n", VI_SUCCESS}},
         std::string(256, 'a') + "bbdd",
         VI_SUCCESS});
    cases.push_back({"many short pieces",
                     {{"ab", VI_SUCCESS_MAX_CNT}, {"cd", VI_SUCCESS_MAX_CNT}, {"e\n", VI_SUCCESS}},
                     "abcde",
                     VI_SUCCESS});
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 1024 has room for whole 256-byte pieces, while 255 is just too small for one and forces
        // the way through the driver's chunk.
        for (ViInt32 size : {1024, 255}) {
            SCOPED_TRACE(size);
            expectWrite(plain("Q?"));
            expectRead(c.pieces);
            static char result[1024];
            std::memset(result, '#', sizeof result);
            EXPECT_EQ(c.status, qel900_cmdString_Q(vi, "Q?", size, result));
            // One place goes to the terminator, so with size 255 the reply of 256 letters comes
            // back as 254.
            EXPECT_EQ(c.text.substr(0, static_cast<std::size_t>(size) - 1), std::string(result, std::strlen(result)));
            EXPECT_EQ("", problems());
        }
        // The message buffer below holds 256 characters with the terminator, so longer texts are
        // left out.
        if (c.text.size() < 256) {
            expectQuery(plain("*TST?"), "+0\n");
            // The self-test takes its code from the *TST? reply and its message from this second
            // query, which is where the pieces are played.
            expectWrite(plain("SYST:ERR?"));
            expectRead(c.pieces);
            ViInt32 code = -1;
            ViChar message[256];
            EXPECT_EQ(c.status, qel900_self_test(vi, &code, message));
            EXPECT_EQ(c.text, std::string(message));
            EXPECT_EQ("", problems());
        }
    }
}

// Replies around the piece size into buffers around it: exactly size
// characters written, the reply cut to size - 1 and NUL-filled, the line feed
// gone only when the whole reply fits, and every piece asked as 256 bytes.
TEST_F(SessionIoTest, LongRepliesFillTheCallersBufferExactly)
{
    open();
    const std::size_t lengths[] = {255, 256, 257, 511, 512, 513, 1000};
    const ViInt32 sizes[] = {257, 258, 300, 512, 513, 514, 2048};
    for (std::size_t length : lengths) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        for (ViInt32 size : sizes) {
            SCOPED_TRACE("reply " + std::to_string(length) + ", size " + std::to_string(size));
            // The pieces counted below must belong to this round alone.
            clearLog();
            expectQuery(plain("Q?"), text + "\n");
            // The 16 extra characters lie beyond the size given to the driver and reveal any write
            // past it.
            std::vector<char> result(static_cast<std::size_t>(size) + 16, '#');
            EXPECT_EQ(VI_SUCCESS, qel900_cmdString_Q(vi, "Q?", size, result.data()));
            // Builds the whole buffer as it must look. For length 255 and size 300 that is 255
            // letters, 45 NULs and the 16 untouched marks; for length 1000 and size 257 it is 256
            // letters, one NUL and the marks.
            std::string expected = text.substr(0, static_cast<std::size_t>(size) - 1);
            expected.resize(static_cast<std::size_t>(size), '\0');
            expected += std::string(16, '#');
            EXPECT_EQ(expected, std::string(result.begin(), result.end()));
            EXPECT_EQ("", problems());
            std::size_t pieces = 0;
            for (const Call& call : calls())
                if (call.fn == Fn::Read) {
                    ++pieces;
                    EXPECT_EQ(256u, call.number);
                }
            // The reply and its line feed, divided by 256 and rounded up: length 255 takes one
            // read, 256 takes two and 1000 takes four.
            EXPECT_EQ((length + 1 + 255) / 256, pieces);
        }
    }
}

// A failure before the reply has come in leaves the buffer as it was; once a
// reply longer than a piece has begun to arrive in it, the buffer is left
// holding an empty text rather than part of a reply.
TEST_F(SessionIoTest, FailedLongReplyLeavesAnEmptyText)
{
    open();
    static char result[1024];
    std::strcpy(result, "untouched");
    expectWrite(plain("Q?"));
    // Nothing has arrived yet, so the old text must survive.
    expectReadTimeout();
    EXPECT_EQ(VI_ERROR_TMO, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_STREQ("untouched", result);

    expectWrite(plain("Q?"));
    // A full first piece already lies in the caller's buffer when the third read times out, so the
    // old text is gone and the buffer must be emptied.
    expectRead(
        {{std::string(256, 'a'), VI_SUCCESS_MAX_CNT}, {std::string(10, 'b'), VI_SUCCESS_MAX_CNT}, {"", VI_ERROR_TMO}});
    EXPECT_EQ(VI_ERROR_TMO, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_STREQ("", result);
    EXPECT_EQ("", problems());
}

TEST_F(SessionIoTest, InstrumentErrorAfterALongReplyLeavesAnEmptyText)
{
    open();
    usePolling();
    static char result[1024];
    std::strcpy(result, "untouched");
    // A reply this short is held back until the status query has been answered, so the error
    // leaves the old text in place.
    expectQuery(plain("Q?"), "short\n");
    expectQuery(plain("*ESR?"), "+32\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_STREQ("untouched", result);

    // 601 bytes go into the caller's buffer before the status query, so the error can only be
    // answered by blanking the text.
    expectQuery(plain("Q?"), std::string(600, 'x') + "\n");
    expectQuery(plain("*ESR?"), "+32\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_cmdString_Q(vi, "Q?", sizeof result, result));
    EXPECT_STREQ("", result);
    EXPECT_EQ("", problems());
}

struct WriteCase {
    const char* command;
    std::string bytes;
};

// The line feed is added without looking at the command: one that already ends in a line feed goes
// out with two, and an empty one goes out as a lone line feed.
const WriteCase writeCases[] = {
    {"*RST", "*RST\n"}, {"X\n", "X\n\n"}, {"", "\n"}, {"curr  1.5 ", "curr  1.5 \n"}, {"*RST;*CLS", "*RST;*CLS\n"},
};

TEST_F(SessionIoTest, CommandGoesOutUnchangedWithOneLineFeed)
{
    open();
    for (const WriteCase& c : writeCases) {
        // Escaped so that line feeds in a command stay visible in the failure message.
        SCOPED_TRACE(escape(c.command));
        clearLog();
        expectWrite(c.bytes);
        EXPECT_EQ(VI_SUCCESS, qel900_cmd(vi, c.command));
        for (const Call& call : calls()) {
            if (call.fn == Fn::Write) {
                // The count includes the added line feed, so "*RST" is passed as 5 bytes.
                EXPECT_EQ(c.bytes.size(), call.number) << "count passed to viWrite";
            }
        }
        EXPECT_EQ("", problems());
    }
}

TEST_F(SessionIoTest, WriteFailureIsReturned)
{
    open();
    // The write fails with this status, which the reset must hand on unchanged.
    expectWrite(plain("*RST;*CLS"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(VI_ERROR_CONN_LOST, qel900_reset(vi));
}

TEST_F(SessionIoTest, QueryWithoutAnswerTimesOutWithoutAnErrorCheck)
{
    open();
    expectWrite(plain("CURR?"));
    expectReadTimeout();
    ViReal64 value = 3.0;
    EXPECT_EQ(VI_ERROR_TMO, qel900_getCurrent(vi, QEL900_CURR, &value));
    EXPECT_EQ(3.0, value);
}

} // namespace
