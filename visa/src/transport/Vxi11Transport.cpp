// TCPIP::host[::device]::INSTR: a VXI-11 client. The core channel carries create_link,
// device_write/read and the other device calls; the interrupt channel, which the device opens to
// our own small RPC server, carries service requests.

#include "FailureReason.h"
#include "platform/Socket.h"
#include "transport/Registry.h"
#include "vxi11/InterruptServer.h"
#include "vxi11/Rpc.h"

#include <qelprotocol/Portmapper.h>
#include <qelprotocol/Vxi11.h>

#include <atomic>
#include <cstdlib>

namespace qelvisa {

namespace {

using namespace qelprotocol::vxi11;
using rpc::XdrReader;
using rpc::XdrWriter;
// The portmapper lookup and the calls on the core channel share this version, so the port that is
// looked up belongs to the version then spoken on it.
constexpr std::uint32_t coreVersion = qelprotocol::vxi11::version;

// The device applies the I/O timeout itself and answers with error 15; we wait this much longer
// for that answer before giving up on the channel.
constexpr ViUInt32 replyGraceMs = 1000;
// Calls made while closing must not hold up viClose for a full timeout on a dead device.
constexpr ViUInt32 closeTimeoutMs = 1000;
// Bounds what one device_read may bring, so that a reply never grows without limit.
constexpr std::uint32_t maxPiece = 1024 * 1024;

struct ErrorMapping {
    std::int32_t code;
    ViStatus status;
    const char* text;
};

// Matched by code in mapError(). syntaxError and parameterError share VI_ERROR_INV_PARAMETER,
// which link() turns into a resource not found, because there the device name is what was refused.
const ErrorMapping errorTable[] = {
    {syntaxError, VI_ERROR_INV_PARAMETER, "syntax error"},
    {deviceNotAccessible, VI_ERROR_RSRC_NFOUND, "device not accessible"},
    {invalidLink, VI_ERROR_CONN_LOST, "invalid link identifier"},
    {parameterError, VI_ERROR_INV_PARAMETER, "parameter error"},
    {channelNotEstablished, VI_ERROR_IO, "channel not established"},
    {operationNotSupported, VI_ERROR_NSUP_OPER, "operation not supported"},
    {outOfResources, VI_ERROR_ALLOC, "out of resources"},
    {deviceLocked, VI_ERROR_RSRC_LOCKED, "device locked by another link"},
    {noLockHeld, VI_ERROR_SESN_NLOCKED, "no lock held by this link"},
    {ioTimeout, VI_ERROR_TMO, "I/O timeout"},
    {ioError, VI_ERROR_IO, "I/O error"},
    {invalidAddress, VI_ERROR_RSRC_NFOUND, "invalid address"},
    {aborted, VI_ERROR_ABORT, "abort"},
    {channelAlreadyEstablished, VI_ERROR_IO, "channel already established"},
};

// Turns a device error code into a VISA status and notes the reason: 11 becomes
// VI_ERROR_RSRC_LOCKED with its text, while a code outside the table becomes VI_ERROR_IO with the
// bare number.
ViStatus mapError(std::int32_t code)
{
    if (code == 0) return VI_SUCCESS;
    for (const auto& e : errorTable)
        if (e.code == code) {
            // A timeout gets no note; its status already says all there is to say.
            if (e.status != VI_ERROR_TMO)
                reasons::note(std::string("VXI-11 error ") + std::to_string(code) + ": " + e.text);
            return e.status;
        }
    reasons::note("VXI-11 error " + std::to_string(code));
    return VI_ERROR_IO;
}

// Gives the device slightly less time than we have left: 2000 ms from pollMs() becomes 1999.
// Values of 1 and below become 0, so that the subtraction cannot go negative and turn into a huge
// unsigned timeout. An infinite deadline is sent as the largest 32-bit value.
std::uint32_t ioTimeoutOf(const Deadline& d)
{
    if (d.infinite()) return 0xFFFFFFFFu;
    int ms = d.pollMs();
    return ms <= 1 ? 0 : static_cast<std::uint32_t>(ms - 1);
}

std::uint16_t portmapperPort()
{
    // Tests and unusual setups move the portmapper off port 111, which needs privileges.
    if (const char* p = std::getenv("QEL900_VXI11_PORTMAPPER_PORT")) {
        long v = std::strtol(p, nullptr, 10);
        // Text that is not a number parses as 0 and, like 70000, falls outside the range, so the
        // standard port is used instead.
        if (v > 0 && v <= 65535) return static_cast<std::uint16_t>(v);
    }
    return qelprotocol::portmapper::port;
}

// One link to one device over one RPC connection. link() must succeed before any other device
// call, since those calls send the lid_ it obtains. Reads and writes build their own calls; the
// simpler operations go through genericCall() or simpleCall(). A call can fail in two ways, which
// are kept apart: the returned status covers the channel and the reply's form, and the error word
// inside the reply is the device's own answer, translated by mapError().
class Vxi11Transport : public Transport {
public:
    Vxi11Transport(const ResourceName& name, rpc::Client client) : name_(name), client_(std::move(client)) {}

    ~Vxi11Transport() override
    {
        // One deadline serves all the closing calls, so together they share the second instead of
        // getting one each.
        Deadline deadline(closeTimeoutMs);
        // Must come before destroy_link, because disabling service requests still sends lid_.
        disableServiceRequests(deadline);
        if (linked_) {
            XdrWriter args;
            args.i32(lid_);
            std::int32_t error = 0;
            simpleCall(destroyLink, args, deadline, error);
        }
    }

    ViStatus link(const Deadline& deadline)
    {
        // Shared by all links of the process and atomic, so transports opened on different threads
        // still get different client ids.
        static std::atomic<std::int32_t> nextClientId{1};
        XdrWriter args;
        args.i32(nextClientId++).boolean(false).u32(0).opaque(name_.device);
        std::string reply;
        std::size_t offset = 0;
        ViStatus status = client_.call(coreProgram, coreVersion, createLink, args, 1024, deadline, reply, offset);
        if (status != VI_SUCCESS) return status;
        XdrReader r(reply.data() + offset, reply.size() - offset);
        std::int32_t error = r.i32();
        lid_ = r.i32();
        r.u32(); // abortPort: device_abort is not used
        std::uint32_t maxRecv = r.u32();
        // Checked once after the four fields are read and before any of them is acted on; a reply
        // cut short must not pass for a valid link.
        if (!r.ok()) return badReply();
        if (error != 0) {
            status = mapError(error);
            reasons::note("create_link for device '" + name_.device + "' failed");
            return status == VI_ERROR_INV_PARAMETER ? VI_ERROR_RSRC_NFOUND : status;
        }
        // Some devices report 0; VXI-11 promises at least 1024.
        maxRecvSize_ = maxRecv < 1024 ? 1024 : maxRecv > maxPiece ? maxPiece : maxRecv;
        // Set only now, so that the destructor sends no destroy_link for a link that was refused.
        linked_ = true;
        return VI_SUCCESS;
    }

    ViStatus read(std::uint8_t* buf, const ReadRequest& request, const Deadline& deadline, ReadResult& result) override
    {
        result = {};
        // A larger request is cut to 1 MiB and simply returns fewer bytes; the caller reads again
        // for the rest.
        std::uint32_t want = request.max > maxPiece ? maxPiece : static_cast<std::uint32_t>(request.max);
        for (;;) {
            XdrWriter args;
            // The timeout is worked out anew on each pass, so asking again uses up what is left of
            // the deadline and does not restart it.
            args.i32(lid_).u32(want).u32(ioTimeoutOf(deadline)).u32(0);
            args.u32(request.termCharEnabled ? flagTermCharSet : 0).u32(request.termChar);
            // The member buffer is reused from read to read, which saves allocating up to 1 MiB
            // each time. The next read overwrites it, so the data is copied to `buf` before this
            // one returns.
            std::string& reply = scratch_;
            std::size_t offset = 0;
            // The 256 bytes on top of `want` leave room for the RPC header and the error, reason
            // and length fields that precede the data.
            ViStatus status = client_.call(coreProgram, coreVersion, deviceRead, args, want + 256,
                                           deadline.extendedBy(replyGraceMs), reply, offset);
            if (status != VI_SUCCESS) return status;
            XdrReader r(reply.data() + offset, reply.size() - offset);
            std::int32_t error = r.i32();
            std::uint32_t reason = r.u32();
            std::string_view data = r.opaque(want);
            if (!r.ok()) return badReply();
            if (error != 0) return mapError(error);
            std::copy(data.begin(), data.end(), buf);
            result.count = data.size();
            result.end = (reason & reasonEnd) != 0;
            // A device may answer with nothing and no reason before its data is ready; ask again.
            if (result.count > 0 || result.end || reason != 0) return VI_SUCCESS;
            if (deadline.expired()) return VI_ERROR_TMO;
        }
    }

    ViStatus write(const std::uint8_t* data, std::size_t size, const WriteRequest& request, const Deadline& deadline,
                   std::size_t& done) override
    {
        done = 0;
        do {
            // With 2500 bytes and a limit of 1024 the pieces are 1024, 1024 and 452, and only the
            // last may carry END; on an earlier piece it would end the message too soon. `done`
            // advances by what the device took, so after a short take the next piece starts at the
            // first byte not taken.
            std::size_t piece = size - done > maxRecvSize_ ? maxRecvSize_ : size - done;
            bool last = done + piece == size;
            XdrWriter args;
            args.i32(lid_).u32(ioTimeoutOf(deadline)).u32(0).u32(last && request.end ? flagEnd : 0);
            args.opaque(data + done, piece);
            std::string reply;
            std::size_t offset = 0;
            ViStatus status = client_.call(coreProgram, coreVersion, deviceWrite, args, 1024,
                                           deadline.extendedBy(replyGraceMs), reply, offset);
            if (status != VI_SUCCESS) return status;
            XdrReader r(reply.data() + offset, reply.size() - offset);
            std::int32_t error = r.i32();
            std::uint32_t taken = r.u32();
            if (!r.ok()) return badReply();
            if (error != 0) {
                // What the device took before the error still counts as written.
                if (taken <= piece) done += taken;
                return mapError(error);
            }
            // Taking nothing would repeat the same piece without end, and a count above the piece
            // would move `done` past bytes that were never sent.
            if (taken == 0 || taken > piece) {
                reasons::note("the device took " + std::to_string(taken) + " of " + std::to_string(piece) + " bytes");
                return VI_ERROR_IO;
            }
            done += taken;
        } while (done < size);
        return VI_SUCCESS;
    }

    ViStatus clear(const Deadline& deadline) override { return genericCall(deviceClear, deadline, nullptr); }
    ViStatus trigger(const Deadline& deadline) override { return genericCall(deviceTrigger, deadline, nullptr); }

    // device_lock locks the device for this link; other links' calls then fail with error 11.
    // VXI-11 has no shared lock: a shared one holds in this process only.
    ViStatus lock(bool exclusive, ViUInt32 timeoutMs, const std::string&, const Deadline& deadline) override
    {
        if (!exclusive) return VI_ERROR_NSUP_OPER;
        // Zero means do not wait, so the wait flag is left out for it below; any other value asks
        // the device to queue the request for that long.
        std::uint32_t lockTimeout = timeoutMs == VI_TMO_INFINITE ? 0xFFFFFFFFu : timeoutMs;
        XdrWriter args;
        args.i32(lid_).u32(timeoutMs ? flagWaitLock : 0).u32(lockTimeout);
        std::int32_t error = 0;
        ViStatus status = simpleCall(deviceLock, args, deadline.extendedBy(replyGraceMs), error, nullptr);
        if (status != VI_SUCCESS) return status;
        return mapError(error);
    }
    void unlock(bool exclusive, const Deadline& deadline) override
    {
        // A shared lock never reached the device, as lock() refuses it, so there is nothing to
        // release there.
        if (!exclusive) return;
        XdrWriter args;
        args.i32(lid_);
        std::int32_t error = 0;
        simpleCall(deviceUnlock, args, deadline.extendedBy(replyGraceMs), error, nullptr);
    }
    ViStatus readStatusByte(const Deadline& deadline, ViUInt16& stb) override
    {
        std::uint32_t value = 0;
        ViStatus status = genericCall(deviceReadStb, deadline, &value);
        // The status byte is the low 8 bits of the second result word. On failure `stb` keeps the
        // caller's value.
        if (status == VI_SUCCESS) stb = static_cast<ViUInt16>(value & 0xFF);
        return status;
    }

    bool hasServiceRequests() const override { return true; }

    ViStatus enableServiceRequests(std::function<void()> sink, const Deadline& deadline) override
    {
        // create_intr_chan carries the address the device should connect to as a single 32-bit
        // number, so only IPv4 fits. Taking it from the core connection's own socket gives an
        // address on the network path that already reaches the device.
        std::uint32_t address = net::localIPv4(client_.socket());
        if (address == 0) {
            reasons::note("service requests over VXI-11 need an IPv4 connection");
            return VI_ERROR_NSUP_OPER;
        }
        // The handle names this link; the device sends it back with each request.
        handle_ =
            "qelvisa-" + std::to_string(lid_) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFF);
        // The server must be listening before the channel is requested: its port goes into that
        // call, and the device connects back to it.
        ViStatus status = interrupts_.start(net::localAddress(client_.socket()), handle_, std::move(sink));
        if (status != VI_SUCCESS) return status;
        XdrWriter chan;
        chan.u32(address).u32(interrupts_.port()).u32(interruptProgram).u32(qelprotocol::vxi11::version).u32(0);
        std::int32_t error = 0;
        status = simpleCall(createIntrChan, chan, deadline, error);
        // A channel left over from an earlier enable serves as well.
        if (status == VI_SUCCESS && error != 0 && error != channelAlreadyEstablished) status = mapError(error);
        if (status == VI_SUCCESS) {
            // Recorded before enabling is tried, so that if device_enable_srq fails, the cleanup
            // below also destroys the channel.
            channel_ = true;
            XdrWriter enable;
            enable.i32(lid_).boolean(true).opaque(handle_);
            status = simpleCall(deviceEnableSrq, enable, deadline, error);
            if (status == VI_SUCCESS && error != 0) status = mapError(error);
        }
        if (status != VI_SUCCESS) {
            reasons::note("cannot set up the VXI-11 interrupt channel");
            // Undoes only the steps that the flags say were reached, then stops the local server.
            disableServiceRequests(deadline);
            return status;
        }
        srqEnabled_ = true;
        return VI_SUCCESS;
    }

    // Takes things down in the reverse order of enabling: the device stops sending, the channel
    // goes, and only then does the server stop. The flags let it run after a partly failed enable,
    // or a second time from the destructor, without repeating calls. Device errors are ignored and
    // the flags cleared regardless, since the caller gets no status.
    void disableServiceRequests(const Deadline& deadline) override
    {
        std::int32_t error = 0;
        if (srqEnabled_) {
            // Some devices fail on an empty handle even when disabling, so the same one goes again.
            XdrWriter enable;
            enable.i32(lid_).boolean(false).opaque(handle_);
            simpleCall(deviceEnableSrq, enable, deadline, error);
            srqEnabled_ = false;
        }
        if (channel_) {
            simpleCall(destroyIntrChan, XdrWriter(), deadline, error);
            channel_ = false;
        }
        interrupts_.stop();
    }

    ViStatus getAttribute(ViAttr attribute, AttributeValue& value) const override
    {
        switch (attribute) {
        case VI_ATTR_TCPIP_ADDR: value.text = net::peerAddress(client_.socket()); return VI_SUCCESS;
        case VI_ATTR_TCPIP_HOSTNAME: value.text = name_.host; return VI_SUCCESS;
        case VI_ATTR_TCPIP_DEVICE_NAME: value.text = name_.device; return VI_SUCCESS;
        case VI_ATTR_TCPIP_IS_HISLIP: value.number = VI_FALSE; return VI_SUCCESS;
        default: return VI_ERROR_NSUP_ATTR;
        }
    }

private:
    ViStatus badReply()
    {
        reasons::note("the device sent a malformed VXI-11 reply");
        return VI_ERROR_IO;
    }

    // A call whose results begin with the error code.
    ViStatus simpleCall(std::uint32_t procedure, const XdrWriter& args, const Deadline& deadline, std::int32_t& error,
                        std::uint32_t* extra = nullptr)
    {
        std::string reply;
        std::size_t offset = 0;
        ViStatus status = client_.call(coreProgram, coreVersion, procedure, args, 1024, deadline, reply, offset);
        if (status != VI_SUCCESS) return status;
        XdrReader r(reply.data() + offset, reply.size() - offset);
        error = r.i32();
        if (extra) *extra = r.u32();
        return r.ok() ? VI_SUCCESS : badReply();
    }

    // device_readstb, device_trigger, device_clear: (lid, flags, lock_timeout, io_timeout) -> error.
    ViStatus genericCall(std::uint32_t procedure, const Deadline& deadline, std::uint32_t* extra)
    {
        XdrWriter args;
        args.i32(lid_).u32(0).u32(0).u32(ioTimeoutOf(deadline));
        std::int32_t error = 0;
        // With 2000 ms left the device is told 1999 and we wait about 3000, so its own timeout
        // answer arrives before we give up and the channel stays usable.
        ViStatus status = simpleCall(procedure, args, deadline.extendedBy(replyGraceMs), error, extra);
        if (status != VI_SUCCESS) return status;
        return mapError(error);
    }

    ResourceName name_;
    rpc::Client client_;
    // Meaningful only while linked_ is true.
    std::int32_t lid_ = 0;
    bool linked_ = false;
    // The most data sent in one device_write; link() replaces it with the device's figure, held
    // between 1024 bytes and 1 MiB.
    std::uint32_t maxRecvSize_ = 1024;
    std::string scratch_;
    std::string handle_;
    bool channel_ = false, srqEnabled_ = false;
    vxi11::InterruptServer interrupts_;
};

} // namespace

// Asks the portmapper for the core channel's port, connects to it and creates the link, all under
// the same connect deadline, so a slow step leaves less time for the next.
ViStatus openVxi11Transport(const OpenRequest& request, std::unique_ptr<Transport>& out)
{
    const auto& name = request.name;
    std::uint16_t port = 0;
    ViStatus status =
        rpc::getPort(name.host, portmapperPort(), coreProgram, coreVersion, request.connectDeadline, port);
    if (status != VI_SUCCESS) return status;
    // A portmapper answers an unknown program with port 0 and not with an error, so the call
    // succeeds and this case needs its own check.
    if (port == 0) {
        reasons::note("no VXI-11 service is registered on " + name.host);
        return VI_ERROR_RSRC_NFOUND;
    }
    net::Socket socket;
    status = net::connect(name.host, port, request.connectDeadline, socket);
    if (status != VI_SUCCESS) return status;
    // Calls are small requests that each wait for a reply, a pattern that Nagle's algorithm can
    // delay. The connection works without the option, so the result is not checked.
    net::setNoDelay(socket, true);
    auto transport = std::make_unique<Vxi11Transport>(name, rpc::Client(std::move(socket)));
    status = transport->link(request.connectDeadline);
    // Returning here destroys the transport and closes its connection; `out` is set only for a
    // working link.
    if (status != VI_SUCCESS) return status;
    out = std::move(transport);
    return VI_SUCCESS;
}

} // namespace qelvisa
