#pragma once
// A loopback TCP peer that accepts connections and runs a script on each, on its own thread.

#include "LoopbackSocket.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace visatest {

class ScriptedPeer {
public:
    using Script = std::function<void(int fd)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script))
    {
        listener_ = listenLoopback(port_);
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedPeer()
    {
        stop_ = true;
        thread_.join();
        for (auto& t : sessions_) t.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string socketResource() const { return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

private:
    void acceptLoop()
    {
        while (!stop_) {
            int fd = acceptWithin(listener_, 50);
            if (fd < 0) continue;
            sessions_.emplace_back([this, fd] {
                script_(fd);
                ::close(fd);
            });
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> sessions_;
};

} // namespace visatest
