// TCPIP::host::port::SOCKET: raw bytes over TCP. A raw socket has no END of its own, so a read
// ends at the termination character (LF by default) unless the program suppresses END: the driver
// never sets termination attributes and must not wait out the timeout on every query.

#include "FailureReason.h"
#include "platform/Socket.h"
#include "transport/Registry.h"

namespace qelvisa {

namespace {

class SocketTransport : public Transport {
public:
    SocketTransport(const ResourceName& name, net::Socket socket) : name_(name), socket_(std::move(socket))
    {
        nodelay_ = net::setNoDelay(socket_, true);
    }

    ViStatus read(std::uint8_t* buf, const ReadRequest& request, const Deadline& deadline, ReadResult& result) override
    {
        result = {};
        ViStatus status = net::receive(socket_, buf, request.max, deadline, result.count);
        if (status == VI_ERROR_CONN_LOST) reasons::note("the instrument closed the connection");
        return status;
    }

    ViStatus write(const std::uint8_t* data, std::size_t size, const WriteRequest&, const Deadline& deadline,
                   std::size_t& written) override
    {
        return net::sendAll(socket_, data, size, deadline, &written);
    }

    ViStatus clear(const Deadline&) override
    {
        // A raw socket has no device clear; what the instrument already sent is thrown away.
        if (!net::discardPending(socket_)) {
            reasons::note("the instrument closed the connection");
            return VI_ERROR_CONN_LOST;
        }
        return VI_SUCCESS;
    }

    EndRule defaultEndRule() const override { return EndRule::TermChar; }

    ViStatus getAttribute(ViAttr attribute, AttributeValue& value) const override
    {
        switch (attribute) {
        case VI_ATTR_TCPIP_ADDR: value.text = net::peerAddress(socket_); return VI_SUCCESS;
        case VI_ATTR_TCPIP_HOSTNAME: value.text = name_.host; return VI_SUCCESS;
        case VI_ATTR_TCPIP_PORT: value.number = name_.port; return VI_SUCCESS;
        case VI_ATTR_TCPIP_NODELAY: value.number = nodelay_; return VI_SUCCESS;
        case VI_ATTR_TCPIP_KEEPALIVE: value.number = keepalive_; return VI_SUCCESS;
        default: return VI_ERROR_NSUP_ATTR;
        }
    }

    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override
    {
        bool on = value == VI_TRUE;
        switch (attribute) {
        case VI_ATTR_TCPIP_NODELAY:
            if (!net::setNoDelay(socket_, on)) return VI_ERROR_NSUP_ATTR_STATE;
            nodelay_ = on;
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_KEEPALIVE:
            if (!net::setKeepAlive(socket_, on)) return VI_ERROR_NSUP_ATTR_STATE;
            keepalive_ = on;
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_PORT: return VI_ERROR_ATTR_READONLY;
        default: return VI_ERROR_NSUP_ATTR;
        }
    }

private:
    ResourceName name_;
    net::Socket socket_;
    bool nodelay_ = false;
    bool keepalive_ = false;
};

} // namespace

ViStatus openSocketTransport(const OpenRequest& request, std::unique_ptr<Transport>& out)
{
    net::Socket socket;
    ViStatus status = net::connect(request.name.host, request.name.port, request.connectDeadline, socket);
    if (status != VI_SUCCESS) return status;
    out = std::make_unique<SocketTransport>(request.name, std::move(socket));
    return VI_SUCCESS;
}

} // namespace qelvisa
