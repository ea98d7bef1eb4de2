#pragma once
// Small POSIX socket helpers for the test peers: everything on 127.0.0.1, every wait bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace visatest {

// Listens on an ephemeral loopback port; returns the descriptor and sets `port`.
inline int listenLoopback(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Accepts one connection within `ms`, or returns -1.
inline int acceptWithin(int listener, int ms)
{
    if (!readable(listener, ms)) return -1;
    return ::accept(listener, nullptr, nullptr);
}

inline bool readExact(int fd, void* buf, std::size_t n, int ms = 5000)
{
    auto p = static_cast<char*>(buf);
    while (n > 0) {
        if (!readable(fd, ms)) return false;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads up to and including the next LF.
inline bool readLine(int fd, std::string& line, int ms = 5000)
{
    line.clear();
    char c = 0;
    while (readExact(fd, &c, 1, ms)) {
        line += c;
        if (c == '\n') return true;
    }
    return false;
}

inline bool writeAll(int fd, const void* data, std::size_t n)
{
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool writeAll(int fd, const std::string& s) { return writeAll(fd, s.data(), s.size()); }

} // namespace visatest
