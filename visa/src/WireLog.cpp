/*
 * Writes one line per traced transfer to standard error, with resource, direction, escaped bytes
 * and VISA status. Both directions go through one function, whose mutex keeps lines from different
 * threads apart.
 */
#include "WireLog.h"

#include <qelprotocol/ByteEscape.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qelvisa::wire {

namespace {

void log(const char* direction, const std::string& resource, const ViByte* data, std::size_t size, ViStatus status)
{
    static std::mutex mutex;
    std::string text = qelprotocol::escapeBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    std::lock_guard<std::mutex> lock(mutex);
    // Going through ViUInt32 prevents sign extension where long has 64 bits: a status of -1 prints
    // as 0xFFFFFFFF.
    std::fprintf(stderr, "[qelvisa] %s %s \"%s\" -> 0x%08lX\n", resource.c_str(), direction, text.c_str(),
                 static_cast<unsigned long>(static_cast<ViUInt32>(status)));
}

} // namespace

bool enabled()
{
    // Read on the first call and then kept, so a later change of the variable has no effect.
    static const bool on = [] {
        const char* v = std::getenv("QEL900_VISA_TRACE");
        return v && *v && std::string(v) != "0";
    }();
    return on;
}

void logWrite(const std::string& resource, const ViByte* data, std::size_t size, ViStatus status)
{
    if (enabled()) log("write", resource, data, size, status);
}

void logRead(const std::string& resource, const ViByte* data, std::size_t size, ViStatus status)
{
    if (enabled()) log("read ", resource, data, size, status);
}

} // namespace qelvisa::wire
