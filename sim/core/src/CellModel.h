#pragma once
// A battery cell as a load sees it: an open-circuit voltage that follows the state of charge, a series
// resistance, one RC pair for the slow polarisation, and a capacity that shrinks at higher rates.

#include <string_view>

namespace kxsim {

// The figures of one chemistry, per cell, for a small cell of `referenceCapacity` Ah at 25 degC.
struct Chemistry {
    const char* name;
    const double* ocv; // open-circuit volts at 100, 90, ... 10, 5, 0 % (see ocvPoints)
    double cutoff; // the usual discharge cutoff, volts per cell
    double seriesResistance; // ohms
    double rcResistance; // ohms of the polarisation pair
    double rcTimeConstant; // seconds
    double peukert; // exponent k: capacity at I is C x (I_rated / I)^(k - 1)
    double ratedHours; // the rate the capacity is quoted at, C / ratedHours
    double coldFactor; // resistance at 0 degC over resistance at 25 degC
    double referenceCapacity; // Ah of the cell the resistances belong to
};

// The states of charge (percent) at which every chemistry's OCV table is given.
constexpr int ocvPoints = 12;
extern const double ocvStateOfCharge[ocvPoints];

// li-ion lifepo4 nimh lead-acid; nullptr for an unknown name (matched case-insensitively).
const Chemistry* findChemistry(std::string_view name);
// The names for messages, space-separated.
const char* chemistryNames();

struct CellSettings {
    double capacity = 2.0; // Ah at the rated rate
    int cells = 1; // in series
    double stateOfCharge = 1.0; // at the start, 0 to 1
    double resistance = 0; // series ohms of the whole pack; 0 takes the chemistry's figure
    double temperature = 25; // degC
};

class CellModel {
public:
    CellModel(const Chemistry& chemistry, const CellSettings& settings);

    // The open-circuit voltage of the pack at a state of charge (0 to 1); below 0 the voltage
    // collapses toward zero over the last percent.
    double openCircuitVoltage(double stateOfCharge) const;
    // The voltage behind the series resistance now: OCV less the voltage across the RC pair.
    double restVoltage() const { return openCircuitVoltage(charge_) - polarisation_; }
    double seriesResistance() const { return seriesResistance_; }
    double rcResistance() const { return rcResistance_; }
    double rcTimeConstant() const { return chemistry_->rcTimeConstant; }
    double capacity() const { return capacity_; }
    // The charge the pack gives at a constant current before it is empty, Ah (Peukert-like).
    double capacityAt(double amperes) const;
    // Whether the cell has given all it can; it then gives no more current.
    bool exhausted() const { return charge_ <= -collapseWidth; }
    double stateOfCharge() const { return charge_ < 0 ? 0.0 : charge_; }
    // Draws `amperes` for `seconds`: takes the charge and moves the RC pair exactly (the current is
    // constant across the step).
    void drain(double amperes, double seconds);

    // The part of the capacity past 0 % over which the voltage collapses.
    static constexpr double collapseWidth = 0.01;

private:
    const Chemistry* chemistry_;
    double capacity_;
    int cells_;
    double seriesResistance_, rcResistance_;
    double charge_; // 1 full, 0 empty, down to -collapseWidth exhausted
    double polarisation_ = 0; // volts across the RC pair
};

} // namespace kxsim
