#pragma once
// qel900-sim's HiSLIP port: the listener and one thread of its own that serves every HiSLIP
// connection with poll(). A session's two channels must meet in one place, so they are kept apart
// from the other servers' threads; each session is still its own client of the instrument.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "HislipService.h"
#include "Vxi11Service.h"
#include "WireLog.h"
#include "kxsim/SimulatedLoad.h"

namespace kxsim::server {

class HislipListener : private HislipWire {
public:
    static constexpr std::uint16_t defaultPort = 4880;

    HislipListener(SimulatedLoad& instrument, ClientBudget& budget, std::size_t maxConnections, const WireLog& log);
    ~HislipListener() override;
    HislipListener(const HislipListener&) = delete;
    HislipListener& operator=(const HislipListener&) = delete;

    // Binds `address`:`port` (0: any free port); false with the reason.
    bool listen(const std::string& address, std::uint16_t port, std::string& error);
    std::uint16_t port() const { return port_; }
    // Starts and stops the serving thread.
    void start();
    void stop();
    // From any thread: the instrument requested service.
    void serviceRequested();

private:
    struct Connection {
        int fd;
        std::string out;
        bool closing = false;
    };

    void serve();
    void acceptOne(double now);
    void send(int connection, std::string bytes) override;
    void close(int connection) override;
    std::size_t backlog(int connection) const override;

    SimulatedLoad& instrument_;
    ClientBudget& budget_;
    const std::size_t maxConnections_;
    const WireLog& log_;
    HislipService service_;
    int listener_ = -1;
    int wake_ = -1; // eventfd: stop, or a service request
    std::uint16_t port_ = 0;
    std::map<int, Connection> connections_;
    int nextId_ = 1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> serviceRequested_{false};
};

} // namespace kxsim::server
