#pragma once
// qel900-sim's network front end: raw SCPI sockets, VXI-11 and a portmapper around one simulated
// instrument, served by one thread with poll(), so the instrument sees one call at a time.

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_injector.h"
#include "kxsim/instrument.h"
#include "portmapper_service.h"
#include "rpc.h"
#include "vxi11_service.h"
#include "wire_log.h"

namespace kxsim::server {

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    std::optional<std::uint16_t> socketPort = 5025;   // nullopt: off; 0: any free port
    std::optional<std::uint16_t> vxi11Port;           // off unless asked for
    bool portmapper = false;                          // answer as the portmapper ourselves
    std::uint16_t portmapperPort = 111;
    bool registerWithRpcbind = true;                  // without --portmapper, when VXI-11 is on
    bool exitOnEof = false;                           // stop when standard input closes
    FaultSettings faults;
};

class SimServer {
public:
    static constexpr std::size_t maxConnections = 32;
    static constexpr std::size_t maxRecord = 2 * Vxi11Service::maxRecvSize + 4096;
    static constexpr std::size_t outputHighWater = 64 * 1024;   // stop reading a peer that does not read
    static constexpr std::size_t maxPartialMessage = 64 * 1024;

    SimServer(Instrument& instrument, ServerConfig config, const WireLog& log);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds every listener; false with the reason (for example a port that is taken).
    bool start(std::string& error);
    // "listening socket=ADDR:PORT vxi11=ADDR:PORT portmapper=ADDR:PORT", "off" for what is not served.
    std::string listeningLine() const;
    // Serves until `stop` becomes non-zero or, with exitOnEof, standard input closes.
    void run(const volatile std::sig_atomic_t& stop);

private:
    enum class Kind { Scpi, Rpc };
    struct Listener {
        int fd;
        Kind kind;
        std::string name;
    };
    struct Connection {
        int fd;
        Kind kind;
        std::string name;
        std::uint32_t peerAddress;   // host order
        std::string localAddress;
        std::string out;             // bytes to send
        Outbox outbox;               // SCPI replies until their release time
        std::string unsplit;         // SCPI reply bytes not yet split into messages
        std::string partial;         // SCPI bytes after the last LF
        RecordReader records{maxRecord};
        std::uint64_t messages = 0;
        bool closing = false;
        bool halfClosed = false;     // the peer sends no more but may still read
    };

    int bindListener(std::uint16_t port, std::uint16_t& bound, std::string& error);
    void acceptOn(const Listener& listener);
    void readFrom(int id, Connection& c, double now);
    void processRecords(int id, Connection& c, double now);
    void handleRecord(int id, Connection& c, const std::string& record, double now);
    void deliverOutput(double now);
    void flush(Connection& c);
    void closeConnection(int id);
    void unregister();

    Instrument& instrument_;
    ServerConfig config_;
    const WireLog& log_;
    FaultInjector faults_;
    Vxi11Service vxi11_;
    std::vector<Listener> listeners_;
    std::map<int, Connection> connections_;
    int nextId_ = 1;
    int outputOwner_ = 0;   // the connection whose messages the instrument answers
    bool serviceRequested_ = false;
    bool registered_ = false;
    std::uint16_t socketBound_ = 0, vxi11Bound_ = 0, abortBound_ = 0, portmapperBound_ = 0;
    std::vector<Registration> registry_;
};

} // namespace kxsim::server
