#pragma once
// A test plan: the steps of a battery test read from a TOML file, checked
// whole before anything is switched on. Each step keeps the line it was
// written on, so that every refusal can point at it.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel900cli {

// A plan the tool will not run: "FILE:LINE: reason".
class PlanError : public std::runtime_error {
public:
    explicit PlanError(const std::string& message) : std::runtime_error(message) {}
};

// How a discharge loads the cell. The KX family has no constant-power mode,
// so power is held by adjusting the current at every sample.
enum class LoadKind { Current, Power, Resistance };
const char* loadKindName(LoadKind kind);

// What ends a discharge or a rest; any that is set ends it.
struct EndCondition {
    std::optional<double> voltage; // below this many volts
    std::optional<double> time; // after this many seconds
    std::optional<double> charge; // after this many Ah
};

// A DC internal-resistance pulse: `base` amperes, then `current` amperes for
// `width` seconds, with readings just before the step and at each time of
// `at` after it.
struct PulseSettings {
    double base = 0.0;
    double current = 0.0;
    double width = 0.0;
    double settle = 1.0; // seconds at the base current before the step
    std::vector<double> at;
};

// The reading times when none are given: 10 ms and 1 s, those of them that
// lie within the width, else the end of the pulse.
std::vector<double> defaultPulseTimes(double width);

enum class StepKind { Discharge, Rest, Pulse, Repeat };
const char* stepKindName(StepKind kind);

struct PlanStep {
    StepKind kind = StepKind::Rest;
    int line = 0;
    LoadKind load = LoadKind::Current; // discharge
    double level = 0.0; // discharge: A, W or ohms
    EndCondition until; // discharge and rest
    PulseSettings pulse; // pulse
    long count = 0; // repeat
    std::vector<PlanStep> steps; // repeat
};

struct TestPlan {
    std::string path;
    double interval = 1.0; // seconds between samples
    // A reading below this ends the whole plan, whatever step is running.
    std::optional<double> cutoff;
    std::vector<PlanStep> steps;
};

// Reads and checks a plan; throws PlanError with the file, line and reason.
TestPlan readTestPlan(const std::string& path);
TestPlan parseTestPlan(const std::string& text, const std::string& name);

// Refuses a plan whose currents exceed what the load can draw.
void checkPlanAgainstRating(const TestPlan& plan, double maxCurrent);

// The steps as they run, with every repeat unrolled, each numbered from 1.
struct PlannedStep {
    int number;
    const PlanStep* step;
};
std::vector<PlannedStep> unrollPlan(const TestPlan& plan);

} // namespace qel900cli
