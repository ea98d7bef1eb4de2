// Discovery settings, the mDNS codec and the serial-port listing, without the network.

#include "discovery/Discovery.h"
#include "discovery/Mdns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelvisa::discovery;

TEST(Discovery, TargetsFromTheSetting)
{
    // Seven entries with mixed separators: four become targets, and bench.lab, the /99 prefix and
    // port 0 become the three problems.
    Targets t = parseTargets("192.168.1.20, 10.0.0.0/24;127.0.0.1:4111 10.1.2.3/32 bench.lab 10.0.0.0/99 1.2.3.4:0");
    ASSERT_EQ(t.targets.size(), 4u);
    EXPECT_EQ(t.targets[0].address, "192.168.1.20");
    // Without a port the entry gets 111, the port mapper's.
    EXPECT_EQ(t.targets[0].port, 111);
    EXPECT_FALSE(t.targets[0].broadcast);
    // A /24 leaves 8 host bits; setting them all gives the broadcast address 10.0.0.255.
    EXPECT_EQ(t.targets[1].address, "10.0.0.255");
    EXPECT_TRUE(t.targets[1].broadcast);
    EXPECT_EQ(t.targets[2].address, "127.0.0.1");
    EXPECT_EQ(t.targets[2].port, 4111);
    // A /32 has no host bits, so it is a single host and not a broadcast.
    EXPECT_EQ(t.targets[3].address, "10.1.2.3");
    EXPECT_FALSE(t.targets[3].broadcast);
    EXPECT_TRUE(t.multicast);
    // Host names are not looked up: only numbers say where packets go.
    EXPECT_EQ(t.problems.size(), 3u);
    EXPECT_TRUE(parseTargets("").targets.empty());
    // With loopback as the only target, multicast stays off and nothing leaves the machine.
    EXPECT_FALSE(parseTargets("127.0.0.1").multicast);
}

TEST(Discovery, NothingIsSentWithoutTargets)
{
    // No targets: the probe returns at once with nothing, whatever the window.
    EXPECT_TRUE(probeLan(Targets{}, 10000).empty());
}

namespace {

// Writes a DNS name: each label behind its length byte, then a zero byte for the root. "local"
// becomes 5, l, o, c, a, l.
void name(std::vector<std::uint8_t>& out, std::initializer_list<const char*> labels)
{
    for (auto* l : labels) {
        out.push_back(static_cast<std::uint8_t>(std::strlen(l)));
        out.insert(out.end(), l, l + std::strlen(l));
    }
    out.push_back(0);
}

// DNS numbers are big-endian, so the high byte goes first.
void u16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Appends one resource record: owner name, type, class, a four-byte lifetime of 120 seconds, data
// length and data. Class 0x8001 is Internet with the mDNS cache-flush bit, which a parser has to
// mask off.
void record(std::vector<std::uint8_t>& out, unsigned type, const std::vector<std::uint8_t>& owner,
            const std::vector<std::uint8_t>& data)
{
    out.insert(out.end(), owner.begin(), owner.end());
    u16(out, type);
    u16(out, 0x8001);
    out.insert(out.end(), {0, 0, 0, 120});
    u16(out, static_cast<unsigned>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

TEST(Discovery, MdnsResponseGivesResources)
{
    // The 12-byte header: ID 0, flags 0x8400 for an authoritative response, then four counts.
    // Pointer offsets are measured from its first byte.
    std::vector<std::uint8_t> packet = {0, 0, 0x84, 0, 0, 0, 0, 4, 0, 0, 0, 2};
    std::vector<std::uint8_t> service, instance, host, data;
    name(service, {"_scpi-raw", "_tcp", "local"});
    name(instance, {"KX311 bench", "_scpi-raw", "_tcp", "local"});
    name(host, {"kx311", "local"});
    // Type 12 is PTR, 33 is SRV and 1 is A. Following them leads from service to instance, to host
    // and port, and to an address.
    record(packet, 12, service, instance);
    // The SRV record points back at the instance name through a compression pointer.
    std::vector<std::uint8_t> srv = {0, 0, 0, 0, 0x13, 0xA5};
    srv.insert(srv.end(), host.begin(), host.end());
    // The target is the data of the first record: 12 header bytes + 22 for the service name + 10
    // for type, class, lifetime and length = offset 44. The two top bits of 0xC0 mark a pointer,
    // and the offset must stay below 256 to fit the second byte.
    std::vector<std::uint8_t> pointer = {0xC0, static_cast<std::uint8_t>(12 + service.size() + 10)};
    record(packet, 33, pointer, srv);
    record(packet, 1, host, {10, 0, 0, 7});
    std::vector<std::uint8_t> lxi, lxiInstance;
    name(lxi, {"_lxi", "_tcp", "local"});
    name(lxiInstance, {"KX311 bench", "_lxi", "_tcp", "local"});
    record(packet, 12, lxi, lxiInstance);
    auto found = mdns::parseResponse(packet.data(), packet.size(), "10.0.0.9");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "TCPIP::10.0.0.9::INSTR"); // no SRV/A for it: the responder's address
    // The address comes from the A record, not from the sender 10.0.0.9.
    EXPECT_EQ(found[1], "TCPIP::10.0.0.7::5029::SOCKET");
    // Truncated at every length: never a crash, never a read past the end.
    for (std::size_t n = 0; n < packet.size(); ++n) mdns::parseResponse(packet.data(), n, "10.0.0.9");
    // A pointer to itself is a loop and is refused.
    std::vector<std::uint8_t> loop = {0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1};
    // The pointer sits directly behind the header, at offset 12, and names offset 12.
    EXPECT_TRUE(mdns::parseResponse(loop.data(), loop.size(), "1.2.3.4").empty());
    // Longer than a bare header, so at least one question is in it.
    EXPECT_GT(mdns::browseQuery().size(), 12u);
}

TEST(Discovery, SerialPortsThatExist)
{
    char dir[] = "/tmp/qelvisa-tty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string sys = std::string(dir) + "/sys", dev = std::string(dir) + "/dev";
    mkdir(sys.c_str(), 0700);
    mkdir(dev.c_str(), 0700);
    // Builds one port in the fake trees. A null type leaves out the type file, as for the USB
    // ports here; node decides whether the device file exists.
    auto port = [&](const char* n, const char* type, bool node) {
        mkdir((sys + "/" + n).c_str(), 0700);
        if (type) std::ofstream(sys + "/" + n + "/type") << type << "\n";
        if (node) std::ofstream(dev + "/" + n) << "";
    };
    port("ttyS0", "4", true); // a UART
    port("ttyS1", "0", true); // no UART behind it
    port("ttyS10", "4", true);
    port("ttyS2", "4", true);
    port("ttyUSB0", nullptr, true);
    port("ttyACM3", nullptr, true);
    port("ttyUSB9", nullptr, false); // gone from /dev
    port("tty0", nullptr, true);
    // Five of the eight remain: ttyS1 has type 0, ttyUSB9 has no device file, and tty0 is no
    // serial port. Numbers sort by value, so ttyS2 comes before ttyS10.
    auto found = serialPorts(sys, dev);
    std::vector<std::string> want = {"ASRL" + dev + "/ttyACM3::INSTR", "ASRL" + dev + "/ttyS0::INSTR",
                                     "ASRL" + dev + "/ttyS2::INSTR", "ASRL" + dev + "/ttyS10::INSTR",
                                     "ASRL" + dev + "/ttyUSB0::INSTR"};
    EXPECT_EQ(found, want);
    std::string cleanup = "rm -rf '" + std::string(dir) + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
