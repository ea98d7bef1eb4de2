#pragma once
// The client's side of the VXI-11 interrupt channel: a small RPC server on an ephemeral port that
// takes device_intr_srq calls and hands them to a sink. It never replies: the call is one-way.

#include "platform/Socket.h"

#include <qelprotocol/Rpc.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qelvisa::vxi11 {

class InterruptServer {
public:
    ~InterruptServer() { stop(); }

    // Listens on `localAddress` and calls `sink` for each device_intr_srq that carries `handle`.
    ViStatus start(const std::string& localAddress, std::string handle, std::function<void()> sink);
    void stop();
    std::uint16_t port() const { return port_; }

private:
    struct Peer {
        net::Socket socket;
        qelprotocol::RecordReader records;
    };
    void run();
    // False when the peer sent something that cannot be an interrupt call; it is then dropped.
    bool consume(Peer& peer, const std::uint8_t* data, std::size_t size);
    bool handleCall(const std::string& record);

    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::string handle_;
    std::function<void()> sink_;
    std::vector<Peer> peers_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace qelvisa::vxi11
