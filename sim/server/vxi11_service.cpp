/*
 * Answers VXI-11 RPC calls for one instrument that all links share. call() separates abort calls
 * from core calls; coreCall() decodes the arguments, checks the link where one is named and builds
 * the reply. A device_read that finds no released reply is parked in reads_, and pollRead() has to
 * be called again until it returns one. Instrument output passes through pending_ and the fault
 * injector into outbox_, from which readReply() takes at most one message per read.
 * connectionClosed() has to follow the end of a connection, or its links and interrupt socket stay
 * behind.
 */
#include "vxi11_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kxsim::server {
namespace {

// These codes travel inside a successful RPC reply; undecodable arguments and unknown procedures
// are reported by the RPC status instead.
enum Vxi11Error : std::uint32_t {
    NoError = 0, SyntaxError = 1, InvalidLink = 4, ParameterError = 5, ChannelNotEstablished = 6,
    OperationNotSupported = 8, IoTimeout = 15, Aborted = 23, ChannelAlreadyEstablished = 29,
};
enum : std::uint32_t { flagEnd = 0x08, flagTermChar = 0x80 };
// Bits that can combine: a read that stops at the terminator and also empties the message reports
// 2 | 4 = 6.
enum : std::uint32_t { reasonRequestCount = 1, reasonTermChar = 2, reasonEnd = 4 };

std::string errorOnly(std::uint32_t xid, std::uint32_t error)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, Success);
    w.u32(error);
    return w.bytes();
}

std::string garbage(std::uint32_t xid)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, GarbageArgs);
    return w.bytes();
}

} // namespace

Vxi11Service::~Vxi11Service()
{
    for (auto& entry : interruptSockets_) ::close(entry.second);
}

// Any program other than abort is treated as core, so the caller must pass only these two.
std::optional<std::string> Vxi11Service::call(int connection, std::uint32_t peerAddress, const CallHeader& h,
                                              XdrReader& args, double now)
{
    if (h.version != 1) return mismatchReply(h.xid, 1, 1);
    if (h.program == abortProgram) {
        if (h.procedure == 0) {   // NULL
            XdrWriter w;
            writeAcceptedReply(w, h.xid, Success);
            return w.bytes();
        }
        if (h.procedure != qelprotocol::vxi11::deviceAbort) {
            XdrWriter w;
            writeAcceptedReply(w, h.xid, ProcUnavail);
            return w.bytes();
        }
        std::int32_t lid = args.i32();
        if (args.failed()) return garbage(h.xid);
        // The link is looked up without linkOf's ownership check, so an abort may arrive on
        // another connection than the one that created the link.
        auto link = links_.find(lid);
        if (link == links_.end()) return errorOnly(h.xid, InvalidLink);
        // This only marks the read; the next pollRead() on the link's connection produces its
        // Aborted reply. With no read waiting, the abort still reports success and leaves no mark
        // for later reads.
        auto read = reads_.find(link->second.connection);
        if (read != reads_.end()) read->second.aborted = true;
        return errorOnly(h.xid, NoError);
    }
    bool deferred = false;
    std::string reply = coreCall(connection, peerAddress, h, args, now, deferred);
    if (deferred) return std::nullopt;
    return reply;
}

std::string Vxi11Service::coreCall(int connection, std::uint32_t peerAddress, const CallHeader& h, XdrReader& args,
                                   double now, bool& deferred)
{
    XdrWriter w;
    // A link id counts only on the connection that created it; elsewhere it is treated like an id
    // that does not exist.
    auto linkOf = [&](std::int32_t lid) -> Link* {
        auto it = links_.find(lid);
        return it != links_.end() && it->second.connection == connection ? &it->second : nullptr;
    };
    switch (h.procedure) {
    case 0:
        writeAcceptedReply(w, h.xid, Success);
        return w.bytes();
    case qelprotocol::vxi11::createLink: {
        args.i32();   // clientId
        args.u32();   // lockDevice
        args.u32();   // lock_timeout
        std::string device = args.opaque(256);
        if (args.failed()) return garbage(h.xid);
        // Ids count up from 0 and are not handed out again after destroyLink, so a stale id cannot
        // reach a newer link.
        std::int32_t lid = nextLid_++;
        links_[lid] = Link{connection, false, {}};
        log_.connection("link " + std::to_string(lid) + " to device '" + device + "'");
        writeAcceptedReply(w, h.xid, Success);
        w.u32(NoError);
        w.i32(lid);
        // This is 0 unless setAbortPort() was called before the link is created.
        w.u32(abortPort_);
        // device_write refuses more than this in one call as garbage arguments, so a client has to
        // split longer data.
        w.u32(maxRecvSize);
        return w.bytes();
    }
    case qelprotocol::vxi11::deviceWrite: {
        std::int32_t lid = args.i32();
        args.u32();
        args.u32();
        std::uint32_t flags = args.u32();
        std::string data = args.opaque(maxRecvSize);
        if (args.failed()) return garbage(h.xid);
        if (!linkOf(lid)) return errorOnly(h.xid, InvalidLink);
        log_.message("vxi11 link " + std::to_string(lid), "<<", data);
        bool end = (flags & flagEnd) != 0;
        instrument_.input(data, end, now);
        // A write counts once however many LFs it holds; a fragment with neither END nor LF does
        // not count.
        if (end || data.find('\n') != std::string::npos) ++messages_[connection];
        writeAcceptedReply(w, h.xid, Success);
        w.u32(NoError);
        w.u32(static_cast<std::uint32_t>(data.size()));
        return w.bytes();
    }
    case qelprotocol::vxi11::deviceRead: {
        // Braced initialisers are evaluated left to right, so lid and requestSize are decoded in
        // wire order. The three zeros are replaced below.
        WaitingRead read{h.xid, args.i32(), args.u32(), 0, 0, 0};
        std::uint32_t ioTimeout = args.u32();
        args.u32();
        read.flags = args.u32();
        read.termChar = static_cast<char>(args.u32() & 0xFF);
        if (args.failed()) return garbage(h.xid);
        if (!linkOf(read.lid)) {
            // The read result has reason and data fields after the error, so errorOnly() would
            // give a reply too short to decode.
            writeAcceptedReply(w, h.xid, Success);
            w.u32(InvalidLink);
            w.u32(0);
            w.opaque("");
            return w.bytes();
        }
        // Milliseconds become seconds: 2500 gives now + 2.5. With 0 the deadline is now, so
        // pollRead() answers at once, with IoTimeout if nothing is released.
        read.deadline = now + ioTimeout / 1000.0;
        // Stored first because pollRead() looks the read up here; if it cannot finish yet, the
        // entry stays for later polls.
        reads_[connection] = read;
        if (auto done = pollRead(connection, now)) return *done;
        deferred = true;
        return {};
    }
    case qelprotocol::vxi11::deviceReadStb:
    case qelprotocol::vxi11::deviceTrigger:
    case qelprotocol::vxi11::deviceClear:
    case qelprotocol::vxi11::deviceRemote:
    case qelprotocol::vxi11::deviceLocal: {
        // These five calls share one argument layout: the link id, then three words decoded only
        // to be skipped. Remote and local change nothing and just report success.
        std::int32_t lid = args.i32();
        args.u32();
        args.u32();
        args.u32();
        if (args.failed()) return garbage(h.xid);
        // The status byte result carries a second word even on error, while the other four return
        // the error alone.
        if (!linkOf(lid)) return h.procedure == qelprotocol::vxi11::deviceReadStb ? [&] {
            writeAcceptedReply(w, h.xid, Success);
            w.u32(InvalidLink);
            w.u32(0);
            return w.bytes();
        }() : errorOnly(h.xid, InvalidLink);
        if (h.procedure == qelprotocol::vxi11::deviceReadStb) {
            std::uint8_t stb = instrument_.serialPoll(now);
            writeAcceptedReply(w, h.xid, Success);
            w.u32(NoError);
            w.u32(stb);
            return w.bytes();
        }
        if (h.procedure == qelprotocol::vxi11::deviceTrigger) instrument_.trigger(now);
        if (h.procedure == qelprotocol::vxi11::deviceClear) {
            instrument_.deviceClear(now);
            // These replies have already left the instrument, so its own clear cannot reach them;
            // kept, they would answer the first read after the clear.
            pending_.clear();
            outbox_.clear();
        }
        return errorOnly(h.xid, NoError);
    }
    case qelprotocol::vxi11::deviceLock:   // one simulated instrument, and locks are not simulated
    case qelprotocol::vxi11::deviceUnlock: {
        std::int32_t lid = args.i32();
        if (args.failed()) return garbage(h.xid);
        return errorOnly(h.xid, linkOf(lid) ? NoError : InvalidLink);
    }
    case qelprotocol::vxi11::deviceEnableSrq: {
        std::int32_t lid = args.i32();
        bool enable = args.u32() != 0;
        std::string handle = args.opaque(40);
        if (args.failed()) return garbage(h.xid);
        Link* link = linkOf(lid);
        if (!link) return errorOnly(h.xid, InvalidLink);
        // The handle is kept as sent and echoed in each service request for this link, which lets
        // the client tell its links apart.
        link->srqEnabled = enable;
        link->handle = handle;
        return errorOnly(h.xid, NoError);
    }
    case qelprotocol::vxi11::deviceDoCmd: {
        return errorOnly(h.xid, OperationNotSupported);
    }
    case qelprotocol::vxi11::destroyLink: {
        std::int32_t lid = args.i32();
        if (args.failed()) return garbage(h.xid);
        if (!linkOf(lid)) return errorOnly(h.xid, InvalidLink);
        links_.erase(lid);
        return errorOnly(h.xid, NoError);
    }
    case qelprotocol::vxi11::createIntrChan:
        return errorOnly(h.xid, openInterruptChannel(connection, peerAddress, args));
    case qelprotocol::vxi11::destroyIntrChan:
        if (!interruptSockets_.count(connection)) return errorOnly(h.xid, ChannelNotEstablished);
        closeInterruptChannel(connection);
        return errorOnly(h.xid, NoError);
    default:
        writeAcceptedReply(w, h.xid, ProcUnavail);
        return w.bytes();
    }
}

// Returns the error code for the reply; undecodable arguments give ParameterError here, not a
// garbage-arguments reply. The socket is stored only after connect() succeeds, so a failed attempt
// can be repeated.
std::uint32_t Vxi11Service::openInterruptChannel(int connection, std::uint32_t peerAddress, XdrReader& args)
{
    std::uint32_t hostAddress = args.u32();
    std::uint32_t hostPort = args.u32();
    args.u32();   // progNum
    args.u32();   // progVers
    std::uint32_t family = args.u32();
    if (args.failed()) return ParameterError;
    if (family != 0) return OperationNotSupported;   // TCP only
    if (interruptSockets_.count(connection)) return ChannelAlreadyEstablished;
    // We call back only the peer that asks, never a third host on its say-so.
    if (hostAddress != peerAddress || hostPort == 0 || hostPort > 65535) return ParameterError;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return ChannelNotEstablished;
    // On Linux the send timeout also bounds connect(), so a peer that does not answer holds up the
    // server's single thread for about one second.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Service requests are small records; without this they could be held back to be merged with
    // later data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(hostPort));
    address.sin_addr.s_addr = htonl(hostAddress);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return ChannelNotEstablished;
    }
    interruptSockets_[connection] = fd;
    log_.connection("interrupt channel to port " + std::to_string(hostPort));
    return NoError;
}

void Vxi11Service::closeInterruptChannel(int connection)
{
    auto it = interruptSockets_.find(connection);
    if (it == interruptSockets_.end()) return;
    ::close(it->second);
    interruptSockets_.erase(it);
}

void Vxi11Service::sendServiceRequests()
{
    for (auto& entry : links_) {
        const Link& link = entry.second;
        if (!link.srqEnabled) continue;
        auto channel = interruptSockets_.find(link.connection);
        if (channel == interruptSockets_.end()) continue;
        // device_intr_srq is a one-way call: no reply comes back, and none is read.
        XdrWriter w;
        writeCallHeader(w, nextXid_++, interruptProgram, qelprotocol::vxi11::version, qelprotocol::vxi11::deviceIntrSrq);
        w.opaque(link.handle);
        std::string record = recordOf(w.bytes());
        // MSG_DONTWAIT keeps a slow client from stalling the server, so a full buffer counts as a
        // lost channel. So does a partial send, since the client would take the next record for
        // the missing rest.
        ssize_t sent = ::send(channel->second, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent != static_cast<ssize_t>(record.size())) {
            log_.connection("interrupt channel lost");
            // This erases from interruptSockets_, not from links_, so the loop stays valid;
            // further links of the same connection then find no channel and are skipped.
            closeInterruptChannel(link.connection);
        }
    }
}

void Vxi11Service::acceptOutput(std::string bytes, double now)
{
    // Appended, not assigned, so that bytes still held from an earlier call stay ahead of the new
    // ones.
    pending_ += bytes;
    faults_.deliver(pending_, outbox_, now);
}

std::optional<std::string> Vxi11Service::pollRead(int connection, double now)
{
    auto it = reads_.find(connection);
    if (it == reads_.end()) return std::nullopt;
    const WaitingRead& read = it->second;
    // Replies stay in the instrument until a read asks, so that MAV and serial polls see them.
    if (instrument_.pendingOutput()) acceptOutput(instrument_.takeOutput(instrument_.pendingOutput(), now), now);
    // An abort, a released reply or the deadline ends the wait, whichever is seen first; a fault
    // that delays the release can therefore turn into a timeout.
    if (!read.aborted && !hasReleased(outbox_, now) && now < read.deadline) return std::nullopt;
    std::string reply = readReply(read, now);
    // Erased only after the reply is built, because `read` refers into this entry.
    reads_.erase(it);
    return reply;
}

std::string Vxi11Service::readReply(const WaitingRead& read, double now)
{
    XdrWriter w;
    writeAcceptedReply(w, read.xid, Success);
    if (read.aborted || !hasReleased(outbox_, now)) {
        w.u32(read.aborted ? Aborted : IoTimeout);
        w.u32(0);
        w.opaque("");
        return w.bytes();
    }
    // One reply message per read at most: END marks where the message ends.
    std::string& message = outbox_.front().second;
    // A request for 0 bytes is treated as 1. For "1.25\n" and a request of 3, this read returns
    // "1.2" with reasonRequestCount and the next returns "5\n" with reasonEnd.
    std::size_t n = std::min<std::size_t>(std::max<std::uint32_t>(read.requestSize, 1), message.size());
    std::uint32_t reason = 0;
    if (read.flags & flagTermChar) {
        std::size_t at = message.find(read.termChar);
        if (at != std::string::npos && at < n) {
            n = at + 1;
            reason |= reasonTermChar;
        }
    }
    std::string data = message.substr(0, n);
    message.erase(0, n);
    if (message.empty()) {
        outbox_.pop_front();
        reason |= reasonEnd;
    } else if (!(reason & reasonTermChar)) {
        // Reported only when the size limit alone cut the message, not when the terminator or its
        // end did.
        reason |= reasonRequestCount;
    }
    log_.message("vxi11 link " + std::to_string(read.lid), ">>", data);
    w.u32(NoError);
    w.u32(reason);
    w.opaque(data);
    return w.bytes();
}

std::uint64_t Vxi11Service::messagesFrom(int connection) const
{
    auto it = messages_.find(connection);
    return it == messages_.end() ? 0 : it->second;
}

void Vxi11Service::connectionClosed(int connection)
{
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->second.connection == connection) it = links_.erase(it);
        else ++it;
    }
    reads_.erase(connection);
    messages_.erase(connection);
    closeInterruptChannel(connection);
}

} // namespace kxsim::server
