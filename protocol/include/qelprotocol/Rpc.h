#pragma once
// ONC RPC (RFC 5531) over TCP, for both ends: call and reply headers with AUTH_NULL, and record
// marking, written in one piece and read back by a push-style reader that never allocates past
// its limit.

#include "qelprotocol/Xdr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelprotocol {

constexpr std::uint32_t rpcVersion = 2;
enum MessageType : std::uint32_t { rpcCall = 0, rpcReply = 1 };
enum ReplyStat : std::uint32_t { MsgAccepted = 0, MsgDenied = 1 };
enum AcceptStat : std::uint32_t { Success = 0, ProgUnavail = 1, ProgMismatch = 2, ProcUnavail = 3, GarbageArgs = 4 };
// Credentials and verifiers carry at most this many bytes.
constexpr std::size_t maxAuthBody = 400;
// The bit of a record mark that says the fragment is the last of its record.
constexpr std::uint32_t lastFragment = 0x80000000u;

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t rpcVersion = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
};

struct ReplyHeader {
    std::uint32_t xid = 0;
    std::uint32_t replyStat = MsgAccepted;
    std::uint32_t acceptStat = Success; // when accepted
};

// Writes a call header with AUTH_NULL credentials and verifier; the arguments follow.
void writeCallHeader(XdrWriter& w, std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                     std::uint32_t procedure);
// Reads the call header and skips the credentials and verifier; false for a malformed or non-call message.
bool readCallHeader(XdrReader& r, CallHeader& header);

// Writes the header of an accepted reply with its status; the results follow on Success.
void writeAcceptedReply(XdrWriter& w, std::uint32_t xid, AcceptStat status);
// Reads a reply up to its results; false for a malformed message or one that is not a reply.
bool readReplyHeader(XdrReader& r, ReplyHeader& header);
// A version mismatch reply, so that a client may retry with a version between low and high.
std::string mismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high);
// The denied reply for an RPC version other than 2.
std::string rpcMismatchReply(std::uint32_t xid);

// A writer for one record: four bytes are left free for the mark that endRecord writes, so that
// a message becomes a record without a copy.
XdrWriter beginRecord();
// Writes the mark of a single last fragment into the free bytes and returns the record.
std::string& endRecord(XdrWriter& w);
// One record of a message: a single last fragment.
std::string recordOf(std::string_view message);

// Gathers the fragments of one record at a time from bytes as they come, refusing records over
// a limit before storing them.
class RecordReader {
public:
    enum class Result { NeedMore, Complete, TooLarge };

    explicit RecordReader(std::size_t maxRecord) : maxRecord_(maxRecord) {}

    // Takes bytes of the stream, never past the end of the record being read, and says in `used`
    // how many it took. Complete: record() holds the record until the next push. TooLarge: the
    // stream cannot be framed any more, and every later push says so again.
    Result push(const void* data, std::size_t size, std::size_t& used);
    std::string& record() { return record_; }
    // Part of a record (or of a record mark) has been taken and the rest has not come yet.
    bool midRecord() const { return markHave_ != 0 || started_; }

private:
    std::size_t maxRecord_;
    std::string record_;
    unsigned char mark_[4] = {};
    std::size_t markHave_ = 0;
    std::size_t fragmentLeft_ = 0;
    bool lastFragment_ = false;
    bool inFragment_ = false;
    bool started_ = false;
    bool complete_ = false;
    bool broken_ = false;
};

} // namespace qelprotocol
