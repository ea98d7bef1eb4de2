#pragma once
// What a channel's input is wired to (a supply or a battery) and the operating point the load reaches on it.

#include <optional>

#include "CellModel.h"
#include "LoadSetup.h"
#include "kxsim/FixtureOptions.h"

namespace kxsim {

struct OperatingPoint {
    double voltage = 0;
    double current = 0;
    bool regulating = false; // the load holds its set level
};

class SimulatedSource {
public:
    // A battery is a cell model for a chemistry, or the straight line from full to empty (linear),
    // which keeps the arithmetic of tests exact.
    explicit SimulatedSource(const FixtureOptions& options);

    // The voltage behind the internal resistance: for a cell, its open-circuit voltage less what its
    // RC pair still holds from the current drawn before.
    double openCircuitVoltage() const;
    double internalResistance() const;
    // The most current the source can give; a drained battery gives none.
    double currentLimit() const;
    // Takes charge out of a battery; a supply does not run down.
    void drain(double amperes, double seconds);
    double stateOfCharge() const;
    // The cell behind a chemistry battery, for those who want its figures; null otherwise.
    const CellModel* cell() const { return cell_ ? &*cell_ : nullptr; }

private:
    bool battery_;
    double voltage_, resistance_, currentLimit_, capacityAh_, full_, empty_;
    double charge_ = 1.0; // linear battery: 1 full, 0 empty
    std::optional<CellModel> cell_;
};

// The steady state of a load in `mode` at `level` with its input on, bounded by the load's current rating.
OperatingPoint solveOperatingPoint(const SimulatedSource& source, Mode mode, double level, double currentRating);
// The input shorted: as much current as the source and the rating allow, at nearly no voltage.
OperatingPoint solveShort(const SimulatedSource& source, double currentRating);

} // namespace kxsim
