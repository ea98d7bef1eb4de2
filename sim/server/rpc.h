#pragma once
// ONC RPC (RFC 5531) over TCP: record marking, call headers and replies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xdr.h"

namespace kxsim::server {

// Gathers the fragments of one record from a byte stream, refusing records above a size limit.
class RecordReader {
public:
    explicit RecordReader(std::size_t maxRecord) : maxRecord_(maxRecord) {}
    // Takes bytes from the stream. Returns false when a fragment would pass the limit: the peer is then cut off.
    bool feed(std::string_view bytes);
    // Moves the next complete record into `record`.
    bool next(std::string& record);
    std::size_t buffered() const { return stream_.size(); }

private:
    bool parse();
    std::size_t maxRecord_;
    std::string stream_;
    std::string building_;
    std::string ready_;
    bool haveReady_ = false;
    bool broken_ = false;
};

// One record from a message: a single last fragment.
std::string recordOf(std::string_view message);

enum : std::uint32_t { rpcCall = 0, rpcReply = 1 };
enum AcceptStat : std::uint32_t { Success = 0, ProgUnavail = 1, ProgMismatch = 2, ProcUnavail = 3, GarbageArgs = 4 };

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t rpcVersion = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
};

// Reads the call header and skips the credentials and verifier; false for a malformed or non-call message.
bool readCallHeader(XdrReader& reader, CallHeader& header);

// Writes a call header with AUTH_NULL credentials and verifier.
void writeCallHeader(XdrWriter& w, std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure);
// Writes the header of an accepted reply with its status; the results follow on Success.
void writeAcceptedReply(XdrWriter& w, std::uint32_t xid, AcceptStat status);
// A version mismatch reply, so that a client may retry with a version between low and high.
std::string mismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high);
// The denied reply for an RPC version other than 2.
std::string rpcMismatchReply(std::uint32_t xid);

} // namespace kxsim::server
