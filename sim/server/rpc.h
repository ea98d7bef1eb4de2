#pragma once
// ONC RPC (RFC 5531) over TCP for the simulator's services, on the shared codec: headers and
// replies come from it, and each connection keeps a queue of whole records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <qelprotocol/Rpc.h>

#include "xdr.h"

namespace kxsim::server {

using qelprotocol::AcceptStat;
using qelprotocol::CallHeader;
using qelprotocol::GarbageArgs;
using qelprotocol::mismatchReply;
using qelprotocol::ProcUnavail;
using qelprotocol::ProgMismatch;
using qelprotocol::ProgUnavail;
using qelprotocol::readCallHeader;
using qelprotocol::recordOf;
using qelprotocol::rpcCall;
using qelprotocol::rpcMismatchReply;
using qelprotocol::rpcReply;
using qelprotocol::Success;
using qelprotocol::writeAcceptedReply;
using qelprotocol::writeCallHeader;

// The records of one connection: bytes go in as they arrive, whole records come out one at a
// time. While a record waits to be taken, later bytes wait unparsed, at most one record's worth.
class RecordReader {
public:
    explicit RecordReader(std::size_t maxRecord) : maxRecord_(maxRecord), reader_(maxRecord) {}
    // Takes bytes from the stream. Returns false when a fragment would pass the limit: the peer is then cut off.
    bool feed(std::string_view bytes);
    // Moves the next complete record into `record`.
    bool next(std::string& record);
    std::size_t buffered() const { return stream_.size(); }

private:
    bool parse();
    std::size_t maxRecord_;
    qelprotocol::RecordReader reader_;
    std::string stream_;
    bool haveReady_ = false;
    bool broken_ = false;
};

} // namespace kxsim::server
