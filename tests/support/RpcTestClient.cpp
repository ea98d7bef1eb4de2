/*
 * Speaks RPC through the qelprotocol codec: XdrWriter and recordOf build the outgoing record, and
 * a RecordReader puts the incoming one together from whatever pieces TCP delivers. pending_
 * carries surplus bytes from one receive() to the next. call() joins send() and receive(), checks
 * the reply header, and returns a Words standing at the first result.
 */
#include "RpcTestClient.h"

#include <qelprotocol/Rpc.h>
#include <qelprotocol/Xdr.h>

namespace qeltest {

void putU32(std::string& s, std::uint32_t v)
{
    qelprotocol::XdrWriter w;
    s += w.u32(v).bytes();
}

void putOpaque(std::string& s, const std::string& data)
{
    qelprotocol::XdrWriter w;
    s += w.opaque(data).bytes();
}

std::uint32_t Words::u32()
{
    // Each read sets a new reader on the rest of the data. The start is capped at the size because
    // substr throws when it begins past the end.
    qelprotocol::XdrReader r(std::string_view(data).substr(at < data.size() ? at : data.size()));
    std::uint32_t v = r.u32();
    ok = ok && r.ok();
    // The cursor moves only on success, and since ok is never set back here, reads after a failure
    // keep returning 0.
    if (ok) at += r.position();
    return ok ? v : 0;
}

std::string Words::opaque()
{
    qelprotocol::XdrReader r(std::string_view(data).substr(at < data.size() ? at : data.size()));
    std::string out(r.opaque(data.size()));
    ok = ok && r.ok();
    if (ok) at += r.position();
    return ok ? out : std::string();
}

void RpcClient::send(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args,
                     std::uint32_t rpcVersion)
{
    qelprotocol::XdrWriter m;
    m.u32(++xid_).u32(qelprotocol::rpcCall).u32(rpcVersion).u32(program).u32(version).u32(procedure);
    m.u32(0).u32(0).u32(0).u32(0); // AUTH_NULL credentials and verifier
    m.raw(args);
    tcp_.send(qelprotocol::recordOf(m.bytes()));
}

Words RpcClient::receive(int milliseconds)
{
    for (;;) {
        std::size_t used = 0;
        // Buffered bytes are tried before the socket, so a reply that arrived together with the
        // previous one is returned without waiting for new data.
        auto result = records_.push(pending_.data(), pending_.size(), used);
        // Bytes past the record stay for the next reply.
        pending_.erase(0, used);
        if (result == qelprotocol::RecordReader::Result::TooLarge) return Words{{}, 0, false};
        if (result == qelprotocol::RecordReader::Result::Complete) {
            Words w{records_.record(), 0, true};
            w.u32(); // xid
            return w;
        }
        // Whatever has come: a reply is usually far shorter than one read.
        std::string bytes = tcp_.receiveSome(65536, milliseconds);
        if (bytes.empty()) return Words{{}, 0, false};
        pending_ += bytes;
    }
}

Words RpcClient::call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args)
{
    send(program, version, procedure, args);
    Words w = receive();
    qelprotocol::XdrReader r(w.data);
    qelprotocol::ReplyHeader header;
    // The header is read from the start of the data, xid included, although receive() has already
    // moved w.at past the xid; w.at is therefore set anew from this reader.
    bool accepted = qelprotocol::readReplyHeader(r, header) && header.replyStat == qelprotocol::MsgAccepted &&
                    header.acceptStat == qelprotocol::Success;
    w.at = r.position();
    w.ok = w.ok && accepted;
    return w;
}

} // namespace qeltest
