/*
 * Encodes and decodes XDR values in memory, the writer by appending to a string and the reader by
 * moving a position through a view. The reader's failure flag sticks, so callers can read several
 * fields and check ok() once at the end.
 */
#include "qelprotocol/Xdr.h"

namespace qelprotocol {

XdrWriter& XdrWriter::u32(std::uint32_t v)
{
    out_ += static_cast<char>((v >> 24) & 0xFF);
    out_ += static_cast<char>((v >> 16) & 0xFF);
    out_ += static_cast<char>((v >> 8) & 0xFF);
    out_ += static_cast<char>(v & 0xFF);
    return *this;
}

XdrWriter& XdrWriter::opaque(const void* data, std::size_t size)
{
    u32(static_cast<std::uint32_t>(size));
    out_.append(static_cast<const char*>(data), size);
    // Five bytes get three zeros, while a multiple of four gets none.
    out_.append((4 - size % 4) % 4, '\0');
    return *this;
}

XdrWriter& XdrWriter::raw(std::string_view bytes)
{
    out_.append(bytes.data(), bytes.size());
    return *this;
}

std::uint32_t XdrReader::u32()
{
    if (!ok_ || data_.size() - pos_ < 4) {
        ok_ = false;
        return 0;
    }
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data_[pos_ + i])); };
    std::uint32_t v = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    pos_ += 4;
    return v;
}

std::string_view XdrReader::opaque(std::size_t maxSize)
{
    std::uint32_t n = u32();
    std::size_t padded = (static_cast<std::size_t>(n) + 3) & ~std::size_t(3);
    // The padding must be present too. The returned view points into the caller's buffer and lives
    // no longer than it.
    if (!ok_ || n > maxSize || padded > data_.size() - pos_) {
        ok_ = false;
        return {};
    }
    std::string_view out = data_.substr(pos_, n);
    pos_ += padded;
    return out;
}

} // namespace qelprotocol
