// The simulator's SCPI core, as a pure function of bytes and time: any program messages, in any
// pieces, with END or not, device clears, triggers and time passing between them. Every reply
// message ends with LF.

#include "kxsim/instrument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char* const models[] = {"KX310", "KX311", "KX320", "KX321", "KX330", "KX331"};

void checkWholeReplies(const std::string& output)
{
    if (!output.empty() && output.back() != '\n') std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    kxsim::BenchOptions options;
    options.model = models[data[0] % 6];
    if (data[0] & 0x08) options.source = "battery";
    std::string error;
    auto instrument = kxsim::Instrument::create(options, error);
    if (!instrument) std::abort();
    int requests = 0;
    instrument->onServiceRequest([&] { ++requests; });

    // Pieces separated by 0xFF; the first byte of each says what goes with it.
    double now = 0;
    std::string output;
    std::size_t at = 1;
    while (at < size) {
        std::size_t end = at;
        while (end < size && data[end] != 0xFF) ++end;
        if (end > at) {
            std::uint8_t control = data[at];
            std::string_view bytes(reinterpret_cast<const char*>(data) + at + 1, end - at - 1);
            now += (control >> 3) * 0.01;
            switch (control & 0x07) {
            case 1:
                instrument->deviceClear(now);
                output.clear();
                break;
            case 2: instrument->trigger(now); break;
            case 3: instrument->serialPoll(now); break;
            default: break;
            }
            instrument->input(bytes, (control & 0x04) != 0, now);
            instrument->advance(now);
            output += instrument->takeOutput(1 << 20, now);
        }
        at = end + 1;
    }
    instrument->input("", true, now);
    output += instrument->takeOutput(1 << 20, now);
    checkWholeReplies(output);
    return 0;
}
