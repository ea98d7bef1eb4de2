#pragma once
// The portmapper on UDP, beside its TCP listener: VXI-11 discovery (a broadcast GETPORT for the
// core program, as `lxi discover` and VISA libraries send it) reaches it there. One thread, one
// socket, one reply per call; calls that are not for the portmapper get none.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "PortmapperService.h"

namespace kxsim::server {

class PortmapperDatagrams {
public:
    explicit PortmapperDatagrams(std::vector<Registration> registry) : registry_(std::move(registry)) {}
    ~PortmapperDatagrams() { stop(); }
    PortmapperDatagrams(const PortmapperDatagrams&) = delete;
    PortmapperDatagrams& operator=(const PortmapperDatagrams&) = delete;

    // Binds UDP on the address and port of the TCP portmapper; false with the reason.
    bool listen(const std::string& address, std::uint16_t port, std::string& error);
    void start();
    void stop();

private:
    void serve();

    std::vector<Registration> registry_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace kxsim::server
