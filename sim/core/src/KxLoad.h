#pragma once
// The KX load behind the SimulatedLoad interface: message execution, the fixture in simulated time, and the
// state that the command handlers work on.

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ErrorQueue.h"
#include "LoadSetup.h"
#include "ModelTable.h"
#include "ProgramUnit.h"
#include "SimulatedSource.h"
#include "StatusSystem.h"
#include "kxsim/SimulatedLoad.h"

namespace kxsim {

// One client's side of the instrument: what it sent and what it has not read yet.
struct MessageExchange {
    std::string partial;
    bool discarding = false; // an over-long message is dropped up to its LF
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    bool executing = false; // `message` has started and waits behind *WAI
    bool waiting = false; // listed while another client's message holds the parser
    bool interruptible = false; // its unread replies give way to the message that waits
    std::string message;
    std::size_t position = 0;
    std::vector<std::string> path;
    std::vector<std::string> replies;
    std::string output;
    bool counted = false; // counted in the clients with output, for MAV
};

class KxLoad final : public SimulatedLoad {
public:
    static constexpr std::size_t maxMessageBytes = 64 * 1024; // one program message
    static constexpr std::size_t maxQueuedBytes = 256 * 1024; // messages waiting behind *WAI
    static constexpr std::size_t maxOutputBytes = 256 * 1024; // unread replies
    static constexpr int savedSetups = 7; // *SAV 0 to 6
    static constexpr const char* firmware = "1.0";

    KxLoad(const FixtureOptions& options, const ModelSpec& model);
    ~KxLoad() override;

    std::unique_ptr<Client> connect() override;
    void input(std::string_view bytes, bool end, double now) override { own_->input(bytes, end, now); }
    std::string takeOutput(std::size_t max, double now) override { return own_->takeOutput(max, now); }
    std::size_t pendingOutput() const override { return own_->pendingOutput(); }
    std::uint8_t serialPoll(double now) override;
    void deviceClear(double now) override { own_->deviceClear(now); }
    void trigger(double now) override;
    void advance(double now) override;
    void onServiceRequest(std::function<void()> handler) override;

    // ---- The client side; each takes the lock ----
    void clientInput(MessageExchange& x, std::string_view bytes, bool end, double now);
    std::string clientTakeOutput(MessageExchange& x, std::size_t max, double now);
    std::size_t clientPendingOutput(const MessageExchange& x) const;
    void clientClear(MessageExchange& x, double now);
    void clientReadWithoutResponse(MessageExchange& x, double now);
    void clientGone(MessageExchange& x);

    // What a channel does beyond its settings.
    struct ChannelRuntime {
        SimulatedSource source;
        unsigned latched = 0; // protection bits held until INP:PROT:CLE
        double overCurrentSince = -1; // simulated time the over-current began, or -1
        bool pulseActive = false;
        double pulseEnd = 0;
        bool toggled = false; // a toggle transient sits at its transient level
        OperatingPoint point;
    };

    // ---- State and services for the command handlers ----
    const FixtureOptions options;
    const ModelSpec& model;
    LoadSetup setup;
    std::array<LoadSetup, savedSetups> saved;
    std::vector<ChannelRuntime> runtime;
    StatusSystem status;
    ErrorQueue errors;
    double simTime = 0;
    bool opcArmed = false; // *OPC waits for pending operations

    ChannelSetup& channel() { return setup.channels[static_cast<std::size_t>(setup.channel - 1)]; }
    ChannelRuntime& channelRuntime() { return runtime[static_cast<std::size_t>(setup.channel - 1)]; }
    // Queues an error and sets its ESR bit.
    void raise(ErrorCode code);
    // Adds one field to the reply of the message being executed.
    void reply(std::string field) { current_->replies.push_back(std::move(field)); }
    // Asks the executor to stop before this unit and run it again once no operation is pending.
    void stall() { stallRequested_ = true; }
    bool operationsPending() const;
    void fireTrigger();
    void abortTransients();
    void applySetup(const LoadSetup& s); // *RST and *RCL
    void restartTriggerTimer();
    // Recomputes operating points, protection and status conditions at simTime.
    void refresh();
    double reading(double value); // with the fixture's noise
    unsigned statusByte() const; // as *STB? reads it for the client that asks, MSS in bit 6

private:
    void sync(double now);
    void stepTo(double target);
    // Runs `x`'s complete messages while no other client's message holds the parser.
    void process(MessageExchange& x, bool interruptible);
    // Resumes a stalled message and then the clients that waited for it.
    void processWaiting();
    bool executeUnits(MessageExchange& x); // false when stalled
    void finishMessage(MessageExchange& x);
    void countOutput(MessageExchange& x);
    void forget(MessageExchange& x); // drops its input, its message and its replies
    bool anyOutput() const { return clientsWithOutput_ > 0; }
    void updateServiceRequest();
    void trip(std::size_t index, unsigned bits);
    OperatingPoint solveChannel(std::size_t index) const;

    mutable std::mutex mutex_;
    std::function<void()> serviceRequest_;
    bool started_ = false;
    double lastNow_ = 0;
    double nextTick_ = 0; // of the LINE or TIMer trigger
    std::mt19937 noise_;

    // The parser is one per instrument: a message stalled behind *WAI holds it, and the messages of
    // other clients wait in `waiting_` until it finishes.
    MessageExchange* current_ = nullptr; // whose message is being executed
    MessageExchange* stalled_ = nullptr;
    std::deque<MessageExchange*> waiting_;
    bool stallRequested_ = false;
    std::size_t clientsWithOutput_ = 0;
    std::unique_ptr<Client> own_; // the instrument's own client

    bool lastMasterSummary_ = false;
    bool requestService_ = false; // RQS, until a serial poll reads it
};

} // namespace kxsim
