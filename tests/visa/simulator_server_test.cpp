// Our VISA library against the simulator's own servers, an independent implementation of the
// device side of SOCKET and VXI-11, running as a helper process.

#include "SimProcess.h"
#include "VisaSessionFixture.h"

#include <cstdlib>

using namespace visatest;
using qeltest::SimProcess;

namespace {

class SimulatorServerTest : public VisaTest {};

} // namespace

TEST_F(SimulatorServerTest, Vxi11QueriesAndServiceRequestsEndToEnd)
{
    auto options = qeltest::allServersOnFreePorts();
    options.insert(options.end(), {"--model", "KX320"});
    SimProcess sim(options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(sim.portmapperPort()).c_str(), 1);
    ViSession vi = open("TCPIP::127.0.0.1::inst0::INSTR");
    EXPECT_EQ(query(vi, "*IDN?"), "KX Instruments,KX320,SIM00001,1.0\n");

    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(write(vi, "*CLS;*ESE 60;*SRE 32\n"), VI_SUCCESS);
    ViEventType type = 0;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 100, &type, VI_NULL), VI_ERROR_TMO);
    ASSERT_EQ(write(vi, "NO:SUCH:HEADER\n"), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x60, 0x60);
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
    for (int i = 0; i < 3 && status >= 0; ++i) {
        std::string reply;
        status = write(vi, "*IDN?\n");
        if (status >= 0) status = readAll(vi, reply);
    }
    EXPECT_TRUE(status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO) << describe(vi, status);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}
