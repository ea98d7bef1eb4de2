#pragma once
// The panel's HTTP side: the page and its assets, the settings and controls as small JSON
// requests, the live readings as Server-Sent Events, and /metrics for a monitoring engine.
// Only the Station talks to the instrument; every page sees the same state.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Station.h"

namespace httplib {
class Server;
}

namespace qel900panel {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8900; // 0: any free port
    std::string token; // required on every request when not empty
    bool metricsOnly = false;
    bool simulated = false;
};

// Loopback addresses need no token: only programs of this machine reach them.
bool isLoopback(const std::string& host);
// A random token for a panel served beyond loopback.
std::string makeToken();

class Server {
public:
    Server(Station& station, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and serves on a thread of its own; false with the reason when the address is taken.
    bool start(std::string& error);
    int port() const { return port_; }
    // The address to open, with the token when one is needed.
    std::string url() const;
    void stop();

    // Pushes a reading, an error or the loss of the instrument to every open page.
    void publish(const std::string& event, const std::string& data);

    // The Prometheus text exposition of the latest samples.
    std::string metrics() const;

private:
    void routes();

    Station& station_;
    ServerOptions options_;
    std::string writeToken_; // POSTs carry it even on loopback, so other sites cannot post
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex eventsMutex_;
    std::condition_variable eventsChanged_;
    std::deque<std::pair<std::uint64_t, std::string>> events_;
    std::uint64_t nextEvent_ = 1;
    bool stopping_ = false;
};

} // namespace qel900panel
