/*
 * Packs HiSLIP messages into bytes and cuts a received byte stream back into messages. A message
 * is a 16-byte header, with its numbers big-endian, followed by the payload. MessageReader
 * collects bytes through feed, and next hands out one message per call, so a caller repeats next
 * until it says NeedMore. A bad prologue or an oversized payload stops the reader until reset,
 * because the place where the next message starts is then lost.
 */
#include "qelprotocol/Hislip.h"

#include <cstring>

namespace qelprotocol::hislip {

namespace {

// Indexed by the type byte of the header, so the order is part of the protocol: a name inserted in
// the middle would shift every later one.
const char* const typeNames[] = {
    "Initialize",
    "InitializeResponse",
    "FatalError",
    "Error",
    "AsyncLock",
    "AsyncLockResponse",
    "Data",
    "DataEnd",
    "DeviceClearComplete",
    "DeviceClearAcknowledge",
    "AsyncRemoteLocalControl",
    "AsyncRemoteLocalResponse",
    "Trigger",
    "Interrupted",
    "AsyncInterrupted",
    "AsyncMaximumMessageSize",
    "AsyncMaximumMessageSizeResponse",
    "AsyncInitialize",
    "AsyncInitializeResponse",
    "AsyncDeviceClear",
    "AsyncServiceRequest",
    "AsyncStatusQuery",
    "AsyncStatusResponse",
    "AsyncDeviceClearAcknowledge",
    "AsyncLockInfo",
    "AsyncLockInfoResponse",
};
// Checks the count only, which keeps typeName inside the table; a wrong order would still compile.
static_assert(sizeof typeNames / sizeof typeNames[0] == firstUnknownType, "one name per known type");

// Fills from the last byte backwards, taking the low byte each time: 0x1234 in 4 bytes gives 00 00
// 12 34. Higher bytes that do not fit are dropped.
void putBig(std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint64_t getBig(const std::uint8_t* in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

} // namespace

std::string typeName(std::uint8_t type)
{
    if (type < firstUnknownType) return typeNames[type];
    return "type " + std::to_string(type);
}

void encodeHeader(const Header& header, std::uint8_t out[headerSize])
{
    out[0] = 'H';
    out[1] = 'S';
    out[2] = header.type;
    out[3] = header.control;
    putBig(out + 4, header.parameter, 4);
    putBig(out + 8, header.length, 8);
}

// The buffer is sized for header and payload at once, and the length field comes from the payload,
// so the two cannot disagree.
std::string encodeMessage(MessageType type, std::uint8_t control, std::uint32_t parameter, std::string_view payload)
{
    std::string out(headerSize + payload.size(), '\0');
    Header h;
    h.type = static_cast<std::uint8_t>(type);
    h.control = control;
    h.parameter = parameter;
    h.length = payload.size();
    encodeHeader(h, reinterpret_cast<std::uint8_t*>(&out[0]));
    if (!payload.empty()) std::memcpy(&out[headerSize], payload.data(), payload.size());
    return out;
}

bool decodeHeader(const std::uint8_t in[headerSize], Header& out)
{
    if (in[0] != 'H' || in[1] != 'S') return false;
    out.type = in[2];
    out.control = in[3];
    out.parameter = static_cast<std::uint32_t>(getBig(in + 4, 4));
    out.length = getBig(in + 8, 8);
    return true;
}

std::string encodeSize(std::uint64_t size)
{
    std::string out(8, '\0');
    putBig(reinterpret_cast<std::uint8_t*>(&out[0]), size, 8);
    return out;
}

bool decodeSize(std::string_view payload, std::uint64_t& size)
{
    // Exactly eight bytes are accepted, and size keeps its old value on a refusal.
    if (payload.size() != 8) return false;
    size = getBig(reinterpret_cast<const std::uint8_t*>(payload.data()), 8);
    return true;
}

void MessageReader::feed(const void* data, std::size_t size)
{
    if (broken_ != Result::NeedMore || size == 0) return;
    // Taken messages are dropped from the front only once they are most of the buffer, so that a
    // long run of small messages costs no move per message.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // With 600 of 1000 bytes taken, 400 are moved to the front; with 100 taken, nothing moves
        // yet.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(static_cast<const char*>(data), size);
}

MessageReader::Result MessageReader::next(Message& out)
{
    if (broken_ != Result::NeedMore) return broken_;
    const auto* at = reinterpret_cast<const std::uint8_t*>(buffer_.data() + start_);
    // A stream that is not HiSLIP is refused from its first bytes, without waiting for a header.
    if ((buffered() >= 1 && at[0] != 'H') || (buffered() >= 2 && at[1] != 'S')) {
        failed_ = Header{};
        failed_.type = buffered() >= 3 ? at[2] : 0;
        broken_ = Result::BadPrologue;
        return broken_;
    }
    if (buffered() < headerSize) return Result::NeedMore;
    Header h;
    if (!decodeHeader(at, h)) {
        failed_ = Header{};
        failed_.type = at[2];
        broken_ = Result::BadPrologue;
        return broken_;
    }
    // Refused on the header alone, before the payload is waited for or copied. failed_ keeps the
    // whole header, whereas a bad prologue leaves only the type in it.
    if (h.length > maxPayload_) {
        failed_ = h;
        broken_ = Result::TooLarge;
        return broken_;
    }
    // The header is known to be complete here, so the subtraction cannot wrap. Nothing is
    // consumed, and the next call decodes the same header again.
    if (buffered() - headerSize < h.length) return Result::NeedMore;
    out.header = h;
    out.payload.assign(buffer_, start_ + headerSize, static_cast<std::size_t>(h.length));
    start_ += headerSize + static_cast<std::size_t>(h.length);
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return Result::Message;
}

void MessageReader::reset()
{
    buffer_.clear();
    start_ = 0;
    broken_ = Result::NeedMore;
    failed_ = Header{};
}

} // namespace qelprotocol::hislip
