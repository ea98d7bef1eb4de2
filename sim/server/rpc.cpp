/*
 * Turns a TCP byte stream into whole RPC records and builds the headers and replies that travel in
 * them. feed collects bytes and parse joins fragments until one record is complete; next hands it
 * over and parses on. The write functions append 32-bit words to a writer, and recordOf puts the
 * record mark in front at the end.
 */
#include "rpc.h"

namespace kxsim::server {

bool RecordReader::feed(std::string_view bytes)
{
    if (broken_) return false;
    stream_.append(bytes.data(), bytes.size());
    return parse();
}

bool RecordReader::parse()
{
    while (!haveReady_ && stream_.size() >= 4) {
        auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(stream_[i])); };
        std::uint32_t mark = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
        bool last = (mark & 0x80000000u) != 0;
        std::size_t length = mark & 0x7FFFFFFFu;
        // The limit covers the fragments joined so far plus this one, and the header alone
        // decides, so an oversized body is refused before it arrives.
        if (building_.size() + length > maxRecord_) {
            broken_ = true;
            return false;
        }
        if (stream_.size() < 4 + length) break;
        building_.append(stream_, 4, length);
        stream_.erase(0, 4 + length);
        if (last) {
            ready_ = std::move(building_);
            building_.clear();
            haveReady_ = true;
        }
    }
    // Unparsed bytes are at most one fragment header plus a fragment within the limit.
    if (stream_.size() > maxRecord_ + 4) {
        broken_ = true;
        return false;
    }
    return true;
}

bool RecordReader::next(std::string& record)
{
    if (!haveReady_) return false;
    record = std::move(ready_);
    ready_.clear();
    haveReady_ = false;
    // Bytes that came while the record waited were left unparsed, so a second record already
    // received would otherwise stay hidden until the next feed.
    parse();
    return true;
}

std::string recordOf(std::string_view message)
{
    XdrWriter w;
    // The top bit marks the last fragment: a 40-byte message gets the mark 0x80000028.
    w.u32(0x80000000u | static_cast<std::uint32_t>(message.size()));
    return w.bytes() + std::string(message);
}

bool readCallHeader(XdrReader& r, CallHeader& h)
{
    h.xid = r.u32();
    if (r.u32() != rpcCall) return false;
    h.rpcVersion = r.u32();
    h.program = r.u32();
    h.version = r.u32();
    h.procedure = r.u32();
    for (int i = 0; i < 2; ++i) {   // credentials, then verifier: flavor and body of at most 400 bytes
        r.u32();
        r.opaque(400);
    }
    return !r.failed();
}

void writeCallHeader(XdrWriter& w, std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure)
{
    w.u32(xid);
    w.u32(rpcCall);
    w.u32(2);
    w.u32(program);
    w.u32(version);
    w.u32(procedure);
    // Empty credentials and verifier: two pairs of flavor 0 and length 0.
    for (int i = 0; i < 4; ++i) w.u32(0);
}

void writeAcceptedReply(XdrWriter& w, std::uint32_t xid, AcceptStat status)
{
    w.u32(xid);
    w.u32(rpcReply);
    w.u32(0);   // MSG_ACCEPTED
    w.u32(0);   // verifier AUTH_NULL
    w.u32(0);
    w.u32(status);
}

std::string mismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, ProgMismatch);
    w.u32(low);
    w.u32(high);
    return w.bytes();
}

std::string rpcMismatchReply(std::uint32_t xid)
{
    XdrWriter w;
    w.u32(xid);
    w.u32(rpcReply);
    w.u32(1);   // MSG_DENIED
    w.u32(0);   // RPC_MISMATCH
    // The lowest and highest RPC version accepted, both 2.
    w.u32(2);
    w.u32(2);
    return w.bytes();
}

} // namespace kxsim::server
