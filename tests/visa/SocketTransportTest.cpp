// TCPIP SOCKET sessions against a scripted peer on loopback: termination, chunking, timeouts,
// connection loss, attributes and the statuses a program sees.

#include "ScriptedPeer.h"
#include "VisaSessionFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

using namespace visatest;

namespace {

// Each test runs a ScriptedPeer that plays the instrument on a thread of its own, and opens a VISA
// socket session to it. The script decides when bytes are sent, in what pieces and when the
// connection ends; the test then checks the status and the exact bytes the session returns. A raw
// socket carries no message boundaries, so most of the read tests turn on how a line feed, a
// count, a termination character or the timeout ends a read. What a script captures by reference
// is declared before its peer, since the peer joins its threads only when it is destroyed.
class SocketTest : public VisaTest {};

} // namespace

TEST_F(SocketTest, QueryEndsAtLineFeedWithSuccess)
{
    ScriptedPeer peer(echoScript);
    ViSession vi = open(peer.socketResource());
    ASSERT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(readOnce(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "*IDN?=ok\n");
}

TEST_F(SocketTest, LongReplyArrivingInAnySplitIsReadWholeThroughTheDriverLoop)
{
    std::string body(300, 'x');
    // A repeating alphabet instead of one letter, so that a lost, doubled or swapped piece shows
    // in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::string reply = body + "\n";
    // Splits around the 256-byte read size and the smallest ones matter most.
    const std::size_t splits[] = {1, 2, 3, 7, 64, 255, 256, 257, 300, 301};
    ScriptedPeer peer([&](int fd) {
        std::string line;
        for (std::size_t split : splits) {
            // Waiting for a request before each round keeps the peer in step with the client;
            // without it the replies of several splits could run together.
            if (!readLine(fd, line)) return;
            for (std::size_t at = 0; at < reply.size(); at += split) {
                writeAll(fd, reply.substr(at, split));
                // The pause makes it likely that the pieces arrive apart instead of being merged
                // on the way.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });
    ViSession vi = open(peer.socketResource());
    for (std::size_t split : splits) {
        SCOPED_TRACE(split);
        ASSERT_EQ(write(vi, "DATA?\n"), VI_SUCCESS);
        std::string got;
        int calls = 0;
        EXPECT_EQ(readAll(vi, got, &calls), VI_SUCCESS);
        EXPECT_EQ(got, reply);
        // The reply is 301 bytes: one read fills its 256, the next takes the other 45 and ends at
        // the line feed. The split must not change this, since a read goes on waiting until its
        // count is full or the line ends.
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(SocketTest, TwoRepliesInOneSegmentAreTwoReads)
{
    ScriptedPeer peer([](int fd) {
        std::string line;
        if (readLine(fd, line)) writeAll(fd, "first\nsecond\n");
        // Keeps the connection open while the client reads: the peer shuts the socket down as soon
        // as the script returns.
        readLine(fd, line, 2000);
    });
    ViSession vi = open(peer.socketResource());
    ASSERT_EQ(write(vi, "Q\n"), VI_SUCCESS);
    std::string a, b;
    // The bytes after the first line feed may have been received already; they have to be kept for
    // the next read.
    EXPECT_EQ(readOnce(vi, a), VI_SUCCESS);
    EXPECT_EQ(readOnce(vi, b), VI_SUCCESS);
    EXPECT_EQ(a, "first\n");
    EXPECT_EQ(b, "second\n");
}

TEST_F(SocketTest, TerminationRulesDecideWhereAndHowAReadEnds)
{
    struct Case {
        const char* what;
        ViAttr attribute;
        ViAttrState value;
        ViUInt32 count;
        ViStatus status;
        const char* bytes;
    };
    // The reply is four bytes long. With a count of 2 the read stops at "1." and says the count
    // was reached; with a count of 4 the count and the line feed come together, and the line feed
    // decides the status. In the last case the bytes are delivered although the read times out.
    const Case cases[] = {
        {"LF ends the read by default", 0, 0, 256, VI_SUCCESS, "1.5\n"},
        {"an enabled termination character", VI_ATTR_TERMCHAR_EN, VI_TRUE, 256, VI_SUCCESS_TERM_CHAR, "1.5\n"},
        {"the count fills first", 0, 0, 2, VI_SUCCESS_MAX_CNT, "1."},
        {"the count ends on the LF", 0, 0, 4, VI_SUCCESS, "1.5\n"},
        {"END suppressed: only count, termchar or timeout", VI_ATTR_SUPPRESS_END_EN, VI_TRUE, 256, VI_ERROR_TMO,
         "1.5\n"},
    };
    ScriptedPeer peer([](int fd) {
        std::string line;
        while (readLine(fd, line, 5000)) writeAll(fd, "1.5\n");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case, because a short read leaves "5\n" behind and a changed
        // attribute would carry over.
        ViSession vi = open(peer.socketResource());
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
        // Zero stands for a case that leaves the attributes at their defaults.
        if (c.attribute) {
            ASSERT_EQ(viSetAttribute(vi, c.attribute, c.value), VI_SUCCESS);
        }
        ASSERT_EQ(write(vi, "MEAS?\n"), VI_SUCCESS);
        std::string got;
        EXPECT_EQ(readOnce(vi, got, c.count), c.status);
        EXPECT_EQ(got, c.bytes);
        viClose(vi);
    }
}

TEST_F(SocketTest, TimeoutsImmediateAndShortEndWithTmoAndKeepTheSessionUsable)
{
    ScriptedPeer peer(echoScript);
    ViSession vi = open(peer.socketResource());
    std::string got;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    // Nothing was asked, so an immediate read has to return at once with a timeout rather than
    // wait.
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ASSERT_EQ(write(vi, "X\n"), VI_SUCCESS);
    // The infinite wait ends because the peer answers. It also shows that the two timeouts before
    // it left the connection in order.
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "X=ok\n");
}

// The wait for a reply after a write follows the timeout in force at each read, however the
// timeout went before: a shorter one is not stretched to a longer one used earlier, and a reply
// that is late but within the timeout is read.
TEST_F(SocketTest, TheWaitForAReplyFollowsTheTimeoutOfEachRead)
{
    ScriptedPeer peer([](int fd) {
        std::string line;
        while (readLine(fd, line, 5000)) {
            if (line == "SILENT\n") continue;
            // 150 ms is longer than the 100 ms timeout of the step before but well within the 5000
            // ms of its own, so a wait still tied to the earlier timeout would miss this reply.
            if (line == "LATE\n") std::this_thread::sleep_for(std::chrono::milliseconds(150));
            line.pop_back();
            writeAll(fd, line + "=ok\n");
        }
    });
    ViSession vi = open(peer.socketResource());
    std::string got;
    struct Step {
        ViUInt32 timeout;
        const char* message;
        ViStatus status;
        const char* reply;
    };
    // The order matters: long and short timeouts alternate, so that each read would go wrong if it
    // used its predecessor's timeout. All steps share one session, since any memory of earlier
    // timeouts would live there.
    const Step steps[] = {
        {5000, "A\n", VI_SUCCESS, "A=ok\n"},
        {100, "SILENT\n", VI_ERROR_TMO, ""},
        {5000, "LATE\n", VI_SUCCESS, "LATE=ok\n"},
        {30, "SILENT\n", VI_ERROR_TMO, ""},
        {VI_TMO_IMMEDIATE, "SILENT\n", VI_ERROR_TMO, ""},
        {VI_TMO_INFINITE, "B\n", VI_SUCCESS, "B=ok\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.message) + " with timeout " + std::to_string(step.timeout));
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, step.timeout), VI_SUCCESS);
        ASSERT_EQ(write(vi, step.message), VI_SUCCESS);
        const auto start = std::chrono::steady_clock::now();
        // Emptied for each step, so that the comparison cannot be met by the reply of the step
        // before.
        got.clear();
        EXPECT_EQ(readOnce(vi, got), step.status);
        EXPECT_EQ(got, step.reply);
        // Far below the 5 s used before: a shorter timeout is never stretched to an earlier one.
        if (step.status == VI_ERROR_TMO) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        }
    }
}

TEST_F(SocketTest, PeerClosingMidReplyGivesConnLostAndTheSessionStillCloses)
{
    ScriptedPeer peer([](int fd) {
        std::string line;
        // The script returns after a piece without a line feed, and the peer then shuts the
        // connection down in the middle of the reply.
        if (readLine(fd, line)) writeAll(fd, "partial re");
    });
    ViSession vi = open(peer.socketResource());
    ASSERT_EQ(write(vi, "Q\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_CONN_LOST);
    EXPECT_NE(describe(vi, VI_ERROR_CONN_LOST).find("closed"), std::string::npos);
    // A lost connection stays lost: a second read must fail as well, not wait for the timeout.
    ViStatus again = readOnce(vi, got);
    EXPECT_TRUE(again == VI_ERROR_CONN_LOST || again == VI_ERROR_IO);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(SocketTest, WritesSendEveryByteAsGiven)
{
    std::string received;
    // A zero byte and a line feed stand early in the data, and 1 MiB follows. Code that took the
    // command for a C string would send 6 bytes, and code that stopped at the first line feed
    // would send 8, out of 1048585.
    const std::string command = std::string("VOLT 5", 6) + '\0' + "\n" + std::string(1 << 20, 'z') + "\n";
    ScriptedPeer peer([&](int fd) {
        std::string all(command.size(), '\0');
        // Stored before "done" is sent, so once the client has read that reply the bytes are there
        // to compare.
        if (readExact(fd, &all[0], all.size())) received = all;
        writeAll(fd, "done\n");
    });
    ViSession vi = open(peer.socketResource());
    ViUInt32 done = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(command.data()), static_cast<ViUInt32>(command.size()), &done),
              VI_SUCCESS);
    // The count covers the whole command, however many sends it took.
    EXPECT_EQ(done, command.size());
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(received, command);
}

TEST_F(SocketTest, AWriteThatTimesOutReportsTheBytesThatWentOut)
{
    // A peer that reads nothing until told to, then counts every byte until the client closes.
    std::atomic<bool> drain{false};
    // -1 means that the peer has not finished counting; a total of 0 would be a real result.
    std::atomic<long long> received{-1};
    ScriptedPeer peer([&](int fd) {
        // Waits at most 500 times 20 ms, about 10 s, so the thread ends even if the test stops
        // before it sets drain.
        for (int i = 0; i < 500 && !drain; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long long total = 0;
        char buf[65536];
        // The count goes on until the client closes, an error occurs or 5 s pass with no data.
        while (readable(fd, 5000)) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            total += n;
        }
        received = total;
    });
    ViSession vi = open(peer.socketResource());
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
    // 64 MiB is meant to be far more than the socket buffers of both ends hold, so the write gets
    // stuck part of the way and has to time out.
    const std::string data(64 << 20, 'w');
    ViUInt32 done = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(data.data()), static_cast<ViUInt32>(data.size()), &done),
              VI_ERROR_TMO);
    std::cout << "a 64 MiB write to a peer that reads nothing: " << done << " bytes went out" << std::endl;
    // Some bytes fitted into the buffers and the rest did not, so the count lies strictly between
    // nothing and everything.
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, data.size());
    drain = true;
    // The peer starts to read and the session closes. Bytes already handed to the system still
    // arrive, and the end of the stream after them stops the peer's count.
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    for (int i = 0; i < 500 && received < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The reported count must match what arrived: a smaller one would make a program that resumes
    // send bytes twice, a larger one would make it skip some.
    EXPECT_EQ(received, static_cast<long long>(done));
}

TEST_F(SocketTest, ClearThrowsAwayInputThatAlreadyArrived)
{
    ScriptedPeer peer([](int fd) {
        // Sent as soon as the client connects, before it has asked for anything.
        writeAll(fd, "stale\n");
        echoScript(fd);
    });
    ViSession vi = open(peer.socketResource());
    // Time for the stale line to arrive; the clear can throw away only what is already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    ASSERT_EQ(write(vi, "fresh\n"), VI_SUCCESS);
    std::string got;
    // Without the clear this read would return "stale\n", and every later reply would be one
    // behind.
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "fresh=ok\n");
}

TEST_F(SocketTest, AttributesHaveVisaDefaultsTypesAndAccess)
{
    ScriptedPeer peer(echoScript);
    ViSession vi = open(peer.socketResource());
    ViUInt32 tmo = 0;
    ViUInt8 term = 0;
    // Each variable starts at a value other than the one expected, so a call that succeeds without
    // storing anything is caught.
    ViBoolean termEn = VI_TRUE, sendEnd = VI_FALSE, nodelay = VI_FALSE;
    ViUInt16 intf = 0, port = 0;
    ViChar name[256] = {};
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR, &term), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &termEn), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_SEND_END_EN, &sendEnd), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &nodelay), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    EXPECT_EQ(tmo, 2000u);
    EXPECT_EQ(term, '\n');
    EXPECT_EQ(termEn, VI_FALSE);
    EXPECT_EQ(sendEnd, VI_TRUE);
    EXPECT_EQ(nodelay, VI_TRUE);
    EXPECT_EQ(intf, VI_INTF_TCPIP);
    EXPECT_EQ(port, peer.port());
    // The name comes back just as it was opened, port included.
    EXPECT_EQ(std::string(name), peer.socketResource());

    // USER_DATA holds a whole pointer.
    int anchor = 0;
    // The address of a local serves as a value that uses the full width of a pointer; a store cut
    // to 32 bits could not give it back on a 64-bit platform.
    ViAttrState stored = reinterpret_cast<ViAttrState>(&anchor), back = 0;
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, stored), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
    EXPECT_EQ(back, stored);

    struct Refusal {
        ViAttr attribute;
        ViAttrState value;
        ViStatus status;
    };
    // Three kinds of refusal: the attribute can only be read, the attribute exists but not with
    // this value, or a socket session does not have the attribute at all. The termination
    // character is a single byte, so 0x100 is the first value too large for it.
    const Refusal refusals[] = {
        {VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_INTF_TYPE, VI_INTF_ASRL, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_TERMCHAR, 0x100, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_IO_PROT, 99, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_BAUD, 9600, VI_ERROR_NSUP_ATTR},
        {VI_ATTR_TCPIP_DEVICE_NAME, 0, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_GPIB_READDR_EN, VI_TRUE, VI_ERROR_NSUP_ATTR},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.attribute);
        EXPECT_EQ(viSetAttribute(vi, r.attribute, r.value), r.status);
    }
    ViUInt32 baud = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_ERROR_NSUP_ATTR);
    // The refused 0x100 must have left the line feed in place; cut to a byte it would have become
    // 0.
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR, &term), VI_SUCCESS);
    EXPECT_EQ(term, '\n');
}

TEST_F(SocketTest, ServiceRequestsAreRefusedOnARawSocketAndNothingChanges)
{
    ScriptedPeer peer(echoScript);
    ViSession vi = open(peer.socketResource());
    // A plain socket has no channel for service requests, so enabling, waiting and disabling all
    // refuse in the same way.
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    EXPECT_NE(describe(vi, VI_ERROR_INV_EVENT).find("service requests"), std::string::npos);
    ViEventType type = 0;
    // With a timeout of 0 a mere timeout would also come at once; the status has to say that the
    // event is not valid here.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_ERROR_INV_EVENT);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
    // After all the refusals an ordinary query still works on the same session.
    ASSERT_EQ(write(vi, "still\n"), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "still=ok\n");
}

TEST_F(SocketTest, OpenFailuresSayWhy)
{
    // The system picks a port that is free; once the listener is closed, a connection to it is
    // refused.
    std::uint16_t freePort = 0;
    int probe = listenLoopback(freePort);
    ::close(probe); // nothing listens there now
    struct Case {
        std::string resource;
        ViStatus status;
        const char* reason;
    };
    // The reasons are fragments of the error text. 99999 is above the largest port, 65535, so it
    // is rejected as a bad name and not as a missing device.
    const Case cases[] = {
        {"TCPIP::127.0.0.1::" + std::to_string(freePort) + "::SOCKET", VI_ERROR_RSRC_NFOUND, "refused"},
        {"TCPIP::no-such-host.invalid::5025::SOCKET", VI_ERROR_RSRC_NFOUND, "not found"},
        {"TCPIP::127.0.0.1::hislip0," + std::to_string(freePort) + "::INSTR", VI_ERROR_RSRC_NFOUND, "refused"},
        {"GPIB0::5::INSTR", VI_ERROR_RSRC_NFOUND, "TCPIP, ASRL and SIM"},
        {"TCPIP::127.0.0.1::99999::SOCKET", VI_ERROR_INV_RSRC_NAME, "port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        // A value other than VI_NULL, to show that a failed open clears the handle.
        ViSession vi = 123;
        EXPECT_EQ(viOpen(rm, c.resource.c_str(), VI_NO_LOCK, 0, &vi), c.status);
        EXPECT_EQ(vi, VI_NULL);
        // The failed open gave no session, so the text is asked of the resource manager.
        EXPECT_NE(describe(rm, c.status).find(c.reason), std::string::npos) << describe(rm, c.status);
    }
}

TEST_F(SocketTest, ClosingTheResourceManagerClosesItsSessions)
{
    ScriptedPeer peer(echoScript);
    ViSession vi = open(peer.socketResource());
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    // The peer is still listening, so the failure comes from the handle, which went invalid along
    // with the manager.
    EXPECT_EQ(write(vi, "x\n"), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
    // Puts a live manager back into the fixture's rm, so that tear-down does not find the closed
    // one.
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
}
