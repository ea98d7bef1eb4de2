#pragma once
// ONC RPC over TCP, as much as a VXI-11 client needs: calls with AUTH_NULL, record marking, and
// replies matched by transaction id. Every record is bounded, so a peer cannot make us allocate
// without limit.

#include "Deadline.h"
#include "platform/Socket.h"
#include "vxi11/Xdr.h"

#include <visa.h>

#include <cstdint>
#include <vector>

namespace qelvisa::rpc {

constexpr std::uint32_t portmapperProgram = 100000, portmapperVersion = 2, portmapperGetPort = 3;
constexpr std::uint16_t portmapperPort = 111;
constexpr std::uint32_t callMessage = 0, replyMessage = 1;

// Starts a call message: the header, then the caller appends the arguments.
xdr::Writer beginCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure);

// Reads one whole record (all fragments) of at most `maxSize` bytes from a socket, with its own
// buffer so that a reply in one segment costs one receive.
class RecordReader {
public:
    ViStatus read(net::Socket& socket, std::vector<std::uint8_t>& record, std::size_t maxSize, const Deadline& deadline);

private:
    ViStatus fill(net::Socket& socket, void* out, std::size_t size, const Deadline& deadline);
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
    std::size_t pos_ = 0, len_ = 0;
};

// Sends `message` as one record (one fragment, last-fragment bit set).
ViStatus sendRecord(net::Socket& socket, std::vector<std::uint8_t> message, const Deadline& deadline);

class Client {
public:
    explicit Client(net::Socket socket) : socket_(std::move(socket)) {}

    net::Socket& socket() { return socket_; }
    const net::Socket& socket() const { return socket_; }

    // Calls a procedure and leaves the results in `results` (the body after accept_stat).
    // `maxReply` bounds the reply record. Replies to earlier calls that timed out are skipped.
    ViStatus call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const xdr::Writer& args,
                  std::size_t maxReply, const Deadline& deadline, std::vector<std::uint8_t>& reply,
                  std::size_t& resultsOffset);

private:
    net::Socket socket_;
    RecordReader reader_;
    std::uint32_t xid_ = 0x51E10000;
};

// Asks the portmapper of `host` for the TCP port of a program; 0 when it is not registered.
ViStatus getPort(const std::string& host, std::uint16_t portmapper, std::uint32_t program, std::uint32_t version,
                 const Deadline& deadline, std::uint16_t& port);

} // namespace qelvisa::rpc
