#pragma once
// Registration of a program with the system's rpcbind, through portmapper version 2 SET and UNSET.

#include <cstdint>
#include <string>

namespace kxsim::server {

// Asks the rpcbind on 127.0.0.1:111 to map (or, with `set` false, to forget) a TCP program.
bool rpcbindRegister(std::uint32_t program, std::uint32_t version, std::uint16_t port, bool set, std::string& error);

} // namespace kxsim::server
