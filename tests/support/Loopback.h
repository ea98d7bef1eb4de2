#pragma once
// Loopback TCP for the test peers and clients: everything on 127.0.0.1, every wait bounded. The
// POSIX socket calls come with it, since the peers that use it speak them too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeltest {

// Listens on an ephemeral loopback port; returns the descriptor (-1 on failure) and sets `port`.
int listenLoopback(std::uint16_t& port);
// Data (or the end) is there to read within `ms`.
bool readable(int fd, int ms);
// Accepts one connection within `ms`, or returns -1.
int acceptWithin(int listener, int ms);
// Exactly `n` bytes, each wait at most `ms`.
bool readExact(int fd, void* buf, std::size_t n, int ms = 5000);
// Reads up to and including the next LF.
bool readLine(int fd, std::string& line, int ms = 5000);
bool writeAll(int fd, const void* data, std::size_t n);
inline bool writeAll(int fd, const std::string& s)
{
    return writeAll(fd, s.data(), s.size());
}

// A client connection to a loopback port.
class TcpClient {
public:
    explicit TcpClient(int port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes) { return connected() && writeAll(fd_, bytes); }
    // Bytes until `count` arrived, the peer closed, or `milliseconds` passed without data.
    std::string receive(std::size_t count, int milliseconds = 3000);
    // What arrives first, at most `max` bytes: empty when nothing came within `milliseconds`.
    std::string receiveSome(std::size_t max, int milliseconds = 3000);
    // One line with its LF, or what came before the time was up.
    std::string line(int milliseconds = 3000);
    bool closedByPeer() const { return closedByPeer_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool closedByPeer_ = false;
};

} // namespace qeltest
