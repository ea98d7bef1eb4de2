/*
 * Turns a list of places to look into UDP queries, and the answers into VISA resource names;
 * serial ports are found separately, from the file system. A setting is parsed into Targets, which
 * probeLan then works through: it sends everything first and collects answers on the same socket
 * until the window closes. The sender's port tells mDNS answers from portmapper replies, which
 * must also carry one of the transaction ids just used. Words that cannot be parsed are gathered
 * in `problems` while the rest of the list still counts. On Windows both searches return nothing.
 */
#include "discovery/Discovery.h"

#include "discovery/Mdns.h"

#include <qelprotocol/Portmapper.h>
#include <qelprotocol/Rpc.h>
#include <qelprotocol/Vxi11.h>
#include <qelprotocol/Xdr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qelvisa::discovery {

namespace {

namespace portmapper = qelprotocol::portmapper;
namespace vxi11 = qelprotocol::vxi11;

// Base of the transaction ids: target number i is asked with firstXid + i, and getPortReply
// accepts just the range that was handed out.
constexpr std::uint32_t firstXid = 0x51D10000;

// The address is returned in host byte order, which the mask arithmetic in parseTargets and the
// shifts in ipv4Text depend on. It is left untouched on failure. On Windows the result is false,
// so there each address in a list ends up as a problem.
bool parseIpv4(const std::string& text, std::uint32_t& address)
{
#if defined(_WIN32)
    (void)text;
    (void)address;
    return false;
#else
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
#endif
}

std::string ipv4Text(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Address and port make the identity, so two interfaces on one subnet lead to a single broadcast.
// The `broadcast` flag is not compared: the first entry wins.
void addTarget(Targets& out, Target t)
{
    for (auto& have : out.targets)
        if (have.address == t.address && have.port == t.port) return;
    out.targets.push_back(std::move(t));
}

void addLocalSubnets(Targets& out)
{
#if !defined(_WIN32)
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        out.problems.push_back("local: the interfaces cannot be listed");
        return;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the null test has to come before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        auto addr = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_flags & IFF_LOOPBACK) {
            // The loopback net has no broadcast; an instrument there is this machine itself.
            addTarget(out, {ipv4Text(addr), portmapper::port, false});
        } else if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
            auto b = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
            addTarget(out, {ipv4Text(b), portmapper::port, true});
        } else {
            addTarget(out, {ipv4Text(addr), portmapper::port, false});
        }
    }
    freeifaddrs(list);
#endif
    // Reached even when no interface gave a target, but not after getifaddrs has failed.
    out.multicast = true;
}

} // namespace

Targets parseTargets(const std::string& text)
{
    Targets out;
    std::string list = text;
    // Commas and semicolons become blanks, so that stream extraction does all the splitting and
    // empty entries vanish by themselves.
    std::replace(list.begin(), list.end(), ',', ' ');
    std::replace(list.begin(), list.end(), ';', ' ');
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        if (word == "local") {
            addLocalSubnets(out);
            continue;
        }
        std::size_t slash = word.find('/');
        std::size_t colon = word.find(':');
        // The address ends at whichever separator comes first. npos is the largest size_t, so a
        // missing separator never wins the min, and with neither present substr takes the whole
        // word.
        std::string host = word.substr(0, std::min(slash, colon));
        std::uint32_t address = 0;
        if (!parseIpv4(host, address)) {
            out.problems.push_back("'" + word + "' is neither `local`, an IPv4 address nor a subnet");
            continue;
        }
        if (slash != std::string::npos) {
            char* end = nullptr;
            long prefix = std::strtol(word.c_str() + slash + 1, &end, 10);
            if (*end || end == word.c_str() + slash + 1 || prefix < 8 || prefix > 32) {
                out.problems.push_back("'" + word + "': the prefix must be 8 to 32");
                continue;
            }
            std::uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
            // A /31 or /32 has no broadcast address of its own, so the address given is asked
            // directly.
            if (prefix >= 31)
                addTarget(out, {ipv4Text(address), portmapper::port, false});
            else
                addTarget(out, {ipv4Text((address & mask) | ~mask), portmapper::port, true});
            out.multicast = true;
            continue;
        }
        std::uint16_t port = portmapper::port;
        if (colon != std::string::npos) {
            char* end = nullptr;
            long p = std::strtol(word.c_str() + colon + 1, &end, 10);
            if (*end || end == word.c_str() + colon + 1 || p < 1 || p > 65535) {
                out.problems.push_back("'" + word + "': bad port");
                continue;
            }
            port = static_cast<std::uint16_t>(p);
        }
        addTarget(out, {ipv4Text(address), port, false});
    }
    return out;
}

Targets targetsFromEnvironment()
{
    const char* setting = std::getenv("QEL900_VISA_DISCOVERY");
    if (!setting || !*setting) return {};
    return parseTargets(setting);
}

// The value is held between 10 and 10000 ms. Text that does not start with a number reads as 0 and
// so becomes 10, not the default.
unsigned windowFromEnvironment()
{
    const char* setting = std::getenv("QEL900_VISA_DISCOVERY_TIMEOUT");
    if (!setting || !*setting) return 1000;
    long ms = std::strtol(setting, nullptr, 10);
    return static_cast<unsigned>(std::clamp(ms, 10L, 10000L));
}

#if defined(_WIN32)

std::vector<std::string> probeLan(const Targets&, unsigned)
{
    return {};
}
std::vector<std::string> serialPorts(const std::string&, const std::string&)
{
    return {};
}

#else

namespace {

// The port of a GETPORT reply, or 0 for anything else (another xid, a refusal, garbage).
std::uint32_t getPortReply(const std::uint8_t* data, std::size_t size, std::uint32_t firstId, std::size_t count)
{
    qelprotocol::XdrReader r(data, size);
    qelprotocol::ReplyHeader header;
    if (!qelprotocol::readReplyHeader(r, header)) return 0;
    // An id outside the range belongs to some other exchange. With three targets, firstXid to
    // firstXid + 2 pass.
    if (header.xid < firstId || header.xid >= firstId + count) return 0;
    if (header.replyStat != qelprotocol::MsgAccepted || header.acceptStat != qelprotocol::Success) return 0;
    std::uint32_t port = r.u32();
    // The reader is checked after the read, so a reply cut short before the port counts as none. A
    // port of 0 is the portmapper's way of saying that the program is not registered.
    return r.ok() && port <= 65535 ? port : 0;
}

void add(std::vector<std::string>& found, const std::string& name)
{
    if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
}

} // namespace

// Failures to send are not reported: a target that could not be asked simply gives no answer.
// Names come back in order of arrival, and add() drops repeats, such as an instrument that answers
// both kinds of query with the same name.
std::vector<std::string> probeLan(const Targets& targets, unsigned windowMs)
{
    std::vector<std::string> found;
    if (targets.targets.empty() && !targets.multicast) return found;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return found;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    for (std::size_t i = 0; i < targets.targets.size(); ++i) {
        const Target& t = targets.targets[i];
        // Over UDP a message is one datagram, without record marking.
        qelprotocol::XdrWriter call;
        qelprotocol::writeCallHeader(call, firstXid + static_cast<std::uint32_t>(i), portmapper::program,
                                     portmapper::version2, portmapper::getPort);
        // The arguments of GETPORT are program, version, protocol and a port, which is unused in
        // the request and sent as 0.
        call.u32(vxi11::coreProgram).u32(vxi11::version).u32(portmapper::protocolTcp).u32(0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(t.port);
        inet_pton(AF_INET, t.address.c_str(), &to.sin_addr);
        ::sendto(fd, call.bytes().data(), call.bytes().size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // An instrument named directly is asked by mDNS too, unicast, in case it has no portmapper.
        if (!t.broadcast) {
            to.sin_port = htons(mdns::port);
            auto query = mdns::browseQuery();
            ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    if (targets.multicast) {
        // Sent from our own port, the query is a "legacy unicast" one: responders answer us directly.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(mdns::port);
        inet_pton(AF_INET, mdns::group, &to.sin_addr);
        auto query = mdns::browseQuery();
        ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The window starts after the last query is sent. The steady clock keeps a change of the
    // system time from stretching or cutting it.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    std::vector<std::uint8_t> buffer(9000);
    // Bounded in count as well as time, so that a flood of answers cannot keep us here.
    for (int answers = 0; answers < 4096; ++answers) {
        // The wait is worked out anew for each answer, so a steady trickle cannot extend the
        // window. A remainder under one millisecond rounds down to 0 and ends the loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // This has to come before the RPC check: both kinds of answer arrive on the one socket,
        // and mDNS responders send from their own port.
        if (ntohs(from.sin_port) == mdns::port) {
            for (auto& name : mdns::parseResponse(buffer.data(), static_cast<std::size_t>(n), text)) add(found, name);
            continue;
        }
        // Only the existence of a port matters here. The name is built from the sender's address,
        // since several instruments may answer one broadcast under the same id.
        if (getPortReply(buffer.data(), static_cast<std::size_t>(n), firstXid, targets.targets.size()) != 0)
            add(found, std::string("TCPIP::") + text + "::INSTR");
    }
    ::close(fd);
    return found;
}

// Candidates come from the names in `sysClassTty` and must also exist under `dev`. F_OK tests
// existence alone, so a port the user may not open is still listed. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> serialPorts(const std::string& sysClassTty, const std::string& dev)
{
    std::vector<std::string> found;
    DIR* dir = ::opendir(sysClassTty.c_str());
    if (!dir) return found;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
        bool uart = name.rfind("ttyS", 0) == 0;
        if (!usb && !uart) continue;
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) continue;
        if (uart) {
            // Every ttyS node exists whether or not a UART is behind it; the port type says.
            std::ifstream type(sysClassTty + "/" + name + "/type");
            int t = 0;
            // A missing or unreadable type file is treated like type 0, and the port is left out.
            if (!(type >> t) || t == 0) continue;
        }
        if (::access((dev + "/" + name).c_str(), F_OK) != 0) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // ttyS2 before ttyS10: by prefix, then by number.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto split = [](const std::string& s) {
            std::size_t d = s.find_first_of("0123456789");
            // "ttyS10" splits into ("ttyS", 10). Pairs compare the prefix first, so ttyACM ports
            // come before ttyS and those before ttyUSB.
            return std::make_pair(s.substr(0, d), d == std::string::npos ? 0L : std::atol(s.c_str() + d));
        };
        return split(a) < split(b);
    });
    for (auto& n : names) found.push_back("ASRL" + dev + "/" + n + "::INSTR");
    return found;
}

#endif

} // namespace qelvisa::discovery
