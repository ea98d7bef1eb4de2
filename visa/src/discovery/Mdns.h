#pragma once
// The DNS messages of an mDNS browse: one query for the instrument services, and the resource
// names that a response's PTR, SRV and A records add up to.

#include <cstdint>
#include <string>
#include <vector>

namespace qelvisa::discovery::mdns {

constexpr std::uint16_t port = 5353;
constexpr const char* group = "224.0.0.251";

// A query with one PTR question per service, asking for a unicast answer.
std::vector<std::uint8_t> browseQuery();

// The resources a response announces. `source` is the responder's address, used where the
// response gives no A record for the host. Malformed input gives what was read before the fault.
std::vector<std::string> parseResponse(const std::uint8_t* data, std::size_t size, const std::string& source);

} // namespace qelvisa::discovery::mdns
