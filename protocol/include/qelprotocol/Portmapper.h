#pragma once
// Portmapper (version 2) and rpcbind (versions 3 and 4) numbers, as RFC 1833 gives them.

#include <cstdint>

namespace qelprotocol::portmapper {

constexpr std::uint32_t program = 100000;
constexpr std::uint32_t version2 = 2, version3 = 3, version4 = 4;
constexpr std::uint16_t port = 111;

// Version 2 procedures; versions 3 and 4 number SET, UNSET and GETADDR the same way.
enum Procedure : std::uint32_t { null = 0, set = 1, unset = 2, getPort = 3, dump = 4, getAddr = 3 };
constexpr std::uint32_t protocolTcp = 6, protocolUdp = 17;

} // namespace qelprotocol::portmapper
