/*
 * Answers portmapper calls that arrive as single UDP datagrams. listen() binds the socket, start()
 * runs serve() on a thread of its own, and stop() ends that thread before it closes the socket.
 * The thread uses fd_ without a lock, which works because the descriptor is set before the thread
 * starts and closed only after the join.
 */
#include "PortmapperDatagrams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Rpc.h"
#include "Xdr.h"

namespace kxsim::server {

bool PortmapperDatagrams::listen(const std::string& address, std::uint16_t port, std::string& error)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
        error = "--listen: not an IPv4 address: " + address;
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The local address a call came to goes into the universal addresses of rpcbind replies.
    ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        // errno is saved first, because building the text and closing the socket may change it.
        int e = errno;
        error = "cannot bind UDP " + address + ":" + std::to_string(port) + ": " + std::strerror(e);
        ::close(fd_);
        // With -1 here start() does nothing and stop() does not close the number a second time.
        fd_ = -1;
        return false;
    }
    return true;
}

void PortmapperDatagrams::start()
{
    if (fd_ < 0 || thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
}

void PortmapperDatagrams::stop()
{
    // The join comes before the close: serve() could otherwise poll a descriptor number that
    // another open had taken over.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void PortmapperDatagrams::serve()
{
    std::string buffer(9000, '\0');
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms limit bounds how long stop() waits, since stopping_ is looked at once per
        // round.
        if (::poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        char control[256];
        iovec io{&buffer[0], buffer.size()};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &m, 0);
        if (n <= 0) continue;
        std::string local = "127.0.0.1";
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                char text[INET_ADDRSTRLEN];
                // For a broadcast, ipi_addr would be the broadcast address; ipi_spec_dst is our
                // own address on that interface, which a client can connect to.
                if (::inet_ntop(AF_INET, &info.ipi_spec_dst, text, sizeof text)) local = text;
            }
        }
        XdrReader args(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        CallHeader call;
        if (!readCallHeader(args, call) || call.program != portmapperProgram) continue;
        std::string reply =
            call.rpcVersion != 2 ? rpcMismatchReply(call.xid) : portmapperReply(call, args, registry_, local);
        // Over UDP a message is one datagram, without record marking.
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), m.msg_namelen);
    }
}

} // namespace kxsim::server
