/*
 * Plays the server side of HiSLIP for a client under test, with one thread that accepts and one
 * for each connection. The first message on a connection decides its role: Initialize makes it the
 * synchronous channel and AsyncInitialize the asynchronous one, and each then runs its own read
 * loop. Received messages go into a shared list that tests read or wait on, while tests and
 * scripts can push raw bytes to the client at any moment. One mutex guards the list and the
 * descriptors; it is never held while a script runs or a socket is read or written.
 */
#pragma once
// A scripted HiSLIP server on loopback, written for the tests from the published protocol and on
// purpose without our codec, so that the client and the codec cannot share a mistake unseen. It
// opens sessions, answers the asynchronous requests (sizes, status byte, device clear) itself, and
// leaves the answers to program messages to the test's script. Every message is recorded.

#include "Loopback.h"

#include <qelprotocol/Hislip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace visatest {

using namespace qeltest;
// The type numbers are the shared codec's; the framing below is written apart from it.
using qelprotocol::hislip::MessageType;

class FakeHislipServer {
public:
    struct Msg {
        MessageType type = MessageType::Initialize;
        std::uint8_t control = 0;
        std::uint32_t parameter = 0;
        std::string payload;
        bool async = false; // received on the asynchronous channel
    };
    // How the server answers Initialize.
    enum class Opening { Normal, TooManyClients, NotHislip, Silent, WrongAnswer };

    // Called on the synchronous channel's thread for each Data, DataEnd and Trigger it receives.
    using Script = std::function<void(FakeHislipServer&, const Msg&)>;

    // Fixed before the server starts, so that its threads only read them.
    struct Settings {
        // Sent in the low half of the InitializeResponse parameter, below the server version.
        std::uint16_t sessionId = 0x1234;
        std::uint16_t serverVersion = 0x0100;
        std::uint64_t maxMessageSize = 1 << 20;
        bool prefersOverlapped = false;
        // Makes the server answer a device clear with overlapped mode whatever mode the client
        // proposed.
        bool staysOverlapped = false;
        Opening opening = Opening::Normal;
        Script script;
        bool ipv6 = false;
    };

    FakeHislipServer() : FakeHislipServer(Settings()) {}
    explicit FakeHislipServer(Settings settings) : settings_(std::move(settings))
    {
        // Listening starts before the thread does and fills in port_, so resource() is valid as
        // soon as the constructor returns.
        listener_ = settings_.ipv6 ? listenLoopback6(port_) : listenLoopback(port_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~FakeHislipServer()
    {
        // The order matters. Once the acceptor has ended, nobody adds to fds_ or threads_.
        // Shutting the sockets down then wakes threads blocked in a read, so their joins can
        // finish. Descriptors are closed last, because a number closed earlier could be reused
        // while a thread still holds it.
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : threads_) t.join();
        for (int fd : fds_) ::close(fd);
        ::close(listener_);
    }

    std::string resource() const
    {
        return std::string("TCPIP::") + (settings_.ipv6 ? "[::1]" : "127.0.0.1") + "::hislip0," +
               std::to_string(port_) + "::INSTR";
    }
    std::uint16_t port() const { return port_; }

    // Atomic because a test may change it while the asynchronous thread is answering a query.
    std::atomic<std::uint8_t> statusByte{0};

    static std::string header(MessageType type, std::uint8_t control, std::uint32_t parameter, std::uint64_t length)
    {
        // The header is 16 bytes: "HS", type, control, four bytes of parameter and eight of
        // payload length, both big-endian. A parameter of 0x1234 goes out as 00 00 12 34.
        std::string h = "HS";
        h += static_cast<char>(static_cast<std::uint8_t>(type));
        h += static_cast<char>(control);
        for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>((parameter >> shift) & 0xFF);
        for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
        return h;
    }
    static std::string message(MessageType type, std::uint8_t control, std::uint32_t parameter,
                               const std::string& payload = {})
    {
        return header(type, control, parameter, payload.size()) + payload;
    }

    // Raw bytes to the client on the synchronous or the asynchronous channel of the latest session.
    bool sendSync(const std::string& bytes) { return writeAll(syncFd(), bytes); }
    // The descriptor is copied under the lock and written to without it, so a slow write does not
    // hold up the recording of messages.
    bool sendAsync(const std::string& bytes) { return writeAll(asyncFd(), bytes); }
    void closeChannels()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutdown only: the client sees the end of the stream, while the descriptor stays in fds_
        // for the destructor to close.
        if (sync_ >= 0) ::shutdown(sync_, SHUT_RDWR);
        if (async_ >= 0) ::shutdown(async_, SHUT_RDWR);
    }

    std::vector<Msg> received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so the caller can go through it while messages keep arriving.
        return received_;
    }
    std::vector<Msg> received(MessageType type) const
    {
        std::vector<Msg> out;
        // Takes no lock of its own, because received() does and the mutex is not recursive.
        for (const Msg& m : received())
            if (m.type == type) out.push_back(m);
        return out;
    }
    // Waits until `n` messages of `type` have come, at most two seconds.
    bool waitFor(MessageType type, std::size_t n = 1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate counts the whole history, so messages that came before the call satisfy it
        // too. A second wait for the same type therefore needs a higher n.
        return changed_.wait_for(lock, std::chrono::seconds(2), [&] {
            std::size_t count = 0;
            for (const Msg& m : received_) count += m.type == type;
            return count >= n;
        });
    }

private:
    static int listenLoopback6(std::uint16_t& port)
    {
        int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then tells which.
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            ::close(fd);
            return -1;
        }
        port = ntohs(sa.sin6_port);
        return fd;
    }

    int syncFd() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return sync_;
    }
    int asyncFd() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return async_;
    }

    static bool readMsg(int fd, Msg& m)
    {
        unsigned char h[16];
        // False covers a timeout, a closed connection and a bad header alike, and ends the serving
        // loop that called.
        if (!readExact(fd, h, sizeof h, 10000)) return false;
        if (h[0] != 'H' || h[1] != 'S') return false;
        m.type = static_cast<MessageType>(h[2]);
        m.control = h[3];
        // Widened before shifting: a byte of 0x80 or more moved up 24 places would not fit a
        // signed int.
        m.parameter = (std::uint32_t(h[4]) << 24) | (std::uint32_t(h[5]) << 16) | (std::uint32_t(h[6]) << 8) | h[7];
        std::uint64_t length = 0;
        for (int i = 8; i < 16; ++i) length = (length << 8) | h[i];
        // Checked before the payload is allocated, so a garbled length cannot ask for more than 16
        // MiB.
        if (length > (16u << 20)) return false;
        m.payload.assign(static_cast<std::size_t>(length), '\0');
        // An empty payload is complete already and needs no second read.
        return length == 0 || readExact(fd, &m.payload[0], m.payload.size(), 10000);
    }

    // The size as eight big-endian bytes: the default 1 << 20 becomes 00 00 00 00 00 10 00 00.
    static std::string sizePayload(std::uint64_t v)
    {
        std::string s;
        for (int shift = 56; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
        return s;
    }

    void record(const Msg& m)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(m);
        // Wakes waitFor, which counts again under the same mutex.
        changed_.notify_all();
    }

    void acceptLoop()
    {
        while (!stop_) {
            int fd = acceptWithin(listener_, 50);
            // No connection within the limit: go round again, so that stop_ is looked at
            // regularly.
            if (fd < 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                fds_.push_back(fd);
            }
            // threads_ needs no lock: only this thread adds to it, and the destructor reads it
            // after joining this thread.
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        Msg first;
        if (!readMsg(fd, first)) return;
        record(first);
        if (first.type == MessageType::Initialize) {
            // Every opening but Normal returns before sync_ is set, so the failed connection never
            // becomes the channel that sendSync uses.
            switch (settings_.opening) {
            case Opening::Normal: break;
            case Opening::TooManyClients: writeAll(fd, message(MessageType::FatalError, 4, 0, "no room")); return;
            case Opening::NotHislip: writeAll(fd, std::string("HTTP/1.1 400 Bad Request\r\n\r\n")); return;
            case Opening::Silent: readable(fd, 5000); return;
            case Opening::WrongAnswer: writeAll(fd, message(MessageType::AsyncInitializeResponse, 0, 0)); return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stored before the response goes out, so a test can call sendSync as soon as its
                // client has finished opening.
                sync_ = fd;
            }
            // The version fills the upper 16 bits and the session ID the lower: 0x0100 and 0x1234
            // give 0x01001234.
            writeAll(fd, message(MessageType::InitializeResponse, settings_.prefersOverlapped ? 1 : 0,
                                 (std::uint32_t(settings_.serverVersion) << 16) | settings_.sessionId));
            serveSync(fd);
        } else if (first.type == MessageType::AsyncInitialize) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                async_ = fd;
            }
            writeAll(fd, message(MessageType::AsyncInitializeResponse, 0, 0x4654));
            serveAsync(fd);
        }
    }

    void serveSync(int fd)
    {
        Msg m;
        while (readMsg(fd, m)) {
            // Recorded before the answer, so waitFor can return while the reply is still to come.
            record(m);
            if (m.type == MessageType::DeviceClearComplete)
                writeAll(fd,
                         message(MessageType::DeviceClearAcknowledge, settings_.staysOverlapped ? 1 : m.control, 0));
            else if (settings_.script &&
                     (m.type == MessageType::Data || m.type == MessageType::DataEnd || m.type == MessageType::Trigger))
                settings_.script(*this, m);
        }
    }

    void serveAsync(int fd)
    {
        Msg m;
        while (readMsg(fd, m)) {
            // readMsg leaves this field alone, so it is set here and stays false on the
            // synchronous channel.
            m.async = true;
            record(m);
            switch (m.type) {
            case MessageType::AsyncMaximumMessageSize:
                writeAll(fd, message(MessageType::AsyncMaximumMessageSizeResponse, 0, 0,
                                     sizePayload(settings_.maxMessageSize)));
                break;
            case MessageType::AsyncStatusQuery:
                writeAll(fd, message(MessageType::AsyncStatusResponse, statusByte.load(), 0));
                break;
            case MessageType::AsyncDeviceClear:
                // Offers the server's preferred mode; the clear is completed on the synchronous
                // channel by DeviceClearComplete.
                writeAll(fd, message(MessageType::AsyncDeviceClearAcknowledge, settings_.prefersOverlapped ? 1 : 0, 0));
                break;
            // Other messages are recorded but get no answer.
            default: break;
            }
        }
    }

    const Settings settings_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> threads_;
    // Guards fds_, sync_, async_ and received_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> fds_;
    // -1 until a channel opens. A later session overwrites both, and the older connections go on
    // being served.
    int sync_ = -1, async_ = -1;
    std::vector<Msg> received_;
};

} // namespace visatest
