#pragma once
// Just enough of a TCP client and an ONC RPC client to drive qel900-sim over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kxsim::test {

class TcpClient {
public:
    explicit TcpClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves fd_ at -1, which makes connected() false and keeps the
        // destructor from closing the descriptor again.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TcpClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process.
    bool send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
    // Bytes until `count` arrived, the peer closed, or `milliseconds` passed without data.
    std::string receive(std::size_t count, int milliseconds = 3000)
    {
        std::string out;
        pollfd p{fd_, POLLIN, 0};
        while (out.size() < count && ::poll(&p, 1, milliseconds) > 0) {
            char buffer[4096];
            // Asks for no more than is still missing, so later bytes stay in the socket for the
            // next call. With count 5000 the first read takes at most 4096 bytes; if it gets them
            // all, the next asks for 904.
            ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    std::string line(int milliseconds = 3000)
    {
        std::string out;
        // Reads byte by byte so that nothing after the LF is consumed; a line without LF means
        // time ran out or the connection ended.
        while (out.empty() || out.back() != '\n') {
            std::string c = receive(1, milliseconds);
            if (c.empty()) break;
            out += c;
        }
        return out;
    }
    bool closedByPeer() const { return closedByPeer_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool closedByPeer_ = false;
};

inline void putU32(std::string& s, std::uint32_t v)
{
    // Most significant byte first: 0x01020304 goes out as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}
inline void putOpaque(std::string& s, const std::string& data)
{
    putU32(s, static_cast<std::uint32_t>(data.size()));
    s += data;
    // Pads to a multiple of four: 5 bytes get 3 zeros, while 8 bytes get (4 - 0) % 4 = 0.
    s.append((4 - data.size() % 4) % 4, '\0');
}

struct Words {
    std::string data;
    std::size_t at = 0;
    bool ok = true;
    std::uint32_t u32()
    {
        if (at + 4 > data.size()) {
            ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        // Without the unsigned cast a byte such as 0x80 could be sign-extended and set all the
        // higher bits of v.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at++]);
        return v;
    }
    std::string opaque()
    {
        std::uint32_t n = u32();
        if (!ok || at + n > data.size()) {
            ok = false;
            return {};
        }
        std::string s = data.substr(at, n);
        // Skips the padding as well: a string of 5 bytes moves the cursor by 8.
        at += (n + 3) / 4 * 4;
        return s;
    }
};

class RpcClient {
public:
    explicit RpcClient(int port) : tcp_(port) {}
    bool connected() const { return tcp_.connected(); }
    TcpClient& tcp() { return tcp_; }

    // Sends one call; `rpcVersion` other than 2 tests the server's refusal.
    void send(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args,
              std::uint32_t rpcVersion = 2)
    {
        std::string m;
        putU32(m, ++xid_);
        putU32(m, 0);
        putU32(m, rpcVersion);
        putU32(m, program);
        putU32(m, version);
        putU32(m, procedure);
        // Credentials and verifier, each as flavour 0 with length 0.
        for (int i = 0; i < 4; ++i) putU32(m, 0);
        m += args;
        std::string record;
        // The top bit marks the last fragment and the other 31 hold the length: a call without
        // arguments is ten words, so its mark is 0x80000028.
        putU32(record, 0x80000000u | static_cast<std::uint32_t>(m.size()));
        tcp_.send(record + m);
    }
    // One reply record, its words after the xid.
    Words receive(int milliseconds = 3000)
    {
        Words w;
        for (;;) {
            // A reply may come in several fragments, each behind its own mark; the loop joins them
            // until a mark has the top bit set.
            Words mark{tcp_.receive(4, milliseconds)};
            std::uint32_t m = mark.u32();
            if (!mark.ok) return Words{{}, 0, false};
            w.data += tcp_.receive(m & 0x7FFFFFFFu, milliseconds);
            if (m & 0x80000000u) break;
        }
        w.u32();   // xid
        return w;
    }
    // Sends a call and returns the results of an accepted, successful reply (ok false otherwise).
    Words call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args)
    {
        send(program, version, procedure, args);
        Words w = receive();
        bool accepted = w.u32() == 1 && w.u32() == 0;
        // The verifier, a flavour and an opaque body, stands between the reply status and the
        // accept status, so it has to be read past.
        w.u32();
        w.opaque();
        w.ok = w.ok && accepted && w.u32() == 0;
        return w;
    }

private:
    TcpClient tcp_;
    std::uint32_t xid_ = 100;
};

} // namespace kxsim::test
