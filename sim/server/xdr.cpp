/*
 * Encodes and decodes big-endian 32-bit words and length-prefixed data padded to four bytes. A
 * failed read is sticky: later reads return zero or empty, so callers can decode everything and
 * check once.
 */
#include "xdr.h"

namespace kxsim::server {

void XdrWriter::u32(std::uint32_t v)
{
    out_ += static_cast<char>((v >> 24) & 0xFF);
    out_ += static_cast<char>((v >> 16) & 0xFF);
    out_ += static_cast<char>((v >> 8) & 0xFF);
    out_ += static_cast<char>(v & 0xFF);
}

void XdrWriter::opaque(std::string_view bytes)
{
    u32(static_cast<std::uint32_t>(bytes.size()));
    out_.append(bytes.data(), bytes.size());
    // Five bytes get (4 - 1) % 4 = 3 zeros; for eight, the outer % 4 turns 4 into 0.
    out_.append((4 - bytes.size() % 4) % 4, '\0');
}

std::uint32_t XdrReader::u32()
{
    if (failed_ || remaining() < 4) {
        failed_ = true;
        return 0;
    }
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data_[position_ + i])); };
    std::uint32_t v = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    position_ += 4;
    return v;
}

std::string XdrReader::opaque(std::size_t maxLength)
{
    std::uint32_t length = u32();
    // Rounds up to the padded size: 5 gives 8.
    std::size_t padded = (static_cast<std::size_t>(length) + 3) / 4 * 4;
    if (failed_ || length > maxLength || padded > remaining()) {
        failed_ = true;
        return {};
    }
    std::string out(data_.substr(position_, length));
    position_ += padded;
    return out;
}

} // namespace kxsim::server
