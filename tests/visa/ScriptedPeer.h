#pragma once
// A loopback TCP peer that accepts connections and runs a script on each, on its own thread.

#include "Loopback.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace visatest {

using namespace qeltest;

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
        // Wake scripts that still wait on a client that is not going to write again.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : sessions_) t.join();
        for (int fd : open_) ::close(fd);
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
            {
                std::lock_guard<std::mutex> lock(mutex_);
                open_.push_back(fd);
            }
            sessions_.emplace_back([this, fd] {
                script_(fd);
                ::shutdown(fd, SHUT_RDWR); // the client sees the end; the descriptor closes later
            });
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> sessions_;
    std::mutex mutex_;
    std::vector<int> open_;
};

// Answers each line with "<line>=ok\n" until the client goes away.
inline void echoScript(int fd)
{
    std::string line;
    while (readLine(fd, line, 5000)) {
        line.pop_back();
        writeAll(fd, line + "=ok\n");
    }
}

} // namespace visatest
