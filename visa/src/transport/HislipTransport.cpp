// TCPIP::host::hislipN[,port]::INSTR: a HiSLIP client in synchronized mode. The synchronous
// channel carries program messages, responses, triggers and the end of a device clear; the
// asynchronous channel carries the status byte, service requests, sizes and the start of a clear.
// One thread of ours reads the asynchronous channel, so that a service request is queued as soon
// as it arrives; every request on that channel is answered through it.

#include "FailureReason.h"
#include "platform/Socket.h"
#include "transport/Registry.h"

#include "qelprotocol/Hislip.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace qelvisa {

namespace {

namespace hs = qelprotocol::hislip;
using hs::MessageType;
using Result = hs::MessageReader::Result;

constexpr std::uint16_t vendorId = 0x514C; // "QL"
constexpr ViUInt32 defaultMaxMessageKB = 1024; // VISA's usual 1 MB
// The most we let a server send in one message, as that much may have to be held at once.
constexpr ViUInt32 maxMessageKBLimit = 64 * 1024;
// The asynchronous channel carries sizes, status and short texts; more is a broken peer.
constexpr std::uint64_t asyncPayloadLimit = 64 * 1024;
constexpr std::size_t receiveChunk = 64 * 1024;
// No id has been sent yet: only responses that answer no particular message are taken.
constexpr std::uint32_t noMessageSent = hs::firstMessageId - 2;

const char* fatalText(std::uint8_t code)
{
    switch (static_cast<hs::FatalCode>(code)) {
    case hs::FatalCode::PoorlyFormedHeader: return "poorly formed message header";
    case hs::FatalCode::ChannelsNotEstablished: return "attempt to use the connection without both channels";
    case hs::FatalCode::InvalidInitialization: return "invalid initialization sequence";
    case hs::FatalCode::TooManyClients: return "server refused the connection: maximum number of clients exceeded";
    default: return "unidentified error";
    }
}

const char* errorText(std::uint8_t code)
{
    switch (static_cast<hs::ErrorCode>(code)) {
    case hs::ErrorCode::UnrecognizedMessageType: return "unrecognized message type";
    case hs::ErrorCode::UnrecognizedControlCode: return "unrecognized control code";
    case hs::ErrorCode::UnrecognizedVendorMessage: return "unrecognized vendor-defined message";
    case hs::ErrorCode::MessageTooLarge: return "message too large";
    default: return "unidentified error";
    }
}

// The server's text, cut short and made printable, for a status description.
std::string peerText(const std::string& payload)
{
    std::string text;
    for (char c : payload.substr(0, 120)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text.empty() ? text : ": " + text;
}

// One TCP connection with its message reader.
struct Channel {
    explicit Channel(std::uint64_t limit) : reader(limit), chunk(receiveChunk) {}

    net::Socket socket;
    hs::MessageReader reader;
    std::vector<std::uint8_t> chunk;

    ViStatus send(MessageType type, std::uint8_t control, std::uint32_t parameter, const Deadline& deadline,
                  std::string_view payload = {})
    {
        std::string m = hs::encodeMessage(type, control, parameter, payload);
        return net::sendAll(socket, m.data(), m.size(), deadline);
    }

    // The next message, within the deadline. VI_ERROR_IO for bytes that are not HiSLIP.
    ViStatus receive(hs::Message& out, const Deadline& deadline, const char* channel)
    {
        for (;;) {
            switch (reader.next(out)) {
            case Result::Message: return VI_SUCCESS;
            case Result::BadPrologue:
                reasons::note(std::string("bytes without the HS prologue on the ") + channel + " channel");
                return VI_ERROR_IO;
            case Result::TooLarge:
                reasons::note("the HiSLIP server announced a " + hs::typeName(reader.failedHeader().type) + " of " +
                              std::to_string(reader.failedHeader().length) + " bytes on the " + channel +
                              " channel, over the " + std::to_string(reader.maxPayload()) + " this session accepts");
                return VI_ERROR_IO;
            case Result::NeedMore: break;
            }
            std::size_t got = 0;
            ViStatus status = net::receive(socket, chunk.data(), chunk.size(), deadline, got);
            if (status != VI_SUCCESS) return status;
            reader.feed(chunk.data(), got);
        }
    }
};

class HislipTransport : public Transport {
public:
    explicit HislipTransport(const ResourceName& name)
        : name_(name), subAddress_(name.device.substr(0, name.device.find(','))),
          sync_(std::uint64_t(defaultMaxMessageKB) * 1024), async_(asyncPayloadLimit)
    {
    }

    ~HislipTransport() override
    {
        // Closing both channels ends the session on the server; our reader thread wakes up and ends.
        net::shutdownBoth(async_.socket);
        net::shutdownBoth(sync_.socket);
        if (asyncThread_.joinable()) asyncThread_.join();
    }

    ViStatus open(const Deadline& deadline)
    {
        ViStatus status = net::connect(name_.host, name_.port, deadline, sync_.socket);
        if (status != VI_SUCCESS) return status;
        net::setNoDelay(sync_.socket, true);
        status = sync_.send(MessageType::Initialize, 0, hs::packParameter(hs::protocolVersion, vendorId), deadline,
                            subAddress_);
        hs::Message m;
        if (status == VI_SUCCESS) status = sync_.receive(m, deadline, "synchronous");
        if (status != VI_SUCCESS) return openFailure(status, "Initialize");
        if (m.type() != MessageType::InitializeResponse) return refused(m, "Initialize");
        serverVersion_ = hs::highHalf(m.header.parameter);
        sessionId_ = hs::lowHalf(m.header.parameter);
        const bool prefersOverlapped = (m.header.control & hs::preferOverlapped) != 0;

        // The second channel goes to the very address the first one reached, not to another
        // address of the same name.
        std::string address = net::peerAddress(sync_.socket);
        status = net::connect(address.empty() ? name_.host : address, name_.port, deadline, async_.socket);
        if (status != VI_SUCCESS) return status;
        net::setNoDelay(async_.socket, true);
        status = async_.send(MessageType::AsyncInitialize, 0, sessionId_, deadline);
        if (status == VI_SUCCESS) status = async_.receive(m, deadline, "asynchronous");
        if (status != VI_SUCCESS) return openFailure(status, "AsyncInitialize");
        if (m.type() != MessageType::AsyncInitializeResponse) return refused(m, "AsyncInitialize");
        serverVendor_ = static_cast<std::uint16_t>(m.header.parameter);

        status = exchangeMaxMessageSize(deadline, false);
        if (status != VI_SUCCESS) return openFailure(status, "AsyncMaximumMessageSize");

        asyncThread_ = std::thread([this] { readAsyncChannel(); });
        // A server that starts in overlapped mode is asked for synchronized mode with a device clear.
        if (prefersOverlapped) {
            status = clear(deadline);
            if (status != VI_SUCCESS) return status;
        }
        return VI_SUCCESS;
    }

    ViStatus read(std::uint8_t* buf, const ReadRequest& request, const Deadline& deadline, ReadResult& result) override
    {
        result = {};
        if (lost_) return connectionLost();
        for (;;) {
            if (haveResponse_) {
                std::size_t n = std::min(request.max, response_.payload.size() - responsePos_);
                std::memcpy(buf, response_.payload.data() + responsePos_, n);
                responsePos_ += n;
                result.count = n;
                if (responsePos_ == response_.payload.size()) {
                    haveResponse_ = false;
                    if (response_.type() == MessageType::DataEnd) {
                        result.end = true;
                        rmtDelivered_ = true;
                    }
                }
                return VI_SUCCESS;
            }
            hs::Message m;
            ViStatus status = receiveSync(m, deadline);
            if (status != VI_SUCCESS) return status;
            switch (m.type()) {
            case MessageType::Data:
            case MessageType::DataEnd:
                // Responses to a message that a later one interrupted, or that a clear cancelled, are stale.
                if (m.header.parameter != lastSentId_ && m.header.parameter != hs::anyMessageId) break;
                if (m.payload.empty()) {
                    if (m.type() == MessageType::Data) break;
                    result.end = true;
                    rmtDelivered_ = true;
                    return VI_SUCCESS;
                }
                response_ = std::move(m);
                responsePos_ = 0;
                haveResponse_ = true;
                break;
            case MessageType::Error:
                reasons::note(std::string("HiSLIP server error: ") + errorText(m.header.control) + peerText(m.payload));
                return VI_ERROR_IO;
            default:
                status = unexpectedSync(m, deadline);
                if (status != VI_SUCCESS) return status;
            }
        }
    }

    ViStatus write(const std::uint8_t* data, std::size_t size, const WriteRequest& request, const Deadline& deadline,
                   std::size_t& written) override
    {
        written = 0;
        if (lost_) return connectionLost();
        ViStatus status = applyMaxMessageSize(deadline);
        if (status != VI_SUCCESS) return status;
        // A new message interrupts a response not yet read, in synchronized mode.
        haveResponse_ = false;
        // The server's maximum counts the header too on some servers; a piece that fits both readings is safe.
        const std::uint64_t room = serverMax_ > hs::headerSize + 1 ? serverMax_ - hs::headerSize : 1;
        const std::size_t piece = room < (1u << 30) ? static_cast<std::size_t>(room) : (1u << 30);
        std::size_t done = 0;
        do {
            std::size_t n = std::min(piece, size - done);
            bool last = done + n == size;
            MessageType type = last && request.end ? MessageType::DataEnd : MessageType::Data;
            status = sendSync(type, std::string_view(reinterpret_cast<const char*>(data) + done, n), deadline);
            // A piece counts once the whole of it went out: a server takes a message whole or not at all.
            if (status != VI_SUCCESS) return status;
            done += n;
            written = done;
        } while (done < size);
        return VI_SUCCESS;
    }

    ViStatus trigger(const Deadline& deadline) override
    {
        if (lost_) return connectionLost();
        haveResponse_ = false;
        return sendSync(MessageType::Trigger, {}, deadline);
    }

    ViStatus readStatusByte(const Deadline& deadline, ViUInt16& stb) override
    {
        if (lost_) return connectionLost();
        hs::Message m;
        ViStatus status = asyncRequest(MessageType::AsyncStatusQuery, rmtDelivered_ ? hs::rmtDelivered : 0, lastSentId_,
                                       {}, MessageType::AsyncStatusResponse, deadline, m);
        if (status == VI_SUCCESS) stb = m.header.control;
        return status;
    }

    // AsyncLock: the server grants an exclusive lock (empty lock string) or a shared one named by
    // the access key, waiting up to the timeout we give it.
    ViStatus lock(bool exclusive, ViUInt32 timeoutMs, const std::string& key, const Deadline& deadline) override
    {
        if (lost_) return connectionLost();
        hs::Message m;
        std::uint32_t wait = timeoutMs == VI_TMO_INFINITE ? 0xFFFFFFFFu : timeoutMs;
        ViStatus status = asyncRequest(MessageType::AsyncLock, 1, wait, exclusive ? std::string_view() : key,
                                       MessageType::AsyncLockResponse, deadline.extendedBy(1000), m);
        if (status != VI_SUCCESS) return status;
        switch (static_cast<hs::LockResult>(m.header.control)) {
        case hs::LockResult::Success:
        case hs::LockResult::SuccessShared: return VI_SUCCESS;
        case hs::LockResult::Failure: return VI_ERROR_RSRC_LOCKED;
        default: return VI_ERROR_IO;
        }
    }
    void unlock(bool, const Deadline& deadline) override
    {
        if (lost_) return;
        hs::Message m;
        asyncRequest(MessageType::AsyncLock, 0, lastSentId_, {}, MessageType::AsyncLockResponse, deadline, m);
    }

    ViStatus clear(const Deadline& deadline) override
    {
        if (lost_) return connectionLost();
        hs::Message m;
        ViStatus status = asyncRequest(MessageType::AsyncDeviceClear, 0, 0, {},
                                       MessageType::AsyncDeviceClearAcknowledge, deadline, m);
        if (status != VI_SUCCESS) return status;
        haveResponse_ = false;
        // Synchronized mode is what we ask for, whatever the server offers.
        status = syncSend(MessageType::DeviceClearComplete, 0, 0, {}, deadline);
        if (status != VI_SUCCESS) return status;
        // Everything before the acknowledgement belongs to what the clear cancelled.
        for (;;) {
            status = receiveSync(m, deadline);
            if (status != VI_SUCCESS) return status;
            if (m.type() == MessageType::DeviceClearAcknowledge) break;
        }
        nextId_ = hs::firstMessageId;
        lastSentId_ = noMessageSent;
        rmtDelivered_ = false;
        if (m.header.control & hs::preferOverlapped) {
            reasons::note("the HiSLIP server stays in overlapped mode, which this library does not use");
            return VI_ERROR_NSUP_OPER;
        }
        return VI_SUCCESS;
    }

    bool hasServiceRequests() const override { return true; }

    ViStatus enableServiceRequests(std::function<void()> sink, const Deadline&) override
    {
        if (lost_) return connectionLost();
        std::lock_guard<std::mutex> lock(asyncMutex_);
        sink_ = std::move(sink);
        return VI_SUCCESS;
    }

    void disableServiceRequests(const Deadline&) override
    {
        std::lock_guard<std::mutex> lock(asyncMutex_);
        sink_ = nullptr;
    }

    ViStatus getAttribute(ViAttr attribute, AttributeValue& value) const override
    {
        switch (attribute) {
        case VI_ATTR_TCPIP_ADDR: value.text = net::peerAddress(sync_.socket); return VI_SUCCESS;
        case VI_ATTR_TCPIP_HOSTNAME: value.text = name_.host; return VI_SUCCESS;
        case VI_ATTR_TCPIP_PORT: value.number = name_.port; return VI_SUCCESS;
        case VI_ATTR_TCPIP_DEVICE_NAME: value.text = subAddress_; return VI_SUCCESS;
        case VI_ATTR_TCPIP_NODELAY: value.number = VI_TRUE; return VI_SUCCESS;
        case VI_ATTR_TCPIP_KEEPALIVE: value.number = keepalive_; return VI_SUCCESS;
        case VI_ATTR_TCPIP_IS_HISLIP: value.number = VI_TRUE; return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN: value.number = VI_FALSE; return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: value.number = maxMessageKB_; return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_VERSION: {
            // The version both ends speak, as a VISA version number (major in the top 12 bits).
            std::uint16_t v = std::min(serverVersion_, hs::protocolVersion);
            value.number = (ViAttrState(v >> 8) << 20) | (ViAttrState(v & 0xFF) << 8);
            return VI_SUCCESS;
        }
        default: return VI_ERROR_NSUP_ATTR;
        }
    }

    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override
    {
        switch (attribute) {
        case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB:
            if (value == 0 || value > maxMessageKBLimit) return VI_ERROR_NSUP_ATTR_STATE;
            // Told to the server before the next exchange on the synchronous channel.
            if (value != maxMessageKB_) sizePending_ = true;
            maxMessageKB_ = static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN: return value == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_TCPIP_NODELAY: return value == VI_TRUE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_TCPIP_KEEPALIVE: {
            bool on = value == VI_TRUE;
            if (!net::setKeepAlive(sync_.socket, on) || !net::setKeepAlive(async_.socket, on))
                return VI_ERROR_NSUP_ATTR_STATE;
            keepalive_ = on;
            return VI_SUCCESS;
        }
        default: return VI_ERROR_NSUP_ATTR;
        }
    }

private:
    ViStatus openFailure(ViStatus status, const char* step)
    {
        if (status == VI_ERROR_TMO)
            reasons::note(std::string("no HiSLIP answer to ") + step + " from " + name_.host + ":" +
                          std::to_string(name_.port) + " within the open timeout");
        else if (status == VI_ERROR_IO)
            reasons::note(std::string("no usable HiSLIP server at ") + name_.host + ":" + std::to_string(name_.port) +
                          " (" + step + ")");
        return status == VI_ERROR_IO ? VI_ERROR_RSRC_NFOUND : status;
    }

    ViStatus refused(const hs::Message& m, const char* step)
    {
        if (m.type() == MessageType::FatalError || m.type() == MessageType::Error) {
            bool fatal = m.type() == MessageType::FatalError;
            reasons::note(std::string("the HiSLIP server refused ") + step + ": " +
                          (fatal ? fatalText(m.header.control) : errorText(m.header.control)) + peerText(m.payload));
            if (fatal && static_cast<hs::FatalCode>(m.header.control) == hs::FatalCode::TooManyClients)
                return VI_ERROR_RSRC_BUSY;
            return VI_ERROR_RSRC_NFOUND;
        }
        reasons::note(std::string("the HiSLIP server answered ") + step + " with " + hs::typeName(m.header.type));
        return VI_ERROR_RSRC_NFOUND;
    }

    ViStatus connectionLost()
    {
        std::string why;
        {
            std::lock_guard<std::mutex> lock(asyncMutex_);
            why = lostWhy_;
        }
        reasons::note("the HiSLIP connection is lost" + (why.empty() ? std::string() : ": " + why));
        return VI_ERROR_CONN_LOST;
    }

    // Gives the session up: the server is told why where the fault was its bytes, both channels close.
    void loseConnection(const std::string& why, bool tellServer, hs::FatalCode code = hs::FatalCode::PoorlyFormedHeader)
    {
        if (tellServer) sync_.send(MessageType::FatalError, static_cast<std::uint8_t>(code), 0, Deadline(100), why);
        {
            std::lock_guard<std::mutex> lock(asyncMutex_);
            if (lostWhy_.empty()) lostWhy_ = why;
        }
        lost_ = true;
        net::shutdownBoth(async_.socket);
        net::shutdownBoth(sync_.socket);
    }

    ViStatus receiveSync(hs::Message& m, const Deadline& deadline)
    {
        ViStatus status = sync_.receive(m, deadline, "synchronous");
        if (status == VI_ERROR_IO) {
            std::string why = reasons::take();
            loseConnection(why, true);
            reasons::note(why);
            return VI_ERROR_IO;
        }
        if (status == VI_ERROR_CONN_LOST) {
            loseConnection("the server closed the synchronous channel", false);
            return connectionLost();
        }
        if (status != VI_SUCCESS) return status;
        if (m.type() == MessageType::FatalError) {
            loseConnection(
                std::string("HiSLIP server fatal error: ") + fatalText(m.header.control) + peerText(m.payload), false);
            return connectionLost();
        }
        return VI_SUCCESS;
    }

    // A message that has no place in a read: stale protocol answers are dropped, types we do not
    // know are answered with Error and end the read, as the server cannot expect us to go on.
    ViStatus unexpectedSync(const hs::Message& m, const Deadline& deadline)
    {
        std::uint8_t type = m.header.type;
        if (type < hs::firstUnknownType) return VI_SUCCESS; // Interrupted, a late acknowledgement
        auto code = type >= hs::firstVendorType ? hs::ErrorCode::UnrecognizedVendorMessage
                                                : hs::ErrorCode::UnrecognizedMessageType;
        syncSend(MessageType::Error, static_cast<std::uint8_t>(code), 0, "unrecognized " + hs::typeName(type),
                 deadline);
        reasons::note("the HiSLIP server sent a message of unknown " + hs::typeName(type));
        return VI_ERROR_IO;
    }

    ViStatus syncSend(MessageType type, std::uint8_t control, std::uint32_t parameter, std::string_view payload,
                      const Deadline& deadline)
    {
        ViStatus status = sync_.send(type, control, parameter, deadline, payload);
        if (status == VI_ERROR_CONN_LOST) {
            loseConnection("the server closed the synchronous channel", false);
            return connectionLost();
        }
        return status;
    }

    // Data, DataEnd and Trigger: numbered, with RMT-delivered when the last response reached the program.
    ViStatus sendSync(MessageType type, std::string_view payload, const Deadline& deadline)
    {
        std::uint32_t id = nextId_;
        ViStatus status = syncSend(type, rmtDelivered_ ? hs::rmtDelivered : 0, id, payload, deadline);
        if (status != VI_SUCCESS) return status;
        rmtDelivered_ = false;
        lastSentId_ = id;
        nextId_ += 2;
        return VI_SUCCESS;
    }

    ViStatus applyMaxMessageSize(const Deadline& deadline)
    {
        if (!sizePending_) return VI_SUCCESS;
        ViStatus status = exchangeMaxMessageSize(deadline, true);
        if (status == VI_SUCCESS) sizePending_ = false;
        return status;
    }

    // Tells the server what we receive and learns what it receives. Before the reader thread runs
    // the answer is read here; afterwards it comes through the thread.
    ViStatus exchangeMaxMessageSize(const Deadline& deadline, bool threadRuns)
    {
        std::uint64_t ours = std::uint64_t(maxMessageKB_) * 1024;
        hs::Message m;
        ViStatus status;
        if (threadRuns) {
            status = asyncRequest(MessageType::AsyncMaximumMessageSize, 0, 0, hs::encodeSize(ours),
                                  MessageType::AsyncMaximumMessageSizeResponse, deadline, m);
        } else {
            status = async_.send(MessageType::AsyncMaximumMessageSize, 0, 0, deadline, hs::encodeSize(ours));
            if (status == VI_SUCCESS) status = async_.receive(m, deadline, "asynchronous");
            if (status == VI_SUCCESS && m.type() != MessageType::AsyncMaximumMessageSizeResponse)
                return refused(m, "AsyncMaximumMessageSize");
        }
        if (status != VI_SUCCESS) return status;
        std::uint64_t theirs = 0;
        if (!hs::decodeSize(m.payload, theirs)) {
            reasons::note("the HiSLIP server's AsyncMaximumMessageSizeResponse has " +
                          std::to_string(m.payload.size()) + " payload bytes, not 8");
            return VI_ERROR_IO;
        }
        serverMax_ = theirs;
        sync_.reader.setMaxPayload(ours);
        return VI_SUCCESS;
    }

    // Sends a request on the asynchronous channel and waits for its answer from the reader thread.
    ViStatus asyncRequest(MessageType type, std::uint8_t control, std::uint32_t parameter, std::string_view payload,
                          MessageType answer, const Deadline& deadline, hs::Message& out)
    {
        std::unique_lock<std::mutex> lock(asyncMutex_);
        // An answer that came after its request timed out must not pass for this one's.
        answers_.clear();
        lock.unlock();
        ViStatus status = async_.send(type, control, parameter, deadline, payload);
        if (status == VI_ERROR_CONN_LOST) {
            loseConnection("the server closed the asynchronous channel", false);
            return connectionLost();
        }
        if (status != VI_SUCCESS) return status;
        lock.lock();
        for (;;) {
            while (!answers_.empty()) {
                hs::Message m = std::move(answers_.front());
                answers_.pop_front();
                if (m.type() == answer) {
                    out = std::move(m);
                    return VI_SUCCESS;
                }
                if (m.type() == MessageType::Error) {
                    reasons::note(std::string("HiSLIP server error: ") + errorText(m.header.control) +
                                  peerText(m.payload));
                    return VI_ERROR_IO;
                }
            }
            if (asyncEnded_) {
                lock.unlock();
                return lost_ ? connectionLost() : VI_ERROR_IO;
            }
            if (deadline.infinite()) {
                answered_.wait(lock);
            } else if (answered_.wait_until(lock, deadline.at()) == std::cv_status::timeout && answers_.empty() &&
                       !asyncEnded_) {
                reasons::note(std::string("no ") + hs::typeName(static_cast<std::uint8_t>(answer)) +
                              " from the HiSLIP server within the timeout");
                return VI_ERROR_TMO;
            }
        }
    }

    // The reader thread: service requests go to the sink, answers to the waiting request.
    void readAsyncChannel()
    {
        const Deadline never(VI_TMO_INFINITE);
        std::string why;
        for (;;) {
            hs::Message m;
            ViStatus status = async_.receive(m, never, "asynchronous");
            if (status != VI_SUCCESS) {
                why = status == VI_ERROR_IO ? reasons::take() : "the server closed the asynchronous channel";
                reasons::clear();
                if (status == VI_ERROR_IO && !lost_)
                    async_.send(MessageType::FatalError, static_cast<std::uint8_t>(hs::FatalCode::PoorlyFormedHeader),
                                0, Deadline(100), why);
                break;
            }
            if (m.type() == MessageType::AsyncServiceRequest) {
                std::function<void()> sink;
                {
                    std::lock_guard<std::mutex> lock(asyncMutex_);
                    sink = sink_;
                }
                if (sink) sink();
                continue;
            }
            if (m.type() == MessageType::AsyncInterrupted) continue;
            if (m.type() == MessageType::FatalError) {
                why = std::string("HiSLIP server fatal error: ") + fatalText(m.header.control) + peerText(m.payload);
                break;
            }
            std::lock_guard<std::mutex> lock(asyncMutex_);
            // Bounded: a server that floods the channel with answers nobody asked for loses the oldest.
            if (answers_.size() >= 64) answers_.pop_front();
            answers_.push_back(std::move(m));
            answered_.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(asyncMutex_);
            if (lostWhy_.empty()) lostWhy_ = why;
            asyncEnded_ = true;
        }
        lost_ = true;
        net::shutdownBoth(sync_.socket);
        answered_.notify_all();
    }

    const ResourceName name_;
    const std::string subAddress_;
    Channel sync_, async_;
    std::uint16_t serverVersion_ = 0, sessionId_ = 0, serverVendor_ = 0;
    std::uint64_t serverMax_ = 0;
    ViUInt32 maxMessageKB_ = defaultMaxMessageKB;
    bool sizePending_ = false;
    bool keepalive_ = false;

    std::uint32_t nextId_ = hs::firstMessageId;
    std::uint32_t lastSentId_ = noMessageSent;
    bool rmtDelivered_ = false;
    hs::Message response_; // the response being handed out, from responsePos_
    std::size_t responsePos_ = 0;
    bool haveResponse_ = false;

    std::atomic<bool> lost_{false};
    std::thread asyncThread_;
    std::mutex asyncMutex_;
    std::condition_variable answered_;
    std::deque<hs::Message> answers_;
    bool asyncEnded_ = false;
    std::string lostWhy_;
    std::function<void()> sink_;
};

} // namespace

ViStatus openHislipTransport(const OpenRequest& request, std::unique_ptr<Transport>& out)
{
    auto transport = std::make_unique<HislipTransport>(request.name);
    ViStatus status = transport->open(request.connectDeadline);
    if (status != VI_SUCCESS) return status;
    out = std::move(transport);
    return VI_SUCCESS;
}

} // namespace qelvisa
