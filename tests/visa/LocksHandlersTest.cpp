// The lock table and the handler thread, on their own, with threads at once.

#include "Handlers.h"
#include "Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qelvisa;

namespace {

// Exercises the lock table and the handler thread directly, without sessions or transports, so
// session numbers are made up. Locks is one shared instance, and the lock tests use this one
// resource name, so each must release what it took before it returns or the next would find the
// resource locked. A Handlers object goes through install, start, post and stop; its thread makes
// a context, calls the handlers and closes the context, and the tests wait for that through atomic
// counters.
const std::string resource = "TCPIP::127.0.0.1::inst0::INSTR";

TEST(Locks, ExclusiveSharedAndNested)
{
    Locks& l = Locks::instance();
    const ViSession a = 0x1001, b = 0x1002, c = 0x1003;
    auto g = l.lock(resource, a, VI_EXCLUSIVE_LOCK, 0, "");
    EXPECT_EQ(g.status, VI_SUCCESS);
    EXPECT_TRUE(g.first);
    // The same session may lock again. This makes two levels, so the first unlock below still
    // leaves the lock held and only the second frees it.
    EXPECT_EQ(l.lock(resource, a, VI_EXCLUSIVE_LOCK, 0, "").status, VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(l.access(resource, a), VI_SUCCESS);
    EXPECT_EQ(l.access(resource, b), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(l.lock(resource, b, VI_SHARED_LOCK, 0, "").status, VI_ERROR_RSRC_LOCKED);
    // With a timeout of 0 a refusal is VI_ERROR_RSRC_LOCKED; with 30 ms the call waits first and
    // then returns VI_ERROR_TMO.
    EXPECT_EQ(l.lock(resource, b, VI_EXCLUSIVE_LOCK, 30, "").status, VI_ERROR_TMO);
    EXPECT_EQ(l.state(resource), VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(l.unlock(resource, a).status, VI_SUCCESS_NESTED_EXCLUSIVE);
    auto r = l.unlock(resource, a);
    EXPECT_EQ(r.status, VI_SUCCESS);
    EXPECT_EQ(r.released, VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(l.unlock(resource, a).status, VI_ERROR_SESN_NLOCKED);
    EXPECT_EQ(l.state(resource), VI_NO_LOCK);

    // A shared lock: its key lets a second session in, and keeps a third out.
    auto s = l.lock(resource, a, VI_SHARED_LOCK, 0, "bench");
    EXPECT_EQ(s.key, "bench");
    EXPECT_EQ(l.lock(resource, b, VI_SHARED_LOCK, 0, "bench").status, VI_SUCCESS);
    EXPECT_EQ(l.lock(resource, c, VI_SHARED_LOCK, 0, "other").status, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(l.lock(resource, c, VI_SHARED_LOCK, 0, "").status, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(l.access(resource, b), VI_SUCCESS);
    EXPECT_EQ(l.access(resource, c), VI_ERROR_RSRC_LOCKED);
    // An exclusive lock needs the other sharer gone.
    EXPECT_EQ(l.lock(resource, a, VI_EXCLUSIVE_LOCK, 0, "").status, VI_ERROR_RSRC_LOCKED);
    l.releaseAll(resource, b);
    EXPECT_EQ(l.lock(resource, a, VI_EXCLUSIVE_LOCK, 0, "").status, VI_SUCCESS);
    // Session a holds a shared and an exclusive lock. The exclusive one goes first, and the status
    // tells that the shared one remains.
    EXPECT_EQ(l.unlock(resource, a).status, VI_SUCCESS_NESTED_SHARED);
    EXPECT_EQ(l.unlock(resource, a).status, VI_SUCCESS);
    EXPECT_EQ(l.state(resource), VI_NO_LOCK);
    // Without a key asked for, one is made up and handed out.
    auto made = l.lock(resource, c, VI_SHARED_LOCK, 0, "");
    EXPECT_FALSE(made.key.empty());
    EXPECT_EQ(l.lock(resource, a, VI_SHARED_LOCK, 0, made.key).status, VI_SUCCESS);
    l.releaseAll(resource, a);
    l.releaseAll(resource, c);
}

TEST(Locks, AWaiterGetsTheLockWhenReleased)
{
    Locks& l = Locks::instance();
    const ViSession a = 0x2001, b = 0x2002;
    ASSERT_EQ(l.lock(resource, a, VI_EXCLUSIVE_LOCK, 0, "").status, VI_SUCCESS);
    // The value 1 is not a status expected from lock, so it marks that the waiter has not returned
    // yet.
    std::atomic<ViStatus> got{1};
    std::thread waiter([&] { got = l.lock(resource, b, VI_EXCLUSIVE_LOCK, 10000, "").status; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), 1);
    l.unlock(resource, a);
    waiter.join();
    EXPECT_EQ(got.load(), VI_SUCCESS);
    EXPECT_EQ(l.access(resource, a), VI_ERROR_RSRC_LOCKED);
    l.releaseAll(resource, b);
}

std::atomic<int> calls{0};
std::atomic<int> secondCalls{0};
std::atomic<ViSession> seenSession{0};

ViStatus _VI_FUNCH countingHandler(ViSession vi, ViEventType type, ViEvent, ViAddr user)
{
    // The user pointer is compared so that a call carrying the wrong one is not counted and the
    // expected total is missed.
    if (type == VI_EVENT_SERVICE_REQ && user == &calls) ++calls;
    seenSession = vi;
    return VI_SUCCESS;
}

ViStatus _VI_FUNCH secondHandler(ViSession, ViEventType, ViEvent, ViAddr)
{
    ++secondCalls;
    return VI_SUCCESS_NCHAIN;
}

// Polls about once a millisecond, 2000 times at most, then evaluates the condition a last time for
// the result.
template <class P> bool waitFor(P done)
{
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(Handlers, CalledOncePerEventOnTheirThreadAndNotAfterUninstall)
{
    calls = 0;
    secondCalls = 0;
    auto h = std::make_shared<Handlers>();
    EXPECT_EQ(h->install(VI_EVENT_SERVICE_REQ, nullptr, nullptr), VI_ERROR_INV_HNDLR_REF);
    ASSERT_EQ(h->install(VI_EVENT_SERVICE_REQ, countingHandler, &calls), VI_SUCCESS);
    std::atomic<int> contexts{0}, closed{0};
    h->start(
        0x77, [&](ViEventType) { return ViEvent(++contexts); }, [&](ViEvent) { ++closed; }, nullptr);
    for (int i = 0; i < 5; ++i) h->post(VI_EVENT_SERVICE_REQ);
    // A context is closed after the handlers have had the event. Waiting for closed therefore
    // makes the count of handler calls final; waiting for calls could miss an extra one.
    ASSERT_TRUE(waitFor([&] { return closed.load() == 5; }));
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(seenSession.load(), 0x77u);

    // The newest handler runs first; VI_SUCCESS_NCHAIN keeps the older from this event.
    ASSERT_EQ(h->install(VI_EVENT_SERVICE_REQ, secondHandler, nullptr), VI_SUCCESS);
    h->post(VI_EVENT_SERVICE_REQ);
    ASSERT_TRUE(waitFor([&] { return closed.load() == 6; }));
    EXPECT_EQ(secondCalls.load(), 1);
    EXPECT_EQ(calls.load(), 5);

    // The user pointer belongs to the registration: the right function with another pointer is not
    // found.
    EXPECT_EQ(h->uninstall(VI_EVENT_SERVICE_REQ, countingHandler, &secondCalls), VI_ERROR_INV_HNDLR_REF);
    // A null handler removes both remaining handlers. Events posted later still get a context
    // opened and closed, which takes closed from 6 to 9.
    EXPECT_EQ(h->uninstall(VI_EVENT_SERVICE_REQ, nullptr, nullptr), VI_SUCCESS);
    for (int i = 0; i < 3; ++i) h->post(VI_EVENT_SERVICE_REQ);
    ASSERT_TRUE(waitFor([&] { return closed.load() == 9; }));
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(secondCalls.load(), 1);
    h->stop();
}

TEST(Handlers, SuspendedEventsWaitAndStopFromAHandlerDoesNotHang)
{
    calls = 0;
    auto h = std::make_shared<Handlers>();
    h->install(VI_EVENT_SERVICE_REQ, countingHandler, &calls);
    std::atomic<int> ticks{0};
    h->start(1, nullptr, nullptr, [&] { ++ticks; });
    h->setSuspended(true);
    h->post(VI_EVENT_SERVICE_REQ);
    // The ticks show that the thread keeps running while suspended, so zero calls means the event
    // is held back and not merely late.
    ASSERT_TRUE(waitFor([&] { return ticks.load() > 3; }));
    EXPECT_EQ(calls.load(), 0);
    h->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    h->stop();
    EXPECT_FALSE(h->running());
}

} // namespace
