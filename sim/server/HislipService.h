#pragma once
// The HiSLIP server of the simulator, in synchronized mode: sessions of two channels each, each
// session its own client of the instrument, with locks between sessions, the status byte, device
// clear and service requests. It only parses and answers bytes; the server that owns the sockets
// hands it what arrives and sends what it gives back, so it works under any socket loop.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "WireLog.h"
#include "qelprotocol/Hislip.h"

namespace kxsim::server {

// What one HiSLIP session needs of the instrument: a message exchange of its own.
class HislipClientPort {
public:
    virtual ~HislipClientPort() = default;
    virtual void input(std::string_view bytes, bool end, double now) = 0;
    virtual std::string takeOutput(std::size_t max, double now) = 0;
    virtual std::size_t pendingOutput() const = 0;
    virtual void deviceClear(double now) = 0;
    virtual void trigger(double now) = 0;
    virtual std::uint8_t statusByte(double now) = 0;
};

// The sockets side, provided by the server that owns them.
class HislipWire {
public:
    virtual ~HislipWire() = default;
    virtual void send(int connection, std::string bytes) = 0;
    // Closes once what was sent before has gone out.
    virtual void close(int connection) = 0;
    // Bytes given to send() and not yet written to the socket.
    virtual std::size_t backlog(int connection) const = 0;
};

class HislipService {
public:
    // What we accept in one message, as AsyncMaximumMessageSizeResponse tells the client.
    static constexpr std::uint64_t maxMessageSize = 1024 * 1024;
    // Replies go out only while a connection has less than this waiting to be written.
    static constexpr std::size_t sendHighWater = 256 * 1024;
    // Messages held back from a session while another holds the lock; more are refused with Error.
    static constexpr std::size_t maxHeldMessages = 256;
    static constexpr std::uint16_t vendorId = 0x4B58; // "KX"

    // Null when no more clients may be served: the session is then refused.
    using PortFactory = std::function<std::unique_ptr<HislipClientPort>()>;

    HislipService(PortFactory ports, HislipWire& wire, const WireLog& log);
    ~HislipService();
    HislipService(const HislipService&) = delete;
    HislipService& operator=(const HislipService&) = delete;

    void connectionOpened(int connection, const std::string& name);
    void received(int connection, std::string_view bytes, double now);
    void connectionClosed(int connection);
    // Sends replies that are ready, and answers lock requests whose timeout has passed.
    void poll(double now);
    // The instrument requested service: every session hears of it, or only the session of `port`
    // when the request is that client's own.
    void serviceRequested(double now, const HislipClientPort* port = nullptr);

    std::size_t sessionCount() const { return sessions_.size(); }

private:
    using Message = qelprotocol::hislip::Message;
    using Type = qelprotocol::hislip::MessageType;

    enum class Role { Unbound, Sync, Async };
    struct Connection {
        std::string name;
        Role role = Role::Unbound;
        std::uint16_t session = 0;
        qelprotocol::hislip::MessageReader reader{maxMessageSize};
        std::uint64_t skip = 0; // payload bytes of a refused, too large message still to come
        bool closing = false;
    };
    struct LockRequest {
        bool active = false;
        bool exclusive = false;
        std::string name;
        double deadline = 0;
    };
    struct Session {
        std::uint16_t id = 0;
        int sync = -1, async = -1;
        std::unique_ptr<HislipClientPort> port;
        std::uint64_t clientMax = maxMessageSize; // what the client receives in one message
        std::uint32_t messageId = qelprotocol::hislip::anyMessageId; // of the message being answered
        std::string reply; // reply bytes taken but not yet sent
        bool clearing = false; // between AsyncDeviceClear and DeviceClearComplete
        std::deque<Message> held; // waiting for another session's lock to go
        bool exclusive = false, shared = false;
        LockRequest lockWait;
    };

    void handle(int connection, Connection& c, Message& m, double now);
    void initialize(int connection, Connection& c, const Message& m);
    void initializeAsync(int connection, Connection& c, const Message& m);
    void onSync(Session& s, Message& m, double now);
    void onAsync(Session& s, const Message& m, double now);
    void programMessage(Session& s, const Message& m, double now);
    void lockRequest(Session& s, const Message& m, double now);
    void lockRelease(Session& s, const Message& m, double now);
    bool lockGrantable(const Session& s, bool exclusive, const std::string& name) const;
    bool mayAccess(const Session& s) const;
    void reviewLocks(double now);
    void sendReply(Session& s, double now);
    void send(int connection, Type type, std::uint8_t control, std::uint32_t parameter, std::string_view payload = {});
    void error(int connection, qelprotocol::hislip::ErrorCode code, const std::string& text);
    void fatal(int connection, qelprotocol::hislip::FatalCode code, const std::string& text);
    void endSession(std::uint16_t id, double now);
    Session* sessionOf(const Connection& c);

    PortFactory ports_;
    HislipWire& wire_;
    const WireLog& log_;
    std::map<int, Connection> connections_;
    std::map<std::uint16_t, Session> sessions_;
    std::uint16_t nextSession_ = 1;
    double now_ = 0; // the latest time given, for work that a closing connection starts
    std::string sharedName_; // the name every shared lock of the moment was granted under
};

} // namespace kxsim::server
