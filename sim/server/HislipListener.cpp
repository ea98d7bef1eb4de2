/*
 * Moves bytes between TCP sockets and the HiSLIP service in a repeating round: wait in poll(),
 * accept, read, pass on a service request, let the service work, write, then close what is done.
 * The service answers through send(), close() and backlog(), which touch the connection table but
 * no socket, so queued bytes leave at the end of the round. Neither the table nor the service has
 * a lock: they belong to the serving thread while it runs and to the destructor after stop() has
 * joined it. listen() must succeed before start() does anything.
 */
#include "HislipListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "TcpListener.h"
#include "kxsim/Client.h"

namespace kxsim::server {

namespace {

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One session's view of the instrument: its own client for messages, the instrument's status
// system and trigger for the rest. It holds one unit of the client budget while it lives.
class ClientPort : public HislipClientPort {
public:
    ClientPort(SimulatedLoad& instrument, ClientBudget& budget)
        : instrument_(instrument), budget_(budget), client_(instrument.connect())
    {
    }
    ~ClientPort() override
    {
        // The client goes before its unit is returned; in the other order someone else could take
        // the unit and connect while this client still exists.
        client_.reset();
        budget_.give();
    }
    void input(std::string_view bytes, bool end, double now) override { client_->input(bytes, end, now); }
    std::string takeOutput(std::size_t max, double now) override { return client_->takeOutput(max, now); }
    std::size_t pendingOutput() const override { return client_->pendingOutput(); }
    void deviceClear(double now) override { client_->deviceClear(now); }
    void trigger(double now) override { instrument_.trigger(now); }
    std::uint8_t statusByte(double now) override { return instrument_.serialPoll(now); }

private:
    SimulatedLoad& instrument_;
    ClientBudget& budget_;
    std::unique_ptr<Client> client_;
};

// Lock waits and replies produced by time move on this often.
constexpr int roundMs = 5;

} // namespace

HislipListener::HislipListener(SimulatedLoad& instrument, ClientBudget& budget, std::size_t maxConnections,
                               const WireLog& log)
    : instrument_(instrument), budget_(budget), maxConnections_(maxConnections), log_(log),
      service_(
          [this]() -> std::unique_ptr<HislipClientPort> {
              // A null port tells the service that the budget is used up, and it refuses the
              // session with TooManyClients.
              if (!budget_.take()) return nullptr;
              return std::make_unique<ClientPort>(instrument_, budget_);
          },
          *this, log)
{
}

HislipListener::~HislipListener()
{
    // Joining first leaves this thread as the sole user of the table and the service.
    // connectionClosed() may call back close(), which just sets a flag, so the loop's iterator
    // stays valid.
    stop();
    for (auto& entry : connections_) {
        service_.connectionClosed(entry.first);
        ::close(entry.second.fd);
    }
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
}

bool HislipListener::listen(const std::string& address, std::uint16_t port, std::string& error)
{
    listener_ = openTcpListener(address, port, maxConnections_, port_, error);
    if (listener_ < 0) return false;
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void HislipListener::start()
{
    if (listener_ < 0 || thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
}

void HislipListener::stop()
{
    if (!thread_.joinable()) return;
    // Set before the write, so that a thread woken by the eventfd finds the flag at the loop's
    // next test.
    stopping_ = true;
    std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
    } // A full counter already wakes the thread.
    thread_.join();
}

void HislipListener::serviceRequested()
{
    // The flag carries the request and the eventfd merely cuts the wait short, so several requests
    // within one round become one call to the service.
    serviceRequested_ = true;
    std::uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
    }
}

void HislipListener::send(int connection, std::string bytes)
{
    auto it = connections_.find(connection);
    // Bytes for a closing connection are dropped, so a last message has to be queued before
    // close() is called.
    if (it == connections_.end() || it->second.closing) return;
    if (it->second.out.empty())
        it->second.out.swap(bytes);
    else
        it->second.out += bytes;
}

void HislipListener::close(int connection)
{
    auto it = connections_.find(connection);
    if (it != connections_.end()) it->second.closing = true;
}

std::size_t HislipListener::backlog(int connection) const
{
    auto it = connections_.find(connection);
    return it == connections_.end() ? 0 : it->second.out.size();
}

void HislipListener::acceptOne(double)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::string name = "hislip#" + std::to_string(nextId_) + " " + text + ":" + std::to_string(ntohs(peer.sin_port));
    // A refused socket never enters the table and the service never hears of it. nextId_ is not
    // advanced, so the next peer is logged under the same number.
    if (connections_.size() >= maxConnections_) {
        log_.connection("refused " + name + ": " + std::to_string(maxConnections_) + " HiSLIP connections are open");
        std::string m = qelprotocol::hislip::encodeMessage(
            qelprotocol::hislip::MessageType::FatalError,
            static_cast<std::uint8_t>(qelprotocol::hislip::FatalCode::TooManyClients), 0,
            "too many connections (--max-clients)");
        ::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int id = nextId_++;
    connections_[id] = Connection{fd, {}, false};
    log_.connection("open " + name);
    service_.connectionOpened(id, name);
}

void HislipListener::serve()
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    std::vector<char> buffer(64 * 1024);
    while (!stopping_) {
        fds.clear();
        ids.clear();
        fds.push_back(pollfd{wake_, POLLIN, 0});
        fds.push_back(pollfd{listener_, POLLIN, 0});
        // fds and ids grow together: after the eventfd and the listening socket, fds[i] belongs to
        // ids[i - 2].
        for (auto& entry : connections_) {
            const Connection& c = entry.second;
            short events = 0;
            // A peer that does not read what it is sent is not read either.
            if (!c.closing && c.out.size() < HislipService::sendHighWater) events |= POLLIN;
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back(pollfd{c.fd, events, 0});
            ids.push_back(entry.first);
        }
        int ready = ::poll(fds.data(), fds.size(), roundMs);
        if (ready < 0 && errno != EINTR) break;
        // Taken once, so that the steps of one round agree on the time.
        double now = monotonicSeconds();
        if (fds[0].revents) {
            std::uint64_t count;
            if (::read(wake_, &count, sizeof count) < 0) {
            }
        }
        if (fds[1].revents) acceptOne(now);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto it = connections_.find(ids[i - 2]);
            if (it == connections_.end() || it->second.closing) continue;
            ssize_t n = ::recv(it->second.fd, buffer.data(), buffer.size(), 0);
            // A peer that has closed or failed gets nothing more: its queue is emptied and the
            // connection leaves at the end of this round.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                it->second.closing = true;
                it->second.out.clear();
                continue;
            }
            if (n > 0) service_.received(ids[i - 2], std::string_view(buffer.data(), static_cast<std::size_t>(n)), now);
        }
        if (serviceRequested_.exchange(false)) service_.serviceRequested(now);
        service_.poll(now);
        std::vector<int> gone;
        for (auto& entry : connections_) {
            Connection& c = entry.second;
            while (!c.out.empty()) {
                ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    // send() may take just part of the queue; the rest is tried until the socket
                    // is full, and then again in a later round.
                    c.out.erase(0, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                c.closing = true;
                c.out.clear();
            }
            // A closing connection goes after one try to send what it was told (a short FatalError).
            if (c.closing) gone.push_back(entry.first);
        }
        // Erasing waits until the loop over the table has finished. Another channel marked by
        // connectionClosed() that is not in this list yet is collected in the next round.
        for (int id : gone) {
            auto it = connections_.find(id);
            ::close(it->second.fd);
            connections_.erase(it);
            service_.connectionClosed(id); // may mark the session's other channel for closing
        }
    }
}

} // namespace kxsim::server
