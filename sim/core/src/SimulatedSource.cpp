/*
 * Models what feeds the load's input and solves the point at which source and load settle. A
 * source is a fixed supply, a battery whose voltage is linear in its charge, or a battery backed
 * by a chemistry cell; the accessors hide which one from the solvers. solveOperatingPoint and
 * solveShort only read the source. The charge falls in drain, so a caller that steps time has to
 * pass the solved current back there.
 */
#include "SimulatedSource.h"

#include <algorithm>
#include <limits>

namespace kxsim {

SimulatedSource::SimulatedSource(const FixtureOptions& o)
    : battery_(o.source == "battery"), voltage_(o.voltage), resistance_(o.resistance), currentLimit_(o.currentLimit),
      capacityAh_(o.capacity), full_(o.full), empty_(o.empty), charge_(o.soc / 100.0)
{
    // Without a cell, a battery uses the linear model, which also covers a chemistry name that
    // findChemistry does not know.
    if (!battery_ || o.chemistry == "linear") return;
    if (const Chemistry* chemistry = findChemistry(o.chemistry)) {
        CellSettings settings;
        settings.capacity = o.capacity;
        settings.cells = o.cells;
        settings.stateOfCharge = o.soc / 100.0;
        settings.resistance = o.resistanceGiven ? o.resistance : 0.0;
        settings.temperature = o.temperature;
        cell_.emplace(*chemistry, settings);
    }
}

double SimulatedSource::openCircuitVoltage() const
{
    if (!battery_) return voltage_;
    if (cell_) return std::max(0.0, cell_->restVoltage());
    // With empty 10 V, full 14 V and half the charge left, this gives 12 V.
    return empty_ + (full_ - empty_) * charge_;
}

double SimulatedSource::internalResistance() const
{
    return cell_ ? cell_->seriesResistance() : resistance_;
}

double SimulatedSource::currentLimit() const
{
    if (!battery_) return currentLimit_;
    // A limit of zero makes the solvers return no current from an exhausted battery; infinity
    // leaves the resistance as the source's only bound.
    if (cell_) return cell_->exhausted() ? 0.0 : std::numeric_limits<double>::infinity();
    return charge_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

double SimulatedSource::stateOfCharge() const
{
    return cell_ ? cell_->stateOfCharge() : charge_;
}

void SimulatedSource::drain(double amperes, double seconds)
{
    if (!battery_ || seconds <= 0) return;
    // The cell's RC pair relaxes while no current flows, so it sees every step.
    if (cell_) return cell_->drain(amperes, seconds);
    if (amperes <= 0) return;
    // Ampere-seconds over 3600 are ampere-hours: 2 A for 1800 s takes 1 Ah, or 0.1 of a 10 Ah
    // battery. The clamp lets currentLimit see exactly zero when it is empty.
    charge_ = std::max(0.0, charge_ - amperes * seconds / 3600.0 / capacityAh_);
}

OperatingPoint solveOperatingPoint(const SimulatedSource& source, Mode mode, double level, double currentRating)
{
    const double voc = source.openCircuitVoltage();
    const double r = source.internalResistance();
    const double limit = source.currentLimit();
    // Below its current limit the source is voc behind r; at the limit it becomes a current source.
    const double available = std::min(limit, voc / r);
    OperatingPoint p;
    switch (mode) {
    case Mode::Current: {
        double want = std::min(level, currentRating);
        p.current = std::min(want, available);
        // Compared with the programmed level, not the capped one, so a level above the rating
        // counts as unregulated.
        p.regulating = p.current >= level;
        // For 12 V behind 0.5 ohm with a 3 A limit, a level of 2 A leaves 11 V, but 5 A gets only
        // 3 A and the voltage collapses to 0.
        p.voltage = p.current < limit ? voc - p.current * r : 0.0;
        break;
    }
    case Mode::Resistance: {
        double i = voc / (r + level);
        p.regulating = true;
        if (i > limit) i = limit;
        if (i > currentRating) {
            i = currentRating;
            p.regulating = false;
        }
        p.current = i;
        // While regulating, the load's resistance sets the voltage, even at the source's limit; at
        // the current rating the source's own drop does.
        p.voltage = p.regulating ? i * level : voc - i * r;
        break;
    }
    case Mode::Voltage: {
        if (level >= voc) { // The source cannot reach the set voltage: the load draws nothing.
            p.voltage = voc;
            p.current = 0;
            p.regulating = false;
            break;
        }
        double i = (voc - level) / r;
        p.regulating = true;
        p.voltage = level;
        if (i > limit) i = limit; // A current-limited supply collapses onto the held voltage.
        if (i > currentRating) {
            i = currentRating;
            // With 12 V behind 0.1 ohm, holding 10 V needs 20 A; a 10 A rating lets the voltage
            // rise to 11 V.
            p.voltage = voc - i * r;
            p.regulating = false;
        }
        p.current = i;
        break;
    }
    }
    return p;
}

OperatingPoint solveShort(const SimulatedSource& source, double currentRating)
{
    OperatingPoint p;
    p.current =
        std::min({source.currentLimit(), source.openCircuitVoltage() / source.internalResistance(), currentRating});
    p.voltage = 0.0;
    p.regulating = false;
    return p;
}

} // namespace kxsim
