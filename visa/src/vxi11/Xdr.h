#pragma once
// XDR encoding as VXI-11 uses it: every field 4 bytes big-endian, opaque data length-prefixed and
// padded to 4 bytes. The reader never reads past its input and never trusts a length it is sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelvisa::xdr {

class Writer {
public:
    Writer& u32(std::uint32_t v)
    {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 24));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 16));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Writer& boolean(bool v) { return u32(v ? 1 : 0); }
    Writer& opaque(const void* data, std::size_t size)
    {
        u32(static_cast<std::uint32_t>(size));
        auto p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        while (bytes_.size() % 4) bytes_.push_back(0);
        return *this;
    }
    Writer& string(std::string_view s) { return opaque(s.data(), s.size()); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // After any read past the end, ok() is false and every further read gives 0 or nothing.
    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? size_ - pos_ : 0; }

    std::uint32_t u32()
    {
        if (!ok_ || size_ - pos_ < 4) {
            ok_ = false;
            return 0;
        }
        const std::uint8_t* p = data_ + pos_;
        pos_ += 4;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

    // Opaque data of at most `maxSize` bytes; a longer one is refused as bad input.
    std::string_view opaque(std::size_t maxSize)
    {
        std::uint32_t n = u32();
        std::size_t padded = (std::size_t(n) + 3) & ~std::size_t(3);
        if (!ok_ || n > maxSize || padded > size_ - pos_) {
            ok_ = false;
            return {};
        }
        std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += padded;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace qelvisa::xdr
