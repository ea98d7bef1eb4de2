#pragma once
// HiSLIP (IVI-6.1) framing: the message types, control codes and error codes, the 16-byte header,
// and a reader that takes the bytes of one channel in any split and gives whole messages. The peer
// is never trusted: a wrong prologue or a payload beyond the caller's limit stops the reader before
// anything of the announced size is allocated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelprotocol::hislip {

constexpr std::uint16_t defaultPort = 4880;
constexpr std::size_t headerSize = 16;
// Major and minor version in one 16-bit field, as Initialize and InitializeResponse carry it.
constexpr std::uint16_t protocolVersion = 0x0100;
// The first message id after opening and after a device clear; ids go up by two and wrap.
constexpr std::uint32_t firstMessageId = 0xFFFFFF00u;
// The id of a response that answers no particular message.
constexpr std::uint32_t anyMessageId = 0xFFFFFFFFu;

enum class MessageType : std::uint8_t {
    Initialize = 0,
    InitializeResponse = 1,
    FatalError = 2,
    Error = 3,
    AsyncLock = 4,
    AsyncLockResponse = 5,
    Data = 6,
    DataEnd = 7,
    DeviceClearComplete = 8,
    DeviceClearAcknowledge = 9,
    AsyncRemoteLocalControl = 10,
    AsyncRemoteLocalResponse = 11,
    Trigger = 12,
    Interrupted = 13,
    AsyncInterrupted = 14,
    AsyncMaximumMessageSize = 15,
    AsyncMaximumMessageSizeResponse = 16,
    AsyncInitialize = 17,
    AsyncInitializeResponse = 18,
    AsyncDeviceClear = 19,
    AsyncServiceRequest = 20,
    AsyncStatusQuery = 21,
    AsyncStatusResponse = 22,
    AsyncDeviceClearAcknowledge = 23,
    AsyncLockInfo = 24,
    AsyncLockInfoResponse = 25,
};
// Types of this value and above, up to the vendor range, belong to later protocol versions.
constexpr std::uint8_t firstUnknownType = 26;
constexpr std::uint8_t firstVendorType = 128;

// The short name of a type ("DataEnd"), or "type N" for one outside the table.
std::string typeName(std::uint8_t type);

// Control code bits and values.
constexpr std::uint8_t rmtDelivered = 0x01; // client Data, DataEnd, Trigger, AsyncStatusQuery
constexpr std::uint8_t preferOverlapped = 0x01; // InitializeResponse; device-clear feature bits
constexpr std::uint8_t lockRelease = 0, lockRequest = 1;
enum class LockResult : std::uint8_t { Failure = 0, Success = 1, SuccessShared = 2, Error = 3 };

// Error control codes: the connection stays up.
enum class ErrorCode : std::uint8_t {
    Unidentified = 0,
    UnrecognizedMessageType = 1,
    UnrecognizedControlCode = 2,
    UnrecognizedVendorMessage = 3,
    MessageTooLarge = 4,
};
// FatalError control codes: the sender closes both channels afterwards.
enum class FatalCode : std::uint8_t {
    Unidentified = 0,
    PoorlyFormedHeader = 1,
    ChannelsNotEstablished = 2,
    InvalidInitialization = 3,
    TooManyClients = 4,
};

struct Header {
    std::uint8_t type = 0;
    std::uint8_t control = 0;
    std::uint32_t parameter = 0;
    std::uint64_t length = 0; // payload bytes that follow the header
};

struct Message {
    Header header;
    std::string payload;
    MessageType type() const { return static_cast<MessageType>(header.type); }
};

// Writes the 16 header bytes, big-endian, prologue first.
void encodeHeader(const Header& header, std::uint8_t out[headerSize]);
// One whole message: header and payload.
std::string encodeMessage(MessageType type, std::uint8_t control, std::uint32_t parameter,
                          std::string_view payload = {});
// False when the first two bytes are not the prologue "HS"; `out` is then untouched.
bool decodeHeader(const std::uint8_t in[headerSize], Header& out);

// The 8-byte payload of AsyncMaximumMessageSize and its response.
std::string encodeSize(std::uint64_t size);
// False unless the payload is exactly 8 bytes.
bool decodeSize(std::string_view payload, std::uint64_t& size);

// Initialize and InitializeResponse pack two 16-bit values into the parameter.
constexpr std::uint32_t packParameter(std::uint16_t high, std::uint16_t low)
{
    return (static_cast<std::uint32_t>(high) << 16) | low;
}
constexpr std::uint16_t highHalf(std::uint32_t parameter)
{
    return static_cast<std::uint16_t>(parameter >> 16);
}
constexpr std::uint16_t lowHalf(std::uint32_t parameter)
{
    return static_cast<std::uint16_t>(parameter & 0xFFFF);
}

// Push-style: feed() the bytes of one channel as they arrive, then next() until NeedMore.
class MessageReader {
public:
    enum class Result {
        NeedMore, // no whole message yet
        Message, // one message taken
        BadPrologue, // the stream is not HiSLIP, or lost its framing: stop using it
        TooLarge, // a header announced more than the limit: stop using the stream
    };

    explicit MessageReader(std::uint64_t maxPayload) : maxPayload_(maxPayload) {}

    // The largest payload accepted from now on.
    void setMaxPayload(std::uint64_t maxPayload) { maxPayload_ = maxPayload; }
    std::uint64_t maxPayload() const { return maxPayload_; }

    void feed(const void* data, std::size_t size);
    // Takes the next whole message into `out`. After BadPrologue or TooLarge every later call
    // gives the same answer, and failedHeader() holds the header that caused it.
    Result next(Message& out);
    const Header& failedHeader() const { return failed_; }
    // Bytes received and not yet taken.
    std::size_t buffered() const { return buffer_.size() - start_; }
    // Drops everything buffered and forgets a failure.
    void reset();

private:
    std::uint64_t maxPayload_;
    std::string buffer_;
    std::size_t start_ = 0;
    Result broken_ = Result::NeedMore;
    Header failed_;
};

} // namespace qelprotocol::hislip
