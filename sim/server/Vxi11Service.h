#pragma once
// The VXI-11 device: the core and abort programs on one simulated instrument, and the interrupt
// channel that carries device_intr_srq to clients that enabled service requests. Each link is a client
// of the instrument with its own message exchange. Thread-safe: the server's threads share one service.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <qelprotocol/Vxi11.h>

#include "ClientBudget.h"
#include "FaultInjector.h"
#include "Rpc.h"
#include "WireLog.h"
#include "kxsim/SimulatedLoad.h"

namespace kxsim::server {

class Vxi11Service {
public:
    static constexpr std::uint32_t coreProgram = qelprotocol::vxi11::coreProgram;
    static constexpr std::uint32_t abortProgram = qelprotocol::vxi11::abortProgram;
    static constexpr std::uint32_t interruptProgram = qelprotocol::vxi11::interruptProgram;
    static constexpr std::uint32_t maxRecvSize = 65536;
    // How long create_intr_chan waits for the client's interrupt server to accept.
    static constexpr double interruptConnectSeconds = 1.0;

    Vxi11Service(SimulatedLoad& instrument, FaultInjector& faults, ClientBudget& budget, const WireLog& log)
        : instrument_(instrument), faults_(faults), budget_(budget), log_(log)
    {
    }
    ~Vxi11Service();
    Vxi11Service(const Vxi11Service&) = delete;
    Vxi11Service& operator=(const Vxi11Service&) = delete;

    void setAbortPort(std::uint16_t port) { abortPort_ = port; }

    // Handles a call for the core or abort program from `connection`, whose peer has the IPv4 address
    // `peerAddress` (host order). Returns the reply, or nothing while the call waits: a device_read for
    // data, a create_intr_chan for its connection.
    std::optional<std::string> call(int connection, std::uint32_t peerAddress, const CallHeader& header,
                                    XdrReader& args, double now);
    // The reply of the call that waits on `connection`, once it is done: data, a timeout or an abort for
    // a read, the interrupt channel's connection or its time limit for create_intr_chan.
    std::optional<std::string> pollWaiting(int connection, double now);
    bool waiting(int connection) const;
    // Program messages (writes with END) that `connection` has sent.
    std::uint64_t messagesFrom(int connection) const;
    // Every link of the connection goes, with what its client had not finished.
    void connectionClosed(int connection);

    // Sends device_intr_srq on every interrupt channel whose link enabled service requests.
    void sendServiceRequests();

private:
    struct Link {
        int connection;
        std::unique_ptr<Client> client;
        std::string pending; // reply bytes taken from the client, not yet split into messages
        Outbox outbox; // reply messages until their release time
        bool srqEnabled = false;
        std::string handle;
    };
    struct WaitingRead {
        std::uint32_t xid;
        std::int32_t lid;
        std::uint32_t requestSize;
        std::uint32_t flags;
        char termChar;
        double deadline;
        bool aborted = false;
    };
    struct PendingChannel { // a create_intr_chan whose connect is under way
        std::uint32_t xid;
        int fd;
        std::uint16_t port;
        double deadline;
    };
    // What a procedure of the core program is handed.
    struct Call {
        int connection;
        std::uint32_t peerAddress;
        const CallHeader& header;
        XdrReader& args;
        double now;
        bool deferred = false;
    };
    using Procedure = std::string (Vxi11Service::*)(Call&);
    static const std::map<std::uint32_t, Procedure>& procedures();

    std::string abortCall(const CallHeader& header, XdrReader& args);
    std::string nullCall(Call& c);
    std::string createLink(Call& c);
    std::string deviceWrite(Call& c);
    std::string deviceRead(Call& c);
    std::string deviceReadStb(Call& c);
    std::string deviceTrigger(Call& c);
    std::string deviceClear(Call& c);
    std::string deviceRemoteOrLocal(Call& c);
    std::string deviceLockOrUnlock(Call& c);
    std::string deviceEnableSrq(Call& c);
    std::string deviceDocmd(Call& c);
    std::string destroyLink(Call& c);
    std::string createInterruptChannel(Call& c);
    std::string destroyInterruptChannel(Call& c);
    // Reads Device_GenericParms: false for garbage arguments; `link` is null for a link not of this connection.
    bool genericLink(Call& c, Link*& link);
    Link* linkOf(int connection, std::int32_t lid);

    std::optional<std::string> pollRead(int connection, double now);
    std::optional<std::string> pollChannel(int connection, double now);
    bool takeReplies(Link& link, double now); // false when the client had none
    std::string readReply(const WaitingRead& read, Link* link, double now);
    std::uint32_t startInterruptChannel(Call& c);
    void closeInterruptChannel(int connection);
    void eraseLink(std::map<std::int32_t, Link>::iterator it);

    SimulatedLoad& instrument_;
    FaultInjector& faults_;
    ClientBudget& budget_;
    const WireLog& log_;
    std::uint16_t abortPort_ = 0;

    mutable std::mutex mutex_; // everything below
    std::int32_t nextLid_ = 0;
    std::uint32_t nextXid_ = 1;
    std::map<std::int32_t, Link> links_;
    std::optional<std::int32_t> lockHolder_; // the link holding device_lock
    bool lockedAgainst(std::int32_t lid) const;
    std::map<int, WaitingRead> reads_;
    std::map<int, PendingChannel> connecting_;
    std::map<int, int> interruptSockets_;
    std::map<int, std::uint64_t> messages_;
};

} // namespace kxsim::server
