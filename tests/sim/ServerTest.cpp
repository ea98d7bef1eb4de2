// qel900-sim over loopback: the raw socket server, VXI-11 with its abort and interrupt channels, the
// portmapper, fault injection, and how the process starts and stops.

#include <gtest/gtest.h>

#include <random>

#include <qelprotocol/Vxi11.h>

#include "RpcTestClient.h"
#include "SimProcess.h"

namespace kxsim::test {
using namespace qeltest;
namespace {

// Separate simulator processes are started and spoken to over loopback, as text lines on the raw
// socket or as hand-built RPC calls, and the tests check replies, exit codes and what the process
// printed. Most let the simulator choose its ports and ask SimProcess for them, so that parallel
// runs don't collide. RPC arguments are put together word by word, and results are read through
// Words, which moves forward with every read, so fields must be taken in protocol order even when
// their values don't matter. The two fixtures start the process for their tests, and the VXI-11
// one also opens a link.
constexpr std::uint32_t corePrograms = qelprotocol::vxi11::coreProgram, abortProgram = qelprotocol::vxi11::abortProgram,
                        interruptProgram = qelprotocol::vxi11::interruptProgram;

// Makes the fixed-size part of an RPC argument list. Strings are appended afterwards with
// putOpaque, so the words must already stand in the order the procedure expects.
std::string bytesOf(std::initializer_list<std::uint32_t> words)
{
    std::string s;
    for (std::uint32_t w : words) putU32(s, w);
    return s;
}

// ---- Raw socket ----

TEST(SocketServer, AnswersQueriesWithNulWhiteSpace)
{
    SimProcess sim({"--socket-port", "auto"});
    ASSERT_GT(sim.port("socket"), 0) << sim.line();
    TcpClient c(sim.port("socket"));
    c.send("*IDN?\n");
    EXPECT_EQ(c.line(), "KX Instruments,KX311,SIM00001,1.0\n");
    // The length counts eight characters, the NUL and the newline. Without it the string would end
    // at the NUL and the message would lose its newline.
    c.send(std::string("CURR 1.5\0\n", 10));
    c.send("CURR?\n");
    EXPECT_EQ(c.line(), "+1.50000E+00\n");
}

// Shutting down the sending side tells the server that no more input will come, but the client can
// still receive. Both replies must be delivered before the server closes its own end.
TEST(SocketServer, RepliesStillReachAClientThatStoppedSending)
{
    SimProcess sim({"--socket-port", "auto"});
    TcpClient c(sim.port("socket"));
    c.send("*TST?\n*OPC?\n");
    ::shutdown(c.fd(), SHUT_WR);
    EXPECT_EQ(c.receive(100), "+0\n1\n");
    EXPECT_TRUE(c.closedByPeer());
}

TEST(SocketServer, MessageSplitIntoSingleBytes)
{
    SimProcess sim({"--socket-port", "auto", "--model", "KX320"});
    TcpClient c(sim.port("socket"));
    // TCP may still join some of these bytes, so the server has to assemble the message however
    // the pieces arrive.
    for (char ch : std::string("*IDN?\n")) c.send(std::string(1, ch));
    EXPECT_EQ(c.line(), "KX Instruments,KX320,SIM00001,1.0\n");
}

TEST(SocketServer, SeveralClientsShareOneInstrument)
{
    SimProcess sim({"--socket-port", "auto"});
    TcpClient a(sim.port("socket")), b(sim.port("socket"));
    // Each connection may be served by a thread of its own: a's setting is known to have run
    // once a has its *OPC? answer.
    a.send("CURR 2;*OPC?\n");
    EXPECT_EQ(a.line(), "1\n");
    b.send("CURR?\n");
    EXPECT_EQ(b.line(), "+2.00000E+00\n");
    a.send("*TST?\n");
    EXPECT_EQ(a.line(), "+0\n");
}

TEST(SocketServer, EndlessMessageClosesThatConnectionOnly)
{
    SimProcess sim({"--socket-port", "auto"});
    TcpClient c(sim.port("socket"));
    c.send(std::string(300000, 'A'));
    // Waits for the server to react; the bytes themselves, if there are any, don't matter.
    c.receive(1, 3000);
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_NE(sim.errors().find("without a newline"), std::string::npos);
    // A new client finds an empty error queue, so the endless message left no trace in the
    // instrument that all connections share.
    TcpClient d(sim.port("socket"));
    d.send("SYST:ERR?\n");
    EXPECT_EQ(d.line(), "+0,\"No error\"\n");
}

// The inner block ends the connection while a reply may still be on its way and CURR 1 has no
// newline. A failed write to that client must not end the process.
TEST(SocketServer, PeerLeavingMidMessageDoesNotStopTheServer)
{
    SimProcess sim({"--socket-port", "auto"});
    {
        TcpClient c(sim.port("socket"));
        c.send("*IDN?\nCURR 1");
    }
    TcpClient d(sim.port("socket"));
    d.send("*TST?\n");
    EXPECT_EQ(d.line(), "+0\n");
}

// ---- Process ----

TEST(Process, TakenPortFailsWithAClearMessage)
{
    SimProcess first({"--socket-port", "auto"});
    // The first process stays alive through the test and so keeps the port occupied.
    SimProcess second({"--socket-port", std::to_string(first.port("socket"))});
    EXPECT_EQ(second.wait(5000), 1);
    EXPECT_NE(second.errors().find("taken"), std::string::npos);
}

TEST(Process, StopsCleanlyOnSigterm)
{
    SimProcess sim({"--socket-port", "auto"});
    // Makes sure the server is up before the signal is sent. Without a handler in place, SIGTERM
    // would kill the process instead of letting it exit with 0.
    ASSERT_GT(sim.port("socket"), 0);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(5000), 0);
}

TEST(Process, ExitsWhenStandardInputClosesIfAsked)
{
    SimProcess sim({"--socket-port", "auto", "--exit-on-eof"});
    ASSERT_GT(sim.port("socket"), 0);
    sim.closeStdin();
    EXPECT_EQ(sim.wait(5000), 0);
}

TEST(Process, BadOptionsAreRefused)
{
    SimProcess sim({"--model", "KX999"});
    // Status 2 sets a refused option apart from the 1 given for a port that is taken.
    EXPECT_EQ(sim.wait(5000), 2);
}

TEST(Process, ListeningLineNamesWhatIsOff)
{
    SimProcess sim({"--socket-port", "auto"});
    EXPECT_NE(sim.line().find("vxi11=off"), std::string::npos) << sim.line();
    EXPECT_NE(sim.line().find("portmapper=off"), std::string::npos) << sim.line();
}

// ---- Fault injection ----

TEST(Faults, DroppedRepliesNeverArrive)
{
    SimProcess sim({"--socket-port", "auto", "--drop-replies", "2"});
    TcpClient c(sim.port("socket"));
    // The middle query differs from its neighbours, so dropping the wrong reply would show up as
    // an identification line.
    c.send("*TST?\n*IDN?\n*TST?\n");
    EXPECT_EQ(c.line(), "+0\n");
    EXPECT_EQ(c.line(), "+0\n"); // the second reply was dropped
}

TEST(Faults, GarbageReplies)
{
    SimProcess sim({"--socket-port", "auto", "--garbage-replies"});
    TcpClient c(sim.port("socket"));
    c.send("*TST?\n");
    std::string reply = c.line();
    EXPECT_NE(reply, "+0\n");
    // The newline survives the garbling, so a client that reads by lines still gets a complete, if
    // wrong, answer.
    EXPECT_EQ(reply.back(), '\n');
}

TEST(Faults, CloseAfterMessages)
{
    SimProcess sim({"--socket-port", "auto", "--close-after", "2"});
    TcpClient c(sim.port("socket"));
    // Neither setting has a reply, so what is counted here is messages received, not replies sent.
    c.send("CURR 1\n");
    c.send("CURR 2\n");
    c.receive(1, 3000);
    EXPECT_TRUE(c.closedByPeer());
}

TEST(Faults, DelayedRepliesStillArrive)
{
    SimProcess sim({"--socket-port", "auto", "--reply-delay", "100"});
    TcpClient c(sim.port("socket"));
    c.send("*TST?\n");
    // Checks that the reply arrives within a generous limit; the length of the delay isn't
    // measured.
    EXPECT_EQ(c.line(5000), "+0\n");
}

// ---- Portmapper ----

class PortmapperTest : public ::testing::Test {
protected:
    // The portmapper gets a free port because its usual one, 111, normally needs special rights
    // and may be in use on the host.
    SimProcess sim{{"--socket-port", "0", "--vxi11-port", "auto", "--portmapper", "--portmapper-port", "auto"}};
};

TEST_F(PortmapperTest, Version2GetPort)
{
    RpcClient pm(sim.port("portmapper"));
    // GETPORT takes program, version, protocol and port; 6 is TCP, and the port is a filler in a
    // request.
    Words w = pm.call(100000, 2, 3, bytesOf({corePrograms, 1, 6, 0}));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(static_cast<int>(w.u32()), sim.port("vxi11"));
    // A program that isn't registered is answered with port 0 in a successful reply, not with an
    // RPC error.
    Words none = pm.call(100000, 2, 3, bytesOf({123456, 1, 6, 0}));
    EXPECT_EQ(none.u32(), 0u);
}

TEST_F(PortmapperTest, Versions3And4GetAddr)
{
    for (std::uint32_t version : {3u, 4u}) {
        RpcClient pm(sim.port("portmapper"));
        // The two empty strings, address and owner, must be present, since the server decodes all
        // five fields of the request.
        std::string args = bytesOf({corePrograms, 1});
        putOpaque(args, "tcp");
        putOpaque(args, "");
        putOpaque(args, "");
        Words w = pm.call(100000, version, 3, args);
        ASSERT_TRUE(w.ok);
        int port = sim.port("vxi11");
        // A universal address adds the port as two decimal bytes, high byte first: port 5000 ends
        // in 19.136, as 19 * 256 + 136 = 5000.
        EXPECT_EQ(w.opaque(), "127.0.0.1." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF));
    }
}

TEST_F(PortmapperTest, UnservedVersionGetsMismatch)
{
    RpcClient pm(sim.port("portmapper"));
    // send() and receive() are used where the reply header itself is under test; call() has
    // already read past it.
    pm.send(100000, 5, 3, bytesOf({corePrograms, 1, 6, 0}));
    Words w = pm.receive();
    EXPECT_EQ(w.u32(), 1u); // reply
    EXPECT_EQ(w.u32(), 0u); // accepted
    // This word and the opaque after it are the verifier, which has to be skipped to reach the
    // accept status.
    w.u32();
    w.opaque();
    EXPECT_EQ(w.u32(), 2u); // PROG_MISMATCH
    // A mismatch carries the lowest and highest version served, here 2 and 4.
    EXPECT_EQ(w.u32(), 2u);
    EXPECT_EQ(w.u32(), 4u);
}

TEST_F(PortmapperTest, WrongRpcVersionIsDenied)
{
    RpcClient pm(sim.port("portmapper"));
    // The last argument is the RPC version of the call header. Only 2 is valid, and a wrong one is
    // denied before the program number counts.
    pm.send(100000, 2, 3, bytesOf({corePrograms, 1, 6, 0}), 3);
    Words w = pm.receive();
    EXPECT_EQ(w.u32(), 1u);
    EXPECT_EQ(w.u32(), 1u); // MSG_DENIED
    EXPECT_EQ(w.u32(), 0u); // RPC_MISMATCH
}

// ---- VXI-11 ----

class Vxi11Test : public ::testing::Test {
protected:
    SimProcess sim{{"--socket-port", "0", "--vxi11-port", "auto", "--no-rpcbind"}};
    // Initialised from sim's port, so it must stay declared after sim.
    RpcClient core{sim.port("vxi11")};
    std::int32_t lid = -1;
    std::uint32_t abortPort = 0;

    // Creates the link that the tests use. The arguments are a client id, no lock, no lock timeout
    // and the device name; the results come as error, link id, abort port and largest write. The
    // fatal checks keep a test body from running without a valid link.
    void SetUp() override
    {
        ASSERT_TRUE(core.connected()) << sim.line();
        std::string args = bytesOf({7, 0, 0});
        putOpaque(args, "inst0");
        Words w = core.call(corePrograms, 1, 10, args);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.u32(), 0u);
        lid = static_cast<std::int32_t>(w.u32());
        abortPort = w.u32();
        EXPECT_GT(w.u32(), 0u); // maxRecvSize
    }
    // Sends one device_write and returns its device error, or 99 if the RPC call itself failed.
    // Flag 8 is END, which finishes the message even without a newline; with end set to false only
    // a newline does.
    std::uint32_t write(const std::string& data, bool end = true)
    {
        std::string args = bytesOf({static_cast<std::uint32_t>(lid), 1000, 0, end ? 8u : 0u});
        putOpaque(args, data);
        Words w = core.call(corePrograms, 1, 11, args);
        return w.ok ? w.u32() : 99;
    }
    // error, reason and data of a device_read
    struct Read {
        std::uint32_t error, reason;
        std::string data;
    };
    Read read(std::uint32_t timeoutMs = 2000, std::uint32_t size = 1024)
    {
        Words w = core.call(corePrograms, 1, 12, bytesOf({static_cast<std::uint32_t>(lid), size, timeoutMs, 0, 0, 0}));
        // Braces evaluate from left to right, so error is read before reason. Function arguments
        // would give no such order.
        Read r{w.u32(), w.u32(), {}};
        r.data = w.opaque();
        return r;
    }
    // Serves the procedures that share one argument layout: link, flags, lock timeout and I/O
    // timeout. The tests use it for 13 (status byte), 14 (trigger) and 15 (clear).
    Words generic(std::uint32_t procedure)
    {
        return core.call(corePrograms, 1, procedure, bytesOf({static_cast<std::uint32_t>(lid), 0, 0, 1000}));
    }
};

TEST_F(Vxi11Test, WriteAndReadWithEnd)
{
    EXPECT_EQ(write("*IDN?\n"), 0u);
    Read r = read();
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.reason, 4u); // END
    EXPECT_EQ(r.data, "KX Instruments,KX311,SIM00001,1.0\n");
}

TEST_F(Vxi11Test, EndWithoutNewlineEndsTheMessage)
{
    EXPECT_EQ(write("*TST?"), 0u);
    EXPECT_EQ(read().data, "+0\n");
}

// Ten of the 34 bytes fill the request, which gives reason 1 without END. The other 24 must wait
// for the next read, which then reports END.
TEST_F(Vxi11Test, ShortReadsReportRequestCountThenEnd)
{
    write("*IDN?\n");
    Read first = read(2000, 10);
    EXPECT_EQ(first.reason, 1u);
    EXPECT_EQ(first.data, "KX Instrum");
    Read rest = read(2000, 1000);
    EXPECT_EQ(rest.reason, 4u);
    EXPECT_EQ(rest.data, "ents,KX311,SIM00001,1.0\n");
}

TEST_F(Vxi11Test, FailedQueryTimesOut)
{
    write("FOO?\n");
    // Error 15 is an I/O timeout; the short limit keeps the test quick, as no reply will ever
    // come.
    Read r = read(200);
    EXPECT_EQ(r.error, 15u);
    // The expected 164 is 128 for power on, 32 for the command error and 4 for the query error.
    // Reading the register clears it, so it can be asked for just once.
    write("*ESR?\n");
    // CME and PON, and QYE from the read that found no reply to give (-420).
    EXPECT_EQ(read().data, "+164\n");
}

TEST_F(Vxi11Test, ReadStatusByteTriggerAndClear)
{
    // 16 enables the message-available bit as a cause for service. The unread *TST? reply sets
    // that bit (0x10), which in turn sets the request bit (0x40), together 0x50.
    write("*SRE 16;*TST?\n");
    Words stb = generic(13);
    ASSERT_TRUE(stb.ok);
    EXPECT_EQ(stb.u32(), 0u);
    EXPECT_EQ(stb.u32() & 0x50u, 0x50u); // MAV and RQS
    Words clear = generic(15);
    ASSERT_TRUE(clear.ok);
    EXPECT_EQ(clear.u32(), 0u);
    EXPECT_EQ(read(200).error, 15u); // the clear took the reply away
    // The triggered level is stored without changing the current. It takes effect with the
    // trigger, and only because the source is set to BUS.
    write("CURR:TRIG 3;:TRIG:SOUR BUS\n");
    Words trigger = generic(14);
    EXPECT_EQ(trigger.u32(), 0u);
    write("CURR?\n");
    EXPECT_EQ(read().data, "+3.00000E+00\n");
}

TEST_F(Vxi11Test, InvalidLinkAndDestroyLink)
{
    Words destroyed = core.call(corePrograms, 1, 23, bytesOf({static_cast<std::uint32_t>(lid)}));
    EXPECT_EQ(destroyed.u32(), 0u);
    // Error 4 means an invalid link: the connection still works, but the id is no longer known.
    EXPECT_EQ(write("*TST?\n"), 4u);
}

// The call stops after the link id, so the arguments can't be decoded. The refusal comes in the
// RPC header, after the verifier, and not as a device error.
TEST_F(Vxi11Test, TruncatedArgumentsAreGarbage)
{
    core.send(corePrograms, 1, 11, bytesOf({static_cast<std::uint32_t>(lid)}));
    Words w = core.receive();
    w.u32();
    w.u32();
    w.u32();
    w.opaque();
    EXPECT_EQ(w.u32(), 4u); // GARBAGE_ARGS
}

TEST_F(Vxi11Test, AbortEndsAWaitingRead)
{
    // Sent without waiting for the answer. With nothing to read, the call would hold this
    // connection for up to 20 seconds, so the abort has to come over a connection of its own.
    core.send(corePrograms, 1, 12, bytesOf({static_cast<std::uint32_t>(lid), 1024, 20000, 0, 0, 0}));
    RpcClient abort(static_cast<int>(abortPort));
    Words a = abort.call(abortProgram, 1, 1, bytesOf({static_cast<std::uint32_t>(lid)}));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.u32(), 0u);
    Words r = core.receive();
    r.u32();
    r.u32();
    r.u32();
    r.opaque();
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 23u); // aborted
}

TEST_F(Vxi11Test, OversizedRecordClosesOnlyThatConnection)
{
    RpcClient hostile(sim.port("vxi11"));
    // The record mark announces 2^31 - 1 bytes and only 64 follow. The server must refuse on the
    // announced length instead of waiting for or allocating that much.
    hostile.tcp().send(bytesOf({0x7FFFFFFFu}) + std::string(64, 'x'));
    hostile.tcp().receive(1, 3000);
    EXPECT_TRUE(hostile.tcp().closedByPeer());
    write("*TST?\n");
    EXPECT_EQ(read().data, "+0\n");
}

TEST_F(Vxi11Test, ArbitraryRecordsNeverStopTheServer)
{
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round) {
        RpcClient peer(round % 2 ? sim.port("vxi11") : static_cast<int>(abortPort));
        // A plausible call header with a random tail, so that the procedures see bad arguments.
        std::string tail;
        std::size_t words = random() % 12;
        // About two words in three stay below 64, where they can pass for ids, flags or short
        // lengths and get further into the decoding; the rest use the full 32-bit range.
        for (std::size_t i = 0; i < words; ++i) putU32(tail, random() % 3 ? random() % 64 : random());
        peer.send(round % 2 ? corePrograms : abortProgram, random() % 3 ? 1 : random(), random() % 30, tail);
        // The wait is limited and its result ignored, as a malformed call may get no reply.
        peer.receive(300);
    }
    EXPECT_EQ(write("*TST?\n"), 0u);
    EXPECT_EQ(read().data, "+0\n");
}

// Here the test plays the server: it listens, has the simulator connect back, and then reads the
// RPC call that reports the service request.
TEST_F(Vxi11Test, ServiceRequestArrivesOnTheInterruptChannel)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one; getsockname then writes it back into this
    // structure for the request below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);

    Words created = core.call(corePrograms, 1, 25, bytesOf({0x7F000001u, ntohs(a.sin_port), interruptProgram, 1, 0}));
    ASSERT_TRUE(created.ok);
    ASSERT_EQ(created.u32(), 0u);
    // The handle is chosen by the client and returned in each service request, which tells it
    // which link the request belongs to.
    std::string args = bytesOf({static_cast<std::uint32_t>(lid), 1});
    putOpaque(args, "hndl");
    EXPECT_EQ(core.call(corePrograms, 1, 20, args).u32(), 0u);

    // A bounded wait before accept, which would otherwise block forever if the simulator never
    // connected.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    int channel = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    // *CLS first clears old events such as power on, so the request must come from what follows.
    // FOO raises the command error bit, 32, which is among the 60 enabled (32 + 16 + 8 + 4); that
    // sets the event summary bit, which *SRE 32 turns into a service request.
    write("*CLS;*ESE 60;*SRE 32\n");
    write("FOO\n");

    pollfd q{channel, POLLIN, 0};
    std::string record;
    // TCP may deliver the call in parts. This loop gathers the four-byte record mark, and the next
    // one the length held in its lower 31 bits; both stop on a timeout or a closed channel.
    while (record.size() < 4 && ::poll(&q, 1, 3000) == 1) {
        char buffer[256];
        ssize_t n = ::recv(channel, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        record.append(buffer, static_cast<std::size_t>(n));
    }
    while (record.size() >= 4 && record.size() < 4 + (Words{record}.u32() & 0x7FFFFFFFu) && ::poll(&q, 1, 3000) == 1) {
        char buffer[256];
        ssize_t n = ::recv(channel, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        record.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel);
    Words call{record};
    call.u32(); // record mark
    call.u32(); // xid
    EXPECT_EQ(call.u32(), 0u); // CALL
    EXPECT_EQ(call.u32(), 2u);
    EXPECT_EQ(call.u32(), interruptProgram);
    EXPECT_EQ(call.u32(), 1u);
    EXPECT_EQ(call.u32(), 30u); // device_intr_srq
    // Skips the credentials and the verifier, each a flavour and a zero length.
    for (int i = 0; i < 4; ++i) call.u32();
    EXPECT_EQ(call.opaque(), "hndl");

    Words stb = generic(13);
    stb.u32();
    // The request bit (0x40) stays set until the status byte is read, so it appears here with the
    // event summary bit (0x20).
    EXPECT_EQ(stb.u32() & 0x60u, 0x60u);
}

TEST_F(Vxi11Test, InterruptChannelOnlyToThePeer)
{
    // The address word names a host other than the loopback peer that makes the call. Error 5
    // refuses it, so a client can't make the simulator connect to a third machine.
    Words created = core.call(corePrograms, 1, 25, bytesOf({0x0A000001u, 4000, interruptProgram, 1, 0}));
    ASSERT_TRUE(created.ok);
    EXPECT_EQ(created.u32(), 5u);
}

TEST_F(Vxi11Test, SocketAndVxi11ShareTheInstrument)
{
    SimProcess both({"--socket-port", "auto", "--vxi11-port", "auto", "--no-rpcbind"});
    TcpClient socket(both.port("socket"));
    socket.send("CURR 4\n");
    // The answer proves that CURR 4 has run before the query goes out on the other connection,
    // which has no order relative to this one.
    socket.send("*OPC?\n");
    EXPECT_EQ(socket.line(), "1\n");
    RpcClient other(both.port("vxi11"));
    std::string args = bytesOf({7, 0, 0});
    putOpaque(args, "inst0");
    Words link = other.call(corePrograms, 1, 10, args);
    link.u32();
    std::uint32_t otherLid = link.u32();
    std::string write = bytesOf({otherLid, 1000, 0, 8});
    putOpaque(write, "CURR?\n");
    other.call(corePrograms, 1, 11, write);
    Words r = other.call(corePrograms, 1, 12, bytesOf({otherLid, 1024, 2000, 0, 0, 0}));
    EXPECT_EQ(r.u32(), 0u);
    r.u32();
    EXPECT_EQ(r.opaque(), "+4.00000E+00\n");
}

} // namespace
} // namespace kxsim::test
