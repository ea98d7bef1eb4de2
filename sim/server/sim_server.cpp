/*
 * Serves one simulated instrument to raw socket and RPC clients from a single poll loop. start
 * must bind the listeners before run; run then accepts and reads, advances the instrument, sends
 * service requests, moves output to the connections, flushes and closes, in that order. Raw input
 * goes to the instrument as whole lines, while RPC bytes become records that handleRecord answers
 * or leaves waiting. outputOwner_ names the connection that gets the instrument's output. Errors
 * only set closing on a connection, and run removes it at the end of the round, so references stay
 * valid meanwhile.
 */
#include "sim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "rpcbind_client.h"

namespace kxsim::server {
namespace {

// Steady time, so a change of the wall clock cannot stretch or skip reply delays and timeouts.
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string addressText(std::uint32_t hostOrder)
{
    in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

SimServer::SimServer(Instrument& instrument, ServerConfig config, const WireLog& log)
    : instrument_(instrument), config_(std::move(config)), log_(log), faults_(config_.faults),
      vxi11_(instrument, faults_, log)
{
    // The callback only sets a flag; run sends the requests later, outside the instrument's own
    // call.
    instrument_.onServiceRequest([this] { serviceRequested_ = true; });
}

SimServer::~SimServer()
{
    // The callback holds this, so it goes before the object does.
    instrument_.onServiceRequest(nullptr);
    unregister();
    for (auto& entry : connections_) ::close(entry.second.fd);
    for (const Listener& l : listeners_) ::close(l.fd);
}

// Returns a non-blocking listening descriptor, or -1 with the reason in error. Port 0 lets the
// kernel choose, so bound is read back from the socket and not copied from port.
int SimServer::bindListener(std::uint16_t port, std::uint16_t& bound, std::string& error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, config_.listenAddress.c_str(), &address.sin_addr) != 1) {
        error = "--listen: not an IPv4 address: " + config_.listenAddress;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // Saved first, because building the text or closing the descriptor may change errno.
        int e = errno;
        error = "cannot listen on " + config_.listenAddress + ":" + std::to_string(port) + ": " +
                (e == EADDRINUSE ? std::string("the port is taken") : std::string(std::strerror(e)));
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return fd;
}

// On false, listeners already opened stay in listeners_ until the destructor closes them. A failed
// rpcbind registration is only a warning, since clients can still be given the port.
bool SimServer::start(std::string& error)
{
    auto add = [&](std::uint16_t port, Kind kind, const char* name, std::uint16_t& bound) {
        int fd = bindListener(port, bound, error);
        if (fd < 0) return false;
        listeners_.push_back(Listener{fd, kind, name});
        return true;
    };
    if (config_.socketPort && !add(*config_.socketPort, Kind::Scpi, "socket", socketBound_)) return false;
    if (config_.vxi11Port) {
        if (!add(*config_.vxi11Port, Kind::Rpc, "vxi11", vxi11Bound_)) return false;
        if (!add(0, Kind::Rpc, "vxi11-abort", abortBound_)) return false;
        // The kernel chooses the abort port, so it can be passed on only after the bind.
        vxi11_.setAbortPort(abortBound_);
        registry_.push_back(Registration{Vxi11Service::coreProgram, 1, vxi11Bound_});
        registry_.push_back(Registration{Vxi11Service::abortProgram, 1, abortBound_});
    }
    if (config_.portmapper) {
        if (!add(config_.portmapperPort, Kind::Rpc, "portmapper", portmapperBound_)) return false;
        for (std::uint32_t v = 2; v <= 4; ++v) registry_.push_back(Registration{portmapperProgram, v, portmapperBound_});
    } else if (config_.vxi11Port && config_.registerWithRpcbind) {
        std::string why;
        rpcbindRegister(Vxi11Service::coreProgram, 1, 0, false, why);   // a stale entry of an earlier run
        registered_ = rpcbindRegister(Vxi11Service::coreProgram, 1, vxi11Bound_, true, why);
        if (!registered_)
            std::cerr << "qel900-sim: VXI-11 is not registered (" << why << "); clients must be given the port\n";
    }
    return true;
}

void SimServer::unregister()
{
    // Only an entry that start made is cleared, and a second call does nothing.
    if (!registered_) return;
    std::string why;
    rpcbindRegister(Vxi11Service::coreProgram, 1, vxi11Bound_, false, why);
    registered_ = false;
}

// Shows the bound ports, so a configured port 0 appears as the real number; a service that is not
// configured appears as in vxi11=off.
std::string SimServer::listeningLine() const
{
    auto part = [&](const char* name, bool on, std::uint16_t port) {
        return std::string(" ") + name + "=" + (on ? config_.listenAddress + ":" + std::to_string(port) : "off");
    };
    return "listening" + part("socket", config_.socketPort.has_value(), socketBound_) +
           part("vxi11", config_.vxi11Port.has_value(), vxi11Bound_) +
           part("portmapper", config_.portmapper, portmapperBound_);
}

void SimServer::acceptOn(const Listener& listener)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The connection is accepted before it is refused: left in the queue, it would keep the
    // listener readable and wake every poll at once.
    if (connections_.size() >= maxConnections) {
        log_.connection("refused a " + listener.name + " connection: " + std::to_string(maxConnections) + " are open");
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    // Ids grow and are not reused as descriptors are. They must stay above 0, which means a
    // listener in run and no owner in outputOwner_.
    int id = nextId_++;
    Connection& c = connections_[id];
    c.fd = fd;
    c.kind = listener.kind;
    c.peerAddress = ntohl(peer.sin_addr.s_addr);
    // The listener may be bound to all interfaces, so the address this client reached comes from
    // the accepted socket; portmapperReply is given it.
    c.localAddress = addressText(ntohl(local.sin_addr.s_addr));
    c.name = listener.name + "#" + std::to_string(id) + " " + addressText(c.peerAddress) + ":" +
             std::to_string(ntohs(peer.sin_port));
    log_.connection("open " + c.name);
}

void SimServer::closeConnection(int id)
{
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    log_.connection("close " + it->second.name);
    ::close(it->second.fd);
    if (it->second.kind == Kind::Rpc) vxi11_.connectionClosed(id);
    // Without an owner, deliverOutput discards what the instrument still holds instead of giving
    // it to another client.
    if (outputOwner_ == id) outputOwner_ = 0;
    connections_.erase(it);
}

// One recv per round: what is left beyond 16384 bytes keeps the socket readable for the next poll.
void SimServer::readFrom(int id, Connection& c, double now)
{
    char buffer[16384];
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0 && c.kind == Kind::Scpi) {
        // A client may stop sending and still wait for its replies (a shell pipe does that).
        c.halfClosed = true;
        return;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.closing = true;
        return;
    }
    if (n < 0) return;
    std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (c.kind == Kind::Scpi) {
        log_.message(c.name, "<<", bytes);
        // Only whole messages reach the shared instrument, so that two clients' halves never mix.
        c.partial.append(bytes.data(), bytes.size());
        // Everything up to the last newline goes in at once: of 12 bytes with the last newline at
        // index 8, take is 9 and 3 bytes stay.
        std::size_t lf = c.partial.rfind('\n');
        std::size_t take = lf == std::string::npos ? 0 : lf + 1;
        if (c.partial.size() - take > maxPartialMessage) {
            std::cerr << "qel900-sim: " << c.name << " sent over " << maxPartialMessage
                      << " bytes without a newline; connection closed\n";
            c.closing = true;
            return;
        }
        if (take) {
            // Set before the input, since the instrument has one output and the last client to
            // send a whole message gets it.
            outputOwner_ = id;
            instrument_.input(std::string_view(c.partial).substr(0, take), false, now);
            c.partial.erase(0, take);
        }
        for (char ch : bytes) c.messages += ch == '\n';
        if (config_.faults.closeAfterMessages && c.messages >= config_.faults.closeAfterMessages) {
            log_.connection("closing " + c.name + " after " + std::to_string(c.messages) + " messages, as asked");
            c.closing = true;
        }
        return;
    }
    if (!c.records.feed(bytes)) {
        log_.connection("closing " + c.name + ": RPC record over " + std::to_string(maxRecord) + " bytes");
        std::cerr << "qel900-sim: " << c.name << " sent an RPC record over the limit; connection closed\n";
        c.closing = true;
        return;
    }
    processRecords(id, c, now);
}

// Stops while a device_read waits, so the replies of one connection keep the order of its calls;
// deliverOutput resumes it once the read is done.
void SimServer::processRecords(int id, Connection& c, double now)
{
    std::string record;
    while (!c.closing && !vxi11_.readWaiting(id) && c.records.next(record)) handleRecord(id, c, record, now);
}

void SimServer::handleRecord(int id, Connection& c, const std::string& record, double now)
{
    XdrReader args(record);
    CallHeader call;
    if (!readCallHeader(args, call)) {
        log_.connection("closing " + c.name + ": not an RPC call");
        c.closing = true;
        return;
    }
    // Stays empty when the call has to wait; deliverOutput then sends the reply later.
    std::optional<std::string> reply;
    if (call.rpcVersion != 2) {
        reply = rpcMismatchReply(call.xid);
    } else if (call.program == portmapperProgram && config_.portmapper) {
        reply = portmapperReply(call, args, registry_, c.localAddress);
    } else if ((call.program == Vxi11Service::coreProgram || call.program == Vxi11Service::abortProgram) &&
               config_.vxi11Port) {
        if (call.program == Vxi11Service::coreProgram && call.procedure == 11) outputOwner_ = id;
        reply = vxi11_.call(id, c.peerAddress, call, args, now);
        if (config_.faults.closeAfterMessages && vxi11_.messagesFrom(id) >= config_.faults.closeAfterMessages) {
            log_.connection("closing " + c.name + " after " + std::to_string(vxi11_.messagesFrom(id)) + " messages, as asked");
            c.closing = true;
        }
    } else {
        // Also the answer for a service switched off in the configuration, because the branches
        // above test that too.
        XdrWriter w;
        writeAcceptedReply(w, call.xid, ProgUnavail);
        reply = w.bytes();
    }
    if (reply) c.out += recordOf(*reply);
}

void SimServer::deliverOutput(double now)
{
    if (instrument_.pendingOutput()) {
        // VXI-11 readers take replies with device_read; a raw socket gets them pushed.
        auto owner = connections_.find(outputOwner_);
        if (owner == connections_.end()) {
            // Nobody is left to read it: a real instrument's reply would be lost on the bus as well.
            instrument_.takeOutput(instrument_.pendingOutput(), now);
        } else if (owner->second.kind == Kind::Scpi) {
            // unsplit keeps a reply whose newline has not come yet; deliver removes whole replies
            // only.
            owner->second.unsplit += instrument_.takeOutput(instrument_.pendingOutput(), now);
            faults_.deliver(owner->second.unsplit, owner->second.outbox, now);
        }
    }
    for (auto& entry : connections_) {
        Connection& c = entry.second;
        if (c.kind == Kind::Scpi) {
            std::string released = releasedBytes(c.outbox, now, outputHighWater);
            if (!released.empty()) {
                log_.message(c.name, ">>", released);
                c.out += released;
            }
        } else if (vxi11_.readWaiting(entry.first)) {
            if (auto reply = vxi11_.pollRead(entry.first, now)) {
                c.out += recordOf(*reply);
                // Calls that came during the read may already be buffered and would not wake poll,
                // so they are handled here.
                processRecords(entry.first, c, now);
            }
        }
    }
}

// Sends until the kernel takes no more; the rest stays in out, and run asks for POLLOUT to go on.
// Other errors mark the connection for closing.
void SimServer::flush(Connection& c)
{
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        c.closing = true;
        return;
    }
}

// Returns when stop is set, standard input ends or poll fails. stop is tested once per round, so a
// signal handler need only set it.
void SimServer::run(const volatile std::sig_atomic_t& stop)
{
    bool eof = false;
    while (!stop && !eof) {
        std::vector<pollfd> fds;
        std::vector<int> ids;   // 0 for listeners and standard input
        for (const Listener& l : listeners_) {
            fds.push_back(pollfd{l.fd, POLLIN, 0});
            ids.push_back(0);
        }
        if (config_.exitOnEof) {
            fds.push_back(pollfd{0, POLLIN, 0});
            // -1 sets standard input apart from the listeners' 0.
            ids.push_back(-1);
        }
        for (auto& entry : connections_) {
            const Connection& c = entry.second;
            // POLLRDHUP notices a peer that left while its read waits or its replies back up.
            short events = c.halfClosed ? 0 : POLLRDHUP;
            // A peer that does not read its replies is not read either, so nothing grows without bound.
            bool blocked = c.out.size() > outputHighWater || c.outbox.size() > 256 ||
                           (c.kind == Kind::Rpc && vxi11_.readWaiting(entry.first));
            // A half-closed socket stays readable at end of stream, so asking for POLLIN or
            // POLLRDHUP would make every poll return at once.
            if (!blocked && !c.halfClosed) events |= POLLIN;
            // A socket with room in its send buffer is writable, so POLLOUT without data would
            // spin the loop.
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back(pollfd{c.fd, events, 0});
            ids.push_back(entry.first);
        }
        // A short timeout keeps simulated time, delayed replies and read timeouts moving.
        int ready = ::poll(fds.data(), fds.size(), 5);
        // Taken once after the wait, so reads, releases and timeouts of a round share one time.
        double now = monotonicSeconds();
        // An interrupted poll goes on with the round but skips the events, as revents is then not
        // filled in.
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            if (ids[i] == 0) {
                for (const Listener& l : listeners_)
                    if (l.fd == fds[i].fd) acceptOn(l);
            } else if (ids[i] == -1) {
                char buffer[256];
                ssize_t n = ::read(0, buffer, sizeof buffer);
                if (n <= 0) eof = true;
            } else {
                auto it = connections_.find(ids[i]);
                if (it == connections_.end()) continue;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) readFrom(ids[i], it->second, now);
            }
        }
        instrument_.advance(now);
        if (serviceRequested_) {
            serviceRequested_ = false;
            vxi11_.sendServiceRequests();
        }
        deliverOutput(now);
        if (serviceRequested_) {   // Taking output can raise one too (MAV).
            serviceRequested_ = false;
            vxi11_.sendServiceRequests();
        }
        // Collected first, because closeConnection erases from the map walked here.
        std::vector<int> closing;
        for (auto& entry : connections_) {
            flush(entry.second);
            const Connection& c = entry.second;
            bool answered = c.halfClosed && c.out.empty() && c.outbox.empty();
            // Measured after the flush, so only bytes the kernel would not take count toward the
            // limit.
            if (c.closing || answered || c.out.size() > 4 * maxRecord) closing.push_back(entry.first);
        }
        for (int id : closing) closeConnection(id);
    }
    if (eof) log_.connection("standard input closed; stopping");
}

} // namespace kxsim::server
