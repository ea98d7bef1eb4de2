/*
 * Builds and parses ONC RPC headers and frames messages as records on a TCP stream. A sender calls
 * beginRecord, writes a header and its data into that writer, then calls endRecord to fill in the
 * mark. A receiver passes stream bytes to RecordReader::push and parses each complete record with
 * an XdrReader.
 */
#include "qelprotocol/Rpc.h"

#include <cstring>

namespace qelprotocol {

void writeCallHeader(XdrWriter& w, std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                     std::uint32_t procedure)
{
    w.u32(xid).u32(rpcCall).u32(rpcVersion).u32(program).u32(version).u32(procedure);
    w.u32(0).u32(0); // credentials: AUTH_NULL
    w.u32(0).u32(0); // verifier: AUTH_NULL
}

// The RPC version is stored but not checked, so the caller can still answer with rpcMismatchReply.
// A short message reads as zeros, which would pass for a call, so the result is valid only after
// the final ok().
bool readCallHeader(XdrReader& r, CallHeader& h)
{
    h.xid = r.u32();
    if (r.u32() != rpcCall) return false;
    h.rpcVersion = r.u32();
    h.program = r.u32();
    h.version = r.u32();
    h.procedure = r.u32();
    for (int i = 0; i < 2; ++i) { // credentials, then verifier: flavour and body
        r.u32();
        r.opaque(maxAuthBody);
    }
    return r.ok();
}

void writeAcceptedReply(XdrWriter& w, std::uint32_t xid, AcceptStat status)
{
    w.u32(xid).u32(rpcReply).u32(MsgAccepted);
    w.u32(0).u32(0); // verifier: AUTH_NULL
    w.u32(status);
}

// A denied reply also returns true, with its reason unread and acceptStat untouched, so look at
// replyStat first.
bool readReplyHeader(XdrReader& r, ReplyHeader& h)
{
    h.xid = r.u32();
    if (r.u32() != rpcReply) return false;
    h.replyStat = r.u32();
    if (h.replyStat == MsgAccepted) {
        r.u32();
        r.opaque(maxAuthBody); // verifier
        h.acceptStat = r.u32();
    } else if (h.replyStat != MsgDenied) {
        return false;
    }
    return r.ok();
}

std::string mismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, ProgMismatch);
    w.u32(low).u32(high);
    return w.bytes();
}

std::string rpcMismatchReply(std::uint32_t xid)
{
    XdrWriter w;
    w.u32(xid).u32(rpcReply).u32(MsgDenied);
    w.u32(0); // RPC_MISMATCH
    w.u32(rpcVersion).u32(rpcVersion);
    return w.bytes();
}

XdrWriter beginRecord()
{
    XdrWriter w;
    w.u32(0);
    return w;
}

std::string& endRecord(XdrWriter& w)
{
    std::string& b = w.bytes();
    // The length leaves out the mark itself: a bare 40-byte call header makes 44 bytes and the
    // mark 0x80000028. The writer must come from beginRecord, or message bytes are overwritten.
    std::uint32_t mark = lastFragment | static_cast<std::uint32_t>(b.size() - 4);
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((mark >> (24 - 8 * i)) & 0xFF);
    return b;
}

std::string recordOf(std::string_view message)
{
    XdrWriter w = beginRecord();
    w.raw(message);
    return std::move(endRecord(w));
}

RecordReader::Result RecordReader::push(const void* data, std::size_t size, std::size_t& used)
{
    used = 0;
    if (broken_) return Result::TooLarge;
    // Cleared only now, so that the caller could use the finished record between the two calls.
    if (complete_) {
        record_.clear();
        complete_ = false;
    }
    auto in = static_cast<const unsigned char*>(data);
    while (used < size) {
        if (!inFragment_) {
            while (markHave_ < 4 && used < size) mark_[markHave_++] = in[used++];
            // A mark may arrive split over several pushes; the bytes held so far stay in mark_.
            if (markHave_ < 4) return Result::NeedMore;
            markHave_ = 0;
            std::uint32_t mark =
                std::uint32_t(mark_[0]) << 24 | std::uint32_t(mark_[1]) << 16 | std::uint32_t(mark_[2]) << 8 | mark_[3];
            fragmentLeft_ = mark & ~lastFragment;
            lastFragment_ = (mark & lastFragment) != 0;
            // The stored size never exceeds the limit, so this cannot wrap. With a limit of 100
            // and 60 stored, a fragment of 50 is refused and one of 40 fits.
            if (fragmentLeft_ > maxRecord_ - record_.size()) {
                broken_ = true;
                return Result::TooLarge;
            }
            inFragment_ = true;
            started_ = true;
        }
        // This may be 0: an empty last fragment still has to complete its record.
        std::size_t n = size - used < fragmentLeft_ ? size - used : fragmentLeft_;
        record_.append(reinterpret_cast<const char*>(in + used), n);
        used += n;
        fragmentLeft_ -= n;
        if (fragmentLeft_ == 0) {
            inFragment_ = false;
            if (lastFragment_) {
                complete_ = true;
                started_ = false;
                return Result::Complete;
            }
        }
    }
    return Result::NeedMore;
}

} // namespace qelprotocol
