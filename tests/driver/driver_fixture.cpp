/*
 * Builds the byte strings the driver tests expect and gives each test a scripted session from
 * start to finish. SetUp resets the double, an open helper scripts the identification reply,
 * initialises the driver and clears the log, and TearDown checks the script before it closes the
 * session. Expectations must be queued before the driver call that uses them.
 */
#include "driver_fixture.h"

using namespace visa_double;

const char* const testResource = "TCPIP0::127.0.0.1::5025::SOCKET";

std::string plain(const std::string& text)
{
    return text + "\n";
}

std::string valued(const std::string& text)
{
    // The NUL is added as a counted string, because appending a literal that starts with one would
    // add nothing.
    return text + std::string(1, '\0') + "\n";
}

std::string identification(const std::string& model)
{
    return "KX Instruments," + model + ",SIM00001,1.0";
}

void expectWrites(const std::vector<std::string>& bytes)
{
    for (const std::string& b : bytes) expectWrite(b);
}

void DriverTest::SetUp()
{
    reset();
}

void DriverTest::TearDown()
{
    EXPECT_EQ("", problems()) << "the driver left the script";
    // Every driver object is released, so that leak checkers see nothing.
    if (vi != VI_NULL && isOpen(vi)) {
        // Warnings are positive in VISA, so they pass; only errors fail.
        EXPECT_LE(VI_SUCCESS, qel900_close(vi));
    }
}

void DriverTest::open(const std::string& model)
{
    expectQuery(plain("*IDN?"), identification(model) + "\n");
    ASSERT_EQ(VI_SUCCESS, qel900_init(testResource, VI_TRUE, VI_FALSE, &vi));
    ASSERT_EQ("", problems());
    clearLog();
}

void DriverTest::openWithoutIdQuery(const std::string& idn)
{
    expectQuery(plain("*IDN?"), idn + "\n");
    ASSERT_EQ(VI_SUCCESS, qel900_init(testResource, VI_FALSE, VI_FALSE, &vi));
    ASSERT_EQ("", problems());
    clearLog();
}

void DriverTest::usePolling()
{
    ASSERT_EQ(VI_SUCCESS, qel900_setInstrumentErrorDetection(vi, QEL900_ERR_DETECT_POLL, 0));
    clearLog();
}
