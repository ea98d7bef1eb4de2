#pragma once
// A listening TCP socket for the simulator's servers.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxsim::server {

// A non-blocking listening socket on an IPv4 address (port 0: one the system picks), with a
// backlog sized to the connections the server allows, so that a burst of clients within the
// limit is not turned away by the kernel. Returns the descriptor and sets `bound` to the port,
// or returns -1 with the reason in `error`.
int openTcpListener(const std::string& address, std::uint16_t port, std::size_t connections, std::uint16_t& bound,
                    std::string& error);

} // namespace kxsim::server
