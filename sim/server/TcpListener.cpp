/*
 * Turns an address, a port and a connection limit into one listening IPv4 descriptor, which the
 * caller then owns and must close. A failed step returns -1 with a reason and leaves no descriptor
 * open.
 */
#include "TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kxsim::server {

int openTcpListener(const std::string& address, std::uint16_t port, std::size_t connections, std::uint16_t& bound,
                    std::string& error)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        error = "--listen: not an IPv4 address: " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets a restarted server bind while old connections linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int backlog = static_cast<int>(std::min<std::size_t>(connections, 65535));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        // Saved first, because building the string or closing the descriptor can change errno.
        int e = errno;
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                (e == EADDRINUSE ? std::string("the port is taken") : std::string(std::strerror(e)));
        ::close(fd);
        return -1;
    }
    // With port 0 the real port is known only after bind, so it is read back.
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    bound = ntohs(a.sin_port);
    return fd;
}

} // namespace kxsim::server
