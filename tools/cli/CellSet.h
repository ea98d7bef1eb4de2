#pragma once
// The cells on the channels of one load, driven through one session: each
// channel programmed, read and switched on and off by number. Inputs go on
// through the load test, which switches every one of them off on the way out.

#include <optional>
#include <string>
#include <vector>

#include "DriverSession.h"
#include "LoadTest.h"
#include "ScaledClock.h"
#include "TestPlan.h"

namespace qel900cli {

struct CellReading {
    double time = 0.0; // instrument seconds since the clock started
    double voltage = 0.0;
    double current = 0.0;
};

class CellSet {
public:
    CellSet(LoadTest& test, const ScaledClock& clock);
    CellSet(const CellSet&) = delete;
    CellSet& operator=(const CellSet&) = delete;

    DriverSession& instrument() { return instrument_; }
    // 0 stands for the session's own channel (a single-input model).
    void select(long channel);
    // Chooses the mode and level of a channel, and a range that holds the
    // level; power starts as the current that gives it at `voltage`. Returns
    // what changed of the range ("" for nothing).
    std::string program(long channel, LoadKind kind, double level, double voltage);
    void setCurrent(long channel, double amperes);
    void inputOn(long channel);
    // One channel's input off at its own end; the others run on.
    void inputOff(long channel);
    CellReading read(long channel);
    ViInt32 questionable(long channel);
    // The most current the load takes on this channel in its present range.
    double maxCurrent(long channel);
    // The load's rating: the top of its largest current range.
    double ratedCurrent(long channel);

private:
    LoadTest& test_;
    DriverSession& instrument_;
    const ScaledClock& clock_;
    std::optional<long> selected_;
};

// The current that holds `watts` at `voltage`, within the load's rating.
double currentForPower(double watts, double voltage, double maxCurrent);

// A running total of charge and energy, by trapezoids between samples.
struct CellTotals {
    double time = 0.0;
    double voltage = 0.0;
    double current = 0.0;
    double power = 0.0;
    double charge = 0.0; // Ah
    double energy = 0.0; // Wh
    long samples = 0;

    void add(const CellReading& reading);
};

} // namespace qel900cli
