// The resource-name grammar: one row per name, valid and malformed.

#include "ResourceName.h"

#include <gtest/gtest.h>

using qelvisa::ResourceName;
using Kind = ResourceName::Kind;

namespace {

// One row of input and the parts expected from parsing it. An empty device, or the port of a
// TcpipVxi11 row, is not compared. The serial path, model and options have no column here; the
// last test checks them.
struct Valid {
    const char* text;
    Kind kind;
    // Zero when the name gives no number, as for "TCPIP::load" or a serial device path; "asrl12"
    // gives 12.
    unsigned board;
    const char* host;
    // A HiSLIP name without a port expects 4880, while "hislip0,5000" expects 5000.
    unsigned port;
    const char* device;
    // The spelling after defaults are filled in and keywords upper-cased. Board 0 disappears from
    // TCPIP names, so "TCPIP0::gw.lab" becomes "TCPIP::gw.lab", but "GPIB0" keeps its digit.
    const char* canonical;
};

const Valid validNames[] = {
    {"TCPIP::127.0.0.1::5025::SOCKET", Kind::TcpipSocket, 0, "127.0.0.1", 5025, "", "TCPIP::127.0.0.1::5025::SOCKET"},
    {"tcpip3::bench-load.lab::5025::socket", Kind::TcpipSocket, 3, "bench-load.lab", 5025, "",
     "TCPIP3::bench-load.lab::5025::SOCKET"},
    {"TCPIP::[fe80::1]::5025::SOCKET", Kind::TcpipSocket, 0, "fe80::1", 5025, "", "TCPIP::[fe80::1]::5025::SOCKET"},
    {"TCPIP::10.0.0.5::INSTR", Kind::TcpipVxi11, 0, "10.0.0.5", 0, "inst0", "TCPIP::10.0.0.5::inst0::INSTR"},
    {"TCPIP::10.0.0.5", Kind::TcpipVxi11, 0, "10.0.0.5", 0, "inst0", "TCPIP::10.0.0.5::inst0::INSTR"},
    {"TCPIP0::gw.lab::gpib0,5::INSTR", Kind::TcpipVxi11, 0, "gw.lab", 0, "gpib0,5", "TCPIP::gw.lab::gpib0,5::INSTR"},
    {"TCPIP::load::inst1", Kind::TcpipVxi11, 0, "load", 0, "inst1", "TCPIP::load::inst1::INSTR"},
    {"TCPIP::[::1]::inst0::INSTR", Kind::TcpipVxi11, 0, "::1", 0, "inst0", "TCPIP::[::1]::inst0::INSTR"},
    {"TCPIP::load::hislip0::INSTR", Kind::TcpipHislip, 0, "load", 4880, "hislip0", "TCPIP::load::hislip0::INSTR"},
    {"TCPIP::load::hislip0,5000::INSTR", Kind::TcpipHislip, 0, "load", 5000, "hislip0,5000",
     "TCPIP::load::hislip0,5000::INSTR"},
    {"ASRL1::INSTR", Kind::Serial, 1, "", 0, "", "ASRL1::INSTR"},
    {"asrl12", Kind::Serial, 12, "", 0, "", "ASRL12::INSTR"},
    {"ASRL/dev/ttyUSB0::INSTR", Kind::Serial, 0, "", 0, "", "ASRL/dev/ttyUSB0::INSTR"},
    {"SIM::KX311::INSTR", Kind::Sim, 0, "", 0, "", "SIM::KX311::INSTR"},
    {"sim::kx320::source=battery,capacity=0.5,speed=600::instr", Kind::Sim, 0, "", 0, "",
     "SIM::KX320::source=battery,capacity=0.5,speed=600::INSTR"},
    // A field may end in a colon; its normal spelling then has ":::" before the next field.
    {"SIM::KX311::maker=ACME:", Kind::Sim, 0, "", 0, "", "SIM::KX311::maker=ACME:::INSTR"},
    {"SIM::KX311::maker=ACME:::INSTR", Kind::Sim, 0, "", 0, "", "SIM::KX311::maker=ACME:::INSTR"},
    {"ASRL/dev/x:", Kind::Serial, 0, "", 0, "", "ASRL/dev/x:::INSTR"},
    {"ASRL/dev/x:::instr", Kind::Serial, 0, "", 0, "", "ASRL/dev/x:::INSTR"},
    {"GPIB0::5::INSTR", Kind::OtherInterface, 0, "", 0, "", "GPIB0::5::INSTR"},
    {"USB0::0x1234::0x5678::SN1::INSTR", Kind::OtherInterface, 0, "", 0, "", "USB0::0X1234::0X5678::SN1::INSTR"},
};

// Several rows sit just outside a valid one: 65536 is one above the largest port, and "GPIB0"
// lacks the further field that "GPIB0::5::INSTR" has, although a bare "asrl12" is accepted.
const char* malformedNames[] = {
    "",
    "TCPIP", // no host
    "TCPIP::::5025::SOCKET", // empty host
    "TCPIP::host::SOCKET", // no port
    "TCPIP::host::0::SOCKET", // port 0
    "TCPIP::host::65536::SOCKET", // port out of range
    "TCPIP::host::50x::SOCKET", // port not a number
    "TCPIP::host::5025::extra::SOCKET",
    "TCPIPx::host::INSTR", // board not a number
    "TCPIP::ho st::INSTR", // white space
    "TCPIP ::host::INSTR",
    "TCPIP::host::5025 ::SOCKET",
    "TCPIP::host::in\tst0::INSTR", // control character
    "TCPIP::host;rm::INSTR", // bad host character
    "TCPIP::[fe80::1::INSTR", // unclosed bracket
    "TCPIP::host::inst0::extra::INSTR",
    "TCPIP::host::hislip0,port::INSTR",
    "TCPIP::host:inst0::INSTR", // single colon
    "TCPIP::host::inst0::", // trailing separator
    "TCPIP::host::::inst0::INSTR", // four colons: an empty field
    "SIM::KX311:::::maker=A::INSTR",
    "TCPIP:::host::INSTR", // the board field would end in a colon
    "ASRL1::SOCKET",
    "ASRLx::INSTR",
    "SIM::INSTR", // no model
    "SIM::KX-311::INSTR",
    "SIM::KX311::nooptions::INSTR",
    "GPIB0",
    "FOO0::1::INSTR", // unknown interface
};

} // namespace

TEST(ResourceName, ValidNamesParseToTheirParts)
{
    for (const auto& v : validNames) {
        SCOPED_TRACE(v.text);
        ResourceName r;
        std::string why;
        // Fatal, because the parts mean nothing after a failed parse; it also ends the test, so
        // later rows are not tried.
        ASSERT_EQ(qelvisa::parseResourceName(v.text, r, why), VI_SUCCESS) << why;
        EXPECT_EQ(r.kind, v.kind);
        EXPECT_EQ(r.board, v.board);
        EXPECT_EQ(r.host, v.host);
        if (v.kind != Kind::TcpipVxi11) {
            EXPECT_EQ(r.port, v.port);
        }
        if (*v.device) {
            EXPECT_EQ(r.device, v.device);
        }
        EXPECT_EQ(r.canonical, v.canonical);
    }
}

// Parses a name, parses the resulting canonical text, and requires equal resources. This catches a
// normal spelling that is refused or read differently, such as one where a field's final colon
// merges with the separator.
TEST(ResourceName, TheNormalSpellingParsesBackToTheSameResource)
{
    std::vector<std::string> names;
    for (const auto& v : validNames) names.push_back(v.text);
    // These need no expected parts, since the round trip is the whole check. They add colons
    // inside and at the end of option values, brackets in options, '%' in a bracketed host, and a
    // bracketed IPv4 address.
    for (const char* text : {"SIM::KX311::maker=Acme Corp::instr", "sim::kx311::maker=a:b:,serial=[x::y]::INSTR",
                             "TCPIP::[fe80::1%2]::inst0", "SIM2::KX311::note=a:::INSTR", "GPIB::5:", "TCPIP0::[ee%e.1]",
                             "TCPIP::[10.0.0.5]::5025::SOCKET"})
        names.push_back(text);
    for (const auto& text : names) {
        SCOPED_TRACE(text);
        ResourceName first, again;
        std::string why;
        ASSERT_EQ(qelvisa::parseResourceName(text, first, why), VI_SUCCESS) << why;
        ASSERT_EQ(qelvisa::parseResourceName(first.canonical, again, why), VI_SUCCESS)
            << first.canonical << ": " << why;
        // EXPECT_TRUE would report only "false", so the message supplies both spellings.
        EXPECT_TRUE(again == first) << first.canonical << " reads back as " << again.canonical;
    }
}

TEST(ResourceName, MalformedNamesAreRefusedWithAReason)
{
    for (const char* text : malformedNames) {
        SCOPED_TRACE(text);
        ResourceName r;
        std::string why;
        // Every row must give this same status; only the reason text tells the cases apart.
        EXPECT_EQ(qelvisa::parseResourceName(text, r, why), VI_ERROR_INV_RSRC_NAME);
        EXPECT_FALSE(why.empty());
    }
}

TEST(ResourceName, ANameWhoseNormalSpellingWouldNotFitIsRefused)
{
    // 255 characters as written, more once "::inst0::INSTR" is added to the normal spelling.
    const std::string host(255 - std::string("TCPIP::").size(), 'h');
    // "TCPIP::" is 7 characters, so the host has 248. The added "::inst0::INSTR" is 14 more,
    // making a normal spelling of 269, although the input itself is exactly 255.
    ResourceName r;
    std::string why;
    EXPECT_EQ(qelvisa::parseResourceName("TCPIP::" + host, r, why), VI_ERROR_INV_RSRC_NAME);
    // Ties the refusal to the length of the normal spelling rather than some other fault, so this
    // phrase has to stay in the parser's message.
    EXPECT_NE(why.find("normal spelling"), std::string::npos);
    // The fixed text takes 21 characters, leaving 234 for the host. The normal spelling then lands
    // exactly on 255, which shows the limit is inclusive.
    const std::string fits(255 - std::string("TCPIP::::inst0::INSTR").size(), 'h');
    ASSERT_EQ(qelvisa::parseResourceName("TCPIP::" + fits, r, why), VI_SUCCESS) << why;
    EXPECT_EQ(r.canonical.size(), 255u);
}

// Keywords may be written in either case, but a device path and option values come back as typed,
// since changing their case could name something else. The model is the exception: "kx311" is
// stored as "KX311".
TEST(ResourceName, PartsThatNameThingsKeepTheirCase)
{
    ResourceName r;
    std::string why;
    ASSERT_EQ(qelvisa::parseResourceName("asrl/dev/ttyACM0::instr", r, why), VI_SUCCESS);
    // The path begins right after "ASRL", so its leading slash belongs to it.
    EXPECT_EQ(r.serialPath, "/dev/ttyACM0");
    ASSERT_EQ(qelvisa::parseResourceName("sim::kx311::maker=Acme Corp::instr", r, why), VI_SUCCESS);
    EXPECT_EQ(r.model, "KX311");
    // The space survives too: option values may contain one, while a host may not.
    EXPECT_EQ(r.options, "maker=Acme Corp");
}
