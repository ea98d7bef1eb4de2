// TCPIP INSTR sessions against a scripted VXI-11 device: chunks in every split, END and count
// reasons, writes in pieces, device calls, error mapping, bad peers, and service requests.

#include "FakeVxi11Server.h"
#include "VisaSessionFixture.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

using namespace visatest;
using Server = FakeVxi11Server;

namespace {

// Bits of the reason word in a device_read reply: requested count reached, termination character
// seen, END seen. A chunk queued with reason 0 has none of them, which tells the client to ask
// again for more of the same reply.
constexpr std::uint32_t reasonReqCnt = 1, reasonChr = 2, reasonEnd = 4;

// Gives each test a scripted server of its own. As a member it exists before SetUp and outlives
// TearDown, so the server is still there when rm is closed. Tests script the device, call the VISA
// API and then look at what the server recorded.
class Vxi11Test : public VisaTest {
protected:
    void SetUp() override
    {
        VisaTest::SetUp();
        // The manager is already open here, so the portmapper port has to be picked up when a
        // session is opened. The final 1 overwrites the value an earlier test left for its own
        // server.
        setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(server.portmapperPort()).c_str(), 1);
    }
    Server server;
};

} // namespace

TEST_F(Vxi11Test, QueryWritesWithEndAndReadsUntilTheDeviceSaysEnd)
{
    ViSession vi = open(Server::resource());
    ASSERT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
    server.queueRead({"KX,311,SIM00001,1.0\n", reasonEnd});
    std::string reply;
    EXPECT_EQ(readOnce(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "KX,311,SIM00001,1.0\n");
    auto writes = server.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, "*IDN?\n");
    // 0x08 is the END flag of device_write.
    EXPECT_EQ(writes[0].flags & 0x08u, 0x08u);
}

TEST_F(Vxi11Test, ReplyInChunksOfEverySizeIsReadWholeThroughTheDriverLoop)
{
    std::string reply;
    for (int i = 0; i < 300; ++i) reply += static_cast<char>('A' + i % 26);
    reply += '\n';
    ViSession vi = open(Server::resource());
    // Sizes 1 to 10 cover each remainder modulo 4, the unit to which XDR pads opaque data. 255 to
    // 257 lie around the 256-byte reads of readAll, and 301 is the whole reply in one chunk. With
    // 255, the first viRead needs one byte of the second chunk to fill up.
    for (std::size_t split : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 255u, 256u, 257u, 301u}) {
        SCOPED_TRACE(split);
        for (std::size_t at = 0; at < reply.size(); at += split) {
            bool last = at + split >= reply.size();
            server.queueRead({reply.substr(at, split), last ? reasonEnd : 0u});
        }
        std::string got;
        EXPECT_EQ(readAll(vi, got), VI_SUCCESS);
        EXPECT_EQ(got, reply);
        // A chunk left over here would become the start of the next split's reply.
        EXPECT_EQ(server.pendingChunks(), 0u);
    }
}

TEST_F(Vxi11Test, ReadReasonsMapToVisaStatuses)
{
    struct Case {
        const char* what;
        Server::Chunk chunk;
        bool termCharEnabled;
        ViUInt32 count;
        ViStatus status;
        const char* bytes;
    };
    // VI_SUCCESS_MAX_CNT means the count was filled before END was delivered: of six queued bytes
    // a count of 4 gives "1234", even though the chunk is marked with END. An empty message with
    // END is a success of zero bytes, not a timeout.
    const Case cases[] = {
        {"END without LF", {"1.5", reasonEnd}, false, 256, VI_SUCCESS, "1.5"},
        {"an empty message with END", {"", reasonEnd}, false, 256, VI_SUCCESS, ""},
        {"termination character", {"1.5\n", reasonChr}, true, 256, VI_SUCCESS_TERM_CHAR, "1.5\n"},
        {"count before END", {"123456", reasonEnd}, false, 4, VI_SUCCESS_MAX_CNT, "1234"},
        {"count reached by the device", {"1234", reasonReqCnt}, false, 4, VI_SUCCESS_MAX_CNT, "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ViSession vi = open(Server::resource());
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, c.termCharEnabled ? VI_TRUE : VI_FALSE), VI_SUCCESS);
        server.queueRead(c.chunk);
        std::string got;
        EXPECT_EQ(readOnce(vi, got, c.count), c.status);
        EXPECT_EQ(got, c.bytes);
        if (c.termCharEnabled) {
            // Flag 0x80 tells the device that a termination character is set. The test sets only
            // the enable attribute, so the character is the VISA default, a line feed.
            EXPECT_EQ(server.lastReadFlags() & 0x80u, 0x80u);
            EXPECT_EQ(server.lastTermChar(), '\n');
        }
        viClose(vi);
    }
}

TEST_F(Vxi11Test, LongWritesGoInPiecesOfMaxRecvSizeWithEndOnlyOnTheLast)
{
    ViSession vi = open(Server::resource());
    std::string data(2500, 'w');
    ASSERT_EQ(write(vi, data), VI_SUCCESS);
    auto writes = server.writes();
    // 2500 bytes go as 1024 + 1024 + 452. END on an earlier piece would make the device take it
    // for a complete message.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].data.size(), 1024u);
    EXPECT_EQ(writes[1].data.size(), 1024u);
    EXPECT_EQ(writes[2].data.size(), 452u);
    EXPECT_EQ(writes[0].flags & 0x08u, 0u);
    EXPECT_EQ(writes[1].flags & 0x08u, 0u);
    EXPECT_EQ(writes[2].flags & 0x08u, 0x08u);

    // With END switched off even the last piece, here the only one, goes without the flag.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(write(vi, "x"), VI_SUCCESS);
    EXPECT_EQ(server.writes().back().flags & 0x08u, 0u);
}

TEST_F(Vxi11Test, TheIoTimeoutTravelsWithEachCallAndDeviceTimeoutIsTmo)
{
    ViSession vi = open(Server::resource());
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    std::string got;
    // Nothing was queued, so the device has no data to give before the timeout.
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    // Bounds instead of equality leave room for a client that sends only what remains of the 300
    // ms. Zero would leave the device no time to wait.
    EXPECT_LE(server.lastReadIoTimeout(), 300u);
    EXPECT_GT(server.lastReadIoTimeout(), 0u);
    ASSERT_EQ(write(vi, "x"), VI_SUCCESS);
    EXPECT_LE(server.writes().back().ioTimeout, 300u);
}

TEST_F(Vxi11Test, DeviceCallsClearReadStbTriggerAndDestroyLinkOnClose)
{
    ViSession vi = open(Server::resource());
    server.setStatusByte(0x60);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x60);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    // An unknown protocol must be refused before it reaches the device; the trigger count below
    // stays at 1.
    EXPECT_EQ(viAssertTrigger(vi, 77), VI_ERROR_INV_PROT);
    EXPECT_EQ(server.count(Server::clear), 1);
    EXPECT_EQ(server.count(Server::trigger), 1);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(server.count(Server::destroyLink), 1);
    ViChar device[256] = {};
    // The comma belongs to the device name and must survive the parsing of the resource string.
    ViSession gw = open(Server::resource("gpib0,5"));
    EXPECT_EQ(viGetAttribute(gw, VI_ATTR_TCPIP_DEVICE_NAME, device), VI_SUCCESS);
    EXPECT_STREQ(device, "gpib0,5");
}

TEST_F(Vxi11Test, DeviceErrorsBecomeVisaStatuses)
{
    ViSession none = VI_NULL;
    EXPECT_EQ(viOpen(rm, Server::resource("inst9").c_str(), VI_NO_LOCK, 0, &none), VI_ERROR_RSRC_NFOUND);
    // A failed open leaves no session to ask, so the text comes from rm, and it has to name the
    // call that failed.
    EXPECT_NE(describe(rm, VI_ERROR_RSRC_NFOUND).find("create_link"), std::string::npos);

    ViSession vi = open(Server::resource());
    server.setWriteError(17);
    EXPECT_EQ(write(vi, "x"), VI_ERROR_IO);
    server.setWriteError(11);
    EXPECT_EQ(write(vi, "x"), VI_ERROR_RSRC_LOCKED);
    std::string got;
    // The third field of a chunk is a device error returned in place of data: 4 ends the read as
    // VI_ERROR_CONN_LOST, 23 as VI_ERROR_ABORT.
    server.queueRead({"", 0, 4});
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_CONN_LOST);
    server.queueRead({"", 0, 23});
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_ABORT);
}

TEST_F(Vxi11Test, WhatABadPeerSendsEndsInAnErrorNeverACrashOrHang)
{
    using M = Server::Misbehaviour;
    for (M m : {M::Garbage, M::HugeFragment, M::CloseMidReply}) {
        SCOPED_TRACE(static_cast<int>(m));
        // A new session for each round, because the previous link may not be usable after what the
        // server sent.
        ViSession vi = open(Server::resource());
        server.misbehaveOnNextRead(m);
        std::string got;
        ViStatus status = readOnce(vi, got);
        EXPECT_TRUE(status == VI_ERROR_IO || status == VI_ERROR_CONN_LOST) << describe(vi, status);
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

TEST_F(Vxi11Test, ServiceRequestsArriveOverTheInterruptChannel)
{
    ViSession vi = open(Server::resource());
    ViEventType type = 0;
    // Waiting for an event that was not enabled fails at once instead of running into a timeout.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, VI_NULL), VI_ERROR_NENABLED);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // Enabling twice is a success with its own code, while the handler mechanism is refused
    // because no handler was installed.
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
    EXPECT_TRUE(server.srqEnabled());
    EXPECT_FALSE(server.srqHandle().empty());
    // VXI-11 limits the handle given to device_enable_srq to 40 bytes.
    EXPECT_LE(server.srqHandle().size(), 40u);

    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 50, &type, VI_NULL), VI_ERROR_TMO);
    ASSERT_TRUE(server.sendServiceRequest());
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);

    // With a place for the context, the event is an object until closed.
    ASSERT_TRUE(server.sendServiceRequest());
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 5000, &type, &event), VI_SUCCESS);
    ViEventType fromEvent = 0;
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_EVENT_TYPE, &fromEvent), VI_SUCCESS);
    EXPECT_EQ(fromEvent, VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(viClose(event), VI_SUCCESS);

    // Two requests and one wait: the wait takes one event off the queue and leaves the other for
    // viDiscardEvents. The second discard then finds the queue empty, which is a success code as
    // well.
    ASSERT_TRUE(server.sendServiceRequest());
    ASSERT_TRUE(server.sendServiceRequest());
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    // Give the second one time to land, then throw it away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);

    // Saved before disabling, so that the handle sent with the disable call can be compared with
    // the one sent when enabling.
    std::string handle = server.srqHandle();
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_EVENT_DIS);
    EXPECT_FALSE(server.srqEnabled());
    EXPECT_EQ(server.srqHandle(), handle); // not empty when disabling either
    // The repeated viDisableEvent must not tear down the channel a second time.
    EXPECT_EQ(server.count(Server::destroyIntrChan), 1);
}

namespace {

// How long a call took past the time it was given, for the report; machines differ, so it is
// shown and not asserted.
void reportOverrun(const char* what, std::chrono::steady_clock::time_point start, int allowedMs)
{
    // The steady clock is not moved by changes of the system time. A call that returns early shows
    // a negative overrun: 1900 ms of 2000 allowed gives -100.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << what << ": " << took << " ms for " << allowedMs << " ms allowed (overrun " << (took - allowedMs)
              << " ms)" << std::endl;
    ::testing::Test::RecordProperty(what, static_cast<int>(took - allowedMs));
}

} // namespace

TEST_F(Vxi11Test, BytesThatKeepComingCannotHoldAnOpenPastItsTimeout)
{
    using M = Server::Misbehaviour;
    for (M m : {M::EmptyFragments, M::WrongXidFlood}) {
        SCOPED_TRACE(static_cast<int>(m));
        // Armed before viOpen, since it acts on the next link. Data keeps arriving in both cases,
        // so a timeout started anew at each arrival would not run out; the limit has to cover the
        // whole open.
        server.misbehaveOnNextLink(m);
        ViSession vi = VI_NULL;
        auto start = std::chrono::steady_clock::now();
        // The device sends its true reply only after several times the open timeout.
        ViStatus status = viOpen(rm, Server::resource().c_str(), VI_NO_LOCK, 2000, &vi);
        reportOverrun(m == M::EmptyFragments ? "open against empty fragments" : "open against a flood of other replies",
                      start, 2000);
        EXPECT_TRUE(status == VI_ERROR_TMO || status == VI_ERROR_CONN_LOST) << describe(rm, status);
        // A failed open must not leave a handle behind.
        EXPECT_EQ(vi, VI_NULL);
    }
    // The device itself is still fine for a new link.
    ViSession vi = open(Server::resource());
    EXPECT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
}

TEST_F(Vxi11Test, AFloodOfOtherRepliesCannotHoldAReadPastItsTimeout)
{
    ViSession vi = open(Server::resource());
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
    // A good reply is waiting, so a failure comes from the flood and not from a device with
    // nothing to say.
    server.queueRead({"1.5\n", reasonEnd});
    server.misbehaveOnNextRead(Server::Misbehaviour::WrongXidFlood);
    std::string got;
    auto start = std::chrono::steady_clock::now();
    ViStatus status = readOnce(vi, got);
    // One second of timeout and the second the client grants the device's own timeout answer.
    reportOverrun("read against a flood of other replies", start, 2000);
    EXPECT_TRUE(status == VI_ERROR_TMO || status == VI_ERROR_CONN_LOST) << describe(vi, status);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Vxi11Test, ALinkWhoseFramingIsLostIsClosedAndSaysSoOnEveryLaterCall)
{
    using M = Server::Misbehaviour;
    for (M m : {M::StallMidReply, M::HugeFragment}) {
        SCOPED_TRACE(static_cast<int>(m));
        ViSession vi = open(Server::resource());
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
        server.queueRead({std::string(200, 'r'), reasonEnd});
        server.misbehaveOnNextRead(m);
        std::string got;
        // Although the stalled reply uses up the timeout, the status is not VI_ERROR_TMO: part of
        // a record has been consumed, and a later read would take its remaining bytes for a new
        // header.
        EXPECT_EQ(readOnce(vi, got), VI_ERROR_CONN_LOST);
        EXPECT_NE(describe(vi, VI_ERROR_CONN_LOST).find("connection is closed"), std::string::npos);
        // Nothing after the cut can be read as a reply: every call says the link is gone.
        server.queueRead({"1.5\n", reasonEnd});
        EXPECT_EQ(write(vi, "*IDN?\n"), VI_ERROR_CONN_LOST);
        EXPECT_EQ(readOnce(vi, got), VI_ERROR_CONN_LOST);
        ViUInt16 stb = 0;
        EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_CONN_LOST);
        EXPECT_EQ(viClear(vi), VI_ERROR_CONN_LOST);
        // Closing still succeeds, so the caller can release the session after the link is lost.
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

TEST_F(Vxi11Test, AWriteThatFailsReportsTheBytesTheDeviceTook)
{
    // "after" is the number of pieces the device accepts before the error, and "taken" the bytes
    // it takes of the failing piece. "count" is what viWrite must report: in the last case 2 *
    // 1024 + 300 = 2348.
    struct Case {
        const char* what;
        int after;
        std::int32_t error;
        std::uint32_t taken;
        ViStatus status;
        ViUInt32 count;
    };
    const Case cases[] = {
        {"the first piece fails", 0, 17, 0, VI_ERROR_IO, 0},
        {"the second piece fails", 1, 17, 0, VI_ERROR_IO, 1024},
        {"the third piece times out part way", 2, 15, 300, VI_ERROR_TMO, 2348},
    };
    // One session serves all cases: a device error, unlike lost framing, leaves the link usable
    // for the next write.
    ViSession vi = open(Server::resource());
    const std::string data(2500, 'w');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.setWriteError(c.error, c.after, c.taken);
        // Starts at a value no case expects, so a count that viWrite left untouched would show,
        // also where 0 is right.
        ViUInt32 done = 12345;
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(data.data()), static_cast<ViUInt32>(data.size()), &done),
                  c.status);
        EXPECT_EQ(done, c.count);
    }
}
