/*
 * Checks which resource strings select the simulator, whatever their case, and that a clock of
 * scale 600 divides instrument seconds by 600.
 */
#include <gtest/gtest.h>

#include "ScaledClock.h"

TEST(SimulatorResource, IsSimNWithAnInstrClass)
{
    EXPECT_TRUE(qel900cli::isSimulatorResource("SIM::KX311::INSTR"));
    EXPECT_TRUE(qel900cli::isSimulatorResource("sim2::kx320::speed=5::instr"));
    EXPECT_FALSE(qel900cli::isSimulatorResource("TCPIP::127.0.0.1::5025::SOCKET"));
    // Beginning with SIM is not enough.
    EXPECT_FALSE(qel900cli::isSimulatorResource("SIMULATOR::KX311::speed=3::INSTR"));
}

TEST(ScaledClock, ConvertsInstrumentSecondsToWallSeconds)
{
    const qel900cli::ScaledClock clock(600.0);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(60.0), 0.1);
}
