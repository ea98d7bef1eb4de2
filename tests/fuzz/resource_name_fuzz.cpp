// The resource-name parser: any text is refused with a reason or parsed, and a name that parses
// gives a normal spelling that parses to the same resource and spells itself the same way.

#include "ResourceName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    qelvisa::ResourceName first;
    std::string why;
    ViStatus status = qelvisa::parseResourceName(text, first, why);
    if (status != VI_SUCCESS) {
        if (status != VI_ERROR_INV_RSRC_NAME || why.empty()) std::abort();
        return 0;
    }
    qelvisa::ResourceName again;
    if (qelvisa::parseResourceName(first.canonical, again, why) != VI_SUCCESS) std::abort();
    if (again != first) std::abort();
    return 0;
}
