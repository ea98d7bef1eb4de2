#pragma once
// The one narrow interface behind which every transport sits. Termination, END and count rules of
// viRead are applied once, above it, by Session; a transport only moves bytes and reports END.

#include "Deadline.h"
#include "ResourceName.h"

#include <visa.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qelvisa {

// Where a read ends without an enabled termination character.
enum class EndRule {
    TransportEnd, // the END indicator of the transport (VXI-11 END, a message end of the simulator)
    TermChar, // the termination character counts as END (raw sockets; serial END_IN = TERMCHAR)
    LastBit, // a byte with the highest data bit set counts as END (serial END_IN = LAST_BIT)
    None // only the count, an enabled termination character or the timeout
};

struct ReadRequest {
    std::size_t max = 0; // room in the buffer, never 0
    ViUInt8 termChar = '\n'; // for transports that can stop at it themselves (VXI-11)
    bool termCharEnabled = false;
};

struct WriteRequest {
    bool end = true; // VI_ATTR_SEND_END_EN
    ViUInt8 termChar = '\n'; // for serial END_OUT = TERMCHAR
};

struct ReadResult {
    std::size_t count = 0;
    bool end = false; // the last byte returned (or an empty reply) carries END
};

// The value of an attribute as a number or as text, whichever its type is.
struct AttributeValue {
    ViAttrState number = 0;
    std::string text;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Waits until at least one byte (or an END) is there, then returns what is at hand.
    virtual ViStatus read(std::uint8_t* buf, const ReadRequest& request, const Deadline& deadline,
                          ReadResult& result) = 0;
    // Writes all bytes; `request.end` asks for END with the last one where the transport has it.
    // `written` says how many of them the transport took, on failure too.
    virtual ViStatus write(const std::uint8_t* data, std::size_t size, const WriteRequest& request,
                           const Deadline& deadline, std::size_t& written) = 0;
    // viClear: the device clear of the transport; input already received is discarded by Session.
    virtual ViStatus clear(const Deadline& deadline) = 0;
    virtual ViStatus readStatusByte(const Deadline&, ViUInt16&) { return VI_ERROR_NSUP_OPER; }
    virtual ViStatus trigger(const Deadline&) { return VI_ERROR_NSUP_OPER; }

    // Service requests go to `sink` (from any thread) while enabled. Transports without them keep
    // the default, and Session refuses the event before anything changes.
    virtual bool hasServiceRequests() const { return false; }
    virtual ViStatus enableServiceRequests(std::function<void()> /*sink*/, const Deadline&)
    {
        return VI_ERROR_INV_EVENT;
    }
    virtual void disableServiceRequests(const Deadline&) {}
    // Locks of the instrument itself (VXI-11 device_lock, HiSLIP AsyncLock), taken when a session
    // takes its first lock of a type: VI_ERROR_NSUP_OPER where the protocol has none (the lock then
    // holds in this process only), VI_ERROR_RSRC_LOCKED while another client holds it.
    virtual ViStatus lock(bool /*exclusive*/, ViUInt32 /*timeoutMs*/, const std::string& /*key*/, const Deadline&)
    {
        return VI_ERROR_NSUP_OPER;
    }
    virtual void unlock(bool /*exclusive*/, const Deadline&) {}
    // Lets a transport that has no thread of its own (the simulator) move on while a program waits.
    virtual bool wantsIdle() const { return false; }
    virtual void idle() {}

    virtual EndRule defaultEndRule() const { return EndRule::TransportEnd; }
    // The size Session reads in one go; one receive serves many small viRead calls.
    virtual std::size_t preferredReadSize() const { return 64 * 1024; }

    // Attributes that belong to the transport (TCPIP_*, ASRL_*). Types and access are checked by
    // Session from the attribute table before these are called.
    virtual ViStatus getAttribute(ViAttr, AttributeValue&) const { return VI_ERROR_NSUP_ATTR; }
    virtual ViStatus setAttribute(ViAttr, ViAttrState) { return VI_ERROR_NSUP_ATTR; }
};

struct OpenRequest {
    const ResourceName& name;
    Deadline connectDeadline;
};

} // namespace qelvisa
