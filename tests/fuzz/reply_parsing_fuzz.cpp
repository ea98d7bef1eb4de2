// The driver's reading of instrument replies: numbers by its fixed rules, and error-query
// replies split the way the error query splits them. Numbers the driver writes read back.

#include "framework/NumberText.h"
#include "framework/ReplyStream.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkRealReadsBack(ViReal64 value)
{
    // Six significant digits; values too small for the reader to take back are left out.
    if (!std::isfinite(value) || (value != 0 && std::fabs(value) < 1e-300)) return;
    ViReal64 back = 0;
    if (!qel900::ReplyStream(qel900::realText(value)).extract(back)) std::abort();
    if (std::fabs(back - value) > 5e-6 * std::fabs(value)) std::abort();
}

void checkIntegerReadsBack(ViInt32 value)
{
    ViInt32 back = value ^ 1;
    if (!qel900::ReplyStream(qel900::integerText(value)).extract(back) || back != value) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t plan = data[0];
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Numbers one after another, of the kinds the first byte names.
    qel900::ReplyStream stream(reply);
    for (int i = 0; i < 4; ++i) {
        switch ((plan >> (2 * i)) & 3) {
        case 0: {
            ViInt32 v = 0;
            if (stream.extract(v)) checkIntegerReadsBack(v);
            break;
        }
        case 1: {
            ViUInt16 v = 0;
            stream.extract(v);
            break;
        }
        default: {
            ViReal64 v = 0;
            if (stream.extract(v)) checkRealReadsBack(v);
            break;
        }
        }
    }

    // An error-query reply: the number before the first comma, the message after it.
    const std::size_t comma = reply.find(',');
    ViInt32 code = 0;
    if (qel900::ReplyStream(reply.substr(0, comma)).extract(code)) checkIntegerReadsBack(code);
    return 0;
}
