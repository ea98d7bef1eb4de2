#pragma once
// Finding instruments for viFindRsrc: serial ports that exist, and LAN instruments that answer a
// VXI-11 portmapper query (UDP GETPORT for the core program) or an mDNS browse for _lxi._tcp,
// _scpi-raw._tcp and _hislip._tcp. Nothing goes on the network unless a place to look is given.

#include <cstdint>
#include <string>
#include <vector>

namespace qelvisa::discovery {

// Where to look on the LAN: addresses to ask directly and broadcast addresses of subnets.
struct Target {
    std::string address; // numeric IPv4
    std::uint16_t port = 111; // the portmapper's
    bool broadcast = false;
};

struct Targets {
    std::vector<Target> targets;
    bool multicast = false; // browse mDNS on the local link (for `local` and subnets)
    std::vector<std::string> problems;
};

// Parses a list such as "192.168.1.20, 10.0.0.0/24 local 127.0.0.1:4111": numeric IPv4 addresses
// (with an optional portmapper port), subnets in CIDR form (asked by broadcast), and `local` for
// the subnets of this machine's own interfaces. Other words are noted as problems and skipped.
Targets parseTargets(const std::string& text);

// The setting QEL900_VISA_DISCOVERY, parsed; empty when it is not set.
Targets targetsFromEnvironment();

// Sends the queries and collects answers for `windowMs`; returns resource names, each once.
std::vector<std::string> probeLan(const Targets& targets, unsigned windowMs);

// The window from QEL900_VISA_DISCOVERY_TIMEOUT (ms), 1000 by default.
unsigned windowFromEnvironment();

// ASRL resource names of the serial ports that exist: /dev/ttyS* with a UART behind it,
// /dev/ttyUSB*, /dev/ttyACM*. The roots are parameters so that tests can give a tree of their own.
std::vector<std::string> serialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                     const std::string& dev = "/dev");

} // namespace qelvisa::discovery
