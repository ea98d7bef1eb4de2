// Our VISA library against the simulator's own servers, an independent implementation of the
// device side of SOCKET, VXI-11 and HiSLIP, running as a helper process.

#include "SimProcess.h"
#include "VisaSessionFixture.h"

#include <cstdlib>

using namespace visatest;
using qeltest::SimProcess;

namespace {

// Runs each test against a simulator process of its own. The test gathers options, starts
// SimProcess, and puts the port it reports into the resource string or the portmapper variable
// before opening a session. The process is a local of the test body and so is gone before TearDown
// closes rm, which is why the tests close their sessions themselves.
class SimulatorServerTest : public VisaTest {};

std::string hislipResource(const SimProcess& sim)
{
    return "TCPIP::127.0.0.1::hislip0," + std::to_string(sim.hislipPort()) + "::INSTR";
}

} // namespace

TEST_F(SimulatorServerTest, Vxi11QueriesAndServiceRequestsEndToEnd)
{
    auto options = qeltest::allServersOnFreePorts();
    options.insert(options.end(), {"--model", "KX320"});
    SimProcess sim(options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    // The port is known only once the process runs, and it must be set before the open below looks
    // for the portmapper.
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(sim.portmapperPort()).c_str(), 1);
    ViSession vi = open("TCPIP::127.0.0.1::inst0::INSTR");
    EXPECT_EQ(query(vi, "*IDN?"), "KX Instruments,KX320,SIM00001,1.0\n");

    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // 60 is 32 + 16 + 8 + 4, the four error bits of the standard event register. *SRE 32 lets
    // their summary bit raise a service request. *CLS comes first so that old errors don't raise
    // one, which the short wait confirms.
    ASSERT_EQ(write(vi, "*CLS;*ESE 60;*SRE 32\n"), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 100, &type, VI_NULL), VI_ERROR_TMO);
    ASSERT_EQ(write(vi, "NO:SUCH:HEADER\n"), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    // 0x40 is the request bit and 0x20 the event summary bit behind it.
    EXPECT_EQ(stb & 0x60, 0x60);
    // The mask 0x3C is the same 60 and hides bits such as power-on. What remains is 32, a command
    // error.
    EXPECT_EQ(std::stoi(query(vi, "*ESR?")) & 0x3C, 32);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(SimulatorServerTest, SocketQueryAndAConnectionTheServerDrops)
{
    auto options = qeltest::allServersOnFreePorts();
    options.insert(options.end(), {"--close-after", "2"});
    SimProcess sim(options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    ViSession vi = open("TCPIP::127.0.0.1::" + std::to_string(sim.socketPort()) + "::SOCKET");
    EXPECT_EQ(query(vi, "*IDN?"), "KX Instruments,KX311,SIM00001,1.0\n");
    // The server closes after its second message; a later exchange must fail, not hang.
    ViStatus status = VI_SUCCESS;
    // A write to a connection the peer has just closed can still succeed, so the failure may show
    // only in the read or in a later round. VISA errors are negative, and the first one ends the
    // loop.
    for (int i = 0; i < 3 && status >= 0; ++i) {
        std::string reply;
        status = write(vi, "*IDN?\n");
        if (status >= 0) status = readAll(vi, reply);
    }
    EXPECT_TRUE(status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO) << describe(vi, status);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(SimulatorServerTest, HislipSessionsQueryClearAndHearServiceRequests)
{
    SimProcess sim(qeltest::allServersOnFreePorts());
    ASSERT_TRUE(sim.ok()) << sim.error();
    ViSession a = open(hislipResource(sim)), b = open(hislipResource(sim));
    EXPECT_EQ(query(a, "*IDN?"), "KX Instruments,KX311,SIM00001,1.0\n");
    ViUInt32 hislipVersion = 0;
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_TCPIP_HISLIP_VERSION, &hislipVersion), VI_SUCCESS);
    // The major version stands in the top 12 bits, so this is 1.0.
    EXPECT_EQ(hislipVersion, 0x00100000u);

    // Both sessions enable events before the error is made, so neither can miss the request.
    for (ViSession vi : {a, b}) ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(write(a, "*CLS;*ESE 60;*SRE 32\n"), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(a, VI_EVENT_SERVICE_REQ, 100, &type, VI_NULL), VI_ERROR_TMO);
    ASSERT_EQ(write(b, "NO:SUCH:HEADER\n"), VI_SUCCESS);
    // Status byte and enable register are the instrument's: every session hears the request.
    for (ViSession vi : {a, b}) EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(a, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x60, 0x60);
    EXPECT_EQ(std::stoi(query(a, "*ESR?")) & 0x3C, 32);

    // A clear in the middle of a program message drops it; the other session is not touched.
    ASSERT_EQ(viSetAttribute(a, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    // Without END this stays an unfinished message. Had it survived the clear, the next query
    // would arrive joined to it as "CURR 2CURR 1;CURR?".
    ASSERT_EQ(write(a, "CURR 2"), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(a, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(viClear(a), VI_SUCCESS);
    EXPECT_EQ(query(a, "CURR 1;CURR?"), "+1.00000E+00\n");
    // The value set through a is read through b: the setting belongs to the instrument, not to the
    // session.
    EXPECT_EQ(query(b, "CURR?"), "+1.00000E+00\n");
    ASSERT_EQ(viAssertTrigger(b, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    // An answer after the trigger shows that the session's messages are still in step.
    EXPECT_EQ(query(b, "*OPC?"), "1\n");
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(viClose(b), VI_SUCCESS);
}

TEST_F(SimulatorServerTest, HislipLongReplyInPiecesOfTheSizeTheClientAsksFor)
{
    const std::string maker(100000, 'M');
    auto options = qeltest::allServersOnFreePorts();
    options.insert(options.end(), {"--maker", maker});
    SimProcess sim(options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    ViSession vi = open(hislipResource(sim));
    // Set before the query, so that the long reply has to come in many pieces of about 4 KB.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 4), VI_SUCCESS);
    std::string command = "*IDN?";
    for (int i = 0; i < 9; ++i) command += ";*IDN?";
    ASSERT_EQ(write(vi, command + "\n"), VI_SUCCESS);
    // Ten answers of 100019 bytes, nine semicolons and a line feed make 1000200 bytes. The buffer
    // is larger, so VI_SUCCESS from the single viRead means the end of the message was reached,
    // not a full buffer.
    std::string reply(1200000, '\0');
    ViUInt32 got = 0;
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(&reply[0]), static_cast<ViUInt32>(reply.size()), &got), VI_SUCCESS);
    reply.resize(got);
    std::string one = maker + ",KX311,SIM00001,1.0";
    std::string expected = one;
    for (int i = 0; i < 9; ++i) expected += ";" + one;
    EXPECT_EQ(reply, expected + "\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}
