// The alias file: what it maps, what it refuses, and which file wins.

#include "Aliases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelvisa;

TEST(Aliases, ParsesEntriesAndNotesBadLines)
{
    Aliases a;
    a.parse("# bench\n"
            "Load1 = TCPIP::192.168.1.10::INSTR   # the big one\n"
            "\n"
            "  psu=asrl/dev/ttyUSB0::instr\n"
            "no equals sign\n"
            "9bad = TCPIP::h::INSTR\n"
            "Load2 = TCPIP::h::notaport::SOCKET\n"
            "load1 = TCPIP::192.168.1.11::INSTR\n",
            "visa.conf");
    ASSERT_NE(a.resolve("LOAD1"), nullptr);
    // A later line replaces an earlier one; the names compare without case.
    EXPECT_EQ(*a.resolve("Load1"), "TCPIP::192.168.1.11::inst0::INSTR");
    ASSERT_NE(a.resolve("psu"), nullptr);
    // Values are stored in canonical form: the case is corrected here, and Load1 gains the default
    // inst0.
    EXPECT_EQ(*a.resolve("psu"), "ASRL/dev/ttyUSB0::INSTR");
    // A bad address is noted as a problem and leaves no alias behind.
    EXPECT_EQ(a.resolve("Load2"), nullptr);
    // The reverse lookup is given the canonical form and returns the name as the file spells it.
    EXPECT_EQ(a.aliasOf("ASRL/dev/ttyUSB0::INSTR"), "psu");
    ASSERT_EQ(a.problems().size(), 3u);
    EXPECT_NE(a.problems()[0].find("visa.conf:5"), std::string::npos);
    EXPECT_NE(a.problems()[2].find("visa.conf:7"), std::string::npos);
}

TEST(Aliases, TheUsersFileComesFromXdgConfigHome)
{
    char dir[] = "/tmp/qelvisa-aliases-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    ASSERT_EQ(mkdir((base + "/qel900").c_str(), 0700), 0);
    {
        std::ofstream f(base + "/qel900/visa.conf");
        f << "Bench = TCPIP::127.0.0.1::5025::SOCKET\n";
    }
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir, 1);
    EXPECT_EQ(Aliases::userFile(), base + "/qel900/visa.conf");
    Aliases a = Aliases::load();
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(a.resolve("bench"), nullptr);
    EXPECT_EQ(*a.resolve("bench"), "TCPIP::127.0.0.1::5025::SOCKET");
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // rmdir removes only empty directories, so the order is file, subdirectory, base.
    unlink((base + "/qel900/visa.conf").c_str());
    rmdir((base + "/qel900").c_str());
    rmdir(dir);
}
