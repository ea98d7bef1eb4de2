/*
 * Speaks the HiSLIP protocol between the wire and the instrument's clients. received() cuts the
 * byte stream into messages; handle() lets the first one bind a connection to a session as its
 * synchronous or asynchronous channel and passes later ones to onSync() or onAsync(). Program
 * messages reach the session's port, or wait in `held` while another session's lock bars them, and
 * sendReply() turns the output into Data and DataEnd messages. poll() must be called regularly,
 * since late replies and lock timeouts move on there. No mutex guards the shared tables, so calls
 * must come from one thread at a time.
 */
#include "HislipService.h"

#include <algorithm>
#include <cctype>

namespace kxsim::server {

namespace hs = qelprotocol::hislip;
using Result = hs::MessageReader::Result;

namespace {

bool isSubAddress(const std::string& text)
{
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "hislip0";
}

} // namespace

HislipService::HislipService(PortFactory ports, HislipWire& wire, const WireLog& log)
    : ports_(std::move(ports)), wire_(wire), log_(log)
{
}

HislipService::~HislipService() = default;

void HislipService::connectionOpened(int connection, const std::string& name)
{
    connections_[connection].name = name;
}

// Null for an unbound connection and for one whose session has ended: endSession() sets the id to
// 0, which initialize() gives to no session.
HislipService::Session* HislipService::sessionOf(const Connection& c)
{
    auto it = sessions_.find(c.session);
    return c.role != Role::Unbound && it != sessions_.end() ? &it->second : nullptr;
}

void HislipService::send(int connection, Type type, std::uint8_t control, std::uint32_t parameter,
                         std::string_view payload)
{
    auto it = connections_.find(connection);
    // Messages to a closing connection vanish here, which is why fatal() sends its reason before
    // it sets the flag.
    if (it == connections_.end() || it->second.closing) return;
    if (type == Type::Data || type == Type::DataEnd) log_.message(it->second.name, ">>", payload);
    wire_.send(connection, hs::encodeMessage(type, control, parameter, payload));
}

void HislipService::error(int connection, hs::ErrorCode code, const std::string& text)
{
    log_.connection("error to " + connections_[connection].name + ": " + text);
    send(connection, Type::Error, static_cast<std::uint8_t>(code), 0, text);
}

void HislipService::fatal(int connection, hs::FatalCode code, const std::string& text)
{
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    log_.connection("fatal error to " + it->second.name + ": " + text + "; closing");
    send(connection, Type::FatalError, static_cast<std::uint8_t>(code), 0, text);
    // Both channels of the session close; the other one hears the reason too.
    std::uint16_t session = it->second.role == Role::Unbound ? 0 : it->second.session;
    it->second.closing = true;
    wire_.close(connection);
    auto s = sessions_.find(session);
    if (session != 0 && s != sessions_.end()) {
        for (int other : {s->second.sync, s->second.async}) {
            if (other < 0 || other == connection) continue;
            send(other, Type::FatalError, static_cast<std::uint8_t>(code), 0, text);
            auto o = connections_.find(other);
            if (o != connections_.end()) o->second.closing = true;
            wire_.close(other);
        }
        // This destroys the Session, so a caller holding a reference to it must return without
        // touching it. The Connection lives on until connectionClosed().
        endSession(session, now_);
    }
}

void HislipService::received(int connection, std::string_view bytes, double now)
{
    // Kept for fatal() and connectionClosed(), which are given no time but may have to review
    // locks.
    now_ = now;
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    while (!bytes.empty() && !c.closing) {
        // The rest of an oversized message is thrown away before the reader sees it; otherwise
        // payload would be parsed as a header.
        if (c.skip > 0) {
            std::size_t n = c.skip < bytes.size() ? static_cast<std::size_t>(c.skip) : bytes.size();
            c.skip -= n;
            bytes.remove_prefix(n);
            continue;
        }
        // Fed in bounded slices, so that a message too large is found before its payload is kept.
        std::size_t n = std::min<std::size_t>(bytes.size(), 64 * 1024);
        c.reader.feed(bytes.data(), n);
        bytes.remove_prefix(n);
        Message m;
        for (;;) {
            Result r = c.reader.next(m);
            if (r == Result::NeedMore) break;
            if (r == Result::BadPrologue) {
                fatal(connection, hs::FatalCode::PoorlyFormedHeader, "message header without the HS prologue");
                return;
            }
            if (r == Result::TooLarge) {
                // A well-formed header: the payload is skipped, the client hears why and goes on.
                const hs::Header& h = c.reader.failedHeader();
                // The buffered bytes include the header, so it is taken off first. With a length
                // of 2,000,000 and 65,520 payload bytes in the buffer, 1,934,480 are left to skip.
                std::uint64_t inBuffer = c.reader.buffered() - hs::headerSize;
                c.skip = h.length > inBuffer ? h.length - inBuffer : 0;
                c.reader.reset();
                error(connection, hs::ErrorCode::MessageTooLarge,
                      hs::typeName(h.type) + " of " + std::to_string(h.length) + " bytes is over the maximum of " +
                          std::to_string(maxMessageSize));
                // What was fed after the header is payload too; skipping continues with `bytes`.
                break;
            }
            handle(connection, c, m, now);
            if (c.closing) return;
        }
    }
}

// The checks rule out a missing role, an ended session, a repeated initialization and a missing
// asynchronous channel, in that order, so onSync() and onAsync() can count on a live session with
// both channels.
void HislipService::handle(int connection, Connection& c, Message& m, double now)
{
    if (c.role == Role::Unbound) {
        if (m.type() == Type::Initialize)
            initialize(connection, c, m);
        else if (m.type() == Type::AsyncInitialize)
            initializeAsync(connection, c, m);
        else
            fatal(connection, hs::FatalCode::InvalidInitialization,
                  hs::typeName(m.header.type) + " before Initialize or AsyncInitialize");
        return;
    }
    Session* s = sessionOf(c);
    if (!s) {
        fatal(connection, hs::FatalCode::Unidentified, "the session has ended");
        return;
    }
    if (m.type() == Type::Initialize || m.type() == Type::AsyncInitialize) {
        fatal(connection, hs::FatalCode::InvalidInitialization, "the channel is initialized already");
        return;
    }
    if (c.role == Role::Sync && s->async < 0) {
        fatal(connection, hs::FatalCode::ChannelsNotEstablished, "the asynchronous channel is not initialized");
        return;
    }
    if (c.role == Role::Sync)
        onSync(*s, m, now);
    else
        onAsync(*s, m, now);
}

void HislipService::initialize(int connection, Connection& c, const Message& m)
{
    // Tested before ports_() is called, so that a wrong address does not use up a client.
    if (!isSubAddress(m.payload)) {
        fatal(connection, hs::FatalCode::Unidentified, "no device at sub-address '" + m.payload.substr(0, 64) + "'");
        return;
    }
    // Ids are 16 bits wide and 0 is left out, so 65535 sessions fill the range; refusing at that
    // count lets the search for a free id always end.
    std::unique_ptr<HislipClientPort> port = sessions_.size() < 0xFFFF ? ports_() : nullptr;
    if (!port) {
        fatal(connection, hs::FatalCode::TooManyClients, "the simulator serves no more clients (--max-clients)");
        return;
    }
    while (nextSession_ == 0 || sessions_.count(nextSession_)) ++nextSession_;
    std::uint16_t id = nextSession_++;
    Session& s = sessions_[id];
    s.id = id;
    s.sync = connection;
    s.port = std::move(port);
    c.role = Role::Sync;
    c.session = id;
    // The lower version is agreed on: a client offering 0x0200 to a server at 0x0100 would get
    // 0x0100.
    std::uint16_t version = std::min(hs::highHalf(m.header.parameter), hs::protocolVersion);
    log_.connection(c.name + " opens HiSLIP session " + std::to_string(id));
    // Control code 0: synchronized mode is what we prefer and serve.
    send(connection, Type::InitializeResponse, 0, hs::packParameter(version, id));
}

void HislipService::initializeAsync(int connection, Connection& c, const Message& m)
{
    std::uint16_t id = hs::lowHalf(m.header.parameter);
    auto it = sessions_.find(id);
    // A session takes one asynchronous channel. This connection is still unbound, so fatal()
    // closes it alone and leaves the session it named untouched.
    if (it == sessions_.end() || it->second.async >= 0) {
        fatal(connection, hs::FatalCode::InvalidInitialization,
              "no session " + std::to_string(id) + " waits for its asynchronous channel");
        return;
    }
    it->second.async = connection;
    c.role = Role::Async;
    c.session = id;
    send(connection, Type::AsyncInitializeResponse, 0, vendorId);
}

void HislipService::onSync(Session& s, Message& m, double now)
{
    switch (m.type()) {
    case Type::Data:
    case Type::DataEnd:
    case Type::Trigger:
        if (s.clearing) return; // part of what the device clear cancels
        if (!mayAccess(s)) {
            // The queue is bounded: once it is full the newest message is dropped with an error,
            // and those already held keep their places.
            if (s.held.size() >= maxHeldMessages) {
                error(s.sync, hs::ErrorCode::Unidentified, "the device is locked by another client; message dropped");
                return;
            }
            s.held.push_back(std::move(m));
            return;
        }
        programMessage(s, m, now);
        return;
    case Type::DeviceClearComplete:
        // Ends what AsyncDeviceClear began: program messages on the synchronous channel count
        // again.
        s.clearing = false;
        s.held.clear();
        s.reply.clear();
        s.port->deviceClear(now);
        s.messageId = hs::anyMessageId;
        // Feature bits: overlapped mode is not offered, whatever the client asks for.
        send(s.sync, Type::DeviceClearAcknowledge, 0, 0);
        return;
    case Type::Error:
        log_.connection("client error on session " + std::to_string(s.id) + ": " + m.payload.substr(0, 120));
        return;
    case Type::FatalError: fatal(s.sync, hs::FatalCode::Unidentified, "closing after the client's fatal error"); return;
    default: {
        auto code = m.header.type >= hs::firstVendorType ? hs::ErrorCode::UnrecognizedVendorMessage
                                                         : hs::ErrorCode::UnrecognizedMessageType;
        error(s.sync, code, hs::typeName(m.header.type) + " is not served on the synchronous channel");
    }
    }
}

void HislipService::programMessage(Session& s, const Message& m, double now)
{
    // A new message while a reply is unread: synchronized mode discards the reply, and says so.
    if (!s.reply.empty() || s.port->pendingOutput() > 0) {
        // This drops the rest kept in s.reply and the output still in the port; pieces already
        // handed to the wire are not taken back.
        s.reply.clear();
        s.port->takeOutput(s.port->pendingOutput(), now);
        send(s.sync, Type::Interrupted, 0, m.header.parameter);
        send(s.async, Type::AsyncInterrupted, 0, m.header.parameter);
    }
    // sendReply() puts this id on the answer, so it has to be set before the message runs.
    s.messageId = m.header.parameter;
    // No reply is collected here; output that a trigger causes is picked up by the next poll().
    if (m.type() == Type::Trigger) {
        s.port->trigger(now);
        return;
    }
    log_.message(connections_[s.sync].name, "<<", m.payload);
    s.port->input(m.payload, m.type() == Type::DataEnd, now);
    sendReply(s, now);
}

void HislipService::sendReply(Session& s, double now)
{
    if (s.sync < 0 || s.clearing) return;
    // The port is emptied even if the wire is backed up; what cannot go now stays in s.reply for a
    // later call.
    if (std::size_t pending = s.port->pendingOutput()) s.reply += s.port->takeOutput(pending, now);
    // Pieces fit the client's maximum whether or not it counts the header in it.
    std::uint64_t room = s.clientMax > hs::headerSize + 1 ? s.clientMax - hs::headerSize : 1;
    // `room` is at least 1, or the loop below would make no progress. A clientMax of 272 less a
    // 16-byte header gives pieces of 256, so a reply of 300 bytes goes as Data with 256 and
    // DataEnd with 44, provided maxMessageSize is no smaller.
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(room, maxMessageSize));
    std::size_t at = 0;
    // Every reply message of the instrument ends with LF: that LF is the END of a DataEnd.
    while (at < s.reply.size() && wire_.backlog(s.sync) < sendHighWater) {
        // The search stops at the first LF after `at`, so two replies waiting together leave as
        // two DataEnd messages.
        std::size_t lf = s.reply.find('\n', at);
        std::size_t end = lf == std::string::npos ? s.reply.size() : lf + 1;
        // A stretch longer than one piece goes out as Data even before its LF is known; one that
        // fits waits for the LF, which makes it a DataEnd.
        if (end - at > piece) {
            send(s.sync, Type::Data, 0, s.messageId, std::string_view(s.reply).substr(at, piece));
            at += piece;
        } else if (lf != std::string::npos) {
            send(s.sync, Type::DataEnd, 0, s.messageId, std::string_view(s.reply).substr(at, end - at));
            at = end;
        } else {
            break; // the rest of the reply has not been produced yet
        }
    }
    s.reply.erase(0, at);
}

// mayAccess() and the clearing flag are not consulted on this channel, so status, clear and lock
// messages get through while the synchronous one is blocked.
void HislipService::onAsync(Session& s, const Message& m, double now)
{
    switch (m.type()) {
    case Type::AsyncMaximumMessageSize: {
        std::uint64_t size = 0;
        if (!hs::decodeSize(m.payload, size)) {
            error(s.async, hs::ErrorCode::Unidentified, "AsyncMaximumMessageSize needs an 8-byte size");
            return;
        }
        s.clientMax = size;
        send(s.async, Type::AsyncMaximumMessageSizeResponse, 0, 0, hs::encodeSize(maxMessageSize));
        return;
    }
    case Type::AsyncStatusQuery: send(s.async, Type::AsyncStatusResponse, s.port->statusByte(now), 0); return;
    case Type::AsyncDeviceClear:
        // Input and output go at once; the synchronous channel is ignored until DeviceClearComplete.
        s.clearing = true;
        s.held.clear();
        s.reply.clear();
        s.port->deviceClear(now);
        send(s.async, Type::AsyncDeviceClearAcknowledge, 0, 0);
        return;
    case Type::AsyncLock:
        if (m.header.control == hs::lockRequest)
            lockRequest(s, m, now);
        else if (m.header.control == hs::lockRelease)
            lockRelease(s, m, now);
        else
            error(s.async, hs::ErrorCode::UnrecognizedControlCode,
                  "AsyncLock control code " + std::to_string(m.header.control));
        return;
    case Type::AsyncLockInfo: {
        bool exclusive = false;
        std::uint32_t holders = 0;
        for (const auto& entry : sessions_) {
            exclusive = exclusive || entry.second.exclusive;
            // Counts sessions, not locks: one with both an exclusive and a shared lock adds 1.
            holders += entry.second.exclusive || entry.second.shared;
        }
        send(s.async, Type::AsyncLockInfoResponse, exclusive ? 1 : 0, holders);
        return;
    }
    case Type::AsyncRemoteLocalControl:
        // The simulator has no front panel to lock out; the request is acknowledged.
        send(s.async, Type::AsyncRemoteLocalResponse, 0, 0);
        return;
    case Type::Error:
        log_.connection("client error on session " + std::to_string(s.id) + ": " + m.payload.substr(0, 120));
        return;
    case Type::FatalError:
        fatal(s.async, hs::FatalCode::Unidentified, "closing after the client's fatal error");
        return;
    default: {
        auto code = m.header.type >= hs::firstVendorType ? hs::ErrorCode::UnrecognizedVendorMessage
                                                         : hs::ErrorCode::UnrecognizedMessageType;
        error(s.async, code, hs::typeName(m.header.type) + " is not served on the asynchronous channel");
    }
    }
}

// A session's own locks never stand in its way, so a lone shared holder can add the exclusive
// lock. While another session shares "A", a request for "A" is granted, but one for "B" or for
// exclusive use is not.
bool HislipService::lockGrantable(const Session& s, bool exclusive, const std::string& name) const
{
    for (const auto& entry : sessions_) {
        const Session& other = entry.second;
        if (other.id == s.id) continue;
        if (other.exclusive) return false;
        if (other.shared && (exclusive || name != sharedName_)) return false;
    }
    return true;
}

// A session's own exclusive lock wins, an exclusive lock elsewhere bars it, and a shared lock
// elsewhere bars it unless it shares too. Without locks every session may go ahead.
bool HislipService::mayAccess(const Session& s) const
{
    if (s.exclusive) return true;
    bool sharedHeld = false;
    for (const auto& entry : sessions_) {
        if (entry.second.id == s.id) continue;
        if (entry.second.exclusive) return false;
        sharedHeld = sharedHeld || entry.second.shared;
    }
    return !sharedHeld || s.shared;
}

void HislipService::lockRequest(Session& s, const Message& m, double now)
{
    // One request can wait per session; a second is answered with Error and leaves the first
    // waiting.
    if (s.lockWait.active) {
        send(s.async, Type::AsyncLockResponse, static_cast<std::uint8_t>(hs::LockResult::Error), 0);
        return;
    }
    // An empty name asks for the exclusive lock, a non-empty one for the shared lock of that name.
    bool exclusive = m.payload.empty();
    if (lockGrantable(s, exclusive, m.payload)) {
        if (exclusive) {
            s.exclusive = true;
        } else {
            s.shared = true;
            sharedName_ = m.payload;
        }
        send(s.async, Type::AsyncLockResponse,
             static_cast<std::uint8_t>(exclusive ? hs::LockResult::Success : hs::LockResult::SuccessShared), 0);
        return;
    }
    // The parameter is the time to wait in milliseconds, and 0 asks for an answer at once.
    if (m.header.parameter == 0) {
        send(s.async, Type::AsyncLockResponse, static_cast<std::uint8_t>(hs::LockResult::Failure), 0);
        return;
    }
    // No answer goes out yet; reviewLocks() sends it. A parameter of 2500 sets the deadline 2.5
    // seconds after `now`.
    s.lockWait = LockRequest{true, exclusive, m.payload, now + m.header.parameter / 1000.0};
}

void HislipService::lockRelease(Session& s, const Message&, double now)
{
    hs::LockResult result = hs::LockResult::Error;
    // A session with both locks gives up the exclusive one first and needs a second release for
    // the shared one; with neither it gets Error.
    if (s.exclusive) {
        s.exclusive = false;
        result = hs::LockResult::Success;
    } else if (s.shared) {
        s.shared = false;
        result = hs::LockResult::SuccessShared;
    }
    send(s.async, Type::AsyncLockResponse, static_cast<std::uint8_t>(result), 0);
    reviewLocks(now);
}

void HislipService::reviewLocks(double now)
{
    bool anyShared = false;
    for (const auto& entry : sessions_) anyShared = anyShared || entry.second.shared;
    if (!anyShared) sharedName_.clear();
    // Requests that can be granted now are, in session order; the rest wait until their time is up.
    bool changed = true;
    while (changed) {
        // Each grant changes what the others may have, so the pass repeats until one grants
        // nothing. It ends because every grant takes away a waiting request.
        changed = false;
        for (auto& entry : sessions_) {
            Session& s = entry.second;
            if (!s.lockWait.active) continue;
            // The grant is tried before the deadline, so a request that becomes possible just as
            // its time runs out still succeeds.
            if (lockGrantable(s, s.lockWait.exclusive, s.lockWait.name)) {
                if (s.lockWait.exclusive) {
                    s.exclusive = true;
                } else {
                    s.shared = true;
                    sharedName_ = s.lockWait.name;
                }
                send(s.async, Type::AsyncLockResponse,
                     static_cast<std::uint8_t>(s.lockWait.exclusive ? hs::LockResult::Success
                                                                    : hs::LockResult::SuccessShared),
                     0);
                s.lockWait.active = false;
                changed = true;
            } else if (now >= s.lockWait.deadline) {
                send(s.async, Type::AsyncLockResponse, static_cast<std::uint8_t>(hs::LockResult::Failure), 0);
                s.lockWait.active = false;
            }
        }
    }
    // Messages held back while another session had the lock run now, in the order they came.
    for (auto& entry : sessions_) {
        Session& s = entry.second;
        while (!s.held.empty() && mayAccess(s)) {
            Message m = std::move(s.held.front());
            s.held.pop_front();
            programMessage(s, m, now);
        }
    }
}

void HislipService::poll(double now)
{
    now_ = now;
    bool waiting = false;
    for (auto& entry : sessions_) {
        Session& s = entry.second;
        waiting = waiting || s.lockWait.active;
        // Output that appears with time, or was kept back by a full wire, gets sent here.
        if (!s.clearing && s.sync >= 0) sendReply(s, now);
    }
    if (waiting) reviewLocks(now);
}

void HislipService::serviceRequested(double, const HislipClientPort* port)
{
    for (auto& entry : sessions_) {
        Session& s = entry.second;
        // A null port addresses every session that has its asynchronous channel.
        if (s.async < 0 || (port && s.port.get() != port)) continue;
        // RQS in the control code; the status byte itself is left for viReadSTB to read, as a
        // serial poll clears RQS.
        send(s.async, Type::AsyncServiceRequest, 0x40, 0);
    }
}

void HislipService::endSession(std::uint16_t id, double now)
{
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    log_.connection("HiSLIP session " + std::to_string(id) + " ends");
    bool hadLock = it->second.exclusive || it->second.shared;
    for (int c : {it->second.sync, it->second.async}) {
        auto conn = connections_.find(c);
        // With id 0, the later connectionClosed() of either channel finds no session, so the end
        // is not repeated and a new session given the same id is not touched.
        if (conn != connections_.end()) conn->second.session = 0;
    }
    sessions_.erase(it);
    // Done after the erase, when the session no longer counts: its lock can pass to a waiting one
    // and held messages can run.
    if (hadLock) reviewLocks(now);
}

void HislipService::connectionClosed(int connection)
{
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    std::uint16_t session = it->second.session;
    bool bound = it->second.role != Role::Unbound;
    connections_.erase(it);
    // Either channel going ends the session; the other one is closed too.
    auto s = sessions_.find(session);
    if (!bound || s == sessions_.end()) return;
    for (int other : {s->second.sync, s->second.async}) {
        if (other < 0 || other == connection) continue;
        auto o = connections_.find(other);
        if (o != connections_.end()) o->second.closing = true;
        // HislipListener::close() just sets a flag, so this does not come back into
        // connectionClosed() while the session is still in use.
        wire_.close(other);
    }
    endSession(session, now_);
}

} // namespace kxsim::server
