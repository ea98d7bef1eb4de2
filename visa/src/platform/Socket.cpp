/*
 * Connects, listens, sends and receives over TCP, with small helpers at the top that hide the
 * differences between Winsock and POSIX. Sockets are non-blocking, except that connect leaves a
 * POSIX one blocking so that the first wait for a reply can be a single recv. sendAll marks the
 * socket as awaiting a reply; the next receive clears the mark and waits before it reads, while
 * later ones read first and poll when nothing is there. Failed operations that return a status
 * other than a timeout leave a reason through reasons::note.
 */
#include "platform/Socket.h"

#include "FailureReason.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <mutex>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace qelvisa::net {

namespace {

// The few places where Winsock and POSIX differ.
#ifdef _WIN32
using NativeSocket = SOCKET;
using PollFd = WSAPOLLFD;
int lastError()
{
    return WSAGetLastError();
}
bool wouldBlock(int e)
{
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
bool connectionGone(int e)
{
    return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENOTCONN || e == WSAESHUTDOWN;
}
bool interrupted(int)
{
    // Winsock calls are not broken off by signals, so the retry branches in the shared loops do
    // nothing here.
    return false;
}
int pollNative(PollFd* fds, std::size_t n, int ms)
{
    return WSAPoll(fds, static_cast<ULONG>(n), ms);
}
void closeNative(Handle h)
{
    closesocket(static_cast<SOCKET>(h));
}
bool setNonBlocking(NativeSocket s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
// No flags are needed, since on Windows the sockets stay non-blocking after connect and accept.
constexpr int sendFlags = 0;
constexpr int tryFlags = 0;
void startup()
{
    // Winsock must be started before its first use, name lookup included, so connect and
    // listenEphemeral both call this first. The flag makes repeated and concurrent calls harmless.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
std::string errorText(int e)
{
    return "socket error " + std::to_string(e);
}
#else
using NativeSocket = int;
using PollFd = pollfd;
int lastError()
{
    return errno;
}
bool wouldBlock(int e)
{
    // EINPROGRESS belongs here because a non-blocking connect reports it while the connection is
    // still being set up.
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}
bool connectionGone(int e)
{
    return e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == ECONNABORTED;
}
bool interrupted(int e)
{
    return e == EINTR;
}
int pollNative(PollFd* fds, std::size_t n, int ms)
{
    return ::poll(fds, n, ms);
}
void closeNative(Handle h)
{
    ::close(static_cast<int>(h));
}
bool setNonBlocking(NativeSocket s)
{
    int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool setBlocking(NativeSocket s)
{
    // The flags are read and written back so that clearing O_NONBLOCK leaves the others alone.
    int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
// A peer that has gone must give an error status, not a SIGPIPE that ends the process. The
// socket may be blocking (see Socket::receiveWaitMs), so every call that must not wait says so.
constexpr int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
constexpr int tryFlags = MSG_DONTWAIT;
void startup()
{
}
std::string errorText(int e)
{
    return std::strerror(e);
}
#endif

NativeSocket native(const Socket& s)
{
    return static_cast<NativeSocket>(s.get());
}

// Waits for `events` on one socket. 1 ready, 0 timed out, -1 error.
int waitFor(const Socket& s, short events, const Deadline& deadline)
{
    for (;;) {
        PollFd p{};
        p.fd = native(s);
        p.events = events;
        int rc = pollNative(&p, 1, deadline.pollMs());
        // Ready includes POLLERR and POLLHUP: the send, recv or SO_ERROR query that follows then
        // yields the actual cause.
        if (rc > 0) return 1;
        if (rc == 0) {
            if (deadline.expired()) return 0;
            continue;
        }
        if (!interrupted(lastError())) return -1;
    }
}

std::string numericAddress(const sockaddr* sa, socklen_t len)
{
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST formats the address without a name lookup, which could take long.
    if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

} // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test a self-assignment would close the very handle it is to keep.
    if (this != &other) {
        // Closing comes first because it also resets receiveWaitMs_, which would otherwise wipe
        // the value taken from `other`. release() leaves `other` without the handle, so it is
        // closed once.
        close();
        setAwaitingReply(other.awaitingReply());
        receiveWaitMs_ = other.receiveWaitMs_;
        handle_ = other.release();
    }
    return *this;
}

void Socket::close()
{
    if (handle_ != invalidHandle) closeNative(handle_);
    // Forgetting the handle makes a second close, or the destructor, do nothing; the system may
    // have given the same number to another socket by then. The receive wait described the old
    // socket and goes with it.
    handle_ = invalidHandle;
    receiveWaitMs_ = notBlocking;
}

// Tries the addresses of the host in turn under one shared deadline. A refused address leads on to
// the next, but a timeout ends the search, since no time is left for the others.
ViStatus connect(const std::string& host, std::uint16_t port, const Deadline& deadline, Socket& out)
{
    startup();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        reasons::note("host '" + host + "' not found");
        return VI_ERROR_RSRC_NFOUND;
    }
    // Only a timeout replaces this status. Failures of single addresses just update the reason, so
    // the one noted at the end is the latest.
    ViStatus status = VI_ERROR_RSRC_NFOUND;
    std::string reason = "no address of '" + host + "' could be reached";
    for (addrinfo* a = found; a; a = a->ai_next) {
        // The socket belongs to this round of the loop: each `continue` closes it.
        Socket s(static_cast<Handle>(::socket(a->ai_family, a->ai_socktype, a->ai_protocol)));
        if (!s.valid() || !setNonBlocking(native(s))) continue;
        int rc = ::connect(native(s), a->ai_addr, static_cast<socklen_t>(a->ai_addrlen));
        // A would-block error means the connection is under way; other errors rule this address
        // out.
        if (rc != 0 && !wouldBlock(lastError())) {
            reason = "connection to " + host + ":" + service + " failed: " + errorText(lastError());
            continue;
        }
        if (rc != 0) {
            int ready = waitFor(s, POLLOUT, deadline);
            if (ready == 0) {
                status = VI_ERROR_TMO;
                reason = "no connection to " + host + ":" + service + " within the timeout";
                break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            // Becoming writable shows that the attempt has ended, not how. SO_ERROR holds the
            // outcome, with 0 for a connection that is up.
            getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
            if (ready < 0 || err != 0) {
                reason = "connection to " + host + ":" + service + " refused or failed: " + errorText(err);
                continue;
            }
        }
#ifndef _WIN32
        // Blocking from here on, with no SO_RCVTIMEO yet: see Socket::receiveWaitMs.
        if (setBlocking(native(s))) s.setReceiveWaitMs(0);
#endif
        // The move carries the receive wait along. If setBlocking failed, that is still
        // notBlocking, and receive leaves its waits to poll.
        out = std::move(s);
        freeaddrinfo(found);
        return VI_SUCCESS;
    }
    freeaddrinfo(found);
    reasons::note(reason);
    return status;
}

ViStatus sendAll(Socket& s, const void* data, std::size_t size, const Deadline& deadline, std::size_t* sent)
{
    s.setAwaitingReply(true);
    auto p = static_cast<const char*>(data);
    std::size_t ignored = 0;
    // Progress is counted straight into the caller's variable, so it is right on the error returns
    // too.
    std::size_t& done = sent ? *sent : ignored;
    done = 0;
    while (size > 0) {
        // Winsock takes the length as an int, so a send is capped at 1 GiB: 3 GiB go out in three
        // rounds or more.
        int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        auto n = ::send(native(s), p, chunk, sendFlags);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Read at once, before waitFor or the note can overwrite it.
        int e = lastError();
        if (n < 0 && interrupted(e)) continue;
        if (n < 0 && wouldBlock(e)) {
            int ready = waitFor(s, POLLOUT, deadline);
            if (ready > 0) continue;
            if (ready == 0) {
                reasons::note("the peer stopped taking data");
                return VI_ERROR_TMO;
            }
        }
        reasons::note("send failed: " + errorText(e));
        return connectionGone(e) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
    }
    return VI_SUCCESS;
}

#ifndef _WIN32
namespace {

// Below this a wait is left to poll(): SO_RCVTIMEO counts in scheduler ticks.
constexpr int shortestBlockingWaitMs = 20;
// An SO_RCVTIMEO up to this much shorter than the time left is kept rather than set again;
// poll() waits out the rest, if it comes to that.
constexpr int keptWaitSlackMs = 50;

// The first wait for a reply as one blocking recv(): the bytes received, 0 when the peer
// closed, -1 when nothing came within SO_RCVTIMEO or the wait was left to poll(), -2 on error
// (in errno).
ssize_t blockingReceive(Socket& s, char* buf, int chunk, const Deadline& deadline)
{
    if (s.receiveWaitMs() == Socket::notBlocking) return -1;
    const int left = deadline.pollMs(); // one more than the whole milliseconds left
    // With the deadline passed or at most 20 ms left, the wait goes to poll. A negative value,
    // meaning no limit, passes on.
    if (left == 0 || (left > 0 && left <= shortestBlockingWaitMs)) return -1;
    // SO_RCVTIMEO uses 0 for no limit. A finite wait cannot become 0 by accident: `left` is at
    // least 21 here, so `want` is at least 20. With 2001 from pollMs it is 2000.
    const int want = left < 0 ? 0 : left - 1; // never past the deadline
    const int have = s.receiveWaitMs();
    // Saves a setsockopt per reply when the value in force is close enough. With 1970 set and 2000
    // wanted it is kept, and poll covers the last 30 ms; with 2000 set and 1970 wanted it is
    // replaced, as it would overrun the deadline. An unlimited wait needs exactly 0.
    const bool keep = want == 0 ? have == 0 : (have > 0 && have <= want && have >= want - keptWaitSlackMs);
    if (!keep) {
        timeval tv{};
        tv.tv_sec = want / 1000;
        tv.tv_usec = (want % 1000) * 1000;
        if (setsockopt(native(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
        // Recorded only after the system took the value, so that the field matches the socket.
        s.setReceiveWaitMs(want);
    }
    ssize_t n = ::recv(native(s), buf, chunk, 0);
    if (n >= 0) return n;
    // Running into SO_RCVTIMEO shows up as EAGAIN. It is not yet a timeout for the caller: receive
    // goes on with poll for whatever time remains.
    if (wouldBlock(errno) || interrupted(errno)) return -1;
    return -2;
}

} // namespace
#endif

ViStatus receive(Socket& s, void* buf, std::size_t max, const Deadline& deadline, std::size_t& got)
{
    got = 0;
    int chunk = max > (1u << 30) ? (1 << 30) : static_cast<int>(max);
    // The hint serves one receive. Clearing it lets the following ones, for the rest of the same
    // reply, read without waiting first.
    bool waitFirst = s.awaitingReply();
    s.setAwaitingReply(false);
#ifndef _WIN32
    // A result of -1 drops through with waitFirst still set, so the loop below begins with poll.
    if (waitFirst) {
        ssize_t n = blockingReceive(s, static_cast<char*>(buf), chunk, deadline);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return VI_SUCCESS;
        }
        if (n == 0) {
            reasons::note("the peer closed the connection");
            return VI_ERROR_CONN_LOST;
        }
        if (n == -2) {
            // blockingReceive makes no call after its failed recv that could change errno, so the
            // cause is still there.
            int e = lastError();
            reasons::note("receive failed: " + errorText(e));
            return connectionGone(e) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
    }
#endif
    for (;;) {
        if (waitFirst) {
            waitFirst = false;
            int ready = waitFor(s, POLLIN, deadline);
            if (ready == 0) return VI_ERROR_TMO;
            if (ready < 0) {
                reasons::note("poll failed: " + errorText(lastError()));
                return VI_ERROR_IO;
            }
        }
        // Data that has already arrived costs one call and no poll.
        auto n = ::recv(native(s), static_cast<char*>(buf), chunk, tryFlags);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return VI_SUCCESS;
        }
        if (n == 0) {
            reasons::note("the peer closed the connection");
            return VI_ERROR_CONN_LOST;
        }
        int e = lastError();
        if (interrupted(e)) continue;
        if (!wouldBlock(e)) {
            reasons::note("receive failed: " + errorText(e));
            return connectionGone(e) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
        // Nothing had arrived: the next round polls first. Without this the loop would spin until
        // data came and would not notice the deadline.
        waitFirst = true;
    }
}

// Reads into a scratch buffer until the system has no more, which is the normal end and gives
// true. A close by the peer or a hard error gives false. The reply hint is left as it is.
bool discardPending(Socket& s)
{
    char scratch[4096];
    for (;;) {
        auto n = ::recv(native(s), scratch, sizeof scratch, tryFlags);
        if (n > 0) continue;
        if (n == 0) return false;
        int e = lastError();
        if (interrupted(e)) continue;
        return wouldBlock(e);
    }
}

void shutdownBoth(Socket& s)
{
    // Keeping the handle open matters to a thread still waiting on it, because a closed number
    // could be reused for another socket under its feet.
    if (!s.valid()) return;
#ifdef _WIN32
    ::shutdown(native(s), SD_BOTH);
#else
    ::shutdown(native(s), SHUT_RDWR);
#endif
}

bool setNoDelay(Socket& s, bool on)
{
    // With TCP_NODELAY on, a short command leaves at once instead of waiting for earlier data to
    // be acknowledged.
    int v = on ? 1 : 0;
    return setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

bool setKeepAlive(Socket& s, bool on)
{
    int v = on ? 1 : 0;
    return setsockopt(native(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

ViStatus listenEphemeral(const std::string& address, Socket& out, std::uint16_t& port)
{
    startup();
    Socket s(static_cast<Handle>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!s.valid()) {
        reasons::note("cannot create a socket: " + errorText(lastError()));
        return VI_ERROR_SYSTEM_ERROR;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the system choose a free one; getsockname below fills in which it was.
    sa.sin_port = 0;
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) sa.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof sa;
    // The order matters: the port is known after bind, and the calls stop at the first failure.
    // Non-blocking mode keeps accept from waiting when no connection is pending.
    if (::bind(native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(native(s), 8) != 0 ||
        getsockname(native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || !setNonBlocking(native(s))) {
        reasons::note("cannot listen on " + address + ": " + errorText(lastError()));
        return VI_ERROR_SYSTEM_ERROR;
    }
    port = ntohs(sa.sin_port);
    out = std::move(s);
    return VI_SUCCESS;
}

// False covers both no pending connection and a failure. The new socket is made non-blocking and
// keeps notBlocking as its receive wait, so receive polls on it.
bool accept(Socket& listener, Socket& out)
{
    Socket s(static_cast<Handle>(::accept(native(listener), nullptr, nullptr)));
    if (!s.valid() || !setNonBlocking(native(s))) return false;
    out = std::move(s);
    return true;
}

std::string localAddress(const Socket& s)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return numericAddress(reinterpret_cast<sockaddr*>(&sa), len);
}

std::string peerAddress(const Socket& s)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return numericAddress(reinterpret_cast<sockaddr*>(&sa), len);
}

std::uint32_t localIPv4(const Socket& s)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.ss_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<sockaddr_in*>(&sa)->sin_addr.s_addr);
}

int pollReadable(const Handle* handles, std::size_t count, int timeoutMs, bool* ready)
{
    std::vector<PollFd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = static_cast<NativeSocket>(handles[i]);
        fds[i].events = POLLIN;
    }
    int rc = pollNative(fds.data(), count, timeoutMs);
    // Written for every entry, on timeout and error too, so no old mark survives. A hang-up or
    // error counts as readable, because reading is how the caller learns of it.
    for (std::size_t i = 0; i < count; ++i) ready[i] = rc > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR));
    // A signal looks like a timeout with nothing ready, so the wait can end before timeoutMs is
    // over.
    if (rc < 0 && interrupted(lastError())) return 0;
    return rc;
}

} // namespace qelvisa::net
