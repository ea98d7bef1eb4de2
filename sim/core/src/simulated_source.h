#pragma once
// What a channel's input is wired to (a supply or a battery) and the operating point the load reaches on it.

#include "kxsim/bench_options.h"
#include "load_setup.h"

namespace kxsim {

struct OperatingPoint {
    double voltage = 0;
    double current = 0;
    bool regulating = false;   // the load holds its set level
};

class SimulatedSource {
public:
    explicit SimulatedSource(const BenchOptions& options);

    double openCircuitVoltage() const;
    double internalResistance() const { return resistance_; }
    // The most current the source can give; a drained battery gives none.
    double currentLimit() const;
    // Takes charge out of a battery; a supply does not run down.
    void drain(double amperes, double seconds);
    double stateOfCharge() const { return charge_; }
    void recharge() { charge_ = 1.0; }

private:
    bool battery_;
    double voltage_, resistance_, currentLimit_, capacityAh_, full_, empty_;
    double charge_ = 1.0;   // 1 full, 0 empty
};

// The steady state of a load in `mode` at `level` with its input on, bounded by the load's current rating.
OperatingPoint solveOperatingPoint(const SimulatedSource& source, Mode mode, double level, double currentRating);
// The input shorted: as much current as the source and the rating allow, at nearly no voltage.
OperatingPoint solveShort(const SimulatedSource& source, double currentRating);

} // namespace kxsim
