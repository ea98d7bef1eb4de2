// qel900-sim with many clients at once: raw socket connections and VXI-11 links, each its own message
// exchange; the client limit and its refusal; peers that hold on, leave mid-message or stall.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "RpcTestClient.h"
#include "SimProcess.h"

namespace qeltest {
namespace {

constexpr std::uint32_t coreProgram = 0x0607AF, interruptProgram = 0x0607B1;
enum : std::uint32_t { createLink = 10, deviceWrite = 11, deviceRead = 12, createIntrChan = 25 };
enum : std::uint32_t { outOfResources = 9, channelNotEstablished = 6 };

std::string bytesOf(std::initializer_list<std::uint32_t> words)
{
    std::string s;
    for (std::uint32_t w : words) putU32(s, w);
    return s;
}

// One VXI-11 link on a connection of its own.
class Link {
public:
    explicit Link(int port) : rpc_(port)
    {
        std::string args = bytesOf({7, 0, 0});
        putOpaque(args, "inst0");
        Words w = rpc_.call(coreProgram, 1, createLink, args);
        error_ = w.ok ? w.u32() : 99;
        lid_ = w.u32();
    }
    std::uint32_t error() const { return error_; }
    RpcClient& rpc() { return rpc_; }
    std::uint32_t write(const std::string& data, bool end = true)
    {
        std::string args = bytesOf({lid_, 1000, 0, end ? 8u : 0u});
        putOpaque(args, data);
        Words w = rpc_.call(coreProgram, 1, deviceWrite, args);
        return w.ok ? w.u32() : 99;
    }
    // The data of one device_read, or "error N".
    std::string read(std::uint32_t timeoutMs = 2000)
    {
        Words w = rpc_.call(coreProgram, 1, deviceRead, bytesOf({lid_, 1024, timeoutMs, 0, 0, 0}));
        std::uint32_t error = w.u32();
        w.u32();
        std::string data = w.opaque();
        if (!w.ok) return "no reply";
        return error ? "error " + std::to_string(error) : data;
    }
    std::string query(const std::string& message)
    {
        write(message);
        return read();
    }

private:
    RpcClient rpc_;
    std::uint32_t error_ = 99;
    std::uint32_t lid_ = 0;
};

std::string query(TcpClient& c, const std::string& message)
{
    c.send(message);
    return c.line();
}

// Thread t sends messages of t+1 queries, so a reply with another count of fields is someone else's.
struct TaggedQuery {
    std::string message, reply;
    explicit TaggedQuery(int t)
    {
        message = "*TST?";
        reply = "+0";
        for (int i = 0; i < t; ++i) {
            message += ";*TST?";
            reply += ";+0";
        }
        message += '\n';
        reply += '\n';
    }
};

// ---- Each client its own replies ----

TEST(ManyClients, RawSocketClientsEachGetTheirOwnReplies)
{
    SimProcess sim({"--socket-port", "auto"});
    constexpr int clients = 8, rounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            TcpClient c(sim.port("socket"));
            TaggedQuery q(t);
            for (int r = 0; r < rounds; ++r)
                if (query(c, q.message) != q.reply) ++wrong;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    TcpClient check(sim.port("socket"));
    EXPECT_EQ(query(check, "SYST:ERR?\n"), "+0,\"No error\"\n");
}

TEST(ManyClients, Vxi11LinksEachGetTheirOwnReplies)
{
    SimProcess sim({"--socket-port", "0", "--vxi11-port", "auto", "--no-rpcbind"});
    constexpr int clients = 6, rounds = 60;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            Link link(sim.port("vxi11"));
            TaggedQuery q(t);
            for (int r = 0; r < rounds; ++r)
                if (link.query(q.message) != q.reply) ++wrong;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    Link check(sim.port("vxi11"));
    EXPECT_EQ(check.query("SYST:ERR?\n"), "+0,\"No error\"\n");
}

TEST(ManyClients, Vxi11QueriesInterleavedAcrossLinksInterruptNothing)
{
    SimProcess sim({"--socket-port", "0", "--vxi11-port", "auto", "--no-rpcbind"});
    Link a(sim.port("vxi11")), b(sim.port("vxi11"));
    a.write("*IDN?\n");
    b.write("*TST?\n");
    EXPECT_EQ(a.read(), "KX Instruments,KX311,SIM00001,1.0\n");
    EXPECT_EQ(b.read(), "+0\n");
    EXPECT_EQ(a.query("SYST:ERR?\n"), "+0,\"No error\"\n");
    // A query interrupted by its own client's next message is still -410.
    a.write("*IDN?\n");
    a.write("*TST?\n");
    EXPECT_EQ(a.read(), "+0\n");
    EXPECT_EQ(b.query("SYST:ERR?\n"), "-410,\"Query INTERRUPTED\"\n");
}

TEST(ManyClients, SocketAndVxi11ClientsDoNotInterruptEachOther)
{
    SimProcess sim({"--socket-port", "auto", "--vxi11-port", "auto", "--no-rpcbind"});
    Link link(sim.port("vxi11"));
    TcpClient socket(sim.port("socket"));
    link.write("*IDN?\n");
    EXPECT_EQ(query(socket, "*TST?\n"), "+0\n");
    EXPECT_EQ(link.read(), "KX Instruments,KX311,SIM00001,1.0\n");
    EXPECT_EQ(query(socket, "SYST:ERR?\n"), "+0,\"No error\"\n");
}

// ---- The client limit ----

TEST(ClientLimit, RawSocketOverTheLimitIsToldWhyAndTheOthersKeepBeingServed)
{
    SimProcess sim({"--socket-port", "auto", "--max-clients", "2", "-v"});
    TcpClient a(sim.port("socket")), b(sim.port("socket"));
    EXPECT_EQ(query(a, "*TST?\n"), "+0\n");
    EXPECT_EQ(query(b, "*TST?\n"), "+0\n");
    TcpClient third(sim.port("socket"));
    std::string refusal = third.line();
    EXPECT_EQ(refusal.substr(0, 5), "-300,") << refusal;
    EXPECT_NE(refusal.find("2 clients are open"), std::string::npos) << refusal;
    third.receive(1, 2000);
    EXPECT_TRUE(third.closedByPeer());
    EXPECT_EQ(query(a, "*TST?\n"), "+0\n");
    EXPECT_EQ(query(b, "*IDN?\n"), "KX Instruments,KX311,SIM00001,1.0\n");
    // The log says so too.
    std::string log;
    for (int i = 0; i < 10 && log.find("refused") == std::string::npos; ++i) log = sim.errors();
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST(ClientLimit, AClosedClientFreesItsPlace)
{
    SimProcess sim({"--socket-port", "auto", "--max-clients", "1"});
    {
        TcpClient a(sim.port("socket"));
        EXPECT_EQ(query(a, "*TST?\n"), "+0\n");
    }
    std::string reply;
    // The server notices the close within a round or two; a few tries bound the wait.
    for (int i = 0; i < 50 && reply != "+0\n"; ++i) {
        TcpClient b(sim.port("socket"));
        reply = query(b, "*TST?\n");
        if (reply != "+0\n") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reply, "+0\n");
}

TEST(ClientLimit, Vxi11LinkOverTheLimitGetsOutOfResources)
{
    SimProcess sim({"--socket-port", "auto", "--vxi11-port", "auto", "--no-rpcbind", "--max-clients", "2"});
    TcpClient socket(sim.port("socket"));
    Link a(sim.port("vxi11"));
    ASSERT_EQ(a.error(), 0u);
    Link b(sim.port("vxi11"));
    EXPECT_EQ(b.error(), outOfResources);
    EXPECT_EQ(a.query("*TST?\n"), "+0\n");
    EXPECT_EQ(query(socket, "*TST?\n"), "+0\n");
}

// A full raw-socket side takes nothing from the other listeners.
TEST(ClientLimit, EachListenerHasItsOwnShare)
{
    SimProcess sim({"--socket-port", "auto", "--vxi11-port", "auto", "--portmapper", "--portmapper-port", "auto",
                    "--max-clients", "3"});
    std::vector<std::unique_ptr<TcpClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<TcpClient>(sim.port("socket")));
        ASSERT_EQ(query(*held.back(), "*TST?\n"), "+0\n");
    }
    for (int i = 0; i < 3; ++i) {
        RpcClient pm(sim.port("portmapper"));
        Words w = pm.call(100000, 2, 3, bytesOf({coreProgram, 1, 6, 0}));
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(static_cast<int>(w.u32()), sim.port("vxi11"));
    }
}

TEST(IdleTimeout, AnIdleClientIsClosedAndABusyOneIsNot)
{
    SimProcess sim({"--socket-port", "auto", "--idle-timeout", "0.3"});
    TcpClient idle(sim.port("socket")), busy(sim.port("socket"));
    EXPECT_EQ(query(idle, "*TST?\n"), "+0\n");
    auto start = std::chrono::steady_clock::now();
    // Bounded in count: the idle one must be closed long before 100 rounds of 20 ms.
    for (int i = 0; i < 100 && !idle.closedByPeer(); ++i) {
        EXPECT_EQ(query(busy, "*TST?\n"), "+0\n");
        idle.receive(1, 20);
    }
    EXPECT_TRUE(idle.closedByPeer());
    std::cout << "idle client closed after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
    EXPECT_EQ(query(busy, "*TST?\n"), "+0\n");
}

TEST(IdleTimeout, OffByDefault)
{
    SimProcess sim({"--socket-port", "auto"});
    TcpClient c(sim.port("socket"));
    EXPECT_EQ(query(c, "*TST?\n"), "+0\n");
    c.receive(1, 700);
    EXPECT_FALSE(c.closedByPeer());
    EXPECT_EQ(query(c, "*TST?\n"), "+0\n");
}

// ---- Peers that misbehave ----

// A link that leaves in the middle of a message leaves nothing behind for the next client.
TEST(MisbehavingPeers, AClosedLinksUnfinishedMessageIsDiscarded)
{
    SimProcess sim({"--socket-port", "auto", "--vxi11-port", "auto", "--no-rpcbind"});
    {
        Link leaving(sim.port("vxi11"));
        EXPECT_EQ(leaving.write("*IDN", false), 0u);
    }
    TcpClient next(sim.port("socket"));
    EXPECT_EQ(query(next, "*IDN?\n"), "KX Instruments,KX311,SIM00001,1.0\n");
    EXPECT_EQ(query(next, "SYST:ERR?\n"), "+0,\"No error\"\n");
}

// create_intr_chan toward a port that never accepts waits on its own, while others are served.
TEST(MisbehavingPeers, AnInterruptChannelThatCannotConnectStallsNobody)
{
    SimProcess sim({"--socket-port", "auto", "--vxi11-port", "auto", "--no-rpcbind", "--threads", "1"});
    // A listener whose accept queue is full: further connects hang in the handshake.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<int> filling; // connects that are not waited for
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        filling.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // lets the handshakes that can finish finish

    Link link(sim.port("vxi11"));
    auto start = std::chrono::steady_clock::now();
    link.rpc().send(coreProgram, 1, createIntrChan, bytesOf({0x7F000001u, ntohs(a.sin_port), interruptProgram, 1, 0}));
    // Served while that connect waits (one serving thread, so a blocking connect would hold this up).
    TcpClient other(sim.port("socket"));
    EXPECT_EQ(query(other, "*TST?\n"), "+0\n");
    double served = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The create_intr_chan is still under way: its reply has not come before the other's.
    pollfd pending{link.rpc().tcp().fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0);
    Words reply = link.rpc().receive(5000);
    double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(reply.ok);
    reply.u32(); // reply
    reply.u32(); // accepted
    reply.u32();
    reply.opaque();
    reply.u32(); // success
    EXPECT_EQ(reply.u32(), channelNotEstablished);
    std::cout << "other client served after " << served << " s; create_intr_chan ended after " << ended << " s\n";
    EXPECT_EQ(link.query("*TST?\n"), "+0\n");
    for (int fd : filling) ::close(fd);
    ::close(listener);
}

// A process out of descriptors closes the connections it cannot take, rather than leave them waiting
// (and its listener ready for ever), and keeps serving the ones it has.
TEST(MisbehavingPeers, OutOfDescriptorsTheRestAreClosedAndTheOthersServed)
{
    SimProcess sim({"--socket-port", "auto", "--threads", "1"});
    rlimit few{24, 24};
    ASSERT_EQ(::prlimit(sim.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    TcpClient first(sim.port("socket"));
    ASSERT_EQ(query(first, "*TST?\n"), "+0\n");
    std::vector<std::unique_ptr<TcpClient>> more;
    int refused = 0;
    for (int i = 0; i < 30 && refused == 0; ++i) {
        more.push_back(std::make_unique<TcpClient>(sim.port("socket")));
        more.back()->send("*TST?\n");
        std::string reply = more.back()->line(2000);
        if (reply.empty() && more.back()->closedByPeer())
            ++refused;
        else
            EXPECT_EQ(reply, "+0\n");
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(query(first, "*IDN?\n"), "KX Instruments,KX311,SIM00001,1.0\n");
}

} // namespace
} // namespace qeltest
