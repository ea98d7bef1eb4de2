#include "WireLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qelvisa::wire {

namespace {

std::string escaped(const ViByte* data, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

void log(const char* direction, const std::string& resource, const ViByte* data, std::size_t size, ViStatus status)
{
    static std::mutex mutex;
    std::string text = escaped(data, size);
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "[qelvisa] %s %s \"%s\" -> 0x%08lX\n", resource.c_str(), direction, text.c_str(),
                 static_cast<unsigned long>(static_cast<ViUInt32>(status)));
}

} // namespace

bool enabled()
{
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
