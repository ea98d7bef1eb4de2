/*
 * Checks how a simulation speed is picked from a setting string and a resource name, and how the
 * clock applies it.
 */
#include <gtest/gtest.h>

#include "BenchClock.h"

using qel900cli::simulatorSpeed;

TEST(SimulatorSpeed, ComesFromTheSettingThenTheResourceName) {
  EXPECT_EQ(simulatorSpeed("SIM::KX311::INSTR", "speed=60"), 60.0);
  // Both give a speed here, and the resource name's 600 beats the setting's 60.
  EXPECT_EQ(simulatorSpeed("SIM::KX320::source=battery,speed=600::INSTR", "speed=60"), 600.0);
  EXPECT_EQ(simulatorSpeed("sim2::kx320::SPEED=5::instr", ""), 5.0);
}

TEST(SimulatorSpeed, IsAbsentForOtherResourcesAndInvalidValues) {
  EXPECT_FALSE(simulatorSpeed("TCPIP::127.0.0.1::5025::SOCKET", "speed=60"));
  EXPECT_FALSE(simulatorSpeed("SIM::KX311::INSTR", ""));
  EXPECT_FALSE(simulatorSpeed("SIM::KX311::speed=fast::INSTR", ""));
  EXPECT_FALSE(simulatorSpeed("SIM::KX311::speed=-3::INSTR", ""));
  // Starting with SIM is not enough.
  EXPECT_FALSE(simulatorSpeed("SIMULATOR::KX311::speed=3::INSTR", ""));
}

TEST(BenchClock, ConvertsInstrumentSecondsToWallSeconds) {
  const qel900cli::BenchClock clock(600.0);
  // 60 instrument seconds at speed 600 take 60 / 600 = 0.1 s.
  EXPECT_DOUBLE_EQ(clock.wallSeconds(60.0), 0.1);
}
