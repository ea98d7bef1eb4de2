// Sessions used from several threads at once: each thread its own session, as the driver does,
// while other threads open and close sessions and service requests arrive.

#include "FakeHislipServer.h"
#include "FakeVxi11Server.h"
#include "ScriptedPeer.h"
#include "VisaSessionFixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace visatest;

namespace {

class ConcurrencyTest : public VisaTest {};

} // namespace

TEST_F(ConcurrencyTest, ThreadsWithTheirOwnSessionsNeverSeeEachOthersReplies)
{
    ScriptedPeer peer(echoScript);
    constexpr int threads = 6, queries = 150;
    // Workers only count what went wrong; the checks run on the main thread after the joins.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        workers.emplace_back([&, t] {
            ViSession vi = VI_NULL;
            if (viOpen(rm, peer.socketResource().c_str(), VI_NO_LOCK, 0, &vi) != VI_SUCCESS) {
                ++failed;
                return;
            }
            for (int q = 0; q < queries; ++q) {
                // The tag is unique across all 900 queries. Thread 2's query 7 sends T2Q7 and
                // accepts only T2Q7=ok, so a reply delivered to another session shows up as wrong.
                std::string tag = "T" + std::to_string(t) + "Q" + std::to_string(q);
                std::string reply;
                if (write(vi, tag + "\n") != VI_SUCCESS || readAll(vi, reply) != VI_SUCCESS)
                    ++failed;
                else if (reply != tag + "=ok\n")
                    ++wrong;
            }
            if (viClose(vi) != VI_SUCCESS) ++failed;
        });
    }
    // Meanwhile the session table keeps changing under them.
    std::thread churn([&] {
        for (int i = 0; i < 100; ++i) {
            ViSession other = VI_NULL;
            // A separate resource manager, so that closing it below ends only this thread's
            // session and leaves those opened on rm alone.
            ViSession ownRm = VI_NULL;
            viOpenDefaultRM(&ownRm);
            if (viOpen(ownRm, peer.socketResource().c_str(), VI_NO_LOCK, 0, &other) == VI_SUCCESS) {
                ViUInt32 tmo = 0;
                viGetAttribute(other, VI_ATTR_TMO_VALUE, &tmo);
            }
            viClose(ownRm);
            // The handle is stale by now; the call runs for its effect on the session table, and
            // its status is not checked.
            viClose(other); // already closed with its resource manager
        }
    });
    for (auto& w : workers) w.join();
    churn.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ConcurrencyTest, ServiceRequestsArriveWhileAnotherSessionIsBusy)
{
    FakeVxi11Server server;
    // Must be set before the open, which asks the port mapper where the server listens. The fake
    // has its own port because the standard one, 111, is privileged.
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(server.portmapperPort()).c_str(), 1);
    ScriptedPeer peer(echoScript);
    ViSession events = open(FakeVxi11Server::resource());
    ViSession busy = open(peer.socketResource());
    // Queuing is enabled before the first request is sent, so that none arrives while events are
    // off.
    ASSERT_EQ(viEnableEvent(events, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);

    constexpr int requests = 20;
    std::atomic<int> received{0};
    std::thread waiter([&] {
        ViEventType type = 0;
        for (int i = 0; i < requests; ++i)
            if (viWaitOnEvent(events, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL) == VI_SUCCESS) ++received;
    });
    std::thread talker([&] {
        for (int i = 0; i < 100; ++i) {
            std::string reply;
            write(busy, "x\n");
            readAll(busy, reply);
        }
    });
    for (int i = 0; i < requests; ++i) {
        ASSERT_TRUE(server.sendServiceRequest());
        // The pause spreads the requests over the time in which the other session is exchanging
        // data.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    talker.join();
    // Each successful wait takes one event, so equality means that no request was lost.
    EXPECT_EQ(received.load(), requests);
    EXPECT_EQ(viClose(events), VI_SUCCESS);
}

TEST_F(ConcurrencyTest, ClosingASessionWakesAThreadWaitingForeverOnIt)
{
    FakeVxi11Server server;
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(server.portmapperPort()).c_str(), 1);
    ViSession vi = open(FakeVxi11Server::resource());
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // Starts as success, so the final check passes only if the wait really returned the abort
    // status.
    std::atomic<ViStatus> result{VI_SUCCESS};
    std::thread waiter([&] {
        ViEventType type = 0;
        result = viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, VI_TMO_INFINITE, &type, VI_NULL);
    });
    // Gives the waiter time to enter its wait, so that the close meets a thread that is already
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    // The wait has no timeout: if the close did not wake it, this join would never return.
    waiter.join();
    EXPECT_EQ(result.load(), VI_ERROR_ABORT);
}

// A thread that has just used a handle must not keep reaching the session
// once another thread has closed it.
TEST_F(ConcurrencyTest, AHandleClosedOnAnotherThreadIsRefusedOnTheNextCall)
{
    ScriptedPeer peer(echoScript);
    ViSession vi = open(peer.socketResource());
    ViSession other = open(peer.socketResource());
    EXPECT_EQ(query(vi, "first"), "first=ok\n");
    EXPECT_EQ(query(other, "other"), "other=ok\n");
    // Going back to vi after using other makes vi the handle this thread used last before it is
    // closed elsewhere.
    EXPECT_EQ(query(vi, "again"), "again=ok\n");

    // The close runs on another thread, so this one learns of it only through the session state
    // they share.
    std::thread closer([&] { EXPECT_EQ(viClose(vi), VI_SUCCESS); });
    closer.join();

    ViUInt32 count = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("late\n"), 5, &count), VI_ERROR_INV_OBJECT);
    ViAttrState timeout = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout), VI_ERROR_INV_OBJECT);
    // Closing one session must leave its neighbour on the same peer working.
    EXPECT_EQ(query(other, "still"), "still=ok\n");
}

TEST_F(ConcurrencyTest, HislipServiceRequestsArriveWhileTheSameSessionQueriesAndPolls)
{
    FakeHislipServer::Settings settings;
    // Answers each complete message with its text, the final newline replaced: "Q7\n" comes back
    // as "Q7=ok\n". The request's parameter is its message ID and is sent back so that the client
    // can match the reply.
    settings.script = [](FakeHislipServer& s, const FakeHislipServer::Msg& m) {
        if (m.type == MessageType::DataEnd)
            s.sendSync(FakeHislipServer::message(MessageType::DataEnd, 0, m.parameter,
                                                 m.payload.substr(0, m.payload.size() - 1) + "=ok\n"));
    };
    FakeHislipServer server(settings);
    // The fake returns this byte for status queries. 0x40 is the service request bit, and the
    // talker checks for exactly this value.
    server.statusByte = 0x40;
    ViSession vi = open(server.resource());
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);

    constexpr int requests = 20;
    std::atomic<int> received{0}, failed{0};
    std::thread waiter([&] {
        ViEventType type = 0;
        for (int i = 0; i < requests; ++i)
            if (viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL) == VI_SUCCESS) ++received;
    });
    std::thread talker([&] {
        for (int i = 0; i < 150; ++i) {
            std::string tag = "Q" + std::to_string(i);
            std::string reply;
            ViUInt16 stb = 0;
            if (write(vi, tag + "\n") != VI_SUCCESS || readAll(vi, reply) != VI_SUCCESS || reply != tag + "=ok\n")
                ++failed;
            // Polls on every tenth round, 15 times in all. Polls and service requests share the
            // asynchronous channel, so a mix-up between them would show here.
            if (i % 10 == 0 && (viReadSTB(vi, &stb) != VI_SUCCESS || stb != 0x40)) ++failed;
        }
    });
    for (int i = 0; i < requests; ++i) {
        // The control code of this message carries the status byte.
        server.sendAsync(FakeHislipServer::message(MessageType::AsyncServiceRequest, 0x40, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    talker.join();
    waiter.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(received.load(), requests);
    // Closing from another thread while one waits ends the wait.
    std::thread late([&] {
        ViEventType type = 0;
        viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL);
    });
    // Lets the late waiter block first. Its result is not checked; the point is that both the
    // close and the join finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    late.join();
}
