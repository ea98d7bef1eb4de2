// viScanf on what an instrument sends: any reply, read by the formats programs use, fills the
// variables within their room or fails with a status; the first byte picks the format.

#include "format/Scanner.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

ViStatus scanWith(const char* input, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list args;
    va_copy(args, ap);
    qelvisa::format::StringSource in(input);
    int assigned = 0;
    std::string why;
    ViStatus status = qelvisa::format::scan(format, &args, in, assigned, why);
    va_end(args);
    va_end(ap);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    int i = 0;
    double d = 0, list[8];
    ViInt32 count = 8, room = 16;
    char text[16], line[16];
    ViStatus status;
    switch (data[0] % 8) {
    case 0: status = scanWith(input.c_str(), "%d", &i); break;
    case 1: status = scanWith(input.c_str(), "%lf", &d); break;
    case 2: status = scanWith(input.c_str(), "%,#lf", &count, list); break;
    case 3: status = scanWith(input.c_str(), "%#s", &room, text); break;
    case 4: status = scanWith(input.c_str(), "%#t", &room, line); break;
    case 5: status = scanWith(input.c_str(), "%#[^,],%d", &room, text, &i); break;
    case 6: status = scanWith(input.c_str(), "%x%*c%o", &i, &i); break;
    default: status = scanWith(input.c_str(), "%,3d;%#T", list, &room, line); break;
    }
    if (count < 0 || count > 8 || room < 0 || room > 16) std::abort();
    if (status != VI_SUCCESS && status != VI_ERROR_INV_FMT) std::abort();
    return 0;
}
