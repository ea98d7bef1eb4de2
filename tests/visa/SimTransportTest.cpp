// SIM sessions: the simulated instrument in this process, shared per resource name.

#include "VisaSessionFixture.h"

#include <cstdlib>

using namespace visatest;

namespace {

// The resource name decides which simulated instrument a session gets: model, serial, maker and
// per-channel cells all come from it. The tests open sessions by such names and compare the
// replies, and they check shared state by writing a register through one session and reading it
// through another. Options can also come from an environment variable that applies to the whole
// process, so the test that sets it must remove it again.
class SimTest : public VisaTest {};

} // namespace

TEST_F(SimTest, IdentifiesAsTheModelInItsName)
{
    ViSession vi = open("SIM::KX320::INSTR");
    EXPECT_EQ(query(vi, "*IDN?"), "KX Instruments,KX320,SIM00001,1.0\n");
    // The interface, model and suffix are accepted in lower case, and an option value may contain
    // a space.
    ViSession other = open("sim::kx311::serial=BENCH7,maker=Acme Loads::instr");
    EXPECT_EQ(query(other, "*IDN?"), "Acme Loads,KX311,BENCH7,1.0\n");
}

TEST_F(SimTest, SessionsOfOneNameShareOneInstrument)
{
    ViSession a = open("SIM::KX311::serial=SHARED1::INSTR");
    ViSession b = open("SIM::KX311::serial=SHARED1::INSTR");
    ViSession c = open("SIM::KX311::serial=OTHER1::INSTR");
    ASSERT_EQ(write(a, "*ESE 36\n"), VI_SUCCESS);
    EXPECT_EQ(query(b, "*ESE?"), "+36\n");
    // Another serial is another instrument, so the 36 written through a does not appear here.
    EXPECT_EQ(query(c, "*ESE?"), "+0\n");
}

TEST_F(SimTest, NothingToReadTimesOutAndClearEmptiesTheOutput)
{
    ViSession vi = open("SIM::KX321::serial=CLR1::INSTR");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
    std::string got;
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
    ASSERT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    // The reply to *IDN? was waiting unread; after the clear the read times out as if nothing had
    // been asked.
    EXPECT_EQ(readOnce(vi, got), VI_ERROR_TMO);
}

TEST_F(SimTest, AnErrorRaisesAServiceRequestWhenEnabled)
{
    ViSession vi = open("SIM::KX330::serial=SRQ1::INSTR");
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // 60 is 4 + 8 + 16 + 32, the four error bits of the event status register. The 32 written next
    // lets their summary bit in the status byte request service.
    ASSERT_EQ(write(vi, "*ESE 60\n"), VI_SUCCESS);
    ASSERT_EQ(write(vi, "*SRE 32\n"), VI_SUCCESS);
    ViEventType type = 0;
    // No error has happened yet, so enabling alone must not raise an event.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 20, &type, VI_NULL), VI_ERROR_TMO);
    ASSERT_EQ(write(vi, "NO:SUCH:HEADER 1\n"), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 2000, &type, VI_NULL), VI_SUCCESS);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    // 0x60 is 64 + 32: service requested, and the event summary that caused it.
    EXPECT_EQ(stb & 0x60, 0x60);
    // Command error (32); power-on (128) may be set as well on a fresh instrument.
    EXPECT_EQ(std::stoi(query(vi, "*ESR?")) & 0x3C, 32);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
}

TEST_F(SimTest, BadModelsAndOptionsSayWhy)
{
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, "SIM::KX999::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_NE(describe(rm, VI_ERROR_RSRC_NFOUND).find("KX999"), std::string::npos);
    EXPECT_EQ(viOpen(rm, "SIM::KX311::colour=blue::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_NE(describe(rm, VI_ERROR_INV_RSRC_NAME).find("colour"), std::string::npos);
    setenv("QEL900_SIM_OPTIONS", "speed=fast", 1);
    // The same name would be fine on its own; the bad setting is reported as a setup error that
    // names the variable, not as a bad resource name.
    EXPECT_EQ(viOpen(rm, "SIM::KX311::serial=ENV1::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_INV_SETUP);
    EXPECT_NE(describe(rm, VI_ERROR_INV_SETUP).find("QEL900_SIM_OPTIONS"), std::string::npos);
    setenv("QEL900_SIM_OPTIONS", "maker=From Env,serial=ENV2", 1);
    vi = open("SIM::KX311::serial=ENV3::INSTR");
    // The options are read when the session opens, so removing the variable now leaves vi as it is
    // and keeps later opens clear of it.
    unsetenv("QEL900_SIM_OPTIONS");
    // The setting applies first; the name's own options win.
    EXPECT_EQ(query(vi, "*IDN?"), "From Env,KX311,ENV3,1.0\n");
}

TEST_F(SimTest, TheResourceNameItReportsOpensTheSameInstrumentAgain)
{
    // Awkward names on purpose: a value ending in a colon with no suffix after it, and a colon
    // inside a value just before the separator.
    for (const char* name : {"SIM::KX311::maker=ACME:", "sim::kx320::serial=RT1,maker=A:B::instr"}) {
        SCOPED_TRACE(name);
        ViSession first = open(name);
        ViChar reported[256] = {};
        ASSERT_EQ(viGetAttribute(first, VI_ATTR_RSRC_NAME, reported), VI_SUCCESS);
        ViSession again = VI_NULL;
        ASSERT_EQ(viOpen(rm, reported, VI_NO_LOCK, 0, &again), VI_SUCCESS) << reported;
        ViChar reportedAgain[256] = {};
        ASSERT_EQ(viGetAttribute(again, VI_ATTR_RSRC_NAME, reportedAgain), VI_SUCCESS);
        // Reporting must be stable: opening by the reported name gives that very name back.
        EXPECT_STREQ(reportedAgain, reported);
        // One instrument behind both sessions.
        ASSERT_EQ(write(first, "*ESE 12\n"), VI_SUCCESS);
        EXPECT_EQ(query(again, "*ESE?"), "+12\n");
    }
    ViSession vi = open("SIM::KX311::maker=ACME:");
    EXPECT_EQ(query(vi, "*IDN?"), "ACME:,KX311,SIM00001,1.0\n");
}

TEST_F(SimTest, ChannelsOfAMainframeHoldTheirOwnCellsFromTheResourceName)
{
    ViSession vi =
        open("SIM::KX310::serial=CELLS1,2:chemistry=li-ion,2:capacity=2.5,3:chemistry=nimh,3:cells=4::INSTR");
    // Channel 1 has no options and shows the default 24 V. Channel 2 shows 4.2 V for li-ion, and
    // channel 3 has four nimh cells at 1.4 V each, which makes 5.6 V.
    EXPECT_EQ(query(vi, "CHAN 1;:MEAS:VOLT?"), "+2.40000E+01\n");
    EXPECT_EQ(query(vi, "CHAN 2;:MEAS:VOLT?"), "+4.20000E+00\n");
    EXPECT_EQ(query(vi, "CHAN 3;:MEAS:VOLT?"), "+5.60000E+00\n");
}
