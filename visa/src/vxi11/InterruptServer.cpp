#include "vxi11/InterruptServer.h"

#include "vxi11/Xdr.h"

namespace qelvisa::vxi11 {

namespace {
// An interrupt call is a header and a handle of at most 40 bytes; anything much larger is not one.
constexpr std::size_t maxRecord = 1024;
constexpr std::size_t maxPeers = 8;
// How often the server looks at its stop flag while nothing arrives.
constexpr int pollSliceMs = 50;
} // namespace

ViStatus InterruptServer::start(const std::string& localAddress, std::string handle, std::function<void()> sink)
{
    stop();
    ViStatus status = net::listenEphemeral(localAddress, listener_, port_);
    if (status != VI_SUCCESS) return status;
    handle_ = std::move(handle);
    sink_ = std::move(sink);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return VI_SUCCESS;
}

void InterruptServer::stop()
{
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    peers_.clear();
    listener_.close();
}

void InterruptServer::run()
{
    std::vector<net::Handle> handles;
    while (!stopping_) {
        handles.clear();
        handles.push_back(listener_.get());
        for (auto& p : peers_) handles.push_back(p.socket.get());
        bool flags[maxPeers + 1] = {};
        int n = net::pollReadable(handles.data(), handles.size(), pollSliceMs, flags);
        if (n <= 0) continue;
        if (flags[0]) {
            net::Socket s;
            if (net::accept(listener_, s) && peers_.size() < maxPeers) peers_.push_back(Peer{std::move(s), {}});
        }
        for (std::size_t i = peers_.size(); i-- > 0;) {
            if (!flags[i + 1]) continue;
            std::uint8_t buf[512];
            std::size_t got = 0;
            bool keep = net::receive(peers_[i].socket, buf, sizeof buf, Deadline(0), got) == VI_SUCCESS;
            if (keep) {
                peers_[i].pending.insert(peers_[i].pending.end(), buf, buf + got);
                keep = consume(peers_[i]);
            }
            if (!keep) peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

bool InterruptServer::consume(Peer& peer)
{
    for (;;) {
        // Gather the fragments of one record, if all of it is there.
        std::vector<std::uint8_t> record;
        std::size_t at = 0;
        bool complete = false;
        while (peer.pending.size() - at >= 4) {
            const std::uint8_t* m = peer.pending.data() + at;
            std::uint32_t mark = std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 | std::uint32_t(m[2]) << 8 | m[3];
            std::size_t size = mark & 0x7FFFFFFFu;
            if (size > maxRecord || record.size() + size > maxRecord) return false;
            if (peer.pending.size() - at - 4 < size) break;
            record.insert(record.end(), m + 4, m + 4 + size);
            at += 4 + size;
            if (mark & 0x80000000u) {
                complete = true;
                break;
            }
        }
        if (!complete) return peer.pending.size() <= maxRecord + 64;
        peer.pending.erase(peer.pending.begin(), peer.pending.begin() + static_cast<std::ptrdiff_t>(at));

        xdr::Reader r(record.data(), record.size());
        r.u32();                          // xid
        std::uint32_t type = r.u32();
        std::uint32_t rpcVersion = r.u32();
        std::uint32_t program = r.u32();
        std::uint32_t version = r.u32();
        std::uint32_t procedure = r.u32();
        r.u32();
        r.opaque(400);                    // credentials
        r.u32();
        r.opaque(400);                    // verifier
        std::string_view handle = r.opaque(40);
        if (!r.ok() || type != 0 || rpcVersion != 2) return false;
        if (program == interruptProgram && version == interruptVersion && procedure == procIntrSrq && handle == handle_)
            sink_();
    }
}

} // namespace qelvisa::vxi11
