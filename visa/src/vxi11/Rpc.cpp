#include "vxi11/Rpc.h"

#include "Detail.h"

#include <cstring>

namespace qelvisa::rpc {

xdr::Writer beginCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure)
{
    xdr::Writer w;
    w.u32(0); // room for the record mark
    w.u32(xid).u32(callMessage).u32(2).u32(program).u32(version).u32(procedure);
    w.u32(0).u32(0); // credentials: AUTH_NULL
    w.u32(0).u32(0); // verifier: AUTH_NULL
    return w;
}

ViStatus sendRecord(net::Socket& socket, std::vector<std::uint8_t> message, const Deadline& deadline)
{
    // The first four bytes were left free for the mark, so the record goes out in one send.
    std::uint32_t size = static_cast<std::uint32_t>(message.size() - 4) | 0x80000000u;
    message[0] = static_cast<std::uint8_t>(size >> 24);
    message[1] = static_cast<std::uint8_t>(size >> 16);
    message[2] = static_cast<std::uint8_t>(size >> 8);
    message[3] = static_cast<std::uint8_t>(size);
    return net::sendAll(socket, message.data(), message.size(), deadline);
}

ViStatus RecordReader::fill(net::Socket& socket, void* out, std::size_t size, const Deadline& deadline)
{
    auto dst = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        if (pos_ == len_) {
            pos_ = len_ = 0;
            ViStatus status = net::receive(socket, buffer_.data(), buffer_.size(), deadline, len_);
            if (status != VI_SUCCESS) return status;
        }
        std::size_t n = len_ - pos_ < size ? len_ - pos_ : size;
        std::memcpy(dst, buffer_.data() + pos_, n);
        pos_ += n;
        dst += n;
        size -= n;
    }
    return VI_SUCCESS;
}

ViStatus RecordReader::read(net::Socket& socket, std::vector<std::uint8_t>& record, std::size_t maxSize, const Deadline& deadline)
{
    record.clear();
    for (;;) {
        std::uint8_t mark[4];
        ViStatus status = fill(socket, mark, 4, deadline);
        if (status != VI_SUCCESS) return status;
        std::uint32_t m = std::uint32_t(mark[0]) << 24 | std::uint32_t(mark[1]) << 16 | std::uint32_t(mark[2]) << 8 | mark[3];
        std::size_t size = m & 0x7FFFFFFFu;
        if (size > maxSize - record.size()) {
            detail::note("the instrument sent an RPC record larger than the reply can be");
            return VI_ERROR_IO;
        }
        std::size_t at = record.size();
        record.resize(at + size);
        status = fill(socket, record.data() + at, size, deadline);
        if (status != VI_SUCCESS) return status;
        if (m & 0x80000000u) return VI_SUCCESS;
    }
}

ViStatus Client::call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const xdr::Writer& args,
                      std::size_t maxReply, const Deadline& deadline, std::vector<std::uint8_t>& reply,
                      std::size_t& resultsOffset)
{
    std::uint32_t xid = ++xid_;
    xdr::Writer message = beginCall(xid, program, version, procedure);
    message.bytes().insert(message.bytes().end(), args.bytes().begin(), args.bytes().end());
    ViStatus status = sendRecord(socket_, std::move(message.bytes()), deadline);
    if (status != VI_SUCCESS) return status;

    for (;;) {
        status = reader_.read(socket_, reply, maxReply, deadline);
        if (status != VI_SUCCESS) return status;
        xdr::Reader r(reply.data(), reply.size());
        std::uint32_t replyXid = r.u32();
        std::uint32_t type = r.u32();
        if (!r.ok() || type != replyMessage) {
            detail::note("the instrument sent something that is not an RPC reply");
            return VI_ERROR_IO;
        }
        // A reply to a call that we gave up on earlier: skip it.
        if (replyXid != xid) continue;
        std::uint32_t replyStat = r.u32();
        if (replyStat != 0) {
            detail::note("the instrument refused the RPC call");
            return VI_ERROR_IO;
        }
        r.u32();          // verifier flavour
        r.opaque(400);    // verifier body
        std::uint32_t acceptStat = r.u32();
        if (!r.ok()) {
            detail::note("bad RPC reply header");
            return VI_ERROR_IO;
        }
        if (acceptStat != 0) {
            detail::note("RPC call not accepted (accept_stat " + std::to_string(acceptStat) + ")");
            return acceptStat == 1 || acceptStat == 3 ? VI_ERROR_NSUP_OPER : VI_ERROR_IO;
        }
        resultsOffset = reply.size() - r.remaining();
        return VI_SUCCESS;
    }
}

ViStatus getPort(const std::string& host, std::uint16_t portmapper, std::uint32_t program, std::uint32_t version,
                 const Deadline& deadline, std::uint16_t& port)
{
    port = 0;
    net::Socket socket;
    ViStatus status = net::connect(host, portmapper, deadline, socket);
    if (status != VI_SUCCESS) {
        detail::note("no portmapper at " + host + ":" + std::to_string(portmapper));
        return status;
    }
    Client client(std::move(socket));
    xdr::Writer args;
    args.u32(program).u32(version).u32(6 /* TCP */).u32(0);
    std::vector<std::uint8_t> reply;
    std::size_t offset = 0;
    status = client.call(portmapperProgram, portmapperVersion, portmapperGetPort, args, 1024, deadline, reply, offset);
    if (status != VI_SUCCESS) return status;
    xdr::Reader r(reply.data() + offset, reply.size() - offset);
    std::uint32_t p = r.u32();
    if (!r.ok() || p > 65535) {
        detail::note("bad portmapper reply");
        return VI_ERROR_IO;
    }
    port = static_cast<std::uint16_t>(p);
    return VI_SUCCESS;
}

} // namespace qelvisa::rpc
