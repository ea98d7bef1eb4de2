#pragma once
// TCP sockets for the transports, the same on POSIX and Winsock. Every wait is bounded by a Deadline.

#include "Deadline.h"

#include <visa.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qelvisa::net {

using Handle = std::intptr_t;
constexpr Handle invalidHandle = -1;

class Socket {
public:
    Socket() = default;
    explicit Socket(Handle h) : handle_(h) {}
    Socket(Socket&& other) noexcept
        : handle_(other.release()), awaitingReply_(other.awaitingReply()), receiveWaitMs_(other.receiveWaitMs_)
    {
    }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != invalidHandle; }
    Handle release()
    {
        Handle h = handle_;
        handle_ = invalidHandle;
        return h;
    }
    void close();

    // Set by a send and cleared by the next receive: a reply to what was just sent is hardly
    // ever there yet, so that receive waits for it first rather than trying in vain. It is only a
    // hint, but a socket that one thread reads while another sends (HiSLIP's asynchronous
    // channel) touches it from both, so it is atomic.
    bool awaitingReply() const { return awaitingReply_.load(std::memory_order_relaxed); }
    void setAwaitingReply(bool on) { awaitingReply_.store(on, std::memory_order_relaxed); }

    // A connected POSIX socket is left blocking, and every call but the first wait for a reply
    // passes MSG_DONTWAIT: that wait is then one recv() bounded by SO_RCVTIMEO, not poll() and
    // recv(). The value is the SO_RCVTIMEO in force: notBlocking (the socket is non-blocking),
    // 0 for none (no limit), else milliseconds. Only the socket's one reader touches it.
    static constexpr int notBlocking = -1;
    int receiveWaitMs() const { return receiveWaitMs_; }
    void setReceiveWaitMs(int ms) { receiveWaitMs_ = ms; }

private:
    Handle handle_ = invalidHandle;
    std::atomic<bool> awaitingReply_{false};
    int receiveWaitMs_ = notBlocking;
};

// Connects to host:port. VI_ERROR_RSRC_NFOUND for an unknown host or a refused connection,
// VI_ERROR_TMO when the connection does not come up in time.
ViStatus connect(const std::string& host, std::uint16_t port, const Deadline& deadline, Socket& out);
// Sends every byte. VI_ERROR_CONN_LOST when the peer has gone, VI_ERROR_TMO when it stops reading;
// `sent`, when given, says how many bytes the system took, on failure too.
ViStatus sendAll(Socket& s, const void* data, std::size_t size, const Deadline& deadline, std::size_t* sent = nullptr);
// Receives at least one byte and at most `max`. VI_ERROR_CONN_LOST when the peer closed. The first
// receive after a send waits before it asks (on POSIX in the one blocking recv() itself); later
// ones ask first, since the rest of a long reply is usually there already.
ViStatus receive(Socket& s, void* buf, std::size_t max, const Deadline& deadline, std::size_t& got);
// Throws away whatever has already arrived, without waiting. False when the peer has gone.
bool discardPending(Socket& s);

// Ends both directions without closing the handle, so that a thread waiting on it wakes up.
void shutdownBoth(Socket& s);

bool setNoDelay(Socket& s, bool on);
bool setKeepAlive(Socket& s, bool on);

// Listens on an ephemeral port of the given local IPv4 address ("0.0.0.0" for all).
ViStatus listenEphemeral(const std::string& address, Socket& out, std::uint16_t& port);
bool accept(Socket& listener, Socket& out);

// The numeric addresses of the two ends, and the local IPv4 address as a number (0 for IPv6).
std::string localAddress(const Socket& s);
std::string peerAddress(const Socket& s);
std::uint32_t localIPv4(const Socket& s);

// Waits until one of `count` sockets is readable; marks them in `ready`. -1 on error, else how many.
int pollReadable(const Handle* handles, std::size_t count, int timeoutMs, bool* ready);

} // namespace qelvisa::net
