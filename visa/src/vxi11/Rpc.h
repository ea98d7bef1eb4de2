#pragma once
// ONC RPC over TCP, as much as a VXI-11 client needs: calls with AUTH_NULL, record marking, and
// replies matched by transaction id, on the shared codec. Every record is bounded, so a peer
// cannot make us allocate without limit, and every wait keeps the caller's deadline, however
// fast the peer sends.

#include "Deadline.h"
#include "platform/Socket.h"

#include <qelprotocol/Rpc.h>
#include <qelprotocol/Xdr.h>

#include <visa.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qelvisa::rpc {

using qelprotocol::XdrReader;
using qelprotocol::XdrWriter;

// The largest record a client takes by default: a device_read reply of 1 MiB and its header.
constexpr std::size_t defaultMaxRecord = 1024 * 1024 + 1024;

class Client {
public:
    explicit Client(net::Socket socket, std::size_t maxRecord = defaultMaxRecord)
        : socket_(std::move(socket)), reader_(maxRecord)
    {
    }

    net::Socket& socket() { return socket_; }
    const net::Socket& socket() const { return socket_; }

    // Calls a procedure and leaves the reply in `reply`, its results from `resultsOffset` on.
    // `maxReply` bounds the reply record. Replies to earlier calls that timed out are skipped.
    // Once the framing of the stream is lost (a record cut off by the timeout, a record over the
    // limit, a call only partly sent) the connection is closed, and this call and every later
    // one give VI_ERROR_CONN_LOST.
    ViStatus call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const XdrWriter& args,
                  std::size_t maxReply, const Deadline& deadline, std::string& reply, std::size_t& resultsOffset);

    bool lost() const { return lost_; }
    // The transaction id the next call will carry.
    std::uint32_t nextXid() const { return xid_ + 1; }

private:
    ViStatus readRecord(const Deadline& deadline, std::string& record);
    ViStatus timedOut();
    ViStatus lose(const std::string& why);

    net::Socket socket_;
    qelprotocol::RecordReader reader_;
    // Received bytes not yet taken by the record reader; a reply in one segment costs one receive.
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::size_t pos_ = 0, len_ = 0;
    std::uint32_t xid_ = 0x51E10000;
    bool receivedInCall_ = false;
    bool lost_ = false;
};

// Asks the portmapper of `host` for the TCP port of a program; 0 when it is not registered.
ViStatus getPort(const std::string& host, std::uint16_t portmapper, std::uint32_t program, std::uint32_t version,
                 const Deadline& deadline, std::uint16_t& port);

} // namespace qelvisa::rpc
