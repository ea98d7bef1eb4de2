// ASRL sessions on a pseudo-terminal pair: the test holds the master end, the session the slave.

#include "VisaSessionFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace visatest;

namespace {

// Each test plays the instrument on the master end of a pseudo-terminal while a VISA session works
// on the slave end. SetUp opens the pair and builds the resource name from the slave's path; send
// and receive then move raw bytes at the master, and the session side goes through the fixture's
// VISA helpers. The test keeps its own slave descriptor open, so settings made through the session
// can be read back from the terminal itself. Together the tests cover where reads end, what writes
// add, line settings, clearing, exclusive use and the loss of the other end.
class SerialTest : public VisaTest {
protected:
    void SetUp() override
    {
        VisaTest::SetUp();
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        resource = "ASRL" + path + "::INSTR";
    }
    void TearDown() override
    {
        VisaTest::TearDown();
        // The base has torn down while both ends were still open. A test that closes an end itself
        // must set it to -1, or it would be closed twice here.
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }

    // The bytes must go out in one write; a short write fails the test instead of being retried.
    void send(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Waits up to 3 s for each piece and stops at a timeout, an error or the end. The result can
    // be shorter than n, or longer because a read takes up to 256 bytes, so callers compare the
    // whole string.
    std::string receive(std::size_t n)
    {
        std::string out;
        while (out.size() < n) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) break;
            char buf[256];
            ssize_t got = ::read(master, buf, sizeof buf);
            if (got <= 0) break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    int master = -1, slave = -1;
    std::string path, resource;
};

} // namespace

TEST_F(SerialTest, QueryEndsAtLineFeedByDefault)
{
    ViSession vi = open(resource);
    ASSERT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(receive(6), "*IDN?\n");
    // Both lines go out in one write, so the first read has to stop at its line feed and leave
    // "next\n" for the second.
    send("KX Instruments,KX311,SIM00001,1.0\nnext\n");
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "KX Instruments,KX311,SIM00001,1.0\n");
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "next\n");
}

TEST_F(SerialTest, LineSettingsHaveDefaultsAndRefuseWhatTheLineCannotDo)
{
    ViSession vi = open(resource);
    struct Default {
        ViAttr attribute;
        ViUInt32 value;
    };
    ViUInt32 baud = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    EXPECT_EQ(baud, 9600u);
    const Default defaults[] = {
        {VI_ATTR_ASRL_DATA_BITS, 8},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
        {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
        {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE},
        {VI_ATTR_INTF_TYPE, VI_INTF_ASRL},
    };
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.attribute);
        // None of the defaults is 0xFFFF, so a call that reports success without storing a value
        // is caught.
        ViUInt16 v = 0xFFFF;
        EXPECT_EQ(viGetAttribute(vi, d.attribute, &v), VI_SUCCESS);
        EXPECT_EQ(v, d.value);
    }
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    termios t{};
    // Read through the test's own descriptor: this shows that the settings reached the terminal,
    // not just the session's attributes.
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // With these flags on, the terminal would hold input back until a line is complete, echo it to
    // the sender and turn some control bytes into signals.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_TRUE(t.c_cflag & CLOCAL);

    // A pseudo-terminal has no parity and always 8 data bits: the refusal leaves the old setting.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN), VI_ERROR_NSUP_ATTR_STATE);
    ViUInt16 parity = 0xFFFF;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_PARITY, &parity), VI_SUCCESS);
    EXPECT_EQ(parity, VI_ASRL_PAR_NONE);

    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 12345), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 9), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK), VI_ERROR_NSUP_ATTR_STATE);
    // The refused 12345 must not have replaced the 115200 set earlier.
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    EXPECT_EQ(baud, 115200u);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
}

TEST_F(SerialTest, EndInAndEndOutChangeWhereReadsEndAndWhatWritesAdd)
{
    ViSession vi = open(resource);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    std::string got;

    // With no end condition the line feed is plain data, so the read runs into the 200 ms timeout,
    // yet still hands over the four bytes it got.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    send("1.5\n");
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    EXPECT_EQ(got, "1.5\n");

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
    // With 8 data bits the last bit is the top one, which 0x81 has set and the letters do not. The
    // literal is split because "c" and "d" would otherwise be read as more hex digits.
    send("ab\x81"
         "cd");
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "ab\x81");
    // "cd" is still waiting after the read that ended at 0x81; drop it before the next step.
    ASSERT_EQ(viClear(vi), VI_SUCCESS);

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    ASSERT_EQ(write(vi, "VOLT 5"), VI_SUCCESS);
    // Six characters were written and seven arrive: the line feed was added by the session.
    EXPECT_EQ(receive(7), "VOLT 5\n");
}

TEST_F(SerialTest, ClearFlushesWhatIsWaiting)
{
    ViSession vi = open(resource);
    send("stale\n");
    // Gives the stale line time to reach the slave's input; if it came after the clear, the read
    // below would return it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    send("fresh\n");
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_SUCCESS);
    EXPECT_EQ(got, "fresh\n");
}

TEST_F(SerialTest, ALineIsForOneSessionAndMissingPortsAreNotFound)
{
    ViSession vi = open(resource);
    ViSession second = VI_NULL;
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &second), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(viOpen(rm, "ASRL/dev/no-such-tty::INSTR", VI_NO_LOCK, 0, &second), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viOpen(rm, "ASRL0::INSTR", VI_NO_LOCK, 0, &second), VI_ERROR_RSRC_NFOUND);
    // The null device exists and can be opened but is no terminal, so it counts as not found too.
    EXPECT_EQ(viOpen(rm, "ASRL/dev/null::INSTR", VI_NO_LOCK, 0, &second), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    // The same name that was busy opens once the first session is closed.
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &second), VI_SUCCESS);
}

TEST_F(SerialTest, OtherEndGoingAwayIsAnErrorAndTheSessionStillCloses)
{
    ViSession vi = open(resource);
    ::close(master);
    master = -1;
    std::string got;
    ViStatus status = readOnce(vi, got);
    // Either status will do: the test asks for a connection or I/O error rather than a timeout,
    // and for a close that still works.
    EXPECT_TRUE(status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO) << describe(vi, status);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}
