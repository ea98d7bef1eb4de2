#pragma once
// The portmapper that VXI-11 clients ask for the core port: version 2 GETPORT and rpcbind versions 3
// and 4 GETADDR. Other versions get the version-mismatch reply, so that clients fall back.

#include <cstdint>
#include <string>
#include <vector>

#include <qelprotocol/Portmapper.h>

#include "Rpc.h"

namespace kxsim::server {

constexpr std::uint32_t portmapperProgram = qelprotocol::portmapper::program;

struct Registration {
    std::uint32_t program;
    std::uint32_t version;
    std::uint16_t port; // TCP
};

// The reply message (without record mark) to a call for the portmapper program.
// `localAddress` is the dotted IPv4 address the caller reached us at, used in universal addresses.
std::string portmapperReply(const CallHeader& call, XdrReader& args, const std::vector<Registration>& registry,
                            const std::string& localAddress);

} // namespace kxsim::server
