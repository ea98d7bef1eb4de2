// The message-based API beyond viRead and viWrite, through the exported functions, against
// scripted peers on loopback: formatted and buffered I/O, files, locks between sessions, handlers,
// resource searches and aliases, and the operations of other interfaces.

#include "FakeVxi11Server.h"
#include "ScriptedPeer.h"
#include "SimProcess.h"
#include "VisaSessionFixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace visatest;

namespace {

// A peer that keeps every byte it receives and answers each line by a rule.
class RecordingPeer {
public:
    explicit RecordingPeer(std::function<std::string(const std::string&)> answer)
        : answer_(std::move(answer)), peer_([this](int fd) { run(fd); })
    {
    }
    std::string resource() const { return peer_.socketResource(); }
    // Returns a copy made under the mutex, as run adds to the string from the peer's thread.
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // Handles one connection line by line until the client closes or five seconds pass without
    // data. A line is recorded before it is answered, so a test that has read the reply finds the
    // line in received(). Bytes without a line feed are not recorded until it arrives.
    void run(int fd)
    {
        std::string line;
        while (readLine(fd, line, 5000)) {
            {
                // The lock covers only the append; making and sending the answer happen outside
                // it, so received() is not held up by a slow send.
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += line;
            }
            // A successful readLine ends in a line feed, so size() - 1 cannot wrap; the rule sees
            // the line without it.
            std::string reply = answer_(line.substr(0, line.size() - 1));
            if (!reply.empty()) writeAll(fd, reply);
        }
    }
    std::function<std::string(const std::string&)> answer_;
    mutable std::mutex mutex_;
    std::string received_;
    // Must stay the last member. Members are built in order of declaration, and run may use the
    // answer, the mutex and the string as soon as the peer exists. They are also destroyed after
    // it.
    ScriptedPeer peer_;
};

// Gives fixed replies to a few queries and echoes other lines with "=ok", commands included: "CHAN
// 3" yields "CHAN 3=ok\n". An empty line returns an empty string, which the peer takes as no
// reply.
std::string instrumentAnswer(const std::string& line)
{
    if (line == "*IDN?") return "KX,KX311,SIM0001,1.0\n";
    if (line == "MEAS:VOLT?") return "1.2345E+01\n";
    if (line == "TRACE?") return "1.5,2.5,-3.25,4\n";
    if (line == "STATE?") return "ON\n";
    if (line == "BLOCK?") return std::string(10000, 'x') + "\n";
    return line.empty() ? std::string() : line + "=ok\n";
}

class MessageApiTest : public VisaTest {
protected:
    RecordingPeer peer{instrumentAnswer};
};

// Polls about once a millisecond, 3000 times at most, so the wait ends early on success and is
// bounded on failure. The condition is evaluated once more for the result.
template <class P> bool eventually(P done)
{
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace

TEST_F(MessageApiTest, PrintfScanfAndQueryfRoundTrips)
{
    ViSession vi = open(peer.resource());
    double volts = 0;
    // "1.2345E+01\n" is read as 12.345 and %lf stops before the line feed, which stays in the read
    // buffer.
    ASSERT_EQ(viQueryf(vi, "MEAS:VOLT?\n", "%lf", &volts), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(volts, 12.345);
    // The rest of that reply (its line feed) does not stand in the way of the next one.
    char idn[64] = {};
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KX,KX311,SIM0001,1.0\n");
    // Skips "KX", matches the comma and stores up to the next one, "KX311". The rest of the reply
    // is left behind for the next query to drop.
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%*[^,],%[^,]", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KX311");

    double trace[8] = {};
    // Goes in as the capacity of trace and comes back as the number of values stored, here 4 of 8.
    ViInt32 count = 8;
    // The arguments form one list: those of the write format come first, so "TRACE?" fills %s, and
    // count and trace belong to the read format.
    ASSERT_EQ(viQueryf(vi, "%s\n", "%,#lf", "TRACE?", &count, trace), VI_SUCCESS);
    EXPECT_EQ(count, 4);
    EXPECT_DOUBLE_EQ(trace[2], -3.25);

    double levels[] = {1.5, 2.25};
    // "%,2.2lf" takes two numbers from the array with two decimals each and puts a comma between
    // them: "1.50,2.25".
    ASSERT_EQ(viPrintf(vi, "LIST:CURR %,2.2lf;VOLT %d\n", levels, 7), VI_SUCCESS);
    ViInt32 ch = 3;
    ASSERT_EQ(viPrintf(vi, "CHAN %ld\n", ch), VI_SUCCESS);
    char reply[64] = {};
    // Two commands have been sent and both replies are waiting. Each %t stops at the end of one
    // message, so they come out one at a time and in order.
    ASSERT_EQ(viScanf(vi, "%t", reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "LIST:CURR 1.50,2.25;VOLT 7=ok\n");
    ASSERT_EQ(viScanf(vi, "%t", reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "CHAN 3=ok\n");
    EXPECT_EQ(peer.received(), "MEAS:VOLT?\n*IDN?\n*IDN?\nTRACE?\nLIST:CURR 1.50,2.25;VOLT 7\nCHAN 3\n");
}

TEST_F(MessageApiTest, TheWriteBufferGoesOutAtALineFeedOfTheFormatOrOnFlush)
{
    ViSession vi = open(peer.resource());
    // The next reads are meant to time out, so the wait is kept short; it is raised again before a
    // reply is expected.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "VOLT "), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "%d", 5), VI_SUCCESS);
    // Nothing has gone yet: no answer comes.
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    EXPECT_EQ(peer.received(), "");
    // A line feed that an argument brings is data, not the end of the buffer.
    ASSERT_EQ(viPrintf(vi, "%s", ";A\nB"), VI_SUCCESS);
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    ASSERT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
    // The flush also sent "B", but the peer records whole lines only. It appears after the line
    // feed written next.
    ASSERT_TRUE(eventually([&] { return peer.received() == "VOLT 5;A\n"; }));
    ASSERT_EQ(viPrintf(vi, "\n"), VI_SUCCESS);
    ASSERT_TRUE(eventually([&] { return peer.received() == "VOLT 5;A\nB\n"; }));

    // Discarded output never leaves; a write format that fails sends nothing.
    ASSERT_EQ(viPrintf(vi, "LOST"), VI_SUCCESS);
    ASSERT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
    EXPECT_EQ(viPrintf(vi, "X %b\n", 1), VI_ERROR_NSUP_FMT);
    // Sending and discarding the same buffer contradict each other, so the combined mask is
    // refused.
    EXPECT_EQ(viFlush(vi, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD), VI_ERROR_INV_MASK);
    ASSERT_EQ(viPrintf(vi, "*IDN?\n"), VI_SUCCESS);
    char idn[64];
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    ASSERT_EQ(viScanf(vi, "%*[^\n]%*c"), VI_SUCCESS);
    (void)idn;
    EXPECT_EQ(peer.received().find("LOST"), std::string::npos);

    // In flush-on-access mode every call goes out by itself.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    ViUInt16 mode = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, &mode), VI_SUCCESS);
    EXPECT_EQ(mode, VI_FLUSH_ON_ACCESS);
    ASSERT_EQ(viPrintf(vi, "STATE?"), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "\n"), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_ERROR_NSUP_ATTR_STATE);
}

TEST_F(MessageApiTest, AReplyThatDoesNotMatchTheFormatSaysWhere)
{
    ViSession vi = open(peer.resource());
    int value = 0;
    // %d meets the 'O' of "ON\n" and cannot convert it. The description has to quote that
    // character.
    EXPECT_EQ(viQueryf(vi, "STATE?\n", "%d", &value), VI_ERROR_INV_FMT);
    ViChar text[256];
    viStatusDesc(vi, VI_ERROR_INV_FMT, text);
    EXPECT_NE(std::string(text).find("'O'"), std::string::npos) << text;
    // The read buffer still holds the reply; it can be thrown away and the session goes on.
    ASSERT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);
    double volts = 0;
    ASSERT_EQ(viQueryf(vi, "MEAS:VOLT?\n", "%lf", &volts), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(volts, 12.345);
    // An unknown conversion has its own status, different from the VI_ERROR_INV_FMT of a reply
    // that does not match.
    EXPECT_EQ(viScanf(vi, "%y", &value), VI_ERROR_NSUP_FMT);
}

TEST_F(MessageApiTest, BufferedReadsAndWritesAndStringForms)
{
    ViSession vi = open(peer.resource());
    ViUInt32 n = 0;
    // viBufWrite only fills the write buffer. The count of 7 is what was buffered, and the viFlush
    // below sends it.
    ASSERT_EQ(viBufWrite(vi, reinterpret_cast<ViConstBuf>("BLOCK?\n"), 7, &n), VI_SUCCESS);
    EXPECT_EQ(n, 7u);
    ASSERT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
    std::string all;
    ViStatus status;
    int calls = 0;
    // The reply has 10001 bytes and a piece holds 777, so it takes at least 13 calls: 12 full ones
    // make 9324 and 677 remain. The call count keeps a session that returns VI_SUCCESS_MAX_CNT
    // forever from hanging the test.
    do {
        char piece[777];
        status = viBufRead(vi, reinterpret_cast<ViPBuf>(piece), sizeof piece, &n);
        all.append(piece, n);
    } while (status == VI_SUCCESS_MAX_CNT && ++calls < 100);
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(all, std::string(10000, 'x') + "\n");

    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, 64), VI_SUCCESS);
    // The I/O buffer cannot be resized, which is a warning; a mask naming no known buffer is an
    // error.
    EXPECT_EQ(viSetBuf(vi, VI_IO_IN_BUF, 64), VI_WARN_NSUP_BUF);
    EXPECT_EQ(viSetBuf(vi, 0x100, 64), VI_ERROR_INV_MASK);
    ViUInt32 size = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(size, 64u);
    // A format longer than the buffer goes out in pieces and arrives whole.
    std::string longText(200, 'L');
    ASSERT_EQ(viPrintf(vi, "%s\n", longText.c_str()), VI_SUCCESS);
    char reply[512];
    ASSERT_EQ(viScanf(vi, "%t", reply), VI_SUCCESS);
    EXPECT_EQ(std::string(reply), longText + "=ok\n");

    ViByte text[64];
    // The string forms send nothing and work on the caller's memory. They still need a valid
    // session, as the VI_NULL call at the end shows.
    ASSERT_EQ(viSPrintf(vi, text, "VOLT %.3f;CURR %d", 1.5, 2), VI_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "VOLT 1.500;CURR 2");
    int a = 0, b = 0;
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("12,34"), "%d,%d", &a, &b), VI_SUCCESS);
    EXPECT_EQ(a + b, 46);
    EXPECT_EQ(viSPrintf(VI_NULL, text, "x"), VI_ERROR_INV_OBJECT);
}

TEST_F(MessageApiTest, FilesGoToAndComeFromTheInstrument)
{
    ViSession vi = open(peer.resource());
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qelvisa-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/commands.txt", out = std::string(dir) + "/reply.txt";
    std::ofstream(in) << "*IDN?\n";
    ViUInt32 n = 0;
    // 100 is an upper limit. The file holds "*IDN?\n", so reading stops at its end and n is 6.
    ASSERT_EQ(viWriteFromFile(vi, in.c_str(), 100, &n), VI_SUCCESS);
    EXPECT_EQ(n, 6u);
    ASSERT_EQ(viReadToFile(vi, out.c_str(), 1000, &n), VI_SUCCESS);
    // The reply is 21 bytes with its line feed; the read ends with the message, well below the
    // 1000 allowed.
    EXPECT_EQ(n, 21u);
    std::stringstream got;
    got << std::ifstream(out).rdbuf();
    EXPECT_EQ(got.str(), "KX,KX311,SIM0001,1.0\n");
    // With append on, a second reply is added to the file.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_FILE_APPEND_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viWriteFromFile(vi, in.c_str(), 100, &n), VI_SUCCESS);
    ASSERT_EQ(viReadToFile(vi, out.c_str(), 1000, &n), VI_SUCCESS);
    std::stringstream twice;
    twice << std::ifstream(out).rdbuf();
    EXPECT_EQ(twice.str(), "KX,KX311,SIM0001,1.0\nKX,KX311,SIM0001,1.0\n");
    EXPECT_EQ(viWriteFromFile(vi, (std::string(dir) + "/missing").c_str(), 10, &n), VI_ERROR_FILE_ACCESS);
    // Missing directories are not created: the file cannot be opened, and that gives the same
    // status as a missing source file.
    EXPECT_EQ(viReadToFile(vi, (std::string(dir) + "/no/such/dir").c_str(), 10, &n), VI_ERROR_FILE_ACCESS);
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
}

TEST_F(MessageApiTest, LocksBetweenSessionsOfTheProcess)
{
    ViSession a = open(peer.resource()), b = open(peer.resource());
    ViChar key[VI_FIND_BUFLEN];
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    // The second lock by the same session is a nested level, so two unlocks are needed below
    // before another session gets in.
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
    ViAccessMode state = 0;
    ASSERT_EQ(viGetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    EXPECT_EQ(state, VI_EXCLUSIVE_LOCK);
    // The lock is checked on each path to the instrument: plain writes, formatted output and the
    // device clear.
    EXPECT_EQ(write(b, "STATE?\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viPrintf(b, "STATE?\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viClear(b), VI_ERROR_RSRC_LOCKED);
    // With timeout 0 the refusal comes as VI_ERROR_RSRC_LOCKED; with 50 ms the call waits and ends
    // in VI_ERROR_TMO.
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 50, VI_NULL, VI_NULL), VI_ERROR_TMO);
    EXPECT_EQ(viUnlock(b), VI_ERROR_SESN_NLOCKED);
    // The lock holder works on; attributes of the other session stay readable.
    double volts = 0;
    EXPECT_EQ(viQueryf(a, "MEAS:VOLT?\n", "%lf", &volts), VI_SUCCESS);

    // A waiting session gets the lock once the holder lets go of its last level.
    std::atomic<ViStatus> waited{1};
    std::thread waiter([&] { waited = viLock(b, VI_EXCLUSIVE_LOCK, 10000, VI_NULL, VI_NULL); });
    EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    // Joining before the check makes sure that viLock has returned; its ten-second limit bounds
    // the wait.
    waiter.join();
    EXPECT_EQ(waited.load(), VI_SUCCESS);
    EXPECT_EQ(write(a, "STATE?\n"), VI_ERROR_RSRC_LOCKED);
    // Closing a session gives its locks back.
    ASSERT_EQ(viClose(b), VI_SUCCESS);
    EXPECT_EQ(write(a, "x\n"), VI_SUCCESS);

    // Shared locks: the key lets another session in.
    ViSession c = open(peer.resource()), d = open(peer.resource());
    // The requested key is granted as it stands and copied to key, which session c then presents
    // to share the lock.
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, "bench-7", key), VI_SUCCESS);
    EXPECT_STREQ(key, "bench-7");
    ViChar joined[VI_FIND_BUFLEN];
    EXPECT_EQ(viLock(c, VI_SHARED_LOCK, 0, key, joined), VI_SUCCESS);
    EXPECT_EQ(viLock(d, VI_SHARED_LOCK, 0, "other", joined), VI_ERROR_RSRC_LOCKED);
    // Asks for a shared lock with neither a key nor a buffer to receive one, which is a bad
    // argument and not a locked resource.
    EXPECT_EQ(viLock(d, VI_SHARED_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_INV_ACCESS_KEY);
    EXPECT_EQ(write(c, "x\n"), VI_SUCCESS);
    EXPECT_EQ(write(d, "x\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viLock(a, 7, 0, VI_NULL, VI_NULL), VI_ERROR_INV_LOCK_TYPE);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(viUnlock(c), VI_SUCCESS);
    // Both sharers have unlocked, so a session without the key may write again.
    EXPECT_EQ(write(d, "x\n"), VI_SUCCESS);

    // Opening with a lock: a second such open waits for the open timeout, then gives up.
    ViSession e = VI_NULL, f = VI_NULL;
    // e keeps its exclusive lock while f is tried, so the second open can only run out its 50 ms.
    // The handle f must then be VI_NULL.
    ASSERT_EQ(viOpen(rm, peer.resource().c_str(), VI_EXCLUSIVE_LOCK, 0, &e), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, peer.resource().c_str(), VI_EXCLUSIVE_LOCK, 50, &f), VI_ERROR_TMO);
    EXPECT_EQ(f, VI_NULL);
    EXPECT_EQ(viOpen(rm, peer.resource().c_str(), 3, 0, &f), VI_ERROR_INV_ACC_MODE);
}

namespace {

// Written on the library's handler thread and read by the test, hence the atomics. A log lives on
// the test's stack, so the test has to uninstall the handler or close the session before it
// returns.
struct HandlerLog {
    std::atomic<int> calls{0};
    std::atomic<ViEventType> type{0};
    std::atomic<ViEventType> contextType{0};
    std::atomic<ViUInt16> stb{0};
};

// Fills the log passed as user pointer. calls is raised last, so a test that has seen the new
// count also sees the type, context type and status byte of that event.
ViStatus _VI_FUNCH onServiceRequest(ViSession vi, ViEventType type, ViEvent context, ViAddr user)
{
    auto log = static_cast<HandlerLog*>(user);
    log->type = type;
    ViEventType t = 0;
    // Reads the type back from the context, which shows that the handler is given a usable event
    // object and not just a number.
    viGetAttribute(context, VI_ATTR_EVENT_TYPE, &t);
    log->contextType = t;
    // A handler may talk to the instrument: it runs on a thread of the library, not a transport's.
    ViUInt16 stb = 0;
    if (viReadSTB(vi, &stb) == VI_SUCCESS) log->stb = stb;
    ++log->calls;
    return VI_SUCCESS;
}

class FakeVxi11Test : public VisaTest {
protected:
    // The fake server is a member and exists before SetUp runs, so its port is known here. The
    // variable must be set before a session is opened and must replace an old value, as another
    // test's server may have had a different port.
    void SetUp() override
    {
        VisaTest::SetUp();
        setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(server.portmapperPort()).c_str(), 1);
    }
    FakeVxi11Server server;
};

} // namespace

TEST_F(FakeVxi11Test, CalledOncePerEventAndNotAfterUninstalling)
{
    ViSession vi = open(FakeVxi11Server::resource());
    HandlerLog log;
    server.setStatusByte(0x40);
    EXPECT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, nullptr, &log), VI_ERROR_INV_HNDLR_REF);
    // Trigger events are not offered on this session, so the event type is refused even with a
    // valid handler.
    EXPECT_EQ(viInstallHandler(vi, VI_EVENT_TRIG, onServiceRequest, &log), VI_ERROR_INV_EVENT);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS_EVENT_EN);
    // Enabling reaches the instrument: the server has been told to send service requests.
    ASSERT_TRUE(server.srqEnabled());

    // Sends the next request only after the last was handled, so a lost event fails at its own
    // number i instead of hiding in a total.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(server.sendServiceRequest());
        ASSERT_TRUE(eventually([&] { return log.calls.load() == i; })) << i;
    }
    EXPECT_EQ(log.type.load(), VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(log.contextType.load(), VI_EVENT_SERVICE_REQ);
    // The handler got this value with viReadSTB, so it also shows that calling the instrument from
    // within a handler works.
    EXPECT_EQ(log.stb.load(), 0x40);

    // The queue works beside the handler: both see the next event.
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_TRUE(server.sendServiceRequest());
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    ASSERT_TRUE(eventually([&] { return log.calls.load() == 4; }));

    // The user value is part of what identifies a handler, so the same function with a null
    // pointer is not found and stays installed.
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest, nullptr), VI_ERROR_INV_HNDLR_REF);
    ASSERT_EQ(viUninstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log), VI_SUCCESS);
    ASSERT_TRUE(server.sendServiceRequest());
    // The queue shows that the event has arrived. The short sleep then leaves time for a wrong
    // handler call before the count is checked.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.calls.load(), 4);

    // Turns off the queue and the handler mechanism together. With neither left the server is told
    // to stop, and disabling once more reports that it was already off.
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_ALL_MECH), VI_SUCCESS);
    EXPECT_FALSE(server.srqEnabled());
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR), VI_SUCCESS_EVENT_DIS);
}

TEST_F(FakeVxi11Test, SuspendedEventsAreDeliveredWhenResumedAndCloseStopsTheThread)
{
    ViSession vi = open(FakeVxi11Server::resource());
    HandlerLog log;
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log), VI_SUCCESS);
    // Enables the event but holds it back: the request below is kept and no handler runs.
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_TRUE(server.sendServiceRequest());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.calls.load(), 0);
    // The event was already enabled in suspended form, hence VI_SUCCESS_EVENT_EN, but the call
    // still switches it to delivery and the kept request is handed over.
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS_EVENT_EN);
    ASSERT_TRUE(eventually([&] { return log.calls.load() == 1; }));
    // Must come before log goes out of scope, since a handler still running would write to it.
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

namespace {

// Runs searches against a configuration file in a temporary directory instead of the user's own.
// It opens its own resource manager because the environment has to be in place before that
// happens.
class ResourceSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        std::string base = dir_;
        mkdir((base + "/qel900").c_str(), 0700);
        std::ofstream(base + "/qel900/visa.conf") << "# bench\nLoad1 = " << peer_.resource() << "\n"
                                                  << "Psu = TCPIP::10.9.8.7::INSTR\n"
                                                  << "Broken = TCPIP::host::99999::SOCKET\n";
        // The text is copied before setenv, which may invalidate the pointer. hadOld_ keeps a
        // variable that was unset apart from one that was empty, so TearDown can restore either.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", dir_, 1);
        // Keeps a discovery setting of the surrounding environment from adding resources to the
        // results.
        unsetenv("QEL900_VISA_DISCOVERY");
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override
    {
        viClose(rm);
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::string base = dir_;
        unlink((base + "/qel900/visa.conf").c_str());
        rmdir((base + "/qel900").c_str());
        rmdir(dir_);
    }
    // Collects the names a search finds. A status other than VI_SUCCESS gives an empty list and is
    // left to the caller to judge.
    std::vector<std::string> find(const char* expression, ViStatus& status)
    {
        std::vector<std::string> out;
        ViFindList list = VI_NULL;
        ViUInt32 count = 0;
        ViChar name[VI_FIND_BUFLEN];
        status = viFindRsrc(rm, expression, &list, &count, name);
        if (status != VI_SUCCESS) return out;
        out.push_back(name);
        // viFindRsrc already delivered the first name, so count - 1 calls remain. One further call
        // must report the end of the list.
        for (ViUInt32 i = 1; i < count; ++i) {
            EXPECT_EQ(viFindNext(list, name), VI_SUCCESS);
            out.push_back(name);
        }
        EXPECT_EQ(viFindNext(list, name), VI_ERROR_RSRC_NFOUND);
        EXPECT_EQ(viClose(list), VI_SUCCESS);
        return out;
    }

    ViSession rm = VI_NULL;
    RecordingPeer peer_{instrumentAnswer};
    char dir_[40] = "/tmp/qelvisa-search-XXXXXX";
    std::string saved_;
    bool hadOld_ = false;
};

} // namespace

TEST_F(ResourceSearchTest, AliasesAreOpenedParsedAndListed)
{
    ViSession vi = VI_NULL;
    // The file spells it "Load1": aliases are matched without regard to case.
    ASSERT_EQ(viOpen(rm, "load1", VI_NO_LOCK, 0, &vi), VI_SUCCESS);
    char idn[64];
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KX,KX311,SIM0001,1.0\n");
    ViChar name[VI_FIND_BUFLEN];
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    // The session reports the resource behind the alias, not the alias it was opened with.
    EXPECT_EQ(std::string(name), peer_.resource());

    ViUInt16 type = 0, board = 9;
    ViChar cls[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    // The file gives no device name for Psu. The expanded form fills in inst0, and it is that full
    // form which searches list.
    ASSERT_EQ(viParseRsrcEx(rm, "Psu", &type, &board, cls, expanded, alias), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    EXPECT_EQ(board, 0);
    EXPECT_STREQ(cls, "INSTR");
    EXPECT_STREQ(expanded, "TCPIP::10.9.8.7::inst0::INSTR");
    EXPECT_STREQ(alias, "Psu");
    // The full name of an aliased resource still tells its alias.
    ASSERT_EQ(viParseRsrcEx(rm, "tcpip0::10.9.8.7::inst0::instr", &type, &board, cls, expanded, alias), VI_SUCCESS);
    EXPECT_STREQ(alias, "Psu");
    ASSERT_EQ(viParseRsrcEx(rm, "ASRL3::INSTR", &type, &board, cls, expanded, alias), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_ASRL);
    EXPECT_EQ(board, 3);
    EXPECT_STREQ(alias, "");
    // Parsing only takes the name apart, so it works for an interface on which this library offers
    // no operations.
    ASSERT_EQ(viParseRsrc(rm, "GPIB0::5::INSTR", &type, &board), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_GPIB);
    EXPECT_EQ(viParseRsrc(rm, "Broken", &type, &board), VI_ERROR_INV_RSRC_NAME);
    // The reason names the line of the file that was skipped.
    ViChar why[256];
    viStatusDesc(rm, VI_ERROR_INV_RSRC_NAME, why);
    EXPECT_NE(std::string(why).find("visa.conf:4"), std::string::npos) << why;
    EXPECT_EQ(viParseRsrc(rm, "NoSuchAlias", &type, &board), VI_ERROR_INV_RSRC_NAME);
    // vi is an instrument session; parsing needs a resource manager handle.
    EXPECT_EQ(viParseRsrc(vi, "ASRL1::INSTR", &type, &board), VI_ERROR_INV_OBJECT);

    ViStatus status;
    auto all = find("?*", status);
    ASSERT_EQ(status, VI_SUCCESS);
    EXPECT_NE(std::find(all.begin(), all.end(), peer_.resource()), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "TCPIP::10.9.8.7::inst0::INSTR"), all.end());
    auto sockets = find("?*SOCKET", status);
    ASSERT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(sockets, std::vector<std::string>{peer_.resource()});
    // The braces add a condition on an attribute. 6 is the value of VI_INTF_TCPIP, so of the two
    // configured resources Psu alone passes both parts.
    auto tcpipInstr = find("?*INSTR{VI_ATTR_INTF_TYPE==6}", status);
    EXPECT_EQ(tcpipInstr, std::vector<std::string>{"TCPIP::10.9.8.7::inst0::INSTR"});
    find("GPIB?*", status);
    EXPECT_EQ(status, VI_ERROR_RSRC_NFOUND);
    // An attribute name that is not known makes the expression invalid, which differs from a valid
    // one that finds nothing.
    find("?*{VI_ATTR_NOPE==1}", status);
    EXPECT_EQ(status, VI_ERROR_INV_EXPR);
    // Without a list handle the first name still comes back.
    ViUInt32 count = 0;
    ASSERT_EQ(viFindRsrc(rm, "?*SOCKET", VI_NULL, &count, name), VI_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(viFindNext(VI_NULL, name), VI_ERROR_INV_OBJECT);
}

TEST_F(MessageApiTest, OperationsOfOtherInterfacesAreNotSupported)
{
    ViSession vi = open(peer.resource());
    // The outputs start non-zero, so the zeros checked below show that an unsupported operation
    // still clears them.
    ViUInt8 byte = 7;
    ViUInt32 n = 5;
    ViJobId job = 9;
    EXPECT_EQ(viGpibControlREN(vi, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viGpibSendIFC(vi), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viGpibCommand(vi, reinterpret_cast<ViConstBuf>("x"), 1, &n), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(viIn8(vi, VI_LOCAL_SPACE, 0, &byte), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(viOut32(vi, VI_LOCAL_SPACE, 0, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMapAddress(vi, VI_LOCAL_SPACE, 0, 16, VI_FALSE, VI_NULL, VI_NULL), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viReadAsync(vi, &byte, 1, &job), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(job, 0u);
    EXPECT_EQ(viUsbControlIn(vi, 0, 0, 0, 0, 0, VI_NULL, VI_NULL), VI_ERROR_NSUP_OPER);
    // The handle is checked before the operation: an unknown session is VI_ERROR_INV_OBJECT and
    // not VI_ERROR_NSUP_OPER.
    EXPECT_EQ(viGpibControlREN(0x7FFFFFF0, 1), VI_ERROR_INV_OBJECT);
    viPeek8(vi, VI_NULL, &byte);
    EXPECT_EQ(byte, 0);
}

TEST_F(VisaTest, HandlersOfTheInProcessSimulatorRunWithoutAnyoneWaiting)
{
    // The simulator has no thread of its own; the handler thread gives it its turns.
    ViSession vi = open("SIM::KX311::INSTR");
    HandlerLog log;
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    // 60 is 32 + 16 + 8 + 4, the four error bits of the event status register. *SRE 32 lets their
    // summary bit raise a service request.
    ASSERT_EQ(viPrintf(vi, "*CLS;*ESE 60;*SRE 32\n"), VI_SUCCESS);
    // An unknown command sets the command error bit, 32, which the mask 60 lets through to the
    // summary bit. That raises the request, and 0x40 in the status byte marks it.
    ASSERT_EQ(viPrintf(vi, "NO:SUCH:COMMAND\n"), VI_SUCCESS);
    ASSERT_TRUE(eventually([&] { return log.calls.load() == 1; }));
    EXPECT_NE(log.stb.load() & 0x40, 0);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(MessageApiTest, ClearAndInputFlushesDropWhatIsBuffered)
{
    ViSession vi = open(peer.resource());
    // A device clear ends the message in the write buffer too.
    ASSERT_EQ(viPrintf(vi, "LOST"), VI_SUCCESS);
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    char reply[64];
    ASSERT_EQ(viQueryf(vi, "STATE?\n", "%t", reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "ON\n");
    EXPECT_EQ(peer.received().find("LOST"), std::string::npos);

    // The rest of a reply in the session's input buffer goes with VI_IO_IN_BUF.
    ASSERT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
    std::string first;
    // Takes "KX" and leaves the other 19 bytes of the reply in the session, where the next read
    // would find them if they were not flushed.
    ASSERT_EQ(readOnce(vi, first, 2), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(first, "KX");
    ASSERT_EQ(viFlush(vi, VI_IO_IN_BUF), VI_SUCCESS);
    ASSERT_EQ(write(vi, "STATE?\n"), VI_SUCCESS);
    std::string next;
    ASSERT_EQ(readOnce(vi, next), VI_SUCCESS);
    EXPECT_EQ(next, "ON\n");
}

TEST_F(VisaTest, LocksReachTheInstrumentOverVxi11AndHislip)
{
    // Two spellings of one instrument are two resources here, so only the instrument's own lock
    // can keep the second session out: what another program on another machine would meet.
    qeltest::SimProcess sim(qeltest::allServersOnFreePorts());
    ASSERT_TRUE(sim.ok()) << sim.error();
    // Must be set before open, as the simulator's portmapper listens on a free port of its own.
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(sim.portmapperPort()).c_str(), 1);
    const std::string hislip = "::hislip0," + std::to_string(sim.hislipPort()) + "::INSTR";
    struct Row {
        std::string a, b;
    } rows[] = {
        {"TCPIP::127.0.0.1::inst0::INSTR", "TCPIP::localhost::inst0::INSTR"},
        {"TCPIP::127.0.0.1" + hislip, "TCPIP::localhost" + hislip},
    };
    for (auto& r : rows) {
        ViSession a = open(r.a), b = open(r.b);
        ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS) << r.a;
        // The table of this process sees two different names and grants the lock, so the refusal
        // has to come from the instrument.
        EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED) << r.b;
        // The refusal gave the lock of this process back: b holds nothing.
        EXPECT_EQ(viUnlock(b), VI_ERROR_SESN_NLOCKED);
        char idn[64];
        EXPECT_EQ(viQueryf(a, "*IDN?\n", "%t", idn), VI_SUCCESS);
        ASSERT_EQ(viUnlock(a), VI_SUCCESS);
        // Session b gets the lock only if viUnlock on a also released it at the instrument and not
        // just in this process.
        EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS) << r.b;
        EXPECT_EQ(viUnlock(b), VI_SUCCESS);
        viClose(a);
        viClose(b);
    }
}

TEST_F(VisaTest, AnotherLinkIsKeptOutOfAVxi11InstrumentWhileLocked)
{
    qeltest::SimProcess sim(qeltest::allServersOnFreePorts());
    ASSERT_TRUE(sim.ok()) << sim.error();
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(sim.portmapperPort()).c_str(), 1);
    ViSession a = open("TCPIP::127.0.0.1::inst0::INSTR"), b = open("TCPIP::localhost::inst0::INSTR");
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    // b asked for no lock itself. Its plain write is turned away by the instrument, and the read
    // after it likewise.
    EXPECT_EQ(write(b, "*CLS\n"), VI_ERROR_RSRC_LOCKED);
    std::string reply;
    EXPECT_EQ(readOnce(b, reply), VI_ERROR_RSRC_LOCKED);
    // Closing the holder's session gives the instrument back.
    ASSERT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(write(b, "*CLS\n"), VI_SUCCESS);
}

TEST_F(FakeVxi11Test, AFullWriteBufferGoesOutWithoutEndAndTheLineFeedWithIt)
{
    ViSession vi = open(FakeVxi11Server::resource());
    // The output is 16 characters and a line feed, 17 bytes. With room for 8 it leaves as 8, 8 and
    // 1.
    ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 8), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "%s\n", "0123456789ABCDEF"), VI_SUCCESS);
    auto writes = server.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].data, "01234567");
    EXPECT_EQ(writes[1].data, "89ABCDEF");
    EXPECT_EQ(writes[2].data, "\n");
    // 0x08 is the END flag of a VXI-11 write. Only the last piece may carry it, or the instrument
    // would take "01234567" for a whole message.
    EXPECT_EQ(writes[0].flags & 0x08u, 0u);
    EXPECT_EQ(writes[1].flags & 0x08u, 0u);
    EXPECT_EQ(writes[2].flags & 0x08u, 0x08u);
}
