#pragma once
// XDR (RFC 4506) as ONC RPC and VXI-11 use it: every field 4 bytes big-endian, opaque data
// length-prefixed and padded to 4 bytes. The reader never reads past its input and never trusts a
// length it is sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelprotocol {

class XdrWriter {
public:
    XdrWriter& u32(std::uint32_t v);
    XdrWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    XdrWriter& boolean(bool v) { return u32(v ? 1 : 0); }
    // Length, bytes, then zero padding to a multiple of four.
    XdrWriter& opaque(const void* data, std::size_t size);
    XdrWriter& opaque(std::string_view bytes) { return opaque(bytes.data(), bytes.size()); }
    // Bytes that are already XDR (the arguments of a call after its header).
    XdrWriter& raw(std::string_view bytes);

    const std::string& bytes() const { return out_; }
    std::string& bytes() { return out_; }

private:
    std::string out_;
};

// Reads from a buffer it does not own. After any read past the end (or a refused length) ok() is
// false and every further read gives 0 or nothing.
class XdrReader {
public:
    explicit XdrReader(std::string_view data) : data_(data) {}
    // A string that dies at the end of the statement would leave the reader with nothing to read.
    explicit XdrReader(std::string&&) = delete;
    XdrReader(const void* data, std::size_t size) : data_(static_cast<const char*>(data), size) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    // Where the reader stands, from the start of its buffer.
    std::size_t position() const { return pos_; }

    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    bool boolean() { return u32() != 0; }
    // Opaque data of at most `maxSize` bytes; a longer one is refused before it is read.
    std::string_view opaque(std::size_t maxSize);

private:
    std::string_view data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace qelprotocol
