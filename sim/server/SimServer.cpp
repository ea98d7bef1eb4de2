/*
 * Serves the simulated instrument over TCP to raw SCPI sockets and RPC clients from a few epoll
 * threads, with the HiSLIP and UDP portmapper listeners beside them. start() opens the sockets and
 * prepares the workers; run() then serves until it is told to stop. The first worker accepts
 * connections and hands them out in turn, and from then on one worker alone reads, answers and
 * closes a connection. Replies gather in its out buffer until flush() can send them. The workers
 * share the instrument, the client budget, the listeners' counts and two flags, for stopping and
 * for service requests.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "RpcbindClient.h"
#include "TcpListener.h"

namespace kxsim::server {
namespace {

// The steady clock does not jump when the system time is set, which would upset idle timeouts and
// delayed replies.
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes host byte order, so socket addresses go through ntohl first.
std::string addressText(std::uint32_t hostOrder)
{
    in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// epoll tags beside connection ids, which are positive.
constexpr std::uint64_t wakeTag = 0;
constexpr std::uint64_t stdinTag = std::uint64_t(1) << 40;
// Connection ids are ints and stay below 2^31, so they cannot meet these tags. serve() tests for
// listeners with >=, so this tag must stay the largest; listener 2 has the tag 2^41 + 2.
constexpr std::uint64_t listenerTag = std::uint64_t(1) << 41; // plus the listener's index

// Time-driven work (simulated time, delayed replies, read timeouts, idle clients) runs this often.
constexpr double sweepSeconds = 0.005;

} // namespace

// The same budget_ goes to the VXI-11 service and to the HiSLIP listener, so client slots are
// counted across the protocols and not for each one.
SimServer::SimServer(SimulatedLoad& instrument, ServerConfig config, const WireLog& log)
    : instrument_(instrument), config_(std::move(config)), log_(log), faults_(config_.faults),
      budget_(config_.maxClients), vxi11_(instrument, faults_, budget_, log)
{
    // Called with the instrument's lock held, on whichever thread ran it: only a flag, sent later.
    instrument_.onServiceRequest([this] { serviceRequested_ = true; });
}

// run() must have returned, because connections and inboxes are walked here without locks. An
// inbox can still hold connections handed over after its worker's last round; they are closed and
// their client slots given back too.
SimServer::~SimServer()
{
    if (portmapperUdp_) portmapperUdp_->stop();
    // The callback captures this, so it is taken away before the members go.
    instrument_.onServiceRequest(nullptr);
    unregister();
    for (auto& w : workers_) {
        for (auto& entry : w->connections) {
            ::close(entry.second->fd);
            if (entry.second->client) budget_.give();
        }
        for (auto& c : w->inbox) {
            ::close(c->fd);
            if (c->client) budget_.give();
        }
        if (w->epoll >= 0) ::close(w->epoll);
        if (w->wake >= 0) ::close(w->wake);
    }
    for (auto& l : listeners_) ::close(l->fd);
    if (spareFd_ >= 0) ::close(spareFd_);
}

// On false, whatever was opened so far stays in the members and the destructor closes it. run()
// may follow only a true result, as it needs at least one worker.
bool SimServer::start(std::string& error)
{
    // Every listener may hold maxClients connections, and each VXI-11 one an interrupt channel too;
    // the soft limit of descriptors (often 1024) is raised toward the hard one to make room.
    rlimit files{};
    // With 300 clients this is 5 * 300 + 64 = 1564, so a soft limit of 1024 rises to 1564, or to
    // the hard limit if that is lower.
    rlim_t wanted = static_cast<rlim_t>(5 * config_.maxClients + 64);
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Held in reserve for acceptOn(), which gives it up when the process has no descriptors left.
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto add = [&](std::uint16_t port, Kind kind, const char* name, std::uint16_t& bound) {
        int fd = openTcpListener(config_.listenAddress, port, config_.maxClients, bound, error);
        if (fd < 0) return false;
        auto l = std::make_unique<Listener>();
        l->fd = fd;
        l->kind = kind;
        l->name = name;
        listeners_.push_back(std::move(l));
        return true;
    };
    if (config_.socketPort && !add(*config_.socketPort, Kind::Scpi, "socket", socketBound_)) return false;
    if (config_.vxi11Port) {
        if (!add(*config_.vxi11Port, Kind::Rpc, "vxi11", vxi11Bound_)) return false;
        // Port 0 lets the system choose. The service learns the chosen number through
        // setAbortPort() before any client can connect to it.
        if (!add(0, Kind::Rpc, "vxi11-abort", abortBound_)) return false;
        vxi11_.setAbortPort(abortBound_);
        registry_.push_back(Registration{Vxi11Service::coreProgram, 1, vxi11Bound_});
        registry_.push_back(Registration{Vxi11Service::abortProgram, 1, abortBound_});
    }
    if (config_.hislipPort) {
        // Each session has two connections, and each listener its own share of them.
        hislip_ = std::make_unique<HislipListener>(instrument_, budget_, 2 * config_.maxClients, log_);
        if (!hislip_->listen(config_.listenAddress, *config_.hislipPort, error)) return false;
    }
    if (config_.portmapper) {
        if (!add(config_.portmapperPort, Kind::Rpc, "portmapper", portmapperBound_)) return false;
        // The registrations must be complete after this loop, because the UDP portmapper below
        // gets its own copy of the list.
        for (std::uint32_t v = 2; v <= 4; ++v)
            registry_.push_back(Registration{portmapperProgram, v, portmapperBound_});
        // The same port on UDP, where discovery broadcasts arrive.
        portmapperUdp_ = std::make_unique<PortmapperDatagrams>(registry_);
        // The bound port is used and not the configured one, so that UDP gets the same number as
        // TCP even when the system chose it.
        if (!portmapperUdp_->listen(config_.listenAddress, portmapperBound_, error)) return false;
    } else if (config_.vxi11Port && config_.registerWithRpcbind) {
        // The reason goes into its own string, as a failed registration is only reported and does
        // not stop the server.
        std::string why;
        // rpcbind refuses to set a mapping that already exists, so the old one has to go first.
        rpcbindRegister(Vxi11Service::coreProgram, 1, 0, false, why); // a stale entry of an earlier run
        registered_ = rpcbindRegister(Vxi11Service::coreProgram, 1, vxi11Bound_, true, why);
        if (!registered_)
            std::cerr << "qel900-sim: VXI-11 is not registered (" << why << "); clients must be given the port\n";
    }
    unsigned threads = config_.threads;
    // hardware_concurrency() may return 0 when the count is unknown. The clamp turns 0 into 1
    // thread, keeps 4 and cuts 16 to 8.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < threads; ++i) {
        auto w = std::make_unique<Worker>();
        w->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        w->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (w->epoll < 0 || w->wake < 0) {
            error = std::string("cannot set up a serving thread: ") + std::strerror(errno);
            // The half-built worker is kept so that the destructor closes whichever of its two
            // descriptors was opened.
            workers_.push_back(std::move(w));
            return false;
        }
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = wakeTag;
        ::epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->wake, &e);
        workers_.push_back(std::move(w));
    }
    // The first thread accepts every connection and hands them to the threads in turn.
    Worker& first = *workers_.front();
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = listenerTag + i;
        ::epoll_ctl(first.epoll, EPOLL_CTL_ADD, listeners_[i]->fd, &e);
    }
    if (config_.exitOnEof) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = stdinTag;
        // A file or /dev/null cannot be watched; it is read on every round instead, as poll would.
        if (::epoll_ctl(first.epoll, EPOLL_CTL_ADD, 0, &e) != 0) stdinUnwatched_ = true;
    }
    return true;
}

// Removes only a mapping that start() made. Clearing registered_ lets a second call do nothing.
void SimServer::unregister()
{
    if (!registered_) return;
    std::string why;
    rpcbindRegister(Vxi11Service::coreProgram, 1, vxi11Bound_, false, why);
    registered_ = false;
}

// Prints bound ports, so it is meaningful only after start(): a configured port 0 shows up as the
// number the system chose.
std::string SimServer::listeningLine() const
{
    auto part = [&](const char* name, bool on, std::uint16_t port) {
        return std::string(" ") + name + "=" + (on ? config_.listenAddress + ":" + std::to_string(port) : "off");
    };
    return "listening" + part("socket", config_.socketPort.has_value(), socketBound_) +
           part("vxi11", config_.vxi11Port.has_value(), vxi11Bound_) +
           part("portmapper", config_.portmapper, portmapperBound_) +
           part("hislip", config_.hislipPort.has_value(), hislip_ ? hislip_->port() : 0);
}

// Takes one connection per call; epoll is level-triggered and reports the listener again while
// more are waiting. Only the first worker comes here, so the counters for ids and workers need no
// lock.
void SimServer::acceptOn(Listener& listener, double now)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
        // Out of descriptors, the waiting peer would keep the listener ready for ever: the spare
        // descriptor makes room to take it and close it at once.
        ::close(spareFd_);
        fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        log_.connection("refused a " + listener.name + " connection: the process has no descriptors left");
        return;
    }
    if (fd < 0) return;
    std::string peerText = addressText(ntohl(peer.sin_addr.s_addr)) + ":" + std::to_string(ntohs(peer.sin_port));
    // Each listener has its own share of connections; a raw socket connection is a client as well.
    bool clientsFull = listener.kind == Kind::Scpi && !budget_.take();
    bool shareFull = !clientsFull && listener.open >= config_.maxClients;
    // The slot taken just above goes back, or each such refusal would shrink the budget for good.
    if (shareFull && listener.kind == Kind::Scpi) budget_.give();
    if (shareFull || clientsFull) {
        std::string why = clientsFull
                              ? std::to_string(config_.maxClients) + " clients are open"
                              : std::to_string(config_.maxClients) + " " + listener.name + " connections are open";
        log_.connection("refused a " + listener.name + " connection from " + peerText + ": " + why);
        if (listener.kind == Kind::Scpi) {
            // Said on the line before the close, so that the client knows why it is turned away.
            std::string line = "-300,\"Device-specific error;qel900-sim: " + why + " (--max-clients)\"\n";
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The server may listen on all addresses, so the one this peer reached is asked of the
    // connected socket; GETADDR replies need it.
    sockaddr_in local{};
    length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    c->fd = fd;
    c->kind = listener.kind;
    c->listener = &listener;
    c->peerAddress = ntohl(peer.sin_addr.s_addr);
    c->localAddress = addressText(ntohl(local.sin_addr.s_addr));
    c->name = listener.name + "#" + std::to_string(c->id) + " " + peerText;
    // A new connection that stays silent gets the full idle timeout, counted from now.
    c->lastInput = now;
    if (c->kind == Kind::Scpi) c->client = instrument_.connect();
    // Counted before the hand-over, so a connection still in an inbox already uses its listener's
    // share. closeConnection() takes it off again.
    ++listener.open;
    log_.connection("open " + c->name);
    // With 3 workers, the counter values 4 and 5 lead to workers 1 and 2.
    Worker& w = *workers_[nextWorker_++ % workers_.size()];
    // This code runs on the first worker's own thread, so its connections need neither the inbox
    // nor a wake-up.
    if (&w == workers_.front().get()) {
        adopt(w, std::move(c));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(w.inboxMutex);
        w.inbox.push_back(std::move(c));
    }
    // The wake-up follows the push, so the woken thread finds the connection. From the push on it
    // belongs to that worker and is not touched here.
    std::uint64_t one64 = 1;
    if (::write(w.wake, &one64, sizeof one64) < 0) {
    } // A full counter already wakes the thread.
}

void SimServer::adopt(Worker& w, std::unique_ptr<Connection> c)
{
    // The reference is taken before the move empties c. It stays valid because the map holds a
    // pointer to the connection and not the object itself.
    Connection& ref = *c;
    w.connections.emplace(ref.id, std::move(c));
    watch(w, ref);
}

// Brings the epoll registration in line with the connection's state. c.events remembers what is
// registered, with 0 for not in the set. An idle connection waits for EPOLLIN and EPOLLRDHUP; one
// whose output is over the high-water mark waits for EPOLLRDHUP and EPOLLOUT.
void SimServer::watch(Worker& w, Connection& c)
{
    // EPOLLRDHUP notices a peer that left while its read waits or its replies back up.
    std::uint32_t events = c.halfClosed ? 0u : static_cast<std::uint32_t>(EPOLLRDHUP);
    // A peer that does not read its replies is not read either, so nothing grows without bound.
    bool blocked =
        c.out.size() > outputHighWater || c.outbox.size() > 256 || (c.kind == Kind::Rpc && vxi11_.waiting(c.id));
    if (!blocked && !c.halfClosed) events |= EPOLLIN;
    if (!c.out.empty()) events |= EPOLLOUT;
    if (c.events == events && events != 0) return;
    bool added = c.events != 0;
    c.events = events;
    // epoll reports errors and hang-ups even for an empty mask, which could wake the thread
    // without end, so the socket leaves the set. The sweep still visits the connection.
    if (events == 0) {
        if (added) ::epoll_ctl(w.epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        return;
    }
    epoll_event e{};
    e.events = events;
    e.data.u64 = static_cast<std::uint64_t>(c.id);
    ::epoll_ctl(w.epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &e);
}

// Destroys the connection, so serve() calls it only after its last use of the pointers in
// w.touched. An unknown id is ignored.
void SimServer::closeConnection(Worker& w, int id)
{
    auto it = w.connections.find(id);
    if (it == w.connections.end()) return;
    Connection& c = *it->second;
    log_.connection("close " + c.name);
    ::close(c.fd); // which also takes it out of the epoll set
    if (c.kind == Kind::Rpc) vxi11_.connectionClosed(id);
    if (c.client) {
        c.client.reset(); // Its unfinished message goes with it.
        // Given back after the client is gone, so that a newcomer does not get the slot while the
        // old client still exists.
        budget_.give();
    }
    --c.listener->open;
    w.connections.erase(it);
}

// Reads at most one buffer per call; epoll reports the rest again, so one busy peer cannot hold up
// the others. Endings are only marked in flags here, and serve() closes the connection after a
// last attempt to flush its replies.
void SimServer::readFrom(Connection& c, double now)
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
    c.lastInput = now;
    std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (c.kind == Kind::Scpi) {
        log_.message(c.name, "<<", bytes);
        std::size_t lf = bytes.rfind('\n');
        // Counts the bytes after the last newline across reads. With 10 bytes pending, three more
        // without a newline make 13, while five bytes with a newline in second place leave 5 - 1 -
        // 1 = 3.
        c.sinceNewline = lf == std::string_view::npos ? c.sinceNewline + bytes.size() : bytes.size() - lf - 1;
        if (c.sinceNewline > maxPartialMessage) {
            std::cerr << "qel900-sim: " << c.name << " sent over " << maxPartialMessage
                      << " bytes without a newline; connection closed\n";
            c.closing = true;
            return;
        }
        c.client->input(bytes, false, now);
        // A read is passed on whole before its newlines are counted, so with a limit of 1, two
        // messages arriving together both reach the instrument before the connection closes.
        c.messages += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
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
    processRecords(c, now);
}

// Stops while a VXI-11 call waits for its answer, so that replies keep the order of the calls.
// Records left over stay in c.records until deliver() calls this again.
void SimServer::processRecords(Connection& c, double now)
{
    std::string record;
    while (!c.closing && !vxi11_.waiting(c.id) && c.records.next(record)) handleRecord(c, record, now);
}

void SimServer::handleRecord(Connection& c, const std::string& record, double now)
{
    XdrReader args(record);
    CallHeader call;
    if (!readCallHeader(args, call)) {
        log_.connection("closing " + c.name + ": not an RPC call");
        c.closing = true;
        return;
    }
    // Stays empty when a VXI-11 call cannot be answered yet; deliver() then fetches the reply with
    // pollWaiting().
    std::optional<std::string> reply;
    if (call.rpcVersion != 2) {
        reply = rpcMismatchReply(call.xid);
    } else if (call.program == portmapperProgram && config_.portmapper) {
        reply = portmapperReply(call, args, registry_, c.localAddress);
    } else if ((call.program == Vxi11Service::coreProgram || call.program == Vxi11Service::abortProgram) &&
               config_.vxi11Port) {
        reply = vxi11_.call(c.id, c.peerAddress, call, args, now);
        std::uint64_t messages = vxi11_.messagesFrom(c.id);
        if (config_.faults.closeAfterMessages && messages >= config_.faults.closeAfterMessages) {
            log_.connection("closing " + c.name + " after " + std::to_string(messages) + " messages, as asked");
            c.closing = true;
        }
    } else {
        // A program that is unknown or switched off still gets an answer, so its caller does not
        // wait for a timeout.
        XdrWriter w;
        writeAcceptedReply(w, call.xid, ProgUnavail);
        reply = w.bytes();
    }
    if (reply) c.out += recordOf(*reply);
}

void SimServer::deliver(Connection& c, double now)
{
    if (c.kind == Kind::Rpc) {
        // VXI-11 readers take replies with device_read.
        if (vxi11_.waiting(c.id)) {
            if (auto reply = vxi11_.pollWaiting(c.id, now)) {
                c.out += recordOf(*reply);
                // The wait may be over, so records that arrived behind the waiting call are taken
                // up now; no new input might come to start them.
                processRecords(c, now);
            }
        }
        return;
    }
    // A raw socket gets its replies pushed.
    std::string replies = c.client->takeOutput(std::string::npos, now);
    // An empty outbox is required too, or new replies would overtake older ones that are still
    // held back there.
    if (!faults_.any() && c.outbox.empty()) {
        if (replies.empty()) return;
        log_.message(c.name, ">>", replies);
        if (c.out.empty())
            c.out.swap(replies);
        else
            c.out += replies;
        return;
    }
    // With faults on, replies pass through unsplit and outbox, and only what releasedBytes() gives
    // for this moment reaches the socket buffer. The sweep brings the connection back here for the
    // rest.
    c.unsplit += replies;
    faults_.deliver(c.unsplit, c.outbox, now);
    std::string released = releasedBytes(c.outbox, now, outputHighWater);
    if (!released.empty()) {
        log_.message(c.name, ">>", released);
        c.out += released;
    }
}

// Sends until the socket would block and never waits. What is left stays in c.out, and watch()
// then asks for EPOLLOUT to continue.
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

// Puts all of the worker's connections into w.touched, in place of those with traffic, which are
// among them. That way time alone can release a delayed reply or end a wait.
void SimServer::sweep(Worker& w, double now)
{
    w.lastSweep = now;
    instrument_.advance(now);
    w.touched.clear();
    for (auto& entry : w.connections) {
        Connection& c = *entry.second;
        // A timeout of 0 turns this off, and a waiting VXI-11 call does not count as idle. With 60
        // s and the last input at 100, the first sweep after 160 closes the connection.
        if (config_.idleTimeout > 0 && now - c.lastInput > config_.idleTimeout && !c.closing &&
            !(c.kind == Kind::Rpc && vxi11_.waiting(c.id))) {
            log_.connection("closing " + c.name + ": idle for over " + std::to_string(config_.idleTimeout) + " s");
            c.closing = true;
        }
        w.touched.push_back(&c);
    }
}

// One round handles events, sweeps if due, delivers replies, flushes and closes last. Nothing is
// erased before that, so the pointers in w.touched hold for the whole round.
void SimServer::serve(Worker& w, const volatile std::sig_atomic_t* stop)
{
    bool first = &w == workers_.front().get();
    epoll_event events[64];
    while (!stopping_) {
        if (stop && *stop) break;
        if (first && stdinUnwatched_) {
            char buffer[256];
            if (::read(0, buffer, sizeof buffer) <= 0) {
                log_.connection("standard input closed; stopping");
                break;
            }
        }
        int timeout = static_cast<int>(sweepSeconds * 1000);
        int ready = ::epoll_wait(w.epoll, events, 64, timeout);
        double now = monotonicSeconds();
        // After an interrupting signal ready is -1, so the event loop below runs zero times and
        // the stop flag is looked at in the next round.
        if (ready < 0 && errno != EINTR) break;
        w.touched.clear();
        for (int i = 0; i < ready; ++i) {
            std::uint64_t tag = events[i].data.u64;
            if (tag == wakeTag) {
                // Reading sets the counter back to 0; otherwise epoll would report it again at
                // once. Several hand-overs can share one wake-up, so the whole inbox is taken.
                std::uint64_t count;
                if (::read(w.wake, &count, sizeof count) < 0) {
                }
                std::vector<std::unique_ptr<Connection>> handed;
                {
                    std::lock_guard<std::mutex> lock(w.inboxMutex);
                    handed.swap(w.inbox);
                }
                for (auto& c : handed) adopt(w, std::move(c));
            } else if (tag == stdinTag) {
                char buffer[256];
                ssize_t n = ::read(0, buffer, sizeof buffer);
                if (n <= 0) {
                    log_.connection("standard input closed; stopping");
                    stopping_ = true;
                }
            } else if (tag >= listenerTag) {
                acceptOn(*listeners_[tag - listenerTag], now);
            } else {
                auto it = w.connections.find(static_cast<int>(tag));
                if (it == w.connections.end()) continue;
                Connection& c = *it->second;
                // Hang-ups and errors go through the read as well, where recv() reports them.
                // EPOLLOUT alone only marks the connection for the flush below.
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) readFrom(c, now);
                w.touched.push_back(&c);
            }
        }
        // Between sweeps only the connections with traffic are looked at, so that many idle clients
        // cost nothing per query.
        if (now - w.lastSweep >= sweepSeconds) sweep(w, now);
        // The exchange clears the flag before sending, so a request raised meanwhile is kept for
        // later, and only one worker sends each.
        if (serviceRequested_.exchange(false)) sendServiceRequests();
        for (Connection* c : w.touched) deliver(*c, now);
        if (serviceRequested_.exchange(false)) sendServiceRequests(); // Taking output can raise one (MAV).
        std::vector<int> closing;
        for (Connection* c : w.touched) {
            flush(*c);
            // A client that stopped sending is let go once its queued replies are out.
            bool answered = c->halfClosed && c->out.empty() && c->outbox.empty();
            if (c->closing || answered || c->out.size() > 4 * maxRecord)
                closing.push_back(c->id);
            else
                watch(w, *c);
        }
        for (int id : closing) closeConnection(w, id);
    }
    // The first worker may leave by a break, on a signal or at the end of standard input, and this
    // tells the others to follow.
    if (first) stopping_ = true;
}

void SimServer::sendServiceRequests()
{
    vxi11_.sendServiceRequests();
    if (hislip_) hislip_->serviceRequested();
}

// Blocks until serving ends, with the calling thread as the first worker.
void SimServer::run(const volatile std::sig_atomic_t& stop)
{
    stopping_ = false;
    if (hislip_) hislip_->start();
    if (portmapperUdp_) portmapperUdp_->start();
    for (std::size_t i = 1; i < workers_.size(); ++i) {
        Worker* w = workers_[i].get();
        w->thread = std::thread([this, w] { serve(*w, nullptr); });
    }
    // The signal flag is read on this thread only; the others follow `stopping_`.
    serve(*workers_.front(), &stop);
    for (std::size_t i = 1; i < workers_.size(); ++i) {
        std::uint64_t one = 1;
        if (::write(workers_[i]->wake, &one, sizeof one) < 0) {
        }
        workers_[i]->thread.join();
    }
    // After the joins no worker can pass a service request to the HiSLIP listener any more.
    if (hislip_) hislip_->stop();
    if (portmapperUdp_) portmapperUdp_->stop();
}

} // namespace kxsim::server
