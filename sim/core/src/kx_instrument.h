#pragma once
// The KX load behind the Instrument interface: message execution, the bench in simulated time, and the
// state that the command handlers work on.

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "error_queue.h"
#include "kxsim/instrument.h"
#include "load_setup.h"
#include "model_table.h"
#include "program_unit.h"
#include "simulated_source.h"
#include "status_system.h"

namespace kxsim {

class KxInstrument final : public Instrument {
public:
    static constexpr std::size_t maxMessageBytes = 64 * 1024;   // one program message
    static constexpr std::size_t maxQueuedBytes = 256 * 1024;   // messages waiting behind *WAI
    static constexpr std::size_t maxOutputBytes = 256 * 1024;   // unread replies
    static constexpr int savedSetups = 7;                       // *SAV 0 to 6
    static constexpr const char* firmware = "1.0";

    KxInstrument(const BenchOptions& options, const ModelSpec& model);

    void input(std::string_view bytes, bool end, double now) override;
    std::string takeOutput(std::size_t max, double now) override;
    std::size_t pendingOutput() const override { return output_.size(); }
    std::uint8_t serialPoll(double now) override;
    void deviceClear(double now) override;
    void trigger(double now) override;
    void advance(double now) override;
    void onServiceRequest(std::function<void()> handler) override { serviceRequest_ = std::move(handler); }

    // What a channel does beyond its settings.
    struct ChannelRuntime {
        SimulatedSource source;
        unsigned latched = 0;           // protection bits held until INP:PROT:CLE
        double overCurrentSince = -1;   // simulated time the over-current began, or -1
        bool pulseActive = false;
        double pulseEnd = 0;
        bool toggled = false;           // a toggle transient sits at its transient level
        OperatingPoint point;
    };

    // ---- State and services for the command handlers ----
    const BenchOptions options;
    const ModelSpec& model;
    LoadSetup setup;
    std::array<LoadSetup, savedSetups> saved;
    std::vector<ChannelRuntime> runtime;
    StatusSystem status;
    ErrorQueue errors;
    double simTime = 0;
    bool opcArmed = false;   // *OPC waits for pending operations

    ChannelSetup& channel() { return setup.channels[static_cast<std::size_t>(setup.channel - 1)]; }
    ChannelRuntime& channelRuntime() { return runtime[static_cast<std::size_t>(setup.channel - 1)]; }
    // Queues an error and sets its ESR bit.
    void raise(ErrorCode code);
    // Adds one field to the reply of the message being executed.
    void reply(std::string field) { replies_.push_back(std::move(field)); }
    // Asks the executor to stop before this unit and run it again once no operation is pending.
    void stall() { stallRequested_ = true; }
    bool operationsPending() const;
    void fireTrigger();
    void abortTransients();
    void applySetup(const LoadSetup& s);   // *RST and *RCL
    void restartTriggerTimer();
    // Recomputes operating points, protection and status conditions at simTime.
    void refresh();
    double reading(double value);   // with the bench's noise
    unsigned statusByte() const;    // as *STB? reads it, MSS in bit 6

private:
    void sync(double now);
    void stepTo(double target);
    void process(bool interruptible);
    bool executeUnits();   // false when stalled
    void finishMessage();
    void updateServiceRequest();
    void trip(std::size_t index, unsigned bits);
    OperatingPoint solveChannel(std::size_t index) const;

    std::function<void()> serviceRequest_;
    bool started_ = false;
    double lastNow_ = 0;
    double nextTick_ = 0;   // of the LINE or TIMer trigger
    std::mt19937 noise_;

    // Input side.
    std::string partial_;
    bool discarding_ = false;   // an over-long message is dropped up to its LF
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool executing_ = false;
    std::string message_;
    std::size_t position_ = 0;
    std::vector<std::string> path_;
    std::vector<std::string> replies_;
    bool stallRequested_ = false;

    // Output side.
    std::string output_;
    bool lastMasterSummary_ = false;
    bool requestService_ = false;   // RQS, until a serial poll reads it
};

} // namespace kxsim
