// The driver's error-detection mode 2 through our VISA library over VXI-11: a command that the
// instrument refuses raises a service request on the interrupt channel, and the driver reports it.

#include "FakeVxi11Server.h"

#include <qel900.h>
#include <visa.h>

#include <gtest/gtest.h>

#include <cstdlib>

using visatest::FakeVxi11Server;

namespace {
constexpr ViStatus instrumentErrorDetected = static_cast<ViStatus>(0xBFFC0D07);
constexpr std::uint32_t reasonEnd = 4;
} // namespace

TEST(DriverOverVxi11, ModeTwoTurnsAServiceRequestIntoAnInstrumentError)
{
    FakeVxi11Server server;
    setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(server.portmapperPort()).c_str(), 1);
    server.queueRead({"KX Instruments,KX311,SIM00001,1.0\n", reasonEnd});
    ViSession vi = VI_NULL;
    ASSERT_EQ(qel900_init(FakeVxi11Server::resource().c_str(), VI_TRUE, VI_FALSE, &vi), VI_SUCCESS);
    ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, 2, 300), VI_SUCCESS);
    EXPECT_TRUE(server.srqEnabled());

    // No request within the wait: the command succeeds.
    EXPECT_EQ(qel900_cmd(vi, "VOLT 5"), VI_SUCCESS);

    server.requestServiceOnWriteOf("NO:SUCH");
    server.queueRead({"+32\n", reasonEnd});
    EXPECT_EQ(qel900_cmd(vi, "NO:SUCH:HEADER"), instrumentErrorDetected);
    auto writes = server.writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().data, "*ESR?\n");

    ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, 0, 0), VI_SUCCESS);
    EXPECT_FALSE(server.srqEnabled());
    EXPECT_EQ(qel900_close(vi), VI_SUCCESS);
}
