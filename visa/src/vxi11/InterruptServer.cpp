/*
 * Runs a background thread that polls the listener and its accepted peers, feeds received bytes to
 * each peer's record reader, and calls the sink for a matching call. While it runs, only that
 * thread touches the peer list, so no lock guards it.
 */
#include "vxi11/InterruptServer.h"

#include <qelprotocol/Vxi11.h>
#include <qelprotocol/Xdr.h>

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
    // Started last: the thread reads handle_ and sink_ without a lock, and would leave its loop at
    // once if stopping_ were still true from stop().
    thread_ = std::thread([this] { run(); });
    return VI_SUCCESS;
}

void InterruptServer::stop()
{
    stopping_ = true;
    // Joined before the peers and listener go, since run() uses both. The sink runs on this
    // thread, so it must not call stop().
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
            if (net::accept(listener_, s) && peers_.size() < maxPeers)
                peers_.push_back(Peer{std::move(s), qelprotocol::RecordReader(maxRecord)});
        }
        // Goes backwards so that erasing peer i shifts only peers already handled, and flags[i +
        // 1] still matches. A peer accepted just above has no flag set and waits for the next
        // poll.
        for (std::size_t i = peers_.size(); i-- > 0;) {
            if (!flags[i + 1]) continue;
            std::uint8_t buf[512];
            std::size_t got = 0;
            bool keep = net::receive(peers_[i].socket, buf, sizeof buf, Deadline(0), got) == VI_SUCCESS;
            if (keep) keep = consume(peers_[i], buf, got);
            if (!keep) peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

bool InterruptServer::consume(Peer& peer, const std::uint8_t* data, std::size_t size)
{
    // One receive may hold several records or only part of one; the reader keeps a partial record
    // for the next receive.
    while (size > 0) {
        std::size_t used = 0;
        auto result = peer.records.push(data, size, used);
        data += used;
        size -= used;
        if (result == qelprotocol::RecordReader::Result::TooLarge) return false;
        if (result == qelprotocol::RecordReader::Result::Complete && !handleCall(peer.records.record())) return false;
    }
    return true;
}

bool InterruptServer::handleCall(const std::string& record)
{
    namespace vxi11 = qelprotocol::vxi11;
    qelprotocol::XdrReader r(record);
    qelprotocol::CallHeader call;
    if (!qelprotocol::readCallHeader(r, call) || call.rpcVersion != qelprotocol::rpcVersion) return false;
    std::string_view handle = r.opaque(vxi11::maxSrqHandle);
    if (!r.ok()) return false;
    if (call.program == vxi11::interruptProgram && call.version == vxi11::version &&
        call.procedure == vxi11::deviceIntrSrq && handle == handle_)
        sink_();
    // A readable call for another program or handle is ignored, and its peer stays connected.
    return true;
}

} // namespace qelvisa::vxi11
