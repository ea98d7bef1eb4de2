// TCPIP hislip sessions against a scripted HiSLIP server: opening and refusals, message pieces and
// ids, stale responses, status byte, trigger, clear, service requests, attributes and bad peers.

#include "FakeHislipServer.h"
#include "VisaSessionFixture.h"

#include <chrono>

using namespace visatest;
using Server = FakeHislipServer;
using Msg = Server::Msg;

namespace {

// Runs VISA calls against a scripted server in the same process and compares both ends: the
// statuses and data the calls return, and the messages the server recorded. A test fills
// Server::Settings, builds the server, opens a session on its resource() and then writes, reads or
// queries. The script is handed messages that arrive and answers with sendSync, usually under the
// id of the message it answers. answerQueries is the common script and answering() wraps it in
// settings. A write that gets no reply may still be on its way, so such tests call waitFor before
// they look at received(). firstId is the id expected on the first message after opening and again
// after a clear.
constexpr std::uint32_t firstId = 0xFFFFFF00u;

// Answers every DataEnd that ends in '?' plus LF with "<text>=ok\n", under the id it answers.
void answerQueries(Server& s, const Msg& m)
{
    // The size test has to come before the index: with fewer than two bytes, size() - 2 would wrap
    // around and read far outside the string. "A?\n" has '?' before its last byte and is answered;
    // "VOLT 1\n" has '1' there and gets no reply.
    if (m.type != MessageType::DataEnd || m.payload.size() < 2 || m.payload[m.payload.size() - 2] != '?') return;
    // Drops the last byte and appends the rest, so "A?\n" becomes "A?=ok\n" and a reader can tell
    // which query was answered. The reply repeats m.parameter because the client drops a reply
    // under some other id as stale.
    s.sendSync(
        Server::message(MessageType::DataEnd, 0, m.parameter, m.payload.substr(0, m.payload.size() - 1) + "=ok\n"));
}

// Returns a new Settings object on each call, so a test can change the session id, address family
// or mode without affecting another server.
Server::Settings answering()
{
    Server::Settings s;
    s.script = answerQueries;
    return s;
}

// Adds attribute readers to VisaTest. Both record a failed viGetAttribute and go on, since the
// fatal ASSERT macros of GoogleTest cannot be used in a function that returns a value.
class HislipTest : public VisaTest {
protected:
    // T must be the exact VISA type of the attribute. viGetAttribute writes through an untyped
    // pointer, so a ViUInt16 passed for a 32-bit attribute would be overrun.
    template <typename T> static T attribute(ViSession vi, ViAttr a)
    {
        T value{};
        EXPECT_EQ(viGetAttribute(vi, a, &value), VI_SUCCESS) << std::hex << a;
        return value;
    }
    // The call is not told how large buf is, so the 256 bytes have to hold the longest string read
    // this way. The zero fill leaves an empty string if nothing is written.
    static std::string text(ViSession vi, ViAttr a)
    {
        char buf[256] = {};
        EXPECT_EQ(viGetAttribute(vi, a, buf), VI_SUCCESS);
        return buf;
    }
};

} // namespace

TEST_F(HislipTest, OpeningInitializesBothChannelsAndTellsTheSizes)
{
    Server::Settings settings = answering();
    // A distinctive value: the client can send 0x0BCD back in AsyncInitialize only if it took it
    // from the server's InitializeResponse.
    settings.sessionId = 0x0BCD;
    Server server(settings);
    ViSession vi = open(server.resource());
    ASSERT_NE(vi, VI_NULL);
    // The opening exchange is over once open returns, so its messages can be looked up without
    // waitFor.
    auto init = server.received(MessageType::Initialize);
    ASSERT_EQ(init.size(), 1u);
    // The upper 16 bits hold the protocol version with the major number in the high byte, so
    // 0x0100 is 1.0. The lower 16 bits are left unchecked.
    EXPECT_EQ(init[0].parameter >> 16, 0x0100u) << "protocol 1.0";
    EXPECT_EQ(init[0].payload, "hislip0");
    auto asyncInit = server.received(MessageType::AsyncInitialize);
    ASSERT_EQ(asyncInit.size(), 1u);
    EXPECT_EQ(asyncInit[0].parameter, 0x0BCDu) << "the session id of InitializeResponse";
    auto sizes = server.received(MessageType::AsyncMaximumMessageSize);
    ASSERT_EQ(sizes.size(), 1u);
    // The size is an 8-byte big-endian number: 0x10 in the sixth byte is 0x100000, or 1048576. The
    // explicit length 8 is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(sizes[0].payload, std::string("\0\0\0\0\0\x10\0\0", 8)) << "1 MB";

    EXPECT_EQ(query(vi, "*IDN?"), "*IDN?=ok\n");
    EXPECT_EQ(attribute<ViBoolean>(vi, VI_ATTR_TCPIP_IS_HISLIP), VI_TRUE);
    EXPECT_EQ(attribute<ViBoolean>(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN), VI_FALSE);
    // VISA packs versions differently from the wire: the major number sits above 20 lower bits, so
    // 1.0 is 1 << 20, or 0x00100000, and not 0x0100.
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_TCPIP_HISLIP_VERSION), 0x00100000u);
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB), 1024u);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_TCPIP_PORT), server.port());
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_INTF_TYPE), VI_INTF_TCPIP);
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_TMO_VALUE), 2000u);
    EXPECT_EQ(text(vi, VI_ATTR_TCPIP_DEVICE_NAME), "hislip0");
    EXPECT_EQ(text(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
    EXPECT_EQ(text(vi, VI_ATTR_TCPIP_HOSTNAME), "127.0.0.1");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_IS_HISLIP, VI_FALSE), VI_ERROR_ATTR_READONLY);
    // Overlap is a writable attribute with one accepted value: asking for VI_TRUE is an
    // unsupported state and not a read-only error, while setting the VI_FALSE it already has
    // succeeds.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_TRUE), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_FALSE), VI_SUCCESS);
}

// The address attribute has to give the bare "::1", although colons also separate the fields of a
// resource string.
TEST_F(HislipTest, OpensOverIPv6)
{
    Server::Settings settings = answering();
    settings.ipv6 = true;
    Server server(settings);
    ViSession vi = open(server.resource());
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(query(vi, "*IDN?"), "*IDN?=ok\n");
    EXPECT_EQ(text(vi, VI_ATTR_TCPIP_ADDR), "::1");
}

// Makes one viOpen for each way the server can fail the opening, then one against a port where
// nobody listens. Several causes share VI_ERROR_RSRC_NFOUND, so the description is checked as
// well: it alone tells them apart.
TEST_F(HislipTest, RefusedOpeningsSayWhy)
{
    struct Case {
        Server::Opening opening;
        ViStatus status;
        const char* reason;
    };
    const Case cases[] = {
        {Server::Opening::TooManyClients, VI_ERROR_RSRC_BUSY, "maximum number of clients"},
        {Server::Opening::NotHislip, VI_ERROR_RSRC_NFOUND, "without the HS prologue"},
        {Server::Opening::WrongAnswer, VI_ERROR_RSRC_NFOUND, "answered Initialize with AsyncInitializeResponse"},
        {Server::Opening::Silent, VI_ERROR_TMO, "within the open timeout"},
    };
    for (const auto& c : cases) {
        Server::Settings settings;
        settings.opening = c.opening;
        Server server(settings);
        SCOPED_TRACE(server.resource());
        // Starts non-zero so that the later comparison with VI_NULL shows that a failed viOpen
        // clears the handle itself.
        ViSession vi = 123;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(viOpen(rm, server.resource().c_str(), VI_NO_LOCK, 0, &vi), c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "bounded by the open timeout";
        EXPECT_EQ(vi, VI_NULL);
        // There is no session to ask after a failed open, so the reason is fetched through the
        // resource manager.
        EXPECT_NE(describe(rm, c.status).find(c.reason), std::string::npos) << describe(rm, c.status);
    }

    // listenLoopback picks an ephemeral port and its descriptor is closed at once. That leaves a
    // port number which was free a moment ago and now refuses connections.
    std::uint16_t freePort = 0;
    ::close(listenLoopback(freePort));
    ViSession vi = 123;
    std::string nobody = "TCPIP::127.0.0.1::hislip0," + std::to_string(freePort) + "::INSTR";
    EXPECT_EQ(viOpen(rm, nobody.c_str(), VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_NE(describe(rm, VI_ERROR_RSRC_NFOUND).find("refused"), std::string::npos);
}

// The three messages carry 0xFFFFFF00, 0xFFFFFF02 and 0xFFFFFF04. The control value is 1 only on
// the message sent after a reply was read to its end, which gives 0, 1, 0.
TEST_F(HislipTest, MessageIdsCountByTwoAndCarryRmtDelivered)
{
    Server server(answering());
    ViSession vi = open(server.resource());
    EXPECT_EQ(query(vi, "A?"), "A?=ok\n");
    // This command gets no answer, so the message after it has no newly delivered reply to report
    // and its control value falls back to 0.
    ASSERT_EQ(write(vi, "VOLT 1\n"), VI_SUCCESS);
    EXPECT_EQ(query(vi, "B?"), "B?=ok\n");
    ASSERT_TRUE(server.waitFor(MessageType::DataEnd, 3));
    auto sent = server.received(MessageType::DataEnd);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].parameter, firstId);
    EXPECT_EQ(sent[1].parameter, firstId + 2);
    EXPECT_EQ(sent[2].parameter, firstId + 4);
    EXPECT_EQ(sent[0].control, 0) << "no response delivered yet";
    EXPECT_EQ(sent[1].control, 1) << "the reply to A? reached the program";
    EXPECT_EQ(sent[2].control, 0) << "VOLT has no reply";
}

TEST_F(HislipTest, LongWritesGoInPiecesThatFitTheServerAndEndWithDataEnd)
{
    Server::Settings settings;
    // 16 is the length of a message header. If the limit includes the header, 100 bytes of payload
    // remain; if it does not, 116 would fit. The test demands the smaller piece, which suits both
    // readings.
    settings.maxMessageSize = 16 + 100; // read both ways, a piece of 100 bytes fits
    Server server(settings);
    ViSession vi = open(server.resource());
    // With the line feed this makes 251 bytes, which need three messages of at most 100, for
    // example 100, 100 and 51.
    std::string block(250, 'x');
    block += '\n';
    ASSERT_EQ(write(vi, block), VI_SUCCESS);
    // A write can return before the server has read the bytes, so the test waits for the closing
    // DataEnd before it inspects the pieces.
    ASSERT_TRUE(server.waitFor(MessageType::DataEnd));
    std::string joined;
    std::uint32_t id = firstId;
    // received() without a type also returns the opening messages, in order of arrival, so the
    // data pieces are picked out of it below.
    auto all = server.received();
    std::vector<Msg> pieces;
    for (const Msg& m : all)
        if (m.type == MessageType::Data || m.type == MessageType::DataEnd) pieces.push_back(m);
    ASSERT_EQ(pieces.size(), 3u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].payload.size(), 100u);
        EXPECT_EQ(pieces[i].type, i + 1 < pieces.size() ? MessageType::Data : MessageType::DataEnd);
        EXPECT_EQ(pieces[i].parameter, id);
        // The id advances by two for each piece, not for each viWrite.
        id += 2;
        joined += pieces[i].payload;
    }
    EXPECT_EQ(joined, block);

    // Without END the last piece is Data as well, and an empty write with END is an empty DataEnd.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(write(vi, "VOLT "), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(write(vi, ""), VI_SUCCESS);
    // The first DataEnd closed the long block and the second is the empty one. Waiting for the
    // second also covers the "VOLT " piece, which went ahead of it on the same channel.
    ASSERT_TRUE(server.waitFor(MessageType::DataEnd, 2));
    all = server.received();
    // Keeps the index all.size() - 2 below from wrapping around.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].type, MessageType::Data);
    EXPECT_EQ(all[all.size() - 2].payload, "VOLT ");
    EXPECT_EQ(all.back().type, MessageType::DataEnd);
    EXPECT_EQ(all.back().payload, "");
}

TEST_F(HislipTest, ReadsEndAtDataEndAtTheCountAndAtAnEnabledTermChar)
{
    Server::Settings settings;
    settings.script = [](Server& s, const Msg& m) {
        if (m.type != MessageType::DataEnd) return;
        // The reply comes in three pieces; only the last one is the END.
        s.sendSync(Server::message(MessageType::Data, 0, m.parameter, "1,2"));
        s.sendSync(Server::message(MessageType::Data, 0, m.parameter, ";3,4"));
        s.sendSync(Server::message(MessageType::DataEnd, 0, m.parameter, ",5\n"));
    };
    Server server(settings);
    ViSession vi = open(server.resource());
    std::string reply;
    ASSERT_EQ(write(vi, "Q?\n"), VI_SUCCESS);
    EXPECT_EQ(readAll(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "1,2;3,4,5\n");

    ASSERT_EQ(write(vi, "Q?\n"), VI_SUCCESS);
    // Four bytes are "1,2" and the ';' that opens the second piece. The rest of that piece has to
    // be kept and handed to the next read ahead of the third.
    EXPECT_EQ(readOnce(vi, reply, 4), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(reply, "1,2;");
    EXPECT_EQ(readOnce(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "3,4,5\n");

    // The earlier reads passed over ';' because no termination character was enabled. From here on
    // the same reply must stop at it.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ';'), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(write(vi, "Q?\n"), VI_SUCCESS);
    EXPECT_EQ(readOnce(vi, reply), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(reply, "1,2;");
    // What is left holds no ';', so this read ends at DataEnd and returns plain VI_SUCCESS.
    EXPECT_EQ(readOnce(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "3,4,5\n");
}

TEST_F(HislipTest, StaleResponsesAndInterruptionsAreDropped)
{
    Server::Settings settings;
    settings.script = [](Server& s, const Msg& m) {
        if (m.type != MessageType::DataEnd) return;
        // For the first message this is 0xFFFFFEFE, an id the client has not used in this session.
        s.sendSync(Server::message(MessageType::DataEnd, 0, m.parameter - 2, "old answer\n"));
        s.sendSync(Server::message(MessageType::Interrupted, 0, m.parameter));
        // Sent as Data and not as DataEnd: if the client kept these bytes, they would be joined to
        // the front of "right\n" and the comparison would show it.
        s.sendSync(Server::message(MessageType::Data, 0, 0x12345678, "wrong id\n"));
        s.sendSync(Server::message(MessageType::DataEnd, 0, m.parameter, "right\n"));
        // A response that answers no particular message is taken too.
        s.sendSync(Server::message(MessageType::DataEnd, 0, 0xFFFFFFFFu, "any\n"));
    };
    Server server(settings);
    ViSession vi = open(server.resource());
    ASSERT_EQ(write(vi, "Q?\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(readAll(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "right\n");
    // Nothing was written in between. The message under 0xFFFFFFFF is still waiting and has to be
    // accepted although it matches no id that was sent; those are even.
    EXPECT_EQ(readAll(vi, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "any\n");
}

TEST_F(HislipTest, StatusByteTriggerAndClear)
{
    Server::Settings settings;
    // SLOW? is answered with a text of its own, so that a leftover from before the clear would be
    // recognized in a later read.
    settings.script = [](Server& s, const Msg& m) {
        if (m.type == MessageType::DataEnd && m.payload == "SLOW?\n")
            s.sendSync(Server::message(MessageType::DataEnd, 0, m.parameter, "cancelled\n"));
        else
            answerQueries(s, m);
    };
    Server server(settings);
    server.statusByte = 0x50;
    ViSession vi = open(server.resource());
    EXPECT_EQ(query(vi, "A?"), "A?=ok\n");
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x50);
    auto queries = server.received(MessageType::AsyncStatusQuery);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].parameter, firstId) << "the id of the last message sent";
    EXPECT_EQ(queries[0].control, 1) << "RMT delivered";

    // A trigger takes its id from the same counter as the data messages: A? used firstId, so the
    // trigger gets firstId + 2.
    ASSERT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    ASSERT_TRUE(server.waitFor(MessageType::Trigger));
    EXPECT_EQ(server.received(MessageType::Trigger)[0].parameter, firstId + 2);

    // The clear drops the response that was on its way, and ids start again.
    ASSERT_EQ(write(vi, "SLOW?\n"), VI_SUCCESS);
    // Counts A? and SLOW?. The clear must not start until the server has taken the query, or there
    // would be no pending reply to drop.
    ASSERT_TRUE(server.waitFor(MessageType::DataEnd, 2));
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    auto all = server.received();
    std::vector<MessageType> order;
    for (const Msg& m : all)
        if (m.type == MessageType::AsyncDeviceClear || m.type == MessageType::DeviceClearComplete)
            order.push_back(m.type);
    // The clear starts on the asynchronous channel and is completed by a second message. The list
    // covers both channels, so it shows their order.
    EXPECT_EQ(order, (std::vector<MessageType>{MessageType::AsyncDeviceClear, MessageType::DeviceClearComplete}));
    EXPECT_EQ(server.received(MessageType::DeviceClearComplete)[0].control, 0) << "synchronized mode asked for";
    // A leftover "cancelled\n" would be read here in place of the answer to B?.
    EXPECT_EQ(query(vi, "B?"), "B?=ok\n");
    EXPECT_EQ(server.received(MessageType::DataEnd).back().parameter, firstId);
}

// No viClear is called here. The single DeviceClearComplete comes from the opening itself, where
// the client uses the clear exchange to ask for synchronized mode. A server that stays overlapped
// even then makes viOpen fail.
TEST_F(HislipTest, AServerThatPrefersOverlappedModeIsAskedForSynchronizedMode)
{
    Server::Settings settings = answering();
    settings.prefersOverlapped = true;
    Server server(settings);
    ViSession vi = open(server.resource());
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(server.received(MessageType::DeviceClearComplete).size(), 1u);
    EXPECT_EQ(query(vi, "A?"), "A?=ok\n");

    Server::Settings stubborn = answering();
    stubborn.prefersOverlapped = stubborn.staysOverlapped = true;
    Server other(stubborn);
    ViSession refused = 123;
    EXPECT_EQ(viOpen(rm, other.resource().c_str(), VI_NO_LOCK, 0, &refused), VI_ERROR_NSUP_OPER);
    EXPECT_NE(describe(rm, VI_ERROR_NSUP_OPER).find("overlapped"), std::string::npos);
}

TEST_F(HislipTest, ServiceRequestsAreQueuedAsEvents)
{
    Server server(answering());
    ViSession vi = open(server.resource());
    ViEventType type = 0;
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 50, &type, nullptr), VI_ERROR_TMO);
    // The control byte of the request carries the status byte, here 0x60.
    ASSERT_TRUE(server.sendAsync(Server::message(MessageType::AsyncServiceRequest, 0x60, 0)));
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 2000, &type, nullptr), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));

    // The status byte answer comes behind the request on the same channel: once it is read,
    // the request has been taken.
    ViUInt16 stb = 0;
    ASSERT_TRUE(server.sendAsync(Server::message(MessageType::AsyncServiceRequest, 0x60, 0)));
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    // A timeout of 0 looks at the queue without waiting. VI_ERROR_TMO means enabled but empty,
    // unlike the VI_ERROR_NENABLED expected once the event is disabled.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, nullptr), VI_ERROR_TMO);

    // Once disabled, requests are not queued.
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    ASSERT_TRUE(server.sendAsync(Server::message(MessageType::AsyncServiceRequest, 0x60, 0)));
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, nullptr), VI_ERROR_NENABLED);
}

// Setting the attribute only changes the session's own value. The server is told just before the
// next exchange, so the count of size messages stays at the one from opening until the write.
TEST_F(HislipTest, MaximumMessageSizeIsToldBeforeTheNextExchangeAndBoundsReplies)
{
    Server::Settings settings;
    settings.script = [](Server& s, const Msg& m) {
        if (m.type == MessageType::DataEnd)
            s.sendSync(Server::message(MessageType::DataEnd, 0, m.parameter, std::string(1500, 'r')));
    };
    Server server(settings);
    ViSession vi = open(server.resource());
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 0), VI_ERROR_NSUP_ATTR_STATE);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 1), VI_SUCCESS);
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB), 1u);
    EXPECT_EQ(server.received(MessageType::AsyncMaximumMessageSize).size(), 1u) << "not yet";
    ASSERT_EQ(write(vi, "Q?\n"), VI_SUCCESS);
    auto sizes = server.received(MessageType::AsyncMaximumMessageSize);
    ASSERT_EQ(sizes.size(), 2u);
    // 0x04 in the seventh byte is 0x400, or 1024.
    EXPECT_EQ(sizes[1].payload, std::string("\0\0\0\0\0\0\x04\0", 8)) << "1024 bytes";
    // The server ignores it and sends 1500 bytes in one message: refused, not held.
    std::string reply;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readOnce(vi, reply), VI_ERROR_IO);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_NE(describe(vi, VI_ERROR_IO).find("1500 bytes"), std::string::npos) << describe(vi, VI_ERROR_IO);
    // The refused 1500 bytes were announced but not taken in, so no later message could be found
    // in the stream and the session counts as lost.
    EXPECT_EQ(write(vi, "Q?\n"), VI_ERROR_CONN_LOST);
}

// Each row answers "Q?" with broken bytes and checks status, time and description. Rows marked
// lost must then fail on every call tried; after the other errors, apart from the timeout, the
// next query has to work.
TEST_F(HislipTest, BadPeersEndInAStatusWithinTheTimeout)
{
    struct Case {
        const char* name;
        std::string bytes; // what the server sends in answer to the query
        ViStatus status;
        const char* reason;
        bool lost; // the session is unusable afterwards
    };
    // A header alone that announces 2^63 - 1 bytes with no payload behind it. The client has to
    // refuse it from the length field, without allocating or waiting for the data.
    const std::string huge = Server::header(MessageType::DataEnd, 0, firstId, 0x7FFFFFFFFFFFFFFFull);
    const Case cases[] = {
        {"length beyond the limit", huge, VI_ERROR_IO, "over the 1048576", true},
        {"wrong prologue", "XS" + huge.substr(2), VI_ERROR_IO, "prologue", true},
        {"unknown type", Server::message(MessageType(77), 0, firstId, "?"), VI_ERROR_IO, "type 77", false},
        {"fatal error", Server::message(MessageType::FatalError, 1, 0, "go away"), VI_ERROR_CONN_LOST, "go away", true},
        {"error", Server::message(MessageType::Error, 0, 0, "nope"), VI_ERROR_IO, "nope", false},
        {"stops mid-message", Server::header(MessageType::DataEnd, 0, firstId, 100) + "only ten..", VI_ERROR_TMO, "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server::Settings settings;
        std::string bytes = c.bytes;
        settings.script = [bytes](Server& s, const Msg& m) {
            // Only "Q?\n" gets the broken bytes. The later "A?\n" is answered properly, which is
            // how the test sees that a session has survived.
            if (m.type == MessageType::DataEnd && m.payload == "Q?\n")
                s.sendSync(bytes);
            else
                answerQueries(s, m);
        };
        Server server(settings);
        ViSession vi = open(server.resource());
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
        ASSERT_EQ(write(vi, "Q?\n"), VI_SUCCESS);
        std::string reply;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(readOnce(vi, reply), c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
        // An empty reason is found at position 0 of any text, so the row that stops mid-message
        // checks the status alone.
        EXPECT_NE(describe(vi, c.status).find(c.reason), std::string::npos) << describe(vi, c.status);
        if (c.lost) {
            // Writing, reading the status byte and clearing use the two channels in different
            // ways, and all three must report the loss.
            EXPECT_EQ(write(vi, "A?\n"), VI_ERROR_CONN_LOST);
            ViUInt16 stb = 0;
            EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_CONN_LOST);
            EXPECT_EQ(viClear(vi), VI_ERROR_CONN_LOST);
        } else if (c.status != VI_ERROR_TMO) {
            // The timeout row is left out: its header promised 100 bytes and ten came, so the next
            // 90 bytes from the server would still count as that message.
            EXPECT_EQ(query(vi, "A?"), "A?=ok\n");
        }
        if (std::string(c.name) == "unknown type") {
            ASSERT_TRUE(server.waitFor(MessageType::Error));
            EXPECT_EQ(server.received(MessageType::Error)[0].control, 1) << "unrecognized message type";
        }
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

TEST_F(HislipTest, ALostConnectionIsConnLostOnEveryLaterCall)
{
    Server server(answering());
    ViSession vi = open(server.resource());
    EXPECT_EQ(query(vi, "A?"), "A?=ok\n");
    // Ends the connection from the server's side. The read that follows is the call that finds
    // out, and the later calls must give the same status without waiting. viClose still succeeds.
    server.closeChannels();
    std::string reply;
    EXPECT_EQ(readOnce(vi, reply), VI_ERROR_CONN_LOST);
    EXPECT_EQ(write(vi, "A?\n"), VI_ERROR_CONN_LOST);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viClear(vi), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}
