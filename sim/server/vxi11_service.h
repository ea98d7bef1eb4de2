#pragma once
// The VXI-11 device: the core and abort programs on one simulated instrument, and the interrupt
// channel that carries device_intr_srq to clients that enabled service requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <qelprotocol/Vxi11.h>

#include "fault_injector.h"
#include "kxsim/instrument.h"
#include "rpc.h"
#include "wire_log.h"

namespace kxsim::server {

class Vxi11Service {
public:
    static constexpr std::uint32_t coreProgram = qelprotocol::vxi11::coreProgram;
    static constexpr std::uint32_t abortProgram = qelprotocol::vxi11::abortProgram;
    static constexpr std::uint32_t interruptProgram = qelprotocol::vxi11::interruptProgram;
    static constexpr std::uint32_t maxRecvSize = 65536;

    Vxi11Service(Instrument& instrument, FaultInjector& faults, const WireLog& log)
        : instrument_(instrument), faults_(faults), log_(log) {}
    ~Vxi11Service();
    Vxi11Service(const Vxi11Service&) = delete;
    Vxi11Service& operator=(const Vxi11Service&) = delete;

    void setAbortPort(std::uint16_t port) { abortPort_ = port; }

    // Handles a call for the core or abort program from `connection`, whose peer has the IPv4 address
    // `peerAddress` (host order). Returns the reply, or nothing while a device_read waits for data.
    std::optional<std::string> call(int connection, std::uint32_t peerAddress, const CallHeader& header,
                                    XdrReader& args, double now);
    // The reply of the read that waits on `connection`, once data, its timeout or an abort ends it.
    std::optional<std::string> pollRead(int connection, double now);
    bool readWaiting(int connection) const { return reads_.count(connection) != 0; }
    // Program messages (writes with END) that `connection` has sent.
    std::uint64_t messagesFrom(int connection) const;
    void connectionClosed(int connection);

    // Reply bytes of the instrument for VXI-11 readers.
    void acceptOutput(std::string bytes, double now);
    // Sends device_intr_srq on every interrupt channel whose link enabled service requests.
    void sendServiceRequests();

private:
    struct Link {
        int connection;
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

    std::string coreCall(int connection, std::uint32_t peerAddress, const CallHeader& header, XdrReader& args,
                         double now, bool& deferred);
    std::string readReply(const WaitingRead& read, double now);
    std::uint32_t openInterruptChannel(int connection, std::uint32_t peerAddress, XdrReader& args);
    void closeInterruptChannel(int connection);

    Instrument& instrument_;
    FaultInjector& faults_;
    const WireLog& log_;
    std::uint16_t abortPort_ = 0;
    std::int32_t nextLid_ = 0;
    std::uint32_t nextXid_ = 1;
    std::map<std::int32_t, Link> links_;
    std::map<int, WaitingRead> reads_;
    std::map<int, int> interruptSockets_;
    std::map<int, std::uint64_t> messages_;
    std::string pending_;
    Outbox outbox_;
};

} // namespace kxsim::server
