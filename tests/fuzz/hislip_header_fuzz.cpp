// libFuzzer target for the HiSLIP header codec and message reader: arbitrary peer bytes, fed in
// splits that the input chooses, must give whole messages, a refusal, or a wait; never a crash,
// an allocation of the announced size, or a message larger than the limit.

#include "qelprotocol/Hislip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qelprotocol::hislip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the split length and the payload limit, so both vary with the input.
    const std::size_t split = 1 + (data[0] & 0x1F);
    const std::uint64_t limit = static_cast<std::uint64_t>(data[0] >> 5) * 256;
    ++data;
    --size;

    if (size >= headerSize) {
        Header h;
        if (decodeHeader(data, h)) {
            std::uint8_t again[headerSize];
            encodeHeader(h, again);
            for (std::size_t i = 0; i < headerSize; ++i)
                if (again[i] != data[i]) std::abort();
        }
    }

    MessageReader reader(limit);
    std::size_t payloadTotal = 0;
    for (std::size_t at = 0; at < size; at += split) {
        reader.feed(data + at, size - at < split ? size - at : split);
        Message m;
        MessageReader::Result r;
        while ((r = reader.next(m)) == MessageReader::Result::Message) {
            if (m.payload.size() > limit || m.payload.size() != m.header.length) std::abort();
            payloadTotal += m.payload.size() + headerSize;
        }
        if (r != MessageReader::Result::NeedMore) break;
    }
    if (payloadTotal > size) std::abort();
    return 0;
}
