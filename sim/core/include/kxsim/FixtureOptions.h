#pragma once
// The simulated fixture: which model and what its inputs are wired to.

#include <string>
#include <string_view>
#include <vector>

namespace kxsim {

// One set of keys, used by the resource-name options of SIM resources, the QEL900_SIM_OPTIONS
// setting, and qel900-sim's long options (--key value).
struct FixtureOptions {
    std::string model = "KX311"; // model            KX310 KX311 KX320 KX321 KX330 KX331
    std::string maker = "KX Instruments"; // maker
    std::string serial = "SIM00001"; // serial
    std::string source = "supply"; // source           supply | battery
    double voltage = 24.0; // voltage          supply open-circuit volts
    double resistance = 0.05; // resistance       internal ohms (supply and battery)
    bool resistanceGiven = false; //                  set by the resistance key; a cell
                                  //                  chemistry otherwise takes its own figure
    double currentLimit = 100.0; // current-limit    supply current limit, A
    std::string chemistry = "linear"; // chemistry        linear | li-ion | lifepo4 | nimh | lead-acid
                                      //                  (any of them makes the source a battery)
    double capacity = 2.0; // capacity         battery capacity, Ah
    double full = 4.2, empty = 3.0; // full, empty      linear battery open-circuit volts at full / empty
    int cells = 1; // cells            cells in series (chemistries)
    double soc = 100.0; // soc              battery state of charge at the start, %
    double temperature = 25.0; // temperature      cell temperature, degC (chemistries)
    double noise = 0.0; // noise            relative noise of readings (0 = exact)
    unsigned seed = 1; // seed             noise seed
    double speed = 1.0; // speed            simulated seconds per wall-clock second

    // channel-source  N:key=value,...  or, in a comma-separated list, N:key=value: the source of
    // channel N differs from the others in these keys (the source keys above only).
    struct ChannelSource {
        int channel;
        std::string key, value;
    };
    std::vector<ChannelSource> channelSources;
};

// Parses "key=value,key=value" with the keys above (case-insensitive). On error returns false and
// says why in `error`; `into` is then unchanged.
bool parseFixtureOptions(std::string_view text, FixtureOptions& into, std::string& error);
// Applies one key and value (the same keys); used by parseFixtureOptions and qel900-sim's options.
bool applyFixtureOption(std::string_view key, std::string_view value, FixtureOptions& into, std::string& error);
// Checks a whole set of options, as parseFixtureOptions does after its last key; false with the reason.
bool checkFixtureOptions(const FixtureOptions& options, std::string& error);
// The options that channel `channel` (from 1) sees: these with that channel's own source keys applied.
FixtureOptions channelFixtureOptions(const FixtureOptions& options, int channel);

} // namespace kxsim
