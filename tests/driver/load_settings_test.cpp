// Input, mode, protection, port, trigger-source and transient settings.
#include "driver_fixture.h"

#include <cctype>

using namespace visa_double;

namespace {

// One call and the complete list of commands it may send, run on a session opened for that case.
struct SettingCase {
    const char* name;
    // Decides the outcome only in the trigger-source rows, where the same code is accepted on a
    // mainframe and refused on a single-input load.
    const char* model;
    ViStatus (*call)(ViSession vi);
    // Serves both as the script for the double and as the expected log. It is empty where the call
    // is refused before sending.
    std::vector<std::string> sent;
    ViStatus status;
};

// Flags of 5, 3 and 2 must go out as 1. Protection and transient send their parameters first and
// the enabling command last, while switching off sends that one command alone, so the mode 9999 is
// not looked at. The refused codes sit at the edge of a neighbouring family: 2040 is one below the
// transient modes, 2043 one below the trigger sources and 2024 one above the modes.
const std::vector<SettingCase> settingCases = {
    {"clear protection",
     "KX310",
     [](ViSession vi) { return qel900_clearInputProtection(vi); },
     {plain("INP:PROT:CLE")},
     VI_SUCCESS},
    {"input on", "KX310", [](ViSession vi) { return qel900_setInputState(vi, 5); }, {valued("INP 1")}, VI_SUCCESS},
    {"input off", "KX310", [](ViSession vi) { return qel900_setInputState(vi, 0); }, {valued("INP 0")}, VI_SUCCESS},
    {"short on", "KX310", [](ViSession vi) { return qel900_setInputShort(vi, 5); }, {valued("INP:SHOR 1")}, VI_SUCCESS},
    {"short off",
     "KX310",
     [](ViSession vi) { return qel900_setInputShort(vi, 0); },
     {valued("INP:SHOR 0")},
     VI_SUCCESS},
    {"port on", "KX310", [](ViSession vi) { return qel900_setPort(vi, 5); }, {valued("PORT0 1")}, VI_SUCCESS},
    {"port off", "KX310", [](ViSession vi) { return qel900_setPort(vi, 0); }, {valued("PORT0 0")}, VI_SUCCESS},
    {"protection off",
     "KX310",
     [](ViSession vi) { return qel900_setCurrentProtection(vi, VI_FALSE, 0.5, 2); },
     {valued("CURR:PROT:STAT 0")},
     VI_SUCCESS},
    {"protection on",
     "KX310",
     [](ViSession vi) { return qel900_setCurrentProtection(vi, 3, 0.5, 2); },
     {valued("CURR:PROT:DEL 0.5"), valued("CURR:PROT 2"), valued("CURR:PROT:STAT 1")},
     VI_SUCCESS},
    {"transient off ignores the mode",
     "KX310",
     [](ViSession vi) { return qel900_setTransient(vi, VI_FALSE, 9999, 40, 1000); },
     {valued("TRAN 0")},
     VI_SUCCESS},
    {"continuous transient",
     "KX310",
     [](ViSession vi) { return qel900_setTransient(vi, VI_TRUE, QEL900_TRAN_CONT, 40, 1000); },
     {plain("TRAN:MODE CONT"), valued("TRAN:DCYC 40"), valued("TRAN:FREQ 1000"), valued("TRAN 1")},
     VI_SUCCESS},
    {"pulse transient",
     "KX310",
     [](ViSession vi) { return qel900_setTransient(vi, VI_TRUE, QEL900_TRAN_PULS, 0.001, 1000); },
     {plain("TRAN:MODE PULS"), valued("TRAN:TWID 0.001"), valued("TRAN 1")},
     VI_SUCCESS},
    {"toggle transient",
     "KX310",
     [](ViSession vi) { return qel900_setTransient(vi, 2, QEL900_TRAN_TOGG, 0.001, 1000); },
     {plain("TRAN:MODE TOGG"), valued("TRAN 1")},
     VI_SUCCESS},
    {"transient mode refused",
     "KX310",
     [](ViSession vi) { return qel900_setTransient(vi, VI_TRUE, 2040, 40, 1000); },
     {},
     VI_ERROR_PARAMETER3},
    {"timer source on a mainframe",
     "KX311",
     [](ViSession vi) { return qel900_setTrigger(vi, QEL900_TRIG_SOUR_TIM, 0.5); },
     {plain("TRIG:SOUR TIM"), valued("TRIG:TIM 0.5")},
     VI_SUCCESS},
    {"line source on a mainframe",
     "KX311",
     [](ViSession vi) { return qel900_setTrigger(vi, QEL900_TRIG_SOUR_LINE, 0.5); },
     {plain("TRIG:SOUR LINE")},
     VI_SUCCESS},
    {"timer source on a single-input load",
     "KX320",
     [](ViSession vi) { return qel900_setTrigger(vi, QEL900_TRIG_SOUR_TIM, 0.5); },
     {},
     VI_ERROR_PARAMETER2},
    {"line source on a single-input load",
     "KX330",
     [](ViSession vi) { return qel900_setTrigger(vi, QEL900_TRIG_SOUR_LINE, 0.5); },
     {},
     VI_ERROR_PARAMETER2},
    {"bus source on a single-input load",
     "KX321",
     [](ViSession vi) { return qel900_setTrigger(vi, QEL900_TRIG_SOUR_BUS, 0.5); },
     {plain("TRIG:SOUR BUS")},
     VI_SUCCESS},
    {"source code from another family",
     "KX310",
     [](ViSession vi) { return qel900_setTrigger(vi, 2043, 0.5); },
     {},
     VI_ERROR_PARAMETER2},
    {"mode refused", "KX310", [](ViSession vi) { return qel900_setMode(vi, 2024); }, {}, VI_ERROR_PARAMETER2},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SettingCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoadSettingsTest : public DriverTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(LoadSettingsTest, SendsItsCommandsInOrder)
{
    const SettingCase& c = GetParam();
    open(c.model);
    // Scripted after open, so the opening traffic is not part of the case.
    expectWrites(c.sent);
    EXPECT_EQ(c.status, c.call(vi));
    // Comparing the whole list catches a command that is missing, added or out of order, and for a
    // refused call it proves that nothing was sent.
    EXPECT_EQ(c.sent, written());
}

INSTANTIATE_TEST_SUITE_P(Settings, LoadSettingsTest, ::testing::ValuesIn(settingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& info) {
                             // GoogleTest does not allow blanks or hyphens in these names, so only
                             // letters and digits are kept: "input on" becomes "inputon". Case
                             // names must still differ after that, or the suite will not register.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

class LoadSettingsFailureTest : public DriverTest {};

// Uses a setting of three commands, so that stopping after the first one can be seen.
TEST_F(LoadSettingsFailureTest, FirstRefusedCommandEndsTheSetting)
{
    open();
    usePolling();
    expectWrite(valued("CURR:PROT:DEL 0.5"));
    // With polling on, the driver asks for the event status after a command. The reply 16 is bit
    // 4, the execution error of IEEE 488.2, and ends the setting with the driver's own error code.
    expectQuery(plain("*ESR?"), "+16\n");
    EXPECT_EQ(QEL900_INSTR_ERROR_DETECTED, qel900_setCurrentProtection(vi, VI_TRUE, 0.5, 2));
    // The delay command and its "*ESR?"; neither the protection level nor the enabling command
    // follows.
    EXPECT_EQ(2u, written().size());
}

TEST_F(LoadSettingsFailureTest, VisaFailureEndsTheSetting)
{
    open();
    expectWrite(plain("TRAN:MODE CONT"));
    // The second of four commands fails, so the frequency and the final "TRAN 1" are not scripted.
    // The mode already sent is not taken back, but the transient is not switched on.
    expectWrite(valued("TRAN:DCYC 40"), VI_ERROR_IO);
    EXPECT_EQ(VI_ERROR_IO, qel900_setTransient(vi, VI_TRUE, QEL900_TRAN_CONT, 40, 1000));
}

} // namespace
