/*
 * Provides both ends of a loopback connection: a listener with a timed accept for test peers, and
 * a client that connects to a given port. The reading calls first wait in readable(), so a silent
 * peer costs a bounded wait instead of a hang. The line readers are built on the counted reads,
 * one byte at a time, which leaves whatever follows the LF in the socket.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace qeltest {

int listenLoopback(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // sin_port is still 0 here, so bind picks a free port, and getsockname writes the chosen one
    // back into sa.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // poll also reports a hang-up or an error as an event, so a closed connection counts as
    // readable and the recv that follows tells which it is.
    return ::poll(&p, 1, ms) > 0;
}

int acceptWithin(int listener, int ms)
{
    if (!readable(listener, ms)) return -1;
    return ::accept(listener, nullptr, nullptr);
}

bool readExact(int fd, void* buf, std::size_t n, int ms)
{
    auto p = static_cast<char*>(buf);
    while (n > 0) {
        if (!readable(fd, ms)) return false;
        ssize_t got = ::recv(fd, p, n, 0);
        // On failure buf may already hold the first part of the data; the caller isn't told how
        // much.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool readLine(int fd, std::string& line, int ms)
{
    line.clear();
    char c = 0;
    // When this fails, line keeps the bytes that came before the timeout or the end.
    while (readExact(fd, &c, 1, ms)) {
        line += c;
        if (c == '\n') return true;
    }
    return false;
}

bool writeAll(int fd, const void* data, std::size_t n)
{
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        // send may take only part of the data, so the loop goes on from the first unsent byte.
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

TcpClient::TcpClient(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0, which SimProcess::port() gives for a listener that is off, is refused here without
    // trying to connect.
    if (fd_ >= 0 && (port <= 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string TcpClient::receive(std::size_t count, int milliseconds)
{
    std::string out;
    while (out.size() < count && fd_ >= 0 && readable(fd_, milliseconds)) {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) {
            closedByPeer_ = true;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string TcpClient::receiveSome(std::size_t max, int milliseconds)
{
    // max 0 has to return early: a recv of zero bytes returns 0, which below would be taken for a
    // closed connection.
    if (fd_ < 0 || max == 0 || !readable(fd_, milliseconds)) return {};
    std::string out(std::min<std::size_t>(max, 65536), '\0');
    ssize_t n = ::recv(fd_, &out[0], out.size(), 0);
    if (n <= 0) {
        closedByPeer_ = true;
        return {};
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string TcpClient::line(int milliseconds)
{
    std::string out;
    while (out.empty() || out.back() != '\n') {
        std::string c = receive(1, milliseconds);
        if (c.empty()) break;
        out += c;
    }
    return out;
}

} // namespace qeltest
