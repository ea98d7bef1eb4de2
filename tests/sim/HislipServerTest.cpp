// qel900-sim's HiSLIP server over loopback, driven by a bare client whose framing is written here from
// the published protocol (not with our codec; the type numbers are the codec's, pinned by its own test): sessions,
// replies and their ids, two clients at once with locks, service requests and device clear, and the errors for what the
// server does not accept.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "RpcTestClient.h"
#include "SimProcess.h"

#include <qelprotocol/Hislip.h>

namespace qeltest {
namespace {
using qelprotocol::hislip::MessageType;
// Marks a Msg that never arrived whole. The tests compare types directly, so a timeout fails such
// a check without a separate test for it.
constexpr MessageType noMessage = static_cast<MessageType>(0xFF);
// Where a session's message ids start, and where they start again after a device clear. They go up
// by two in unsigned arithmetic, so they wrap from 0xFFFFFFFE to 0.
constexpr std::uint32_t firstId = 0xFFFFFF00u;

// The default type makes an untouched Msg count as "nothing came". Check ok() or the type before
// using the payload, because a message cut short can leave part of its payload here.
struct Msg {
    MessageType type = noMessage;
    std::uint8_t control = 0;
    std::uint32_t parameter = 0;
    std::string payload;
    bool ok() const { return type != noMessage; }
};

// Lays out the 16-byte header: "HS", type, control, a 32-bit parameter and a 64-bit payload length
// written as two big-endian words. A `length` of all ones means the payload's real size; another
// value is written as given, whatever the payload holds.
std::string message(MessageType type, std::uint8_t control, std::uint32_t parameter, const std::string& payload = {},
                    std::uint64_t length = ~0ull)
{
    std::string m = "HS";
    m += static_cast<char>(static_cast<std::uint8_t>(type));
    m += static_cast<char>(control);
    putU32(m, parameter);
    std::uint64_t n = length == ~0ull ? payload.size() : length;
    putU32(m, static_cast<std::uint32_t>(n >> 32));
    putU32(m, static_cast<std::uint32_t>(n));
    return m + payload;
}

std::uint32_t u32At(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    // Without the cast a byte such as 0x80 could be sign-extended where char is signed, and would
    // set all the higher bits of the result. The caller makes sure that four bytes exist at `at`.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The next message on a channel, or one with type 0xFF when none came within `ms`.
Msg next(TcpClient& c, int ms = 3000)
{
    Msg m;
    std::string h = c.receive(16, ms);
    if (h.size() != 16 || h[0] != 'H' || h[1] != 'S') return m;
    std::uint64_t length = (std::uint64_t(u32At(h, 8)) << 32) | u32At(h, 12);
    // A length beyond 4 MiB is taken as a broken header and given up at once, instead of waiting
    // for bytes that may not come.
    if (length > (4u << 20)) return m;
    m.payload = c.receive(static_cast<std::size_t>(length), ms);
    if (m.payload.size() != length) return m;
    // The type is set only after the full payload has arrived, which is what lets ok() vouch for
    // the whole message.
    m.type = static_cast<MessageType>(h[2]);
    m.control = static_cast<std::uint8_t>(h[3]);
    m.parameter = u32At(h, 4);
    return m;
}

// Skips service requests and interruptions that may come between an asynchronous request and its answer.
Msg answer(TcpClient& c, int ms = 3000)
{
    // A timeout yields type 0xFF, which is not a service request, so it ends the loop at once. The
    // bound of 50 keeps a stream of requests from holding the test forever; each turn has the full
    // `ms` to wait.
    for (int i = 0; i < 50; ++i) {
        Msg m = next(c, ms);
        if (m.type != MessageType::AsyncServiceRequest) return m;
    }
    return Msg{};
}

// One HiSLIP session as the client sees it: two connections to the same port, joined by the id
// that the server hands out. Both connect on construction, but open() has to succeed before the
// other methods are of use.
struct Session {
    explicit Session(int port) : sync(port), async(port) {}
    TcpClient sync, async;
    std::uint16_t id = 0;
    std::uint32_t nextId = firstId;

    bool open(const std::string& subAddress = "hislip0")
    {
        sync.send(message(MessageType::Initialize, 0, 0x01004142, subAddress));
        Msg r = next(sync);
        if (r.type != MessageType::InitializeResponse) return false;
        // The session id is the low half of the response's parameter. The asynchronous channel
        // must quote it to be joined to this session, so the two handshakes cannot be swapped or
        // sent together.
        id = static_cast<std::uint16_t>(r.parameter & 0xFFFF);
        async.send(message(MessageType::AsyncInitialize, 0, id));
        return next(async).type == MessageType::AsyncInitializeResponse;
    }
    // Sends one program message as DataEnd and returns its id.
    std::uint32_t send(const std::string& text)
    {
        std::uint32_t messageId = nextId;
        // Afterwards nextId - 2 is the id of the last message sent, which release() and the status
        // queries rely on. Code that sends on `sync` directly has to advance nextId itself.
        nextId += 2;
        sync.send(message(MessageType::DataEnd, 0, messageId, text));
        return messageId;
    }
    // Joins Data pieces until DataEnd and checks that each carries the id of the question, so a
    // late reply to an earlier message is noticed. Failures come back as text in parentheses, for
    // instance "(no reply)", and so appear in the caller's comparison.
    std::string query(const std::string& text)
    {
        std::uint32_t messageId = send(text);
        std::string reply;
        for (;;) {
            Msg m = next(sync);
            if (!m.ok()) return "(no reply)";
            EXPECT_EQ(m.parameter, messageId);
            reply += m.payload;
            if (m.type == MessageType::DataEnd) return reply;
            if (m.type != MessageType::Data) return "(" + std::to_string(int(m.type)) + ")";
        }
    }
    // An empty name asks for the exclusive lock, any other for a shared one under that name. The
    // call blocks until the server answers, and answer() waits 3 seconds, so a timeoutMs near or
    // above 3000 could outlast it.
    Msg lock(std::uint32_t timeoutMs, const std::string& name = {})
    {
        async.send(message(MessageType::AsyncLock, 1, timeoutMs, name));
        return answer(async);
    }
    Msg release()
    {
        // Control 0 makes the same message type a release. The parameter names the last message
        // sent on the synchronous channel.
        async.send(message(MessageType::AsyncLock, 0, nextId - 2));
        return answer(async);
    }
};

class HislipServer : public ::testing::Test {
protected:
    // An assertion that fails here keeps the test body from running, so no test tries to connect
    // to a port that was never opened.
    void SetUp() override { ASSERT_GT(sim.port("hislip"), 0) << sim.line(); }
    std::unique_ptr<Session> session()
    {
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. A
        // session that failed to open is still returned, and its later queries fail as well.
        auto s = std::make_unique<Session>(sim.port("hislip"));
        EXPECT_TRUE(s->open());
        return s;
    }
    // Each test gets a simulator process of its own, so settings, locks and errors do not carry
    // over. Sessions are locals of the test body and close before this process goes.
    SimProcess sim{{"--socket-port", "0", "--hislip-port", "auto"}};
};

TEST_F(HislipServer, SessionsHaveTheirOwnIdsAndTheirOwnReplies)
{
    auto a = session(), b = session();
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->query("*IDN?\n"), "KX Instruments,KX311,SIM00001,1.0\n");
    // B's half message does not mix with A's messages.
    b->sync.send(message(MessageType::Data, 0, b->nextId, "CURR 1."));
    // The half message was sent by hand, so its id has to be stepped past here; the query that
    // completes it then uses a fresh one.
    b->nextId += 2;
    EXPECT_EQ(a->query("CURR 2;CURR?\n"), "+2.00000E+00\n");
    // "CURR 1." and "5" join into 1.5. A's next query reads 1.50000 as well: input is kept per
    // session, while the current setting is shared.
    EXPECT_EQ(b->query("5;CURR?\n"), "+1.50000E+00\n");
    // Queries in one message all answer, in one DataEnd.
    EXPECT_EQ(a->query("CURR?;*TST?\n"), "+1.50000E+00;+0\n");

    // The size travels as eight big-endian bytes, here 0x1000 = 4096. The explicit string length
    // is needed because the value begins with zero bytes.
    a->async.send(message(MessageType::AsyncMaximumMessageSize, 0, 0, std::string("\0\0\0\0\0\0\x10\0", 8)));
    Msg size = answer(a->async);
    EXPECT_EQ(size.type, MessageType::AsyncMaximumMessageSizeResponse);
    EXPECT_EQ(size.payload, std::string("\0\0\0\0\0\x10\0\0", 8)) << "1 MB";
}

TEST_F(HislipServer, LongRepliesComeInPiecesThatFitTheClientsMaximum)
{
    // A maker name of 3000 characters makes the *IDN? reply long enough to need splitting, which
    // takes a second process beside the fixture's.
    SimProcess big({"--socket-port", "0", "--hislip-port", "auto", "--maker", std::string(3000, 'M')});
    Session s(big.port("hislip"));
    ASSERT_TRUE(s.open());
    s.async.send(message(MessageType::AsyncMaximumMessageSize, 0, 0, std::string("\0\0\0\0\0\0\x04\0", 8))); // 1024
    // Waiting for the answer makes sure that the new maximum is in force before the query goes out
    // on the other channel.
    ASSERT_EQ(answer(s.async).type, MessageType::AsyncMaximumMessageSizeResponse);
    std::uint32_t id = s.send("*IDN?\n");
    std::string reply;
    int pieces = 0;
    // The pieces are read by hand because query() joins them and would hide their number and
    // sizes.
    for (;;) {
        Msg m = next(s.sync);
        ASSERT_TRUE(m.type == MessageType::Data || m.type == MessageType::DataEnd) << int(m.type);
        // The client's maximum is held against header and payload together, which leaves 1024 - 16
        // = 1008 bytes of text for each piece.
        EXPECT_LE(m.payload.size() + 16, 1024u);
        EXPECT_EQ(m.parameter, id);
        reply += m.payload;
        ++pieces;
        if (m.type == MessageType::DataEnd) break;
    }
    // The reply is 3000 + 20 = 3020 characters. Two pieces carry at most 2016, so at least three
    // are needed.
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(reply, std::string(3000, 'M') + ",KX311,SIM00001,1.0\n");
}

TEST_F(HislipServer, StatusByteAndServiceRequestsReachEverySessionWhileSreEnablesThem)
{
    auto a = session(), b = session();
    // An error with ESE and SRE set raises ESB and then a service request.
    EXPECT_EQ(a->query("*ESE 60;*SRE 0;*ESE?\n"), "+60\n");
    // An unknown header sets the command error bit, 32, which is part of the enabled 60 = 32 + 16
    // + 8 + 4. That raises ESB, but with SRE at 0 no request may follow.
    a->send("NO:SUCH:COMMAND\n");
    EXPECT_FALSE(next(a->async, 200).ok()) << "no request while SRE is 0";
    a->async.send(message(MessageType::AsyncStatusQuery, 0, a->nextId - 2));
    Msg stb = answer(a->async);
    ASSERT_EQ(stb.type, MessageType::AsyncStatusResponse);
    EXPECT_EQ(stb.control & 0x20, 0x20) << "ESB";
    // *CLS has to come first: with ESB still set from the earlier error, enabling bit 32 could
    // raise a request before B's error does. The closing *SRE? makes the call wait until all of it
    // has run.
    EXPECT_EQ(a->query("*CLS;*SRE 32;*SRE?\n"), "+32\n");
    b->send("NO:SUCH:COMMAND\n");
    for (Session* s : {a.get(), b.get()}) {
        // Uses next() and not answer(), because answer() would skip the very message expected
        // here. Only B made the error, yet A must hear of it too.
        Msg m = next(s->async);
        EXPECT_EQ(m.type, MessageType::AsyncServiceRequest) << "session " << s->id;
        EXPECT_EQ(m.control & 0x40, 0x40);
    }
    b->async.send(message(MessageType::AsyncStatusQuery, 0, b->nextId - 2));
    stb = answer(b->async);
    ASSERT_EQ(stb.type, MessageType::AsyncStatusResponse);
    EXPECT_EQ(stb.control & 0x60, 0x60) << "RQS and ESB";
}

TEST_F(HislipServer, DeviceClearEmptiesOnlyThatSessionsInput)
{
    auto a = session(), b = session();
    // The "1" from *OPC? shows that CURR 1 has been carried out, so 1 A is the known value to fall
    // back on.
    EXPECT_EQ(a->query("CURR 1\n*OPC?\n"), "1\n");
    a->sync.send(message(MessageType::Data, 0, a->nextId, "CURR 2"));
    b->sync.send(message(MessageType::Data, 0, b->nextId, "CURR 3"));
    a->nextId += 2;
    b->nextId += 2;
    // The clear goes back and forth over both channels: request and acknowledgement on the
    // asynchronous one, then completion and acknowledgement on the synchronous one. Each step
    // waits for the one before it.
    a->async.send(message(MessageType::AsyncDeviceClear, 0, 0));
    ASSERT_EQ(answer(a->async).type, MessageType::AsyncDeviceClearAcknowledge);
    a->sync.send(message(MessageType::DeviceClearComplete, 0, 0));
    Msg ack = next(a->sync);
    EXPECT_EQ(ack.type, MessageType::DeviceClearAcknowledge);
    EXPECT_EQ(ack.control & 1, 0) << "synchronized mode";
    // After a clear the ids start over, so the next message has to use the first one again.
    a->nextId = firstId;
    EXPECT_EQ(a->query("CURR?\n"), "+1.00000E+00\n") << "A's half message went with the clear";
    // The leading line feed ends B's waiting "CURR 3", so the query reads 3. Had the clear reached
    // B, the answer would still be 1.
    EXPECT_EQ(b->query("\nCURR?\n"), "+3.00000E+00\n") << "B's stayed";
}

TEST_F(HislipServer, LocksAreHonouredBetweenSessions)
{
    auto a = session(), b = session(), c = session();
    EXPECT_EQ(a->lock(0).control, 1) << "exclusive granted";
    EXPECT_EQ(b->lock(0).control, 0) << "refused at once without a timeout";

    // B's message waits while A holds the lock, and runs once A lets go.
    std::uint32_t id = b->send("*IDN?\n");
    // Silence for 200 ms is taken as proof that the message is held back. Its reply stays
    // outstanding and is collected further down, where the id ties it to this send.
    EXPECT_FALSE(next(b->sync, 200).ok());
    EXPECT_EQ(a->query("*TST?\n"), "+0\n") << "the holder goes on";
    // C waits for the lock; A's release grants it.
    c->async.send(message(MessageType::AsyncLock, 1, 5000, {}));
    // C's request was sent directly because lock() would block for the answer, and A could then
    // never get to its release.
    EXPECT_FALSE(next(c->async, 200).ok()) << "still waiting";
    EXPECT_EQ(a->release().control, 1);
    EXPECT_EQ(answer(c->async).control, 1) << "granted on release";
    EXPECT_EQ(c->release().control, 1);
    Msg reply = next(b->sync);
    EXPECT_EQ(reply.type, MessageType::DataEnd);
    EXPECT_EQ(reply.parameter, id);
    EXPECT_EQ(reply.payload, "KX Instruments,KX311,SIM00001,1.0\n");

    // A request that waits past its timeout fails.
    EXPECT_EQ(a->lock(0).control, 1);
    // This call lasts about 300 ms, as the refusal comes only once the timeout has run out. A
    // keeps the lock throughout.
    EXPECT_EQ(b->lock(300).control, 0);
    EXPECT_EQ(a->release().control, 1);
    EXPECT_EQ(a->release().control, 3) << "nothing to release";

    // Shared locks under one name go together; an exclusive one waits for them all.
    EXPECT_EQ(a->lock(0, "grp").control, 2);
    EXPECT_EQ(b->lock(0, "grp").control, 2);
    EXPECT_EQ(c->lock(0, "other").control, 0);
    EXPECT_EQ(c->lock(0).control, 0);
    c->async.send(message(MessageType::AsyncLockInfo, 0, 0));
    Msg info = answer(c->async);
    EXPECT_EQ(info.type, MessageType::AsyncLockInfoResponse);
    EXPECT_EQ(info.control, 0) << "no exclusive lock";
    // The parameter counts the sessions that hold a lock, here A and B under "grp"; the refused
    // requests from C add nothing.
    EXPECT_EQ(info.parameter, 2u) << "two holders";
    EXPECT_EQ(a->query("*TST?\n"), "+0\n") << "holders of the shared lock may talk";
    EXPECT_EQ(b->release().control, 2);
    // A session that ends gives its lock up.
    a.reset();
    // B has already released, so A's was the last shared lock. The wait of up to 2 seconds gives
    // the server time to notice that A's connections are gone.
    EXPECT_EQ(c->lock(2000).control, 1);
}

TEST_F(HislipServer, UnrecognizedMessagesGetErrorAndTheSessionGoesOn)
{
    auto s = session();
    struct Case {
        bool async;
        std::string bytes;
        std::uint8_t code;
    };
    // Code 1 answers an unknown type and also a known type on the wrong channel; 3 is for types in
    // the vendor range, such as 200; 2 for a bad control code; 4 for a payload over the maximum,
    // here by one byte.
    const Case cases[] = {
        {false, message(MessageType(50), 0, 0), 1},
        {false, message(MessageType(200), 0, 0, "vendor"), 3},
        {false, message(MessageType::AsyncStatusQuery, 0, 0), 1},
        {true, message(MessageType::Data, 0, 0, "x\n"), 1},
        {true, message(MessageType::AsyncLock, 7, 0), 2},
        // Over the 1 MB maximum: refused, and its payload skipped.
        {false, message(MessageType::DataEnd, 0, 0, std::string((1 << 20) + 1, 'x')), 4},
    };
    for (const Case& c : cases) {
        // Byte 2 of a message is its type. The cast makes type 200 print as 200 and not as a
        // negative number.
        SCOPED_TRACE(int(static_cast<unsigned char>(c.bytes[2])));
        (c.async ? s->async : s->sync).send(c.bytes);
        Msg e = next(c.async ? s->async : s->sync);
        EXPECT_EQ(e.type, MessageType::Error);
        EXPECT_EQ(e.control, c.code) << e.payload;
        // Shows that the server is still in step with the stream. After the oversized message this
        // holds only if its payload was skipped in full, since leftover bytes would be read as a
        // header.
        EXPECT_EQ(s->query("*TST?\n"), "+0\n");
    }
}

TEST_F(HislipServer, BadHeadersAndBadOpeningsGetFatalErrorAndAClose)
{
    {
        auto s = session();
        // Only the "HS" prefix is damaged; the rest of the header and its length stay valid, so
        // the prefix alone must cause the error.
        s->sync.send("XS" + message(MessageType::DataEnd, 0, 0, "x").substr(2));
        Msg f = next(s->sync);
        EXPECT_EQ(f.type, MessageType::FatalError);
        EXPECT_EQ(f.control, 1) << "poorly formed header";
        EXPECT_EQ(next(s->async).type, MessageType::FatalError) << "the other channel hears it too";
        // The read gives the close up to 2 seconds to arrive before closedByPeer() is asked.
        s->sync.receive(1, 2000);
        EXPECT_TRUE(s->sync.closedByPeer());
        s->async.receive(1, 2000);
        EXPECT_TRUE(s->async.closedByPeer());
    }
    struct Case {
        const char* name;
        std::string first;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"data before initialize", message(MessageType::DataEnd, 0, firstId, "*IDN?\n"), 3},
        {"unknown session", message(MessageType::AsyncInitialize, 0, 0xEEEE), 3},
        {"unknown sub-address", message(MessageType::Initialize, 0, 0x01000000, "hislip7"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a new connection, because the server closes the one that made the
        // mistake.
        TcpClient t(sim.port("hislip"));
        t.send(c.first);
        Msg f = next(t);
        EXPECT_EQ(f.type, MessageType::FatalError);
        EXPECT_EQ(f.control, c.code) << f.payload;
        t.receive(1, 2000);
        EXPECT_TRUE(t.closedByPeer());
    }
    // The synchronous channel alone may not be used.
    TcpClient lone(sim.port("hislip"));
    lone.send(message(MessageType::Initialize, 0, 0x01000000, "hislip0"));
    // Initialize succeeds by itself, so the fatal error below is caused by sending data while no
    // asynchronous channel has joined the session.
    ASSERT_EQ(next(lone).type, MessageType::InitializeResponse);
    lone.send(message(MessageType::DataEnd, 0, firstId, "*IDN?\n"));
    Msg f = next(lone);
    EXPECT_EQ(f.type, MessageType::FatalError);
    EXPECT_EQ(f.control, 2);
}

TEST(HislipServerOption, OffUnlessAskedForAndSessionsCountAsClients)
{
    SimProcess off({"--socket-port", "0"});
    EXPECT_NE(off.line().find("hislip=off"), std::string::npos) << off.line();
    SimProcess refused({"--socket-port", "0", "--hislip-port", "x"});
    // A port that cannot be parsed keeps the simulator from starting, so there is no status line
    // to read.
    EXPECT_EQ(refused.line(), "");

    SimProcess one({"--socket-port", "0", "--hislip-port", "auto", "--max-clients", "1"});
    Session first(one.port("hislip"));
    // A session opens two connections, yet this succeeds with a limit of one client: the pair
    // counts once. `first` has to stay open while the second client tries, or there would be a
    // free place for it.
    ASSERT_TRUE(first.open());
    TcpClient second(one.port("hislip"));
    second.send(message(MessageType::Initialize, 0, 0x01000000, "hislip0"));
    Msg f = next(second);
    EXPECT_EQ(f.type, MessageType::FatalError);
    EXPECT_EQ(f.control, 4) << "too many clients";
}

} // namespace
} // namespace qeltest
