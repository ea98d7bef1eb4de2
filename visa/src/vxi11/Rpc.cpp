/*
 * Sends RPC calls one at a time over a TCP socket and waits for the reply with the same
 * transaction id. Received bytes pass through a buffer that outlives each call, then through the
 * record reader, so data left by one call is seen first by the next. Failures that break the
 * record framing go through lose() and are final; other failures leave the connection open. The
 * port lookup at the end uses a short-lived client of its own.
 */
#include "vxi11/Rpc.h"

#include "FailureReason.h"

#include <qelprotocol/Portmapper.h>

namespace qelvisa::rpc {

using namespace qelprotocol;

// Returns the error so that a caller can close the connection and fail in one statement.
ViStatus Client::lose(const std::string& why)
{
    reasons::note(why + "; the connection is closed");
    socket_.close();
    lost_ = true;
    return VI_ERROR_CONN_LOST;
}

ViStatus Client::timedOut()
{
    // The rest of a record cut off here would be read as a record mark: nothing after it can be trusted.
    if (reader_.midRecord()) return lose("the timeout ended in the middle of an RPC record");
    return VI_ERROR_TMO;
}

ViStatus Client::readRecord(const Deadline& deadline, std::string& record)
{
    for (;;) {
        // One receive may bring several records, so what is buffered is used up before the socket
        // is read again.
        if (pos_ < len_) {
            std::size_t used = 0;
            RecordReader::Result result = reader_.push(buffer_.data() + pos_, len_ - pos_, used);
            pos_ += used;
            if (result == RecordReader::Result::Complete) {
                // Swapping hands over the record without copying up to a megabyte.
                record.swap(reader_.record());
                return VI_SUCCESS;
            }
            if (result == RecordReader::Result::TooLarge)
                return lose("the instrument sent an RPC record larger than a reply can be");
        }
        // Looked at before every receive but the first of a call, so that bytes that keep coming cannot
        // hold a call past its time, while what has already arrived is still taken at once.
        if (receivedInCall_ && deadline.expired()) return timedOut();
        receivedInCall_ = true;
        // Emptied before the receive, so that a failed one cannot leave old bytes to be parsed
        // again.
        pos_ = len_ = 0;
        ViStatus status = net::receive(socket_, buffer_.data(), buffer_.size(), deadline, len_);
        if (status == VI_ERROR_TMO) return timedOut();
        if (status != VI_SUCCESS) return lose("the instrument's RPC connection failed");
    }
}

ViStatus Client::call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const XdrWriter& args,
                      std::size_t maxReply, const Deadline& deadline, std::string& reply, std::size_t& resultsOffset)
{
    if (lost_) {
        reasons::note("the connection was closed after a broken RPC stream");
        return VI_ERROR_CONN_LOST;
    }
    // Taken even if the send then fails, so no two calls in a row share an id. The first call
    // carries 0x51E10001.
    std::uint32_t xid = ++xid_;
    receivedInCall_ = false;
    XdrWriter message = beginRecord();
    writeCallHeader(message, xid, program, version, procedure);
    message.raw(args.bytes());
    const std::string& record = endRecord(message);
    std::size_t sent = 0;
    ViStatus status = net::sendAll(socket_, record.data(), record.size(), deadline, &sent);
    // Nothing has gone out, so the stream is still whole and the caller may try again on this
    // connection.
    if (status == VI_ERROR_TMO && sent == 0) return status;
    // Half a call leaves the device reading our next one from its middle.
    if (status != VI_SUCCESS) return lose("the call could not be sent whole");

    for (;;) {
        status = readRecord(deadline, reply);
        if (status != VI_SUCCESS) return status;
        XdrReader r(reply);
        ReplyHeader header;
        // The whole record has been taken by now, so this error and those below fail the call but
        // keep the connection in step.
        if (!readReplyHeader(r, header)) {
            reasons::note("the instrument sent something that is not an RPC reply");
            return VI_ERROR_IO;
        }
        if (header.xid != xid) {
            // A reply to a call that we gave up on earlier: skip it, within the time of this call.
            if (deadline.expired()) return VI_ERROR_TMO;
            continue;
        }
        if (header.replyStat != MsgAccepted) {
            reasons::note("the instrument refused the RPC call");
            return VI_ERROR_IO;
        }
        if (header.acceptStat != Success) {
            reasons::note("RPC call not accepted (accept_stat " + std::to_string(header.acceptStat) + ")");
            return header.acceptStat == ProgUnavail || header.acceptStat == ProcUnavail ? VI_ERROR_NSUP_OPER
                                                                                        : VI_ERROR_IO;
        }
        // Separate from the reader's own limit, which closes the connection: a reply within that
        // limit but over maxReply fails only this call.
        if (reply.size() > maxReply) {
            reasons::note("the instrument's reply is larger than asked for");
            return VI_ERROR_IO;
        }
        // The results start where the header reader stopped; callers decode from this offset
        // instead of getting a copy.
        resultsOffset = r.position();
        return VI_SUCCESS;
    }
}

ViStatus getPort(const std::string& host, std::uint16_t port, std::uint32_t program, std::uint32_t version,
                 const Deadline& deadline, std::uint16_t& found)
{
    found = 0;
    net::Socket socket;
    ViStatus status = net::connect(host, port, deadline, socket);
    if (status != VI_SUCCESS) {
        reasons::note("no portmapper at " + host + ":" + std::to_string(port));
        return status;
    }
    Client client(std::move(socket), 1024);
    XdrWriter args;
    // The last argument is the port field of the portmapper's mapping structure, which a lookup
    // does not use.
    args.u32(program).u32(version).u32(portmapper::protocolTcp).u32(0);
    std::string reply;
    std::size_t offset = 0;
    status = client.call(portmapper::program, portmapper::version2, portmapper::getPort, args, 1024, deadline, reply,
                         offset);
    if (status != VI_SUCCESS) return status;
    XdrReader r(reply.data() + offset, reply.size() - offset);
    std::uint32_t p = r.u32();
    // Checked before narrowing to 16 bits, where 65536 would turn into 0 and look like an
    // unregistered program. A real 0 passes and returns VI_SUCCESS, so callers must test the port
    // as well as the status.
    if (!r.ok() || p > 65535) {
        reasons::note("bad portmapper reply");
        return VI_ERROR_IO;
    }
    found = static_cast<std::uint16_t>(p);
    return VI_SUCCESS;
}

} // namespace qelvisa::rpc
