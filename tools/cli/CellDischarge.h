#pragma once
// Battery tests on cells: a discharge of several channels of one mainframe
// at once (each with its own cutoff and end), at constant current, power or
// resistance; the internal-resistance pulse test; and test plans.

#include <optional>
#include <string>
#include <vector>

#include "Context.h"
#include "TestPlan.h"

namespace qel900cli {

struct CellDischargeOptions {
    std::vector<long> channels; // empty: the session's channel
    LoadKind kind = LoadKind::Current;
    std::vector<double> levels; // one per channel
    std::vector<double> cutoffs; // one per channel
    std::vector<std::optional<double>> maxTimes; // one per channel
    std::vector<std::optional<double>> maxCharges; // one per channel, Ah
    double interval = 1.0;
    std::optional<std::string> csv; // "{channel}" in it: one file per channel
    std::optional<std::string> plot;
};

int dischargeCells(Context& context, const CellDischargeOptions& options);

struct PulseTestOptions {
    PulseSettings pulse;
    // Repeated through a discharge at the base current every `everyCharge` Ah
    // down to `cutoff` volts; without it, one pulse.
    std::optional<double> everyCharge;
    std::optional<double> cutoff;
    std::optional<std::string> csv;
};

int pulseTest(Context& context, const PulseTestOptions& options);

int runTestPlan(Context& context, const TestPlan& plan, const std::optional<std::string>& csv,
                const std::optional<std::string>& plot);

} // namespace qel900cli
