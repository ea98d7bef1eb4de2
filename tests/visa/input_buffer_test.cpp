// A session's input buffer over a real loopback socket: it starts small at the first read and
// grows while replies fill it, and what crosses each growth arrives whole and in order.

#include "ScriptedPeer.h"
#include "VisaSessionFixture.h"

using namespace visatest;

namespace {

class InputBufferTest : public VisaTest {};

// A reply whose every byte tells its place, with the line feed only at its end.
std::string patterned(std::size_t size)
{
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    text.back() = '\n';
    return text;
}

} // namespace

TEST_F(InputBufferTest, RepliesAcrossEveryGrowthArriveWholeInPieceAndInOneRead)
{
    // From below the first buffer to well past the largest, each twice.
    const std::size_t sizes[] = {100, 4095, 4096, 4097, 20000, 70000, 300000, 300000, 5, 70000};
    ScriptedPeer peer([&](int fd) {
        std::string line;
        while (readLine(fd, line, 5000)) {
            const std::size_t index = static_cast<std::size_t>(std::stoul(line.substr(1)));
            writeAll(fd, patterned(sizes[index]));
        }
    });
    ViSession vi = open(peer.socketResource());
    for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE("reply " + std::to_string(i) + " of " + std::to_string(sizes[i]) + " bytes");
        const std::string expected = patterned(sizes[i]);
        ASSERT_EQ(write(vi, "R" + std::to_string(i) + "\n"), VI_SUCCESS);
        std::string got;
        int calls = 0;
        EXPECT_EQ(readAll(vi, got, &calls), VI_SUCCESS);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(static_cast<std::size_t>(calls), (sizes[i] + 255) / 256);

        // The same reply again, taken in one read with room to spare.
        ASSERT_EQ(write(vi, "R" + std::to_string(i) + "\n"), VI_SUCCESS);
        std::string whole;
        ViStatus status = VI_SUCCESS_MAX_CNT;
        while (status == VI_SUCCESS_MAX_CNT) {
            std::string part;
            status = readOnce(vi, part, static_cast<ViUInt32>(sizes[i] + 100));
            whole += part;
        }
        EXPECT_EQ(status, VI_SUCCESS);
        EXPECT_EQ(whole, expected);
    }
    // Short exchanges go on as before once the buffer has grown.
    EXPECT_EQ(query(vi, "R8"), patterned(5));
}

TEST_F(InputBufferTest, TwoRepliesInOneSegmentStayTwoAfterTheBufferGrew)
{
    ScriptedPeer peer([](int fd) {
        std::string line;
        if (!readLine(fd, line, 5000)) return;
        writeAll(fd, patterned(200000));
        if (!readLine(fd, line, 5000)) return;
        writeAll(fd, "first\nsecond\n");
    });
    ViSession vi = open(peer.socketResource());
    EXPECT_EQ(query(vi, "BIG?"), patterned(200000));
    EXPECT_EQ(query(vi, "TWO?"), "first\n");
    std::string second;
    EXPECT_EQ(readAll(vi, second), VI_SUCCESS);
    EXPECT_EQ(second, "second\n");
}
