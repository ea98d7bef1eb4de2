// Several VISA sessions on one in-process simulated load, from threads of their own: each session is a
// client with its own replies, over the one shared instrument.

#include "VisaSessionFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace visatest;

namespace {

// Sessions that name the same simulated instrument share its state and error queue, while each
// keeps its own input and unread replies. The tests use both sides of that: replies are checked on
// the session that asked, and errors are often read through another session. Each test has a
// serial of its own in the resource name, so that no errors or settings carry over from one test
// to the next.
class SimSessionsTest : public VisaTest {};

TEST_F(SimSessionsTest, ThreadsOnOneSimulatedLoadEachGetTheirOwnReplies)
{
    const std::string resource = "SIM::KX311::serial=MANY1::INSTR";
    constexpr int threads = 8, rounds = 200;
    // The workers only count; the totals are checked after all of them have been joined.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ViSession vi = VI_NULL;
            if (viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &vi) != VI_SUCCESS) {
                ++failed;
                return;
            }
            // For t = 2 the message is "*TST?;*TST?;*TST?" and the reply "+0;+0;+0".
            viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
            // Thread t asks t+1 queries in one message, so a reply with another count of fields is not its own.
            std::string message = "*TST?", expected = "+0";
            for (int i = 0; i < t; ++i) {
                message += ";*TST?";
                expected += ";+0";
            }
            for (int r = 0; r < rounds; ++r) {
                std::string reply;
                if (write(vi, message + "\n") != VI_SUCCESS || readAll(vi, reply) != VI_SUCCESS)
                    ++failed;
                else if (reply != expected + "\n")
                    ++wrong;
            }
            viClose(vi);
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // A new session on the same instrument sees the shared error queue, so an error caused by any
    // worker would show here.
    ViSession check = open(resource);
    EXPECT_EQ(query(check, "SYST:ERR?"), "+0,\"No error\"\n");
}

TEST_F(SimSessionsTest, OnlyASessionsOwnNextMessageInterruptsItsQuery)
{
    const std::string resource = "SIM::KX311::serial=MANY2::INSTR";
    ViSession a = open(resource), b = open(resource);
    // This reply stays unread while b makes a whole query of its own; it must neither be lost nor
    // count as interrupted.
    ASSERT_EQ(write(a, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(query(b, "*TST?"), "+0\n");
    std::string reply;
    EXPECT_EQ(readAll(a, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "KX Instruments,KX311,MANY2,1.0\n");
    EXPECT_EQ(query(b, "SYST:ERR?"), "+0,\"No error\"\n");

    ASSERT_EQ(write(a, "*IDN?\n"), VI_SUCCESS);
    // The second message comes before the first reply was read, so that reply is dropped and only
    // "+0" is left to read.
    ASSERT_EQ(write(a, "*TST?\n"), VI_SUCCESS);
    EXPECT_EQ(readAll(a, reply), VI_SUCCESS);
    EXPECT_EQ(reply, "+0\n");
    // The error arose on a but is read on b, because the queue belongs to the instrument.
    EXPECT_EQ(query(b, "SYST:ERR?"), "-410,\"Query INTERRUPTED\"\n");
}

TEST_F(SimSessionsTest, AReadWithNothingToAnswerIsQueryUnterminated)
{
    ViSession vi = open("SIM::KX311::serial=MANY3::INSTR");
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50);
    // A setting produces no reply, so the read below has nothing to wait for and times out, which
    // also queues the -420 error.
    ASSERT_EQ(write(vi, "CURR 1\n"), VI_SUCCESS);
    std::string reply;
    EXPECT_EQ(readOnce(vi, reply), VI_ERROR_TMO);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
    EXPECT_EQ(query(vi, "SYST:ERR?"), "-420,\"Query UNTERMINATED\"\n");
}

TEST_F(SimSessionsTest, AClosedSessionsHalfMessageIsDiscarded)
{
    const std::string resource = "SIM::KX311::serial=MANY4::INSTR";
    ViSession leaving = open(resource);
    ViUInt32 done = 0;
    // Without END and without a line feed, the four bytes stay an unfinished message.
    viSetAttribute(leaving, VI_ATTR_SEND_END_EN, VI_FALSE);
    ASSERT_EQ(viWrite(leaving, reinterpret_cast<ViConstBuf>("*IDN"), 4, &done), VI_SUCCESS);
    viClose(leaving);
    ViSession next = open(resource);
    // Had "*IDN" been kept, it would run together with this query and spoil it, leaving an error
    // in the queue.
    EXPECT_EQ(query(next, "*IDN?"), "KX Instruments,KX311,MANY4,1.0\n");
    EXPECT_EQ(query(next, "SYST:ERR?"), "+0,\"No error\"\n");
}

} // namespace
