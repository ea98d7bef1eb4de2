#pragma once
// XDR encoding (RFC 4506) of the few types ONC RPC and VXI-11 use: 32-bit words, opaque data and strings.

#include <cstdint>
#include <string>
#include <string_view>

namespace kxsim::server {

class XdrWriter {
public:
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // Length, bytes, then zero padding to a multiple of four.
    void opaque(std::string_view bytes);
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// Reads from a buffer it does not own; any read past the end sets failed() and yields zeros.
class XdrReader {
public:
    explicit XdrReader(std::string_view data) : data_(data) {}
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // Refuses (fails) lengths above `maxLength` before reading them.
    std::string opaque(std::size_t maxLength);
    bool failed() const { return failed_; }
    std::size_t remaining() const { return data_.size() - position_; }

private:
    std::string_view data_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

} // namespace kxsim::server
