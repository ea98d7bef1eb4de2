// mDNS answers come from anyone on the link: whatever arrives is read without a fault, and every
// resource name it yields is one our own parser takes.

#include "ResourceName.h"
#include "discovery/Mdns.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const std::string& name : qelvisa::discovery::mdns::parseResponse(data, size, "192.0.2.1")) {
        qelvisa::ResourceName parsed;
        std::string why;
        if (qelvisa::parseResourceName(name, parsed, why) != VI_SUCCESS) std::abort();
    }
    return 0;
}
