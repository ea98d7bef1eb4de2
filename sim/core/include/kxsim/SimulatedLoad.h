#pragma once
// One simulated KX load, as a pure state machine: bytes in, bytes out, time as an input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kxsim/Client.h"
#include "kxsim/FixtureOptions.h"

namespace kxsim {

// `now` is seconds on the caller's monotonic clock; the fixture applies `speed` itself.
// Thread-safe: the instrument's state is behind one lock, which every call of the instrument and of
// its clients takes.
class SimulatedLoad {
public:
    // Null, with the reason in `error`, for an unknown model or bad options.
    static std::unique_ptr<SimulatedLoad> create(const FixtureOptions& options, std::string& error);
    virtual ~SimulatedLoad();

    // A new client with a message exchange of its own (see client.h).
    virtual std::unique_ptr<Client> connect() = 0;

    // input, takeOutput, pendingOutput and deviceClear are those of the instrument's own client, for
    // callers that are the only controller (the core's tests, a fuzzer).
    // Program-message bytes from the controller. A message ends at LF, or where `end` is true
    // (the END of VXI-11 or of the in-process transport); each complete message is executed.
    virtual void input(std::string_view bytes, bool end, double now) = 0;
    // Takes up to `max` bytes of queued reply; every reply message ends with LF.
    virtual std::string takeOutput(std::size_t max, double now) = 0;
    virtual std::size_t pendingOutput() const = 0;
    // The status byte with MSS/RQS, as a serial poll (viReadSTB, device_readstb) reads it; MAV is set
    // while any client has a reply queued. Reading it this way clears RQS, as a serial poll does.
    virtual std::uint8_t serialPoll(double now) = 0;
    virtual void deviceClear(double now) = 0; // IEEE 488.2 device clear: empties input and output
    virtual void trigger(double now) = 0; // Group Execute Trigger, like *TRG
    virtual void advance(double now) = 0; // runs the fixture (battery, protection, transients) to `now`
    // Called (from inside any call that runs messages or time, with the instrument's lock held, so it
    // must not call the instrument back) when the instrument requests service: on the rising edge of
    // MSS, i.e. when a bit enabled by *SRE becomes set.
    virtual void onServiceRequest(std::function<void()> handler) = 0;
};

} // namespace kxsim
