#pragma once
// A scripted VXI-11 device on loopback, on the shared RPC codec: its own portmapper (on an
// ephemeral port), the core channel, and the device's end of the interrupt channel. Replies to
// device_read come from a script of chunks; every call is recorded. It can also misbehave the
// ways a broken or hostile device does, each for a bounded time.

#include "Loopback.h"

#include <qelprotocol/Portmapper.h>
#include <qelprotocol/Rpc.h>
#include <qelprotocol/Vxi11.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace visatest {

using namespace qeltest;

class FakeVxi11Server {
public:
    struct Chunk {
        std::string data;
        std::uint32_t reason = 0; // 1 REQCNT, 2 CHR, 4 END
        std::int32_t error = 0;
    };
    struct Write {
        std::string data;
        std::uint32_t flags;
        std::uint32_t ioTimeout;
    };
    enum class Misbehaviour {
        None,
        Garbage, // a record that is no RPC reply, then the end of the connection
        HugeFragment, // a record mark of almost 2 GB, then the end
        CloseMidReply, // half a record mark and the end
        EmptyFragments, // an endless stream of empty fragments that never ends the record
        WrongXidFlood, // an endless stream of whole replies to some other call
        StallMidReply, // half the reply, then nothing
    };
    // How long an endless misbehaviour lasts at most; after it the true reply follows, as from a
    // device that came back, so that a client that does not keep its own time sees success.
    static constexpr int misbehaviourMs = 8000;

    explicit FakeVxi11Server(std::uint32_t maxRecvSize = 1024) : maxRecvSize_(maxRecvSize)
    {
        portmapper_ = listenLoopback(portmapperPort_);
        core_ = listenLoopback(corePort_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~FakeVxi11Server()
    {
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
        for (int fd : connections_) ::close(fd);
        if (interruptFd_ >= 0) ::close(interruptFd_);
        ::close(portmapper_);
        ::close(core_);
    }

    std::uint16_t portmapperPort() const { return portmapperPort_; }
    static std::string resource(const std::string& device = "inst0")
    {
        return "TCPIP::127.0.0.1::" + device + "::INSTR";
    }

    void queueRead(Chunk chunk)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(std::move(chunk));
        changed_.notify_all();
    }
    // The next device_write but `after` fails with `e`, saying that the device took `taken` bytes.
    void setWriteError(std::int32_t e, int after = 0, std::uint32_t taken = 0)
    {
        std::lock_guard<std::mutex> l(mutex_);
        writeError_ = e;
        writeErrorAfter_ = after;
        writeErrorTaken_ = taken;
    }
    void setStatusByte(std::uint8_t stb)
    {
        std::lock_guard<std::mutex> l(mutex_);
        stb_ = stb;
    }
    // Like an instrument with *SRE set: a write that contains `text` raises a service request.
    void requestServiceOnWriteOf(std::string text)
    {
        std::lock_guard<std::mutex> l(mutex_);
        srqTrigger_ = std::move(text);
    }
    void misbehaveOnNextRead(Misbehaviour m)
    {
        std::lock_guard<std::mutex> l(mutex_);
        misbehaviour_ = m;
    }
    void misbehaveOnNextLink(Misbehaviour m)
    {
        std::lock_guard<std::mutex> l(mutex_);
        linkMisbehaviour_ = m;
    }

    std::vector<Write> writes() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return writes_;
    }
    std::uint32_t lastReadFlags() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return readFlags_;
    }
    std::uint32_t lastTermChar() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return termChar_;
    }
    std::uint32_t lastReadIoTimeout() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return readIoTimeout_;
    }
    int count(std::uint32_t procedure) const
    {
        std::lock_guard<std::mutex> l(mutex_);
        int n = 0;
        for (auto p : calls_) n += p == procedure;
        return n;
    }
    std::string srqHandle() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return srqHandle_;
    }
    bool srqEnabled() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return srqEnabled_;
    }
    std::size_t pendingChunks() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return reads_.size();
    }

    // Sends device_intr_srq with the handle the client gave, as the device does; no reply comes.
    bool sendServiceRequest()
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (interruptPort_ == 0) return false;
        if (interruptFd_ < 0) {
            interruptFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(interruptPort_);
            sa.sin_addr.s_addr = htonl(interruptHost_);
            if (::connect(interruptFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
        }
        qelprotocol::XdrWriter call;
        qelprotocol::writeCallHeader(call, ++xid_, qelprotocol::vxi11::interruptProgram, qelprotocol::vxi11::version,
                                     qelprotocol::vxi11::deviceIntrSrq);
        call.opaque(srqHandle_);
        return writeAll(interruptFd_, qelprotocol::recordOf(call.bytes()));
    }

    // The procedures, as numbered by VXI-11.
    enum : std::uint32_t {
        createLink = qelprotocol::vxi11::createLink,
        deviceWrite = qelprotocol::vxi11::deviceWrite,
        deviceRead = qelprotocol::vxi11::deviceRead,
        readStb = qelprotocol::vxi11::deviceReadStb,
        trigger = qelprotocol::vxi11::deviceTrigger,
        clear = qelprotocol::vxi11::deviceClear,
        enableSrq = qelprotocol::vxi11::deviceEnableSrq,
        destroyLink = qelprotocol::vxi11::destroyLink,
        createIntrChan = qelprotocol::vxi11::createIntrChan,
        destroyIntrChan = qelprotocol::vxi11::destroyIntrChan,
    };

private:
    using Body = qelprotocol::XdrWriter;
    using Parser = qelprotocol::XdrReader;

    // One whole record from the client, within 10 s.
    static bool readRecord(int fd, qelprotocol::RecordReader& records, std::string& pending, std::string& record)
    {
        for (;;) {
            std::size_t used = 0;
            auto result = records.push(pending.data(), pending.size(), used);
            pending.erase(0, used);
            if (result == qelprotocol::RecordReader::Result::Complete) {
                record.swap(records.record());
                return true;
            }
            if (result == qelprotocol::RecordReader::Result::TooLarge || !readable(fd, 10000)) return false;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Sends as fast as the client takes it, never blocking long past `until`; false once the client
    // is gone or the time is up.
    static bool sendBefore(int fd, const std::string& bytes, std::chrono::steady_clock::time_point until)
    {
        timeval slice{0, 100 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    static bool clientGone(int fd)
    {
        char c;
        return readable(fd, 0) && ::recv(fd, &c, 1, MSG_PEEK) <= 0;
    }

    // Answers `reply` (an accepted reply to `xid`) the way `m` says; false to end the connection.
    bool misbehave(int fd, Misbehaviour m, const std::string& reply)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(misbehaviourMs);
        switch (m) {
        case Misbehaviour::Garbage: writeAll(fd, std::string("\x80\x00\x00\x08garbage!", 12)); return false;
        case Misbehaviour::HugeFragment: writeAll(fd, std::string("\xFF\xFF\xFF\xF0", 4)); return false;
        case Misbehaviour::CloseMidReply: writeAll(fd, std::string("\x80\x00\x00\x40\x00\x00", 6)); return false;
        case Misbehaviour::EmptyFragments: {
            const std::string marks(1024 * 1024, '\0');
            while (sendBefore(fd, marks, until)) {
            }
            if (clientGone(fd)) return false;
            // The record that so many empty fragments began ends with the reply as its last fragment.
            return writeAll(fd, qelprotocol::recordOf(reply));
        }
        case Misbehaviour::WrongXidFlood: {
            std::string other = reply;
            other[0] = static_cast<char>(other[0] ^ 0x40); // the xid of some other call
            std::string flood;
            while (flood.size() < 1024 * 1024) flood += qelprotocol::recordOf(other);
            while (sendBefore(fd, flood, until)) {
            }
            if (clientGone(fd)) return false;
            return writeAll(fd, qelprotocol::recordOf(reply));
        }
        case Misbehaviour::StallMidReply: {
            std::string record = qelprotocol::recordOf(reply);
            std::size_t half = record.size() / 2;
            writeAll(fd, record.substr(0, half));
            while (std::chrono::steady_clock::now() < until && !stop_ && !clientGone(fd))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (clientGone(fd)) return false;
            return writeAll(fd, record.substr(half));
        }
        case Misbehaviour::None: break;
        }
        return writeAll(fd, qelprotocol::recordOf(reply));
    }

    void acceptLoop()
    {
        while (!stop_) {
            pollfd p[2] = {{portmapper_, POLLIN, 0}, {core_, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                int fd = ::accept(p[i].fd, nullptr, nullptr);
                if (fd < 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.push_back(fd);
                bool isCore = i == 1;
                threads_.emplace_back([this, fd, isCore] {
                    serve(fd, isCore);
                    ::shutdown(fd, SHUT_RDWR); // the client sees the end; the descriptor closes later
                });
            }
        }
    }

    void serve(int fd, bool core)
    {
        qelprotocol::RecordReader records(4u << 20);
        std::string pending, record;
        while (readRecord(fd, records, pending, record)) {
            Parser in(record);
            qelprotocol::CallHeader call;
            if (!qelprotocol::readCallHeader(in, call)) return;
            Body out;
            qelprotocol::writeAcceptedReply(out, call.xid, qelprotocol::Success);
            Misbehaviour act = Misbehaviour::None;
            if (!core) {
                std::uint32_t asked = in.u32(); // GETPORT(prog, vers, prot, port)
                out.u32(call.program == qelprotocol::portmapper::program && asked == qelprotocol::vxi11::coreProgram
                            ? corePort_
                            : 0);
            } else if (!handleCore(call.procedure, in, out, act)) {
                return;
            }
            if (!misbehave(fd, act, out.bytes())) return;
            bool raise = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                raise = srqDue_;
                srqDue_ = false;
            }
            if (raise) sendServiceRequest();
        }
    }

    // Fills the results; false to drop the connection instead of replying.
    bool handleCore(std::uint32_t procedure, Parser& in, Body& out, Misbehaviour& act)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(procedure);
        switch (procedure) {
        case createLink: {
            in.u32();
            in.u32();
            in.u32();
            std::string device(in.opaque(256));
            out.u32(device == "inst0" || device == "gpib0,5" ? 0 : 3).u32(7).u32(0).u32(maxRecvSize_);
            act = linkMisbehaviour_;
            linkMisbehaviour_ = Misbehaviour::None;
            return true;
        }
        case deviceWrite: {
            in.u32();
            std::uint32_t io = in.u32();
            in.u32();
            std::uint32_t flags = in.u32();
            std::string data(in.opaque(64u << 20));
            writes_.push_back({data, flags, io});
            if (!srqTrigger_.empty() && data.find(srqTrigger_) != std::string::npos) srqDue_ = true;
            std::int32_t e = 0;
            std::uint32_t taken = static_cast<std::uint32_t>(data.size());
            if (writeError_ && writeErrorAfter_-- == 0) {
                e = writeError_;
                taken = writeErrorTaken_;
                writeError_ = 0;
            }
            out.u32(static_cast<std::uint32_t>(e)).u32(taken);
            return true;
        }
        case deviceRead: {
            in.u32();
            std::uint32_t requestSize = in.u32();
            std::uint32_t io = in.u32();
            in.u32();
            readFlags_ = in.u32();
            termChar_ = in.u32();
            readIoTimeout_ = io;
            act = misbehaviour_;
            misbehaviour_ = Misbehaviour::None;
            if (act != Misbehaviour::None && act != Misbehaviour::WrongXidFlood && act != Misbehaviour::StallMidReply)
                return true;
            auto limit = std::chrono::milliseconds(io > 3000 ? 3000 : io);
            if (!changed_.wait_for(lock, limit, [this] { return !reads_.empty() || stop_; }) || reads_.empty()) {
                out.u32(15).u32(0).opaque("");
                return true;
            }
            Chunk& c = reads_.front();
            if (c.error) {
                out.u32(static_cast<std::uint32_t>(c.error)).u32(0).opaque("");
                reads_.pop_front();
            } else if (c.data.size() > requestSize) {
                out.u32(0).u32(1).opaque(c.data.substr(0, requestSize));
                c.data.erase(0, requestSize);
            } else {
                out.u32(0).u32(c.reason).opaque(c.data);
                reads_.pop_front();
            }
            return true;
        }
        case readStb: out.u32(0).u32(stb_); return true;
        case enableSrq: {
            in.u32();
            srqEnabled_ = in.u32() != 0;
            srqHandle_ = std::string(in.opaque(qelprotocol::vxi11::maxSrqHandle));
            out.u32(0);
            return true;
        }
        case createIntrChan:
            interruptHost_ = in.u32();
            interruptPort_ = static_cast<std::uint16_t>(in.u32());
            out.u32(0);
            return true;
        case destroyIntrChan:
            interruptPort_ = 0;
            out.u32(0);
            return true;
        case trigger:
        case clear:
        case destroyLink: out.u32(0); return true;
        default: return false;
        }
    }

    const std::uint32_t maxRecvSize_;
    int portmapper_ = -1, core_ = -1;
    std::uint16_t portmapperPort_ = 0, corePort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    std::vector<int> connections_;
    std::deque<Chunk> reads_;
    std::vector<Write> writes_;
    std::vector<std::uint32_t> calls_;
    std::int32_t writeError_ = 0;
    int writeErrorAfter_ = 0;
    std::uint32_t writeErrorTaken_ = 0;
    std::uint8_t stb_ = 0;
    std::uint32_t readFlags_ = 0, termChar_ = 0, readIoTimeout_ = 0;
    Misbehaviour misbehaviour_ = Misbehaviour::None;
    Misbehaviour linkMisbehaviour_ = Misbehaviour::None;
    std::string srqHandle_;
    bool srqEnabled_ = false;
    std::string srqTrigger_;
    bool srqDue_ = false;
    std::uint32_t interruptHost_ = 0;
    std::uint16_t interruptPort_ = 0;
    int interruptFd_ = -1;
    std::uint32_t xid_ = 0;
};

} // namespace visatest
