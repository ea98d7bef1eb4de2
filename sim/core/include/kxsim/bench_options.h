#pragma once
// The simulated bench: which model and what its inputs are wired to.

#include <string>
#include <string_view>

namespace kxsim {

// One set of keys, used by the resource-name options of SIM resources, the QEL900_SIM_OPTIONS
// setting, and qel900-sim's long options (--key value).
struct BenchOptions {
    std::string model = "KX311";            // model            KX310 KX311 KX320 KX321 KX330 KX331
    std::string maker = "KX Instruments";   // maker
    std::string serial = "SIM00001";        // serial
    std::string source = "supply";          // source           supply | battery
    double voltage = 24.0;                  // voltage          supply open-circuit volts
    double resistance = 0.05;               // resistance       internal ohms (supply and battery)
    double currentLimit = 100.0;            // current-limit    supply current limit, A
    double capacity = 2.0;                  // capacity         battery capacity, Ah
    double full = 4.2, empty = 3.0;         // full, empty      battery open-circuit volts at full / empty
    double noise = 0.0;                     // noise            relative noise of readings (0 = exact)
    unsigned seed = 1;                      // seed             noise seed
    double speed = 1.0;                     // speed            simulated seconds per wall-clock second
};

// Parses "key=value,key=value" with the keys above (case-insensitive). On error returns false and
// says why in `error`; `into` is then unchanged.
bool parseBenchOptions(std::string_view text, BenchOptions& into, std::string& error);
// Applies one key and value (the same keys); used by parseBenchOptions and qel900-sim's options.
bool applyBenchOption(std::string_view key, std::string_view value, BenchOptions& into, std::string& error);
// Checks a whole set of options, as parseBenchOptions does after its last key; false with the reason.
bool checkBenchOptions(const BenchOptions& options, std::string& error);

} // namespace kxsim
