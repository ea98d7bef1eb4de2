// Several clients of one simulated load: each its own message exchange over the one shared state.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoadFixture.h"
#include "kxsim/Client.h"

namespace kxsim::test {
namespace {

// A bench with clients of its own beside the instrument's own one.
class Clients : public ::testing::Test {
protected:
    LoadFixture bench;
    std::unique_ptr<Client> a = bench.instrument->connect();
    std::unique_ptr<Client> b = bench.instrument->connect();

    std::string ask(Client& c, const std::string& bytes)
    {
        c.input(bytes, false, bench.now);
        return c.takeOutput(1 << 20, bench.now);
    }
};

TEST_F(Clients, EachGetsItsOwnRepliesAndNoneInterruptsAnother)
{
    a->input("*IDN?\n", false, 0);
    b->input("*TST?\n", false, 0);
    a->input("SYST:VERS?\n", false, 0); // a's own unread reply gives way; b's stays
    EXPECT_EQ(b->takeOutput(100, 0), "+0\n");
    EXPECT_EQ(a->takeOutput(100, 0), "1999.0\n");
    EXPECT_EQ(bench.errors(), std::vector<int>({-410}));
}

TEST_F(Clients, SettingsAndTheErrorQueueAreShared)
{
    ask(*a, "CURR 2.5\n");
    EXPECT_EQ(ask(*b, "CURR?\n"), "+2.50000E+00\n");
    ask(*a, "FOO\n");
    EXPECT_EQ(ask(*b, "SYST:ERR?\n"), "-113,\"Undefined header\"\n");
}

TEST_F(Clients, StatusByteReportsTheAskersOwnReplies)
{
    a->input("*IDN?\n*STB?\n", false, 0);
    EXPECT_EQ(ask(*b, "*STB?\n"), "+0\n"); // nothing waits for b
    std::string replies = a->takeOutput(1000, 0);
    EXPECT_EQ(replies.substr(replies.find('\n') + 1), "+16\n"); // MAV: a's own reply waited
}

TEST_F(Clients, HalfAMessageStaysWithItsClient)
{
    a->input("*ID", false, 0);
    b->input("CURR?\n", false, 0);
    a->input("N?\n", false, 0);
    EXPECT_EQ(b->takeOutput(100, 0), "+0.00000E+00\n");
    EXPECT_EQ(a->takeOutput(100, 0), "KX Instruments,KX311,SIM00001,1.0\n");
    EXPECT_TRUE(bench.errors().empty());
}

TEST_F(Clients, AClientThatGoesTakesItsUnfinishedMessageWithIt)
{
    a->input("*OPC?\n*TST?", false, 0); // one reply unread, one message without its end
    a.reset();
    EXPECT_EQ(ask(*b, "*IDN?\n"), "KX Instruments,KX311,SIM00001,1.0\n");
    EXPECT_TRUE(bench.errors().empty());
    EXPECT_EQ(ask(*b, "*STB?\n"), "+0\n"); // the gone client's reply no longer counts for MAV
}

TEST_F(Clients, DeviceClearEmptiesOnlyThatClient)
{
    a->input("*IDN?\nCURR 5", false, 0);
    b->input("*TST?\n", false, 0);
    a->deviceClear(0);
    EXPECT_EQ(a->pendingOutput(), 0u);
    EXPECT_EQ(b->takeOutput(100, 0), "+0\n");
    a->input("\n", false, 0); // the cleared half message is not completed by this LF
    EXPECT_EQ(ask(*b, "CURR?\n"), "+0.00000E+00\n");
}

// Reads of their own (VXI-11 device_read, VISA viRead) that find nothing to answer.
TEST_F(Clients, ReadWithoutResponseRaisesQueryUnterminatedOnlyWhenNothingCanAnswer)
{
    struct Case {
        const char* name;
        const char* before; // sent before the read, without END
        bool unterminated;
    };
    const Case cases[] = {
        {"nothing sent", "", true},
        {"a command only", "CURR 1\n", true},
        {"a query without its end", "*IDN?", true},
        {"a reply waits", "*TST?\n", false},
        {"a query waits behind *WAI", "CURR:TLEV 3;:TRAN:MODE PULS;TWID 0.5;:TRAN 1;:INP 1;:TRIG;*WAI;*OPC?\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFixture fresh;
        auto client = fresh.instrument->connect();
        client->input(c.before, false, 0);
        client->readWithoutResponse(0);
        fresh.wait(1); // lets the message behind *WAI finish, so that the parser is free
        std::vector<int> expected;
        if (c.unterminated) expected.push_back(-420);
        EXPECT_EQ(fresh.errors(), expected);
        EXPECT_EQ(fresh.send("*ESR?\n"), c.unterminated ? "+132\n" : "+128\n"); // QYE, PON
    }
}

TEST_F(Clients, QueueOverflowSetsDeviceDependentError)
{
    std::string many;
    for (int i = 0; i < 25; ++i) many += "FOO\n";
    ask(*a, many);
    EXPECT_EQ(ask(*a, "*ESR?\n"), "+168\n"); // PON, CME, DDE
    std::vector<int> codes = bench.errors();
    ASSERT_EQ(codes.size(), 20u);
    EXPECT_EQ(codes.back(), -350);
}

// A message stalled behind *WAI holds the one parser: another client's message runs after it, whole.
TEST_F(Clients, AStalledMessageRunsWholeBeforeAnotherClients)
{
    ask(*a, "CURR 1;:CURR:TLEV 3;:TRAN:MODE PULS;TWID 0.5;:TRAN 1;:INP 1\n");
    a->input("TRIG;*WAI;:CURR 2;:CURR?\n", false, bench.now);
    b->input("CURR 4;:CURR?\n", false, bench.now);
    EXPECT_EQ(b->takeOutput(100, bench.now), "");
    bench.wait(1);
    EXPECT_EQ(a->takeOutput(100, bench.now), "+2.00000E+00\n");
    EXPECT_EQ(b->takeOutput(100, bench.now), "+4.00000E+00\n");
}

TEST_F(Clients, AGoneClientReleasesTheParserItHeld)
{
    ask(*a, "CURR:TLEV 3;:TRAN:MODE PULS;TWID 10;:TRAN 1;:INP 1\n");
    a->input("TRIG;*WAI;*OPC?\n", false, bench.now);
    b->input("*TST?\n", false, bench.now);
    a.reset();
    EXPECT_EQ(b->takeOutput(100, bench.now), "+0\n");
}

// Threads, each with its own client, each message's reply telling whose it is.
TEST(ClientThreads, EveryReplyReachesTheClientThatAsked)
{
    LoadFixture bench;
    constexpr int threads = 8, rounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto client = bench.instrument->connect();
            // Thread t asks t+1 queries in one message, so its reply has t+1 fields.
            std::string message = "*TST?", expected = "+0";
            for (int i = 0; i < t; ++i) {
                message += ";*TST?";
                expected += ";+0";
            }
            message += '\n';
            expected += '\n';
            for (int r = 0; r < rounds; ++r) {
                double now = r * 1e-3;
                client->input(message, false, now);
                std::string reply;
                for (int guard = 0; guard < 100 && reply.size() < expected.size(); ++guard)
                    reply += client->takeOutput(1000, now);
                if (reply != expected) ++wrong;
                if (r % 50 == 0) bench.instrument->serialPoll(now);
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(bench.errors().empty());
}

} // namespace
} // namespace kxsim::test
