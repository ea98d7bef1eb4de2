/*
 * Makes one blocking call to the rpcbind on this host to set or clear the TCP port of a program.
 * It connects over loopback, sends the call as a single record, reads until one whole reply record
 * has come, and then checks first the RPC status and then the boolean result. On failure it
 * returns false with the reason in error.
 */
#include "rpcbind_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "portmapper_service.h"
#include "rpc.h"

namespace kxsim::server {

bool rpcbindRegister(std::uint32_t program, std::uint32_t version, std::uint16_t port, bool set, std::string& error)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Two seconds limit a blocked send or receive, so a silent rpcbind cannot hold the caller for
    // good.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(qelprotocol::portmapper::port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("no rpcbind on 127.0.0.1:111: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    XdrWriter w;
    writeCallHeader(w, 0x4B580001u, portmapperProgram, qelprotocol::portmapper::version2,
                    set ? qelprotocol::portmapper::set : qelprotocol::portmapper::unset);
    w.u32(program).u32(version).u32(qelprotocol::portmapper::protocolTcp).u32(port);
    std::string record = recordOf(w.bytes());
    bool ok = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size());
    RecordReader reader(4096);
    std::string reply;
    // The reply may come in pieces. End of stream, a timeout or a record over 4096 bytes ends the
    // loop with ok false.
    while (ok && !reader.next(reply)) {
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ok = n > 0 && reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    if (!ok) {
        error = "rpcbind did not answer";
        return false;
    }
    XdrReader r(reply);
    qelprotocol::ReplyHeader header;
    bool accepted = qelprotocol::readReplyHeader(r, header) && header.replyStat == qelprotocol::MsgAccepted &&
                    header.acceptStat == Success;
    bool done = r.u32() != 0;
    if (!accepted || r.failed()) {
        error = "rpcbind refused the call";
        return false;
    }
    // A false answer to unset still counts as success, as when there was no entry to clear.
    if (!done && set) {
        error = "rpcbind did not accept the registration (is another program registered?)";
        return false;
    }
    return true;
}

} // namespace kxsim::server
