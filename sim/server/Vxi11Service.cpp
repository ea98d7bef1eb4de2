/*
 * Answers VXI-11 calls on the core and abort programs and sends service requests back over
 * interrupt channels. A call is decoded and dispatched under one mutex to a handler that builds
 * the whole reply. A read with nothing to return yet, or an interrupt channel still connecting, is
 * parked under its connection instead; the caller gets no reply then and must keep polling until
 * one comes. The private methods expect the mutex to be held already and must not lock it again.
 * When a connection ends, its links, parked calls and sockets are released together.
 */
#include "Vxi11Service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace kxsim::server {
namespace {

namespace vxi11 = qelprotocol::vxi11;

// The shared codec's numbers under the short names this service reads best with.
enum Vxi11Error : std::uint32_t {
    NoError = vxi11::noError,
    SyntaxError = vxi11::syntaxError,
    InvalidLink = vxi11::invalidLink,
    ParameterError = vxi11::parameterError,
    ChannelNotEstablished = vxi11::channelNotEstablished,
    OperationNotSupported = vxi11::operationNotSupported,
    OutOfResources = vxi11::outOfResources,
    DeviceLocked = vxi11::deviceLocked,
    NoLockHeld = vxi11::noLockHeld,
    IoTimeout = vxi11::ioTimeout,
    Aborted = vxi11::aborted,
    ChannelAlreadyEstablished = vxi11::channelAlreadyEstablished,
};
enum : std::uint32_t { flagEnd = vxi11::flagEnd, flagTermChar = vxi11::flagTermCharSet };
enum : std::uint32_t {
    reasonRequestCount = vxi11::reasonRequestCount,
    reasonTermChar = vxi11::reasonTermChar,
    reasonEnd = vxi11::reasonEnd
};
// The procedures of the core program; 0 is the RPC NULL procedure of every program.
enum : std::uint32_t {
    procNull = 0,
    procCreateLink = vxi11::createLink,
    procDeviceWrite = vxi11::deviceWrite,
    procDeviceRead = vxi11::deviceRead,
    procDeviceReadStb = vxi11::deviceReadStb,
    procDeviceTrigger = vxi11::deviceTrigger,
    procDeviceClear = vxi11::deviceClear,
    procDeviceRemote = vxi11::deviceRemote,
    procDeviceLocal = vxi11::deviceLocal,
    procDeviceLock = vxi11::deviceLock,
    procDeviceUnlock = vxi11::deviceUnlock,
    procDeviceEnableSrq = vxi11::deviceEnableSrq,
    procDeviceDocmd = vxi11::deviceDoCmd,
    procDestroyLink = vxi11::destroyLink,
    procCreateIntrChan = vxi11::createIntrChan,
    procDestroyIntrChan = vxi11::destroyIntrChan,
    procDeviceIntrSrq = vxi11::deviceIntrSrq,
};
enum : std::uint32_t { procAbortNull = 0, procDeviceAbort = vxi11::deviceAbort };

// The RPC layer reports success here even when the device error is not zero: the call itself was
// understood, and the error word is its result.
std::string errorOnly(std::uint32_t xid, std::uint32_t error)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, Success);
    w.u32(error);
    return w.bytes();
}

// For arguments that do not decode. This is an RPC status, so no device error word follows it.
std::string garbage(std::uint32_t xid)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, GarbageArgs);
    return w.bytes();
}

std::string acceptedOnly(std::uint32_t xid, AcceptStat status)
{
    XdrWriter w;
    writeAcceptedReply(w, xid, status);
    return w.bytes();
}

} // namespace

// Each link still open holds one slot of the client budget, taken in createLink, and the server
// shares that budget with its other clients. The budget must therefore outlive this service.
Vxi11Service::~Vxi11Service()
{
    for (auto& entry : interruptSockets_) ::close(entry.second);
    for (auto& entry : connecting_) ::close(entry.second.fd);
    for (std::size_t i = 0; i < links_.size(); ++i) budget_.give();
}

// Procedures that differ only in a detail share a handler, which can tell them apart by the
// procedure number in the header. device_intr_srq is absent because this service sends that call
// and does not answer it.
const std::map<std::uint32_t, Vxi11Service::Procedure>& Vxi11Service::procedures()
{
    static const std::map<std::uint32_t, Procedure> table{
        {procNull, &Vxi11Service::nullCall},
        {procCreateLink, &Vxi11Service::createLink},
        {procDeviceWrite, &Vxi11Service::deviceWrite},
        {procDeviceRead, &Vxi11Service::deviceRead},
        {procDeviceReadStb, &Vxi11Service::deviceReadStb},
        {procDeviceTrigger, &Vxi11Service::deviceTrigger},
        {procDeviceClear, &Vxi11Service::deviceClear},
        {procDeviceRemote, &Vxi11Service::deviceRemoteOrLocal},
        {procDeviceLocal, &Vxi11Service::deviceRemoteOrLocal},
        {procDeviceLock, &Vxi11Service::deviceLockOrUnlock},
        {procDeviceUnlock, &Vxi11Service::deviceLockOrUnlock},
        {procDeviceEnableSrq, &Vxi11Service::deviceEnableSrq},
        {procDeviceDocmd, &Vxi11Service::deviceDocmd},
        {procDestroyLink, &Vxi11Service::destroyLink},
        {procCreateIntrChan, &Vxi11Service::createInterruptChannel},
        {procDestroyIntrChan, &Vxi11Service::destroyInterruptChannel},
    };
    return table;
}

// An empty optional means that the reply is deferred, not that the call failed: the caller sends
// nothing now and gets the reply from pollWaiting later. A version other than 1 is answered with
// the supported range, 1 to 1, before any argument is read.
std::optional<std::string> Vxi11Service::call(int connection, std::uint32_t peerAddress, const CallHeader& h,
                                              XdrReader& args, double now)
{
    if (h.version != 1) return mismatchReply(h.xid, 1, 1);
    std::lock_guard<std::mutex> lock(mutex_);
    // The abort program has its own procedure numbers, so its calls must not be looked up in the
    // core table.
    if (h.program == abortProgram) return abortCall(h, args);
    auto procedure = procedures().find(h.procedure);
    if (procedure == procedures().end()) return acceptedOnly(h.xid, ProcUnavail);
    Call c{connection, peerAddress, h, args, now};
    std::string reply = (this->*procedure->second)(c);
    if (c.deferred) return std::nullopt;
    return reply;
}

// Only marks the waiting read; the next poll of the read's connection sends the Aborted reply.
// With no read waiting, the call still succeeds. The link is looked up by its id alone, since
// abort calls come over a connection of their own and linkOf would not find it.
std::string Vxi11Service::abortCall(const CallHeader& h, XdrReader& args)
{
    if (h.procedure == procAbortNull) return acceptedOnly(h.xid, Success);
    if (h.procedure != procDeviceAbort) return acceptedOnly(h.xid, ProcUnavail);
    std::int32_t lid = args.i32();
    if (args.failed()) return garbage(h.xid);
    auto link = links_.find(lid);
    if (link == links_.end()) return errorOnly(h.xid, InvalidLink);
    auto read = reads_.find(link->second.connection);
    if (read != reads_.end()) read->second.aborted = true;
    return errorOnly(h.xid, NoError);
}

// A link that belongs to another connection gives null just like one that does not exist, so
// handlers answer InvalidLink to both.
Vxi11Service::Link* Vxi11Service::linkOf(int connection, std::int32_t lid)
{
    auto it = links_.find(lid);
    return it != links_.end() && it->second.connection == connection ? &it->second : nullptr;
}

// Decodes the four arguments that several procedures share. The result says only whether they
// decoded; link can still be null when it is true, so callers check both, and the decoding first.
bool Vxi11Service::genericLink(Call& c, Link*& link)
{
    std::int32_t lid = c.args.i32();
    c.args.u32(); // flags
    c.args.u32(); // lock_timeout
    c.args.u32(); // io_timeout
    link = linkOf(c.connection, lid);
    return !c.args.failed();
}

std::string Vxi11Service::nullCall(Call& c)
{
    return acceptedOnly(c.header.xid, Success);
}

std::string Vxi11Service::createLink(Call& c)
{
    c.args.i32(); // clientId
    c.args.u32(); // lockDevice
    c.args.u32(); // lock_timeout
    std::string device = c.args.opaque(256);
    if (c.args.failed()) return garbage(c.header.xid);
    XdrWriter w;
    writeAcceptedReply(w, c.header.xid, Success);
    // Taken only after the arguments have decoded, so a garbled call uses no slot. From here on,
    // eraseLink or the destructor gives the slot back.
    if (!budget_.take()) {
        log_.connection("refused a VXI-11 link: " + std::to_string(budget_.limit()) + " clients are open");
        w.u32(OutOfResources);
        // The result has the same four words on refusal as on success, so the client can decode
        // it; 0 stands in for the link id.
        w.i32(0);
        w.u32(abortPort_);
        w.u32(maxRecvSize);
        return w.bytes();
    }
    std::int32_t lid = nextLid_++;
    links_.emplace(lid, Link{c.connection, instrument_.connect(), {}, {}, false, {}});
    log_.connection("link " + std::to_string(lid) + " to device '" + device + "'");
    w.u32(NoError);
    w.i32(lid);
    w.u32(abortPort_);
    // Tells the client the largest write to send; deviceWrite decodes its data with the same
    // limit.
    w.u32(maxRecvSize);
    return w.bytes();
}

// Passes the data to the link's own client, so a message may be spread over several writes without
// mixing with those of other links. The reply gives the number of bytes taken, which is all of
// them on success and 0 when another link holds the lock.
std::string Vxi11Service::deviceWrite(Call& c)
{
    std::int32_t lid = c.args.i32();
    c.args.u32(); // io_timeout
    c.args.u32(); // lock_timeout
    std::uint32_t flags = c.args.u32();
    std::string data = c.args.opaque(maxRecvSize);
    if (c.args.failed()) return garbage(c.header.xid);
    Link* link = linkOf(c.connection, lid);
    if (!link) return errorOnly(c.header.xid, InvalidLink);
    if (lockedAgainst(lid)) {
        XdrWriter w;
        writeAcceptedReply(w, c.header.xid, Success);
        w.u32(DeviceLocked);
        w.u32(0);
        return w.bytes();
    }
    log_.message("vxi11 link " + std::to_string(lid), "<<", data);
    bool end = (flags & flagEnd) != 0;
    link->client->input(data, end, c.now);
    // Counts writes that finish a message, by the END flag or by a newline. A write with only the
    // middle of a message adds nothing.
    if (end || data.find('\n') != std::string::npos) ++messages_[c.connection];
    XdrWriter w;
    writeAcceptedReply(w, c.header.xid, Success);
    w.u32(NoError);
    w.u32(static_cast<std::uint32_t>(data.size()));
    return w.bytes();
}

// Tries to answer at once and otherwise parks the read until a reply is released, the time runs
// out, the read is aborted or the link goes away.
std::string Vxi11Service::deviceRead(Call& c)
{
    // Braces evaluate their items from left to right, so the link id is decoded before the request
    // size. Constructor parentheses would not promise that order.
    WaitingRead read{c.header.xid, c.args.i32(), c.args.u32(), 0, 0, 0};
    std::uint32_t ioTimeout = c.args.u32();
    c.args.u32(); // lock_timeout
    read.flags = c.args.u32();
    read.termChar = static_cast<char>(c.args.u32() & 0xFF);
    if (c.args.failed()) return garbage(c.header.xid);
    Link* link = linkOf(c.connection, read.lid);
    // readReply turns the null link into InvalidLink with the reason and data fields that a read
    // result must have.
    if (!link) return readReply(read, nullptr, c.now);
    if (lockedAgainst(read.lid)) {
        XdrWriter w;
        writeAcceptedReply(w, c.header.xid, Success);
        w.u32(DeviceLocked);
        w.u32(0);
        w.opaque("");
        return w.bytes();
    }
    // A reply that the fault injector drops was still given: only a read with none at all is -420.
    bool took = takeReplies(*link, c.now);
    // The outbox and pending are checked as well, because a reply taken for an earlier read may
    // still be held there, waiting for its release time or for its remaining part.
    if (!took && link->outbox.empty() && link->pending.empty()) link->client->readWithoutResponse(c.now);
    // The timeout comes in milliseconds and the clock runs in seconds: 2500 gives now + 2.5. With
    // 0 the deadline is now, so pollRead below answers at once, with IoTimeout if nothing has been
    // released.
    read.deadline = c.now + ioTimeout / 1000.0;
    // Stored before the first poll because pollRead works from this entry, and it removes the
    // entry when it answers. There is one entry per connection.
    reads_[c.connection] = read;
    if (auto done = pollRead(c.connection, c.now)) return *done;
    c.deferred = true;
    return {};
}

// The result always has an error word and a status word, so an invalid link is answered with a
// status of 0 and not with the error alone.
std::string Vxi11Service::deviceReadStb(Call& c)
{
    Link* link;
    if (!genericLink(c, link)) return garbage(c.header.xid);
    XdrWriter w;
    writeAcceptedReply(w, c.header.xid, Success);
    w.u32(link ? NoError : InvalidLink);
    w.u32(link ? instrument_.serialPoll(c.now) : 0);
    return w.bytes();
}

std::string Vxi11Service::deviceTrigger(Call& c)
{
    Link* link;
    if (!genericLink(c, link)) return garbage(c.header.xid);
    if (!link) return errorOnly(c.header.xid, InvalidLink);
    instrument_.trigger(c.now);
    return errorOnly(c.header.xid, NoError);
}

std::string Vxi11Service::deviceClear(Call& c)
{
    Link* link;
    if (!genericLink(c, link)) return garbage(c.header.xid);
    if (!link) return errorOnly(c.header.xid, InvalidLink);
    // Clears this link's messages and replies; other clients keep theirs.
    link->client->deviceClear(c.now);
    // Replies already taken out of the client are kept here. Without these two steps, a read after
    // the clear would return an answer from before it.
    link->pending.clear();
    link->outbox.clear();
    return errorOnly(c.header.xid, NoError);
}

// Both procedures check the link and report the result; neither changes the instrument's state.
std::string Vxi11Service::deviceRemoteOrLocal(Call& c)
{
    Link* link;
    if (!genericLink(c, link)) return garbage(c.header.xid);
    return errorOnly(c.header.xid, link ? NoError : InvalidLink);
}

std::string Vxi11Service::deviceLockOrUnlock(Call& c)
{
    // One instrument, so one lock: held by a link until it unlocks or goes away. A request while
    // another link holds it is refused at once rather than waited on, as the service has one thread.
    std::int32_t lid = c.args.i32();
    if (c.args.failed()) return garbage(c.header.xid);
    if (!linkOf(c.connection, lid)) return errorOnly(c.header.xid, InvalidLink);
    if (c.header.procedure == procDeviceLock) {
        // The holder may lock again and gets success, but locks are not counted: a single unlock
        // releases it however often it was taken.
        if (lockHolder_ && *lockHolder_ != lid) return errorOnly(c.header.xid, DeviceLocked);
        lockHolder_ = lid;
        return errorOnly(c.header.xid, NoError);
    }
    if (!lockHolder_ || *lockHolder_ != lid) return errorOnly(c.header.xid, NoLockHeld);
    lockHolder_.reset();
    return errorOnly(c.header.xid, NoError);
}

// A free lock holds nobody back; only a lock held by a different link does.
bool Vxi11Service::lockedAgainst(std::int32_t lid) const
{
    return lockHolder_ && *lockHolder_ != lid;
}

std::string Vxi11Service::deviceEnableSrq(Call& c)
{
    std::int32_t lid = c.args.i32();
    bool enable = c.args.u32() != 0;
    std::string handle = c.args.opaque(40);
    if (c.args.failed()) return garbage(c.header.xid);
    Link* link = linkOf(c.connection, lid);
    if (!link) return errorOnly(c.header.xid, InvalidLink);
    link->srqEnabled = enable;
    // The handle means nothing to this service. It goes back unchanged in every service request
    // for this link, so that the client can tell which link asked.
    link->handle = handle;
    return errorOnly(c.header.xid, NoError);
}

std::string Vxi11Service::deviceDocmd(Call& c)
{
    return errorOnly(c.header.xid, OperationNotSupported);
}

std::string Vxi11Service::destroyLink(Call& c)
{
    std::int32_t lid = c.args.i32();
    if (c.args.failed()) return garbage(c.header.xid);
    if (!linkOf(c.connection, lid)) return errorOnly(c.header.xid, InvalidLink);
    // The find cannot miss, since linkOf has just found the same id under the same lock.
    eraseLink(links_.find(lid));
    return errorOnly(c.header.xid, NoError);
}

// A request that cannot start is refused at once. Otherwise one immediate poll catches a connect
// that has already finished, and a slower one is left for pollWaiting.
std::string Vxi11Service::createInterruptChannel(Call& c)
{
    std::uint32_t error = startInterruptChannel(c);
    if (error == NoError) {
        if (auto done = pollChannel(c.connection, c.now)) return *done;
        c.deferred = true;
        return {};
    }
    return errorOnly(c.header.xid, error);
}

std::string Vxi11Service::destroyInterruptChannel(Call& c)
{
    if (!interruptSockets_.count(c.connection)) return errorOnly(c.header.xid, ChannelNotEstablished);
    closeInterruptChannel(c.connection);
    return errorOnly(c.header.xid, NoError);
}

// Gives back the lock and the budget slot along with the link. The lock is checked first because
// the iterator is invalid after the erase, and a lock left behind would block every other link
// with no holder to release it. A read still parked for this link finds it gone at the next poll
// and is answered with InvalidLink.
void Vxi11Service::eraseLink(std::map<std::int32_t, Link>::iterator it)
{
    // The client goes with the link, and with it any message that the link left unfinished.
    if (lockHolder_ && *lockHolder_ == it->first) lockHolder_.reset();
    links_.erase(it);
    budget_.give();
}

// NoError means that the connect has started and is recorded in connecting_, not that the channel
// is up; pollChannel decides that. On any other result no socket stays open and nothing is
// recorded.
std::uint32_t Vxi11Service::startInterruptChannel(Call& c)
{
    std::uint32_t hostAddress = c.args.u32();
    std::uint32_t hostPort = c.args.u32();
    c.args.u32(); // progNum
    c.args.u32(); // progVers
    std::uint32_t family = c.args.u32();
    if (c.args.failed()) return ParameterError;
    if (family != 0) return OperationNotSupported; // TCP only
    if (interruptSockets_.count(c.connection) || connecting_.count(c.connection)) return ChannelAlreadyEstablished;
    // We call back only the peer that asks, never a third host on its say-so.
    if (hostAddress != c.peerAddress || hostPort == 0 || hostPort > 65535) return ParameterError;
    // The connect must not hold up the other clients: it runs while they are served, within a time limit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ChannelNotEstablished;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(hostPort));
    // The address was decoded into host order, as the peer's address is, so it must be turned back
    // into network order here.
    address.sin_addr.s_addr = htonl(hostAddress);
    // A non-blocking connect normally returns EINPROGRESS, which means under way and not failed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return ChannelNotEstablished;
    }
    // The transaction id is kept because the reply is built in a later poll, after the call header
    // is gone, and the client matches the reply by it.
    connecting_[c.connection] =
        PendingChannel{c.header.xid, fd, static_cast<std::uint16_t>(hostPort), c.now + interruptConnectSeconds};
    return NoError;
}

// Finishes the parked connect of a connection, if there is one. The outcome is a reply in every
// case but one: the connect is undecided and its deadline has not come.
std::optional<std::string> Vxi11Service::pollChannel(int connection, double now)
{
    auto it = connecting_.find(connection);
    if (it == connecting_.end()) return std::nullopt;
    PendingChannel& p = it->second;
    pollfd fds{p.fd, POLLOUT, 0};
    // A timeout of 0 only looks and never waits, which matters because the mutex is held. An error
    // from poll itself gives -1 and ends below as a failed connect.
    int ready = ::poll(&fds, 1, 0);
    if (ready == 0 && now < p.deadline) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    // A socket becomes writable when the connect ends, whether it worked or not; only SO_ERROR
    // tells which.
    bool connected = ready > 0 && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    std::string reply = errorOnly(p.xid, connected ? NoError : ChannelNotEstablished);
    if (connected) {
        // The descriptor changes owner here, so removing the pending entry below must not close
        // it.
        interruptSockets_[connection] = p.fd;
        log_.connection("interrupt channel to port " + std::to_string(p.port));
    } else {
        log_.connection("interrupt channel to port " + std::to_string(p.port) + " not established" +
                        (ready == 0 ? " within the time limit" : ""));
        ::close(p.fd);
    }
    connecting_.erase(it);
    return reply;
}

// Does nothing without an established channel, so connectionClosed can call it for any connection.
void Vxi11Service::closeInterruptChannel(int connection)
{
    auto it = interruptSockets_.find(connection);
    if (it == interruptSockets_.end()) return;
    ::close(it->second);
    interruptSockets_.erase(it);
}

// Sends one request for each link that has them enabled and whose connection has an interrupt
// channel; links without a channel are passed over. Several links on one connection share its
// channel and are told apart by their handles.
void Vxi11Service::sendServiceRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : links_) {
        const Link& link = entry.second;
        if (!link.srqEnabled) continue;
        auto channel = interruptSockets_.find(link.connection);
        if (channel == interruptSockets_.end()) continue;
        // device_intr_srq is a one-way call: no reply comes back, and none is read.
        XdrWriter w;
        writeCallHeader(w, nextXid_++, interruptProgram, 1, procDeviceIntrSrq);
        w.opaque(link.handle);
        std::string record = recordOf(w.bytes());
        // The mutex is held, so a peer that does not read must not make this wait. MSG_NOSIGNAL
        // turns a closed peer into an error return where SIGPIPE could end the process.
        ssize_t sent = ::send(channel->second, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partly sent record would leave the stream out of step for every record after it, so
        // the channel is dropped and not retried. Closing it leaves links_ untouched, so the loop
        // can go on; later links of the same connection find no channel and are skipped.
        if (sent != static_cast<ssize_t>(record.size())) {
            log_.connection("interrupt channel lost");
            closeInterruptChannel(link.connection);
        }
    }
}

// The result tells whether the client gave any bytes, not whether a read can be answered now: that
// depends on what has reached the outbox and its release time.
bool Vxi11Service::takeReplies(Link& link, double now)
{
    // Replies stay in the client until a read asks, so that MAV and serial polls see them. A reply
    // longer than one take is taken on until its end has come: a read waits for the end of its
    // message, and would otherwise wait one sweep for each take.
    bool took = false;
    for (;;) {
        std::string bytes = link.client->takeOutput(maxRecvSize, now);
        if (bytes.empty()) return took;
        took = true;
        const bool ended = bytes.find('\n') != std::string::npos;
        link.pending += bytes;
        faults_.deliver(link.pending, link.outbox, now);
        if (ended) return true;
    }
}

// True while the connection is still owed a deferred reply, for a read or for an interrupt
// channel.
bool Vxi11Service::waiting(int connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_.count(connection) != 0 || connecting_.count(connection) != 0;
}

// Gives at most one reply per call, the channel's before the read's. If both are due, the second
// comes with the next call.
std::optional<std::string> Vxi11Service::pollWaiting(int connection, double now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto done = pollChannel(connection, now)) return done;
    return pollRead(connection, now);
}

// Called at once by deviceRead and then again by each later poll. Output is fetched again every
// time, since the instrument may have answered in between.
std::optional<std::string> Vxi11Service::pollRead(int connection, double now)
{
    auto it = reads_.find(connection);
    if (it == reads_.end()) return std::nullopt;
    const WaitingRead& read = it->second;
    auto found = links_.find(read.lid);
    Link* link = found == links_.end() ? nullptr : &found->second;
    if (link) takeReplies(*link, now);
    bool ready = link && hasReleased(link->outbox, now);
    if (link && !read.aborted && !ready && now < read.deadline) return std::nullopt;
    std::string reply = readReply(read, link, now);
    // Only now, because the reference to the read points into this entry and readReply still uses
    // it.
    reads_.erase(it);
    return reply;
}

// Builds the result of a finished read and takes the returned bytes out of the outbox. The caller
// has already decided that the wait is over, so a link with no released reply here means that the
// time ran out.
std::string Vxi11Service::readReply(const WaitingRead& read, Link* link, double now)
{
    XdrWriter w;
    writeAcceptedReply(w, read.xid, Success);
    // An aborted read returns no data even when a reply is ready; that reply stays in the outbox
    // for the next read.
    if (!link || read.aborted || !hasReleased(link->outbox, now)) {
        w.u32(!link ? InvalidLink : read.aborted ? Aborted : IoTimeout);
        w.u32(0);
        w.opaque("");
        return w.bytes();
    }
    // One reply message per read at most: END marks where the message ends.
    std::string& message = link->outbox.front().second;
    // A request size of 0 counts as 1, so a read with a reply ready always moves forward. With a
    // 10-byte message and a request for 4, n is 4, and the other 6 bytes stay first in the outbox.
    std::size_t n = std::min<std::size_t>(std::max<std::uint32_t>(read.requestSize, 1), message.size());
    std::uint32_t reason = 0;
    if (read.flags & flagTermChar) {
        std::size_t at = message.find(read.termChar);
        // A terminator beyond the requested size does not count, as this read will not reach it.
        // For "1,2" and a newline with a comma as terminator and a request for 100, n becomes 2
        // and the read returns "1,"; the next read gets the rest.
        if (at != std::string::npos && at < n) {
            n = at + 1;
            reason |= reasonTermChar;
        }
    }
    std::string data = message.substr(0, n);
    message.erase(0, n);
    // END is set only when the message is used up, and can come together with the terminator
    // reason, as when the terminator is the final newline. The request count is given as the
    // reason only when neither of the others ended the read.
    if (message.empty()) {
        link->outbox.pop_front();
        reason |= reasonEnd;
    } else if (!(reason & reasonTermChar)) {
        reason |= reasonRequestCount;
    }
    log_.message("vxi11 link " + std::to_string(read.lid), ">>", data);
    w.u32(NoError);
    w.u32(reason);
    w.opaque(data);
    return w.bytes();
}

// The count of a connection that has finished no message, or has already closed, is 0.
std::uint64_t Vxi11Service::messagesFrom(int connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = messages_.find(connection);
    return it == messages_.end() ? 0 : it->second;
}

// Releases everything kept under the connection. Parked calls are dropped without a reply, since
// nobody is left to receive one.
void Vxi11Service::connectionClosed(int connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
        // Taken before the erase, which invalidates only the iterator of the removed link.
        auto next = std::next(it);
        if (it->second.connection == connection) eraseLink(it);
        it = next;
    }
    reads_.erase(connection);
    messages_.erase(connection);
    auto pending = connecting_.find(connection);
    if (pending != connecting_.end()) {
        ::close(pending->second.fd);
        connecting_.erase(pending);
    }
    closeInterruptChannel(connection);
}

} // namespace kxsim::server
