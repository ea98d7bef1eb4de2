// The real driver, through our VISA library, against the KX simulator: in
// process (SIM resources) and as a separate qel900-sim process over a raw
// socket, over VXI-11 and over HiSLIP.
#include <gtest/gtest.h>
#include <qel900.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SimProcess.h"

namespace {

using qeltest::SimProcess;

// One simulator process serves every test of this program: SOCKET, VXI-11 and HiSLIP.
// Its portmapper listens on a free port, which our VISA library is told
// through its setting, so that the tests need neither root nor port 111.
SimProcess* simulator = nullptr;

class SimulatorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        simulator = new SimProcess({"--model", "KX311", "--socket-port", "auto", "--vxi11-port", "auto", "--portmapper",
                                    "--portmapper-port", "auto", "--no-rpcbind", "--hislip-port", "auto"});
        if (simulator->ok()) {
            setenv("QEL900_VXI11_PORTMAPPER_PORT", std::to_string(simulator->portmapperPort()).c_str(), 1);
        }
    }
    void TearDown() override
    {
        delete simulator;
        simulator = nullptr;
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SimulatorEnvironment);

std::string resourceFor(const std::string& transport)
{
    if (transport == "sim") return "SIM::KX311::INSTR";
    if (transport == "socket") return "TCPIP0::127.0.0.1::" + std::to_string(simulator->socketPort()) + "::SOCKET";
    if (transport == "hislip")
        return "TCPIP0::127.0.0.1::hislip0," + std::to_string(simulator->hislipPort()) + "::INSTR";
    return "TCPIP0::127.0.0.1::inst0::INSTR";
}

class DriverOverTransport : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() != "sim") {
            ASSERT_TRUE(simulator->ok()) << simulator->error();
        }
        ViStatus status = qel900_init(resourceFor(GetParam()).c_str(), VI_TRUE, VI_TRUE, &vi);
        ASSERT_EQ(status, VI_SUCCESS) << message(status);
    }
    void TearDown() override
    {
        if (vi != VI_NULL) {
            qel900_setInputState(vi, VI_FALSE);
            // One instrument serves every transport in turn, and each server thread runs its own
            // clients' messages: wait until this session's commands have run, so that a late *RST
            // of this test cannot land in the middle of the next one.
            ViChar done[32] = {0};
            qel900_cmdString_Q(vi, "*OPC?", sizeof done, done);
            EXPECT_EQ(qel900_close(vi), VI_SUCCESS);
        }
    }
    std::string message(ViStatus status)
    {
        ViChar text[256] = {0};
        qel900_error_message(vi, status, text);
        return std::to_string(status) + " " + text;
    }

    ViSession vi = VI_NULL;
};

TEST_P(DriverOverTransport, IdentifiesTheModelAndReportsRevisions)
{
    ViChar driverRev[256], instrRev[256];
    ASSERT_EQ(qel900_revision_query(vi, driverRev, instrRev), VI_SUCCESS);
    EXPECT_STREQ(driverRev, "B.00.00");
    EXPECT_NE(std::strstr(instrRev, ",KX311,"), nullptr) << instrRev;
}

TEST_P(DriverOverTransport, LevelsAreSetAndReadBack)
{
    ASSERT_EQ(qel900_setCurrent(vi, QEL900_CURR, 1.5), VI_SUCCESS);
    ASSERT_EQ(qel900_setVoltage(vi, QEL900_VOLT, 12.25), VI_SUCCESS);
    ViReal64 current = 0, voltage = 0, maxCurrent = 0;
    ASSERT_EQ(qel900_getCurrent(vi, QEL900_CURR, &current), VI_SUCCESS);
    ASSERT_EQ(qel900_getVoltage(vi, QEL900_VOLT, &voltage), VI_SUCCESS);
    ASSERT_EQ(qel900_getCurrent(vi, QEL900_CURR_MAX, &maxCurrent), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(current, 1.5);
    EXPECT_DOUBLE_EQ(voltage, 12.25);
    EXPECT_DOUBLE_EQ(maxCurrent, 60.0);
    ViInt32 channel = 0, lastChannel = 0;
    ASSERT_EQ(qel900_setChannel(vi, 2), VI_SUCCESS);
    ASSERT_EQ(qel900_getChannel(vi, QEL900_CHAN, &channel), VI_SUCCESS);
    ASSERT_EQ(qel900_getChannel(vi, QEL900_CHAN_MAX, &lastChannel), VI_SUCCESS);
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(lastChannel, 2);
}

TEST_P(DriverOverTransport, MeasuresTheConstantCurrentOperatingPoint)
{
    // The default bench is a 24 V supply behind 0.05 ohm.
    ASSERT_EQ(qel900_configureInput(vi, QEL900_MODE_CURR, 2.0), VI_SUCCESS);
    ViReal64 current = 0, voltage = 0, power = 0;
    ASSERT_EQ(qel900_measure(vi, QEL900_MEAS_CURR, &current), VI_SUCCESS);
    ASSERT_EQ(qel900_measure(vi, QEL900_MEAS_VOLT, &voltage), VI_SUCCESS);
    ASSERT_EQ(qel900_measure(vi, QEL900_MEAS_POW, &power), VI_SUCCESS);
    EXPECT_NEAR(current, 2.0, 0.01);
    EXPECT_NEAR(voltage, 24.0 - 2.0 * 0.05, 0.05);
    EXPECT_NEAR(power, current * voltage, 0.1);
    ViInt32 timeout = 0;
    ASSERT_EQ(qel900_getTimeout(vi, &timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 2000);
}

TEST_P(DriverOverTransport, PollingReportsARefusedSettingAndTheInstrumentNamesIt)
{
    ASSERT_EQ(qel900_setCurrent(vi, QEL900_CURR, 1.0), VI_SUCCESS);
    ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0), VI_SUCCESS);
    EXPECT_EQ(qel900_setCurrent(vi, QEL900_CURR, 1.0e6), QEL900_INSTR_ERROR_DETECTED);

    ViInt32 number = 0;
    ViChar text[256] = {0};
    ASSERT_EQ(qel900_error_query(vi, &number, text), VI_SUCCESS);
    EXPECT_EQ(number, -222);
    EXPECT_STREQ(text, "Data out of range");
    ViReal64 current = 0;
    ASSERT_EQ(qel900_getCurrent(vi, QEL900_CURR, &current), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(current, 1.0);
}

TEST_P(DriverOverTransport, PollingTurnsAnUnansweredQueryIntoAnInstrumentError)
{
    // The instrument does not answer a query it cannot parse; the read times
    // out and the check that follows finds the command error.
    ASSERT_EQ(qel900_setTimeout(vi, 300), VI_SUCCESS);
    ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0), VI_SUCCESS);
    ViChar reply[64] = "untouched";
    EXPECT_EQ(qel900_cmdString_Q(vi, "NOSUCH:HEADER?", sizeof reply, reply), QEL900_INSTR_ERROR_DETECTED);
    ViInt32 number = 0;
    ViChar text[256] = {0};
    ASSERT_EQ(qel900_error_query(vi, &number, text), VI_SUCCESS);
    EXPECT_EQ(number, -113);
}

TEST_P(DriverOverTransport, ParallelLoadsConfigureEachChannelAndRestoreTheCurrentOne)
{
    ASSERT_EQ(qel900_setChannel(vi, 2), VI_SUCCESS);
    const ViInt32 channels[] = {1, 2};
    ASSERT_EQ(
        qel900_configureParallelLoads(vi, 2, channels, 0.5, QEL900_TRIG_SOUR_BUS, 0.0, 3.0, VI_FALSE, 0, 0.0, 4.0),
        VI_SUCCESS);
    ViInt32 channel = 0;
    ASSERT_EQ(qel900_getChannel(vi, QEL900_CHAN, &channel), VI_SUCCESS);
    EXPECT_EQ(channel, 2);
    for (ViInt32 c : channels) {
        ASSERT_EQ(qel900_setChannel(vi, c), VI_SUCCESS);
        ViReal64 triggered = 0, transient = 0;
        ASSERT_EQ(qel900_getCurrent(vi, QEL900_CURR_TRIG, &triggered), VI_SUCCESS);
        ASSERT_EQ(qel900_getCurrent(vi, QEL900_CURR_TLEV, &transient), VI_SUCCESS);
        EXPECT_DOUBLE_EQ(triggered, 3.0) << "channel " << c;
        EXPECT_DOUBLE_EQ(transient, 4.0) << "channel " << c;
    }
}

TEST_P(DriverOverTransport, SavedSetupsComeBackOnRecall)
{
    ASSERT_EQ(qel900_setCurrent(vi, QEL900_CURR, 2.5), VI_SUCCESS);
    ASSERT_EQ(qel900_save(vi, 4), VI_SUCCESS);
    ASSERT_EQ(qel900_setCurrent(vi, QEL900_CURR, 0.5), VI_SUCCESS);
    ASSERT_EQ(qel900_recall(vi, 4), VI_SUCCESS);
    ViReal64 current = 0;
    ASSERT_EQ(qel900_getCurrent(vi, QEL900_CURR, &current), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(current, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Transports, DriverOverTransport, ::testing::Values("sim", "socket", "vxi11", "hislip"),
                         [](const auto& info) { return info.param; });

// Service requests exist on VXI-11, HiSLIP and in process, not on a raw socket.
class ServiceRequestDetection : public DriverOverTransport {};

TEST_P(ServiceRequestDetection, ARefusedCommandRaisesARequestThatBecomesAnInstrumentError)
{
    ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 200), VI_SUCCESS);
    EXPECT_EQ(qel900_setCurrent(vi, QEL900_CURR, 1.0), VI_SUCCESS);
    EXPECT_EQ(qel900_setCurrent(vi, QEL900_CURR, -5.0), QEL900_INSTR_ERROR_DETECTED);
    // The check read *ESR?, which cleared the request: the next command is clean.
    EXPECT_EQ(qel900_setCurrent(vi, QEL900_CURR, 1.0), VI_SUCCESS);
    ViInt32 number = 0;
    ViChar text[256] = {0};
    ASSERT_EQ(qel900_error_query(vi, &number, text), VI_SUCCESS);
    EXPECT_EQ(number, -222);
    ASSERT_EQ(qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_NONE, 0), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceRequestDetection, ::testing::Values("sim", "vxi11", "hislip"),
                         [](const auto& info) { return info.param; });

TEST(DriverOverSocket, ServiceRequestModeIsRefusedWithoutChangingTheMode)
{
    ASSERT_TRUE(simulator->ok()) << simulator->error();
    ViSession vi = VI_NULL;
    ASSERT_EQ(qel900_init(resourceFor("socket").c_str(), VI_TRUE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_LT(qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_SRQ, 100), 0);
    EXPECT_EQ(qel900_setCurrent(vi, QEL900_CURR, 1.0), VI_SUCCESS);
    EXPECT_EQ(qel900_close(vi), VI_SUCCESS);
}

TEST(DriverInit, AnUnknownHostOrPortFailsAndLeavesNoSession)
{
    ViSession vi = 1234;
    EXPECT_LT(qel900_init("TCPIP0::127.0.0.1::1::SOCKET", VI_TRUE, VI_FALSE, &vi), 0);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(qel900_init("NOT A RESOURCE", VI_TRUE, VI_FALSE, &vi), VI_ERROR_INV_RSRC_NAME);
}

} // namespace
