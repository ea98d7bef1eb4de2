#pragma once
// qel900-sim's network front end: raw SCPI sockets, VXI-11 and a portmapper around one simulated
// instrument. Connections are spread over a few threads, each with its own epoll; every connection
// and every VXI-11 link is a client of the instrument with its own message exchange, and the
// instrument keeps its state behind its one lock. HiSLIP has a listener and a thread of its own.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FaultInjector.h"
#include "HislipListener.h"
#include "PortmapperDatagrams.h"
#include "PortmapperService.h"
#include "Rpc.h"
#include "Vxi11Service.h"
#include "WireLog.h"
#include "kxsim/SimulatedLoad.h"

namespace kxsim::server {

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    std::optional<std::uint16_t> socketPort = 5025; // nullopt: off; 0: any free port
    std::optional<std::uint16_t> vxi11Port; // off unless asked for
    std::optional<std::uint16_t> hislipPort; // off unless asked for
    bool portmapper = false; // answer as the portmapper ourselves
    std::uint16_t portmapperPort = 111;
    bool registerWithRpcbind = true; // without --portmapper, when VXI-11 is on
    bool exitOnEof = false; // stop when standard input closes
    // The instrument's clients (raw socket connections and VXI-11 links) open at once. Each listener also
    // takes at most this many connections of its own, so that one full side cannot lock out another.
    std::size_t maxClients = 256;
    double idleTimeout = 0; // seconds without a byte from the peer before it is closed; 0: never
    unsigned threads = 0; // serving threads; 0: one per core, at most 8
    FaultSettings faults;
};

class SimServer {
public:
    static constexpr std::size_t maxRecord = 2 * Vxi11Service::maxRecvSize + 4096;
    static constexpr std::size_t outputHighWater = 64 * 1024; // stop reading a peer that does not read
    static constexpr std::size_t maxPartialMessage = 64 * 1024;

    SimServer(SimulatedLoad& instrument, ServerConfig config, const WireLog& log);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds every listener; false with the reason (for example a port that is taken).
    bool start(std::string& error);
    // "listening socket=ADDR:PORT vxi11=ADDR:PORT portmapper=ADDR:PORT hislip=ADDR:PORT", "off" for what
    // is not served.
    std::string listeningLine() const;
    // Serves until `stop` becomes non-zero or, with exitOnEof, standard input closes.
    void run(const volatile std::sig_atomic_t& stop);

private:
    enum class Kind { Scpi, Rpc };
    struct Listener {
        int fd;
        Kind kind;
        std::string name;
        std::atomic<std::size_t> open{0}; // its connections
    };
    struct Connection {
        int id;
        int fd;
        Kind kind;
        Listener* listener;
        std::string name;
        std::uint32_t peerAddress; // host order
        std::string localAddress;
        std::unique_ptr<Client> client; // of a raw socket connection
        std::string out; // bytes to send
        Outbox outbox; // SCPI replies until their release time
        std::string unsplit; // SCPI reply bytes not yet split into messages
        std::size_t sinceNewline = 0;
        RecordReader records{maxRecord};
        std::uint64_t messages = 0;
        double lastInput = 0;
        std::uint32_t events = 0; // what epoll watches
        bool closing = false;
        bool halfClosed = false; // the peer sends no more but may still read
    };
    // One serving thread: its epoll, its connections, and the connections handed to it.
    struct Worker {
        int epoll = -1;
        int wake = -1; // eventfd
        std::thread thread;
        std::mutex inboxMutex;
        std::vector<std::unique_ptr<Connection>> inbox;
        std::unordered_map<int, std::unique_ptr<Connection>> connections;
        std::vector<Connection*> touched; // had traffic in this round
        double lastSweep = 0;
    };

    void serve(Worker& w, const volatile std::sig_atomic_t* stop);
    void acceptOn(Listener& listener, double now);
    void adopt(Worker& w, std::unique_ptr<Connection> c);
    void readFrom(Connection& c, double now);
    void processRecords(Connection& c, double now);
    void handleRecord(Connection& c, const std::string& record, double now);
    void deliver(Connection& c, double now);
    void flush(Connection& c);
    void watch(Worker& w, Connection& c);
    void sweep(Worker& w, double now);
    void closeConnection(Worker& w, int id);
    void unregister();
    void sendServiceRequests();

    SimulatedLoad& instrument_;
    ServerConfig config_;
    const WireLog& log_;
    FaultInjector faults_;
    ClientBudget budget_;
    Vxi11Service vxi11_;
    std::unique_ptr<HislipListener> hislip_;
    std::unique_ptr<PortmapperDatagrams> portmapperUdp_; // on its own thread: discovery by broadcast   // on its own
                                                         // thread: a session's two channels meet there
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<int> nextId_{1};
    std::size_t nextWorker_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> serviceRequested_{false};
    bool registered_ = false;
    bool stdinUnwatched_ = false;
    int spareFd_ = -1; // given up to refuse a connection when the process has no descriptors left
    std::uint16_t socketBound_ = 0, vxi11Bound_ = 0, abortBound_ = 0, portmapperBound_ = 0;
    std::vector<Registration> registry_;
};

} // namespace kxsim::server
