#pragma once
// One controller's message exchange with a simulated load: a raw socket connection, a VXI-11 link, a
// HiSLIP session or an in-process VISA session. Each client has its own input parser and output queue,
// and the -410 and -420 rules concern its own messages only; settings, measurements, the status system
// and the error queue are the instrument's, shared by every client, as on a real LAN instrument.

#include <cstddef>
#include <string>
#include <string_view>

namespace kxsim {

// Made by Instrument::connect. Thread-safe: every call takes the instrument's one lock, so one client's
// program message runs whole before another client's. A client must not outlive its instrument.
// Destroying a client discards what it has not finished: a partial message, queued messages and
// unread replies.
// Service requests stay instrument-wide (Instrument::onServiceRequest): the status byte and its
// enable register are one per instrument, so the transport decides which of its clients to tell.
class Client {
public:
    virtual ~Client() = default;

    // Program-message bytes from this client. A message ends at LF, or where `end` is true (the END of
    // VXI-11, HiSLIP or the in-process transport); each complete message is executed.
    virtual void input(std::string_view bytes, bool end, double now) = 0;
    // Takes up to `max` bytes of this client's queued replies; every reply message ends with LF.
    virtual std::string takeOutput(std::size_t max, double now) = 0;
    virtual std::size_t pendingOutput() const = 0;
    // IEEE 488.2 device clear for this client: empties its input and output; others keep theirs.
    virtual void deviceClear(double now) = 0;
    // For transports with reads of their own (VXI-11 device_read, a HiSLIP or VISA read): the
    // controller reads while this client has no reply queued and no message that could still give one,
    // which raises -420 "Query UNTERMINATED".
    virtual void readWithoutResponse(double now) = 0;
};

} // namespace kxsim
