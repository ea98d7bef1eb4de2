#pragma once
// A scripted VXI-11 device on loopback, written for the tests from the published protocol: its own
// portmapper (on an ephemeral port), the core channel, and the device's end of the interrupt
// channel. Replies to device_read come from a script of chunks; every call is recorded.

#include "LoopbackSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace visatest {

class FakeVxi11Server {
public:
    struct Chunk {
        std::string data;
        std::uint32_t reason = 0;   // 1 REQCNT, 2 CHR, 4 END
        std::int32_t error = 0;
    };
    struct Write {
        std::string data;
        std::uint32_t flags;
        std::uint32_t ioTimeout;
    };
    enum class Misbehaviour { None, Garbage, HugeFragment, CloseMidReply };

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
    static std::string resource(const std::string& device = "inst0") { return "TCPIP::127.0.0.1::" + device + "::INSTR"; }

    void queueRead(Chunk chunk)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(std::move(chunk));
        changed_.notify_all();
    }
    void setWriteError(std::int32_t e) { std::lock_guard<std::mutex> l(mutex_); writeError_ = e; }
    void setStatusByte(std::uint8_t stb) { std::lock_guard<std::mutex> l(mutex_); stb_ = stb; }
    // Like an instrument with *SRE set: a write that contains `text` raises a service request.
    void requestServiceOnWriteOf(std::string text) { std::lock_guard<std::mutex> l(mutex_); srqTrigger_ = std::move(text); }
    void misbehaveOnNextRead(Misbehaviour m) { std::lock_guard<std::mutex> l(mutex_); misbehaviour_ = m; }

    std::vector<Write> writes() const { std::lock_guard<std::mutex> l(mutex_); return writes_; }
    std::uint32_t lastReadFlags() const { std::lock_guard<std::mutex> l(mutex_); return readFlags_; }
    std::uint32_t lastTermChar() const { std::lock_guard<std::mutex> l(mutex_); return termChar_; }
    std::uint32_t lastReadIoTimeout() const { std::lock_guard<std::mutex> l(mutex_); return readIoTimeout_; }
    int count(std::uint32_t procedure) const
    {
        std::lock_guard<std::mutex> l(mutex_);
        int n = 0;
        for (auto p : calls_) n += p == procedure;
        return n;
    }
    std::string srqHandle() const { std::lock_guard<std::mutex> l(mutex_); return srqHandle_; }
    bool srqEnabled() const { std::lock_guard<std::mutex> l(mutex_); return srqEnabled_; }
    std::size_t pendingChunks() const { std::lock_guard<std::mutex> l(mutex_); return reads_.size(); }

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
        Body call;
        call.u32(++xid_).u32(0).u32(2).u32(0x0607B1).u32(1).u32(30).u32(0).u32(0).u32(0).u32(0).opaque(srqHandle_);
        return sendRecord(interruptFd_, call.bytes);
    }

    // The procedures, as numbered by VXI-11.
    enum : std::uint32_t {
        createLink = 10, deviceWrite = 11, deviceRead = 12, readStb = 13, trigger = 14, clear = 15,
        enableSrq = 20, destroyLink = 23, createIntrChan = 25, destroyIntrChan = 26,
    };

private:
    struct Body {
        std::string bytes;
        Body& u32(std::uint32_t v)
        {
            for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>((v >> s) & 0xFF);
            return *this;
        }
        Body& opaque(const std::string& s)
        {
            u32(static_cast<std::uint32_t>(s.size()));
            bytes += s;
            while (bytes.size() % 4) bytes += '\0';
            return *this;
        }
    };
    struct Parser {
        const std::string& s;
        std::size_t at = 0;
        bool ok = true;
        std::uint32_t u32()
        {
            if (at + 4 > s.size()) {
                ok = false;
                return 0;
            }
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
            at += 4;
            return v;
        }
        std::string opaque()
        {
            std::uint32_t n = u32();
            if (!ok || at + n > s.size()) {
                ok = false;
                return {};
            }
            std::string out = s.substr(at, n);
            at += (n + 3) & ~3u;
            return out;
        }
    };

    static bool sendRecord(int fd, const std::string& body)
    {
        Body mark;
        mark.u32(0x80000000u | static_cast<std::uint32_t>(body.size()));
        return writeAll(fd, mark.bytes + body);
    }
    static bool readRecord(int fd, std::string& record)
    {
        record.clear();
        for (;;) {
            unsigned char m[4];
            if (!readExact(fd, m, 4, 10000)) return false;
            std::uint32_t mark = std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 | std::uint32_t(m[2]) << 8 | m[3];
            std::size_t n = mark & 0x7FFFFFFF;
            if (n > (4u << 20)) return false;
            std::string part(n, '\0');
            if (n && !readExact(fd, &part[0], n, 10000)) return false;
            record += part;
            if (mark & 0x80000000u) return true;
        }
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
                    ::shutdown(fd, SHUT_RDWR);   // the client sees the end; the descriptor closes later
                });
            }
        }
    }

    void serve(int fd, bool core)
    {
        std::string record;
        while (readRecord(fd, record)) {
            Parser in{record};
            std::uint32_t xid = in.u32();
            in.u32();   // CALL
            in.u32();   // RPC version
            std::uint32_t program = in.u32();
            in.u32();
            std::uint32_t procedure = in.u32();
            in.u32();
            in.opaque();
            in.u32();
            in.opaque();
            Body out;
            out.u32(xid).u32(1).u32(0).u32(0).u32(0).u32(0);
            if (!core) {
                std::uint32_t asked = in.u32();   // GETPORT(prog, vers, prot, port)
                out.u32(program == 100000 && asked == 0x0607AF ? corePort_ : 0);
            } else if (!handleCore(procedure, in, out, fd)) {
                return;
            }
            if (!sendRecord(fd, out.bytes)) return;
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
    bool handleCore(std::uint32_t procedure, Parser& in, Body& out, int fd)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(procedure);
        switch (procedure) {
        case createLink: {
            in.u32();
            in.u32();
            in.u32();
            std::string device = in.opaque();
            out.u32(device == "inst0" || device == "gpib0,5" ? 0 : 3).u32(7).u32(0).u32(maxRecvSize_);
            return true;
        }
        case deviceWrite: {
            in.u32();
            std::uint32_t io = in.u32();
            in.u32();
            std::uint32_t flags = in.u32();
            std::string data = in.opaque();
            writes_.push_back({data, flags, io});
            if (!srqTrigger_.empty() && data.find(srqTrigger_) != std::string::npos) srqDue_ = true;
            std::int32_t e = writeError_;
            writeError_ = 0;
            out.u32(static_cast<std::uint32_t>(e)).u32(e ? 0 : static_cast<std::uint32_t>(data.size()));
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
            Misbehaviour m = misbehaviour_;
            misbehaviour_ = Misbehaviour::None;
            if (m == Misbehaviour::Garbage) {
                writeAll(fd, std::string("\x80\x00\x00\x08garbage!", 12));
                return false;
            }
            if (m == Misbehaviour::HugeFragment) {
                writeAll(fd, std::string("\xFF\xFF\xFF\xF0", 4));
                return false;
            }
            if (m == Misbehaviour::CloseMidReply) {
                writeAll(fd, std::string("\x80\x00\x00\x40\x00\x00", 6));
                return false;
            }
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
        case readStb:
            out.u32(0).u32(stb_);
            return true;
        case enableSrq: {
            in.u32();
            srqEnabled_ = in.u32() != 0;
            srqHandle_ = in.opaque();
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
        case destroyLink:
            out.u32(0);
            return true;
        default:
            return false;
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
    std::uint8_t stb_ = 0;
    std::uint32_t readFlags_ = 0, termChar_ = 0, readIoTimeout_ = 0;
    Misbehaviour misbehaviour_ = Misbehaviour::None;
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
