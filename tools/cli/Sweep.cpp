// A stepped curve: the level of one mode from one value to another, with
// a measurement at each step.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Commands.h"
#include "Levels.h"
#include "LoadTest.h"
#include "Progress.h"
#include "ScaledClock.h"
#include "StopSignal.h"
#include "TextReport.h"

namespace qel900cli {

namespace {

// Holds everything that differs between the modes, so runSweep() needs no branch for each. A new
// mode needs a row whose level name is in the level table and whose setter fits the level code
// beside it.
struct SweepMode {
    const char* name;
    const char* levelName; // in the level table
    ViInt32 mode;
    ViInt32 level;
    RealSetter set;
    const char* setterName;
    const char* column; // the CSV column of the programmed level
};

const SweepMode sweepModes[] = {
    {"cc", "current", QEL900_MODE_CURR, QEL900_CURR, qel900_setCurrent, "qel900_setCurrent", "setpoint_A"},
    {"cr", "resistance", QEL900_MODE_RES, QEL900_RES, qel900_setResistance, "qel900_setResistance", "setpoint_ohm"},
    {"cv", "voltage", QEL900_MODE_VOLT, QEL900_VOLT, qel900_setVoltage, "qel900_setVoltage", "setpoint_V"},
};

// Takes only the short names, in any letter case: "CC" passes, "current" does not.
const SweepMode& parseSweepMode(const std::string& text)
{
    const std::string word = lowerCase(text);
    for (const auto& mode : sweepModes) {
        if (word == mode.name) return mode;
    }
    throw UsageError("--mode must be cc, cr or cv, not '" + text + "'");
}

// Every step is checked before the input goes on: a range that holds them
// all is chosen, and a sweep that no range holds is refused.
void checkSteps(Context& context, DriverSession& instrument, const SweepMode& mode, double from, double to)
{
    // Dereferenced directly, so the mode's level name must be one that findLevel() knows.
    const Level& level = *findLevel(mode.levelName);
    // A sweep may run downwards: from 10 to 2 gives a lowest of 2 and a highest of 10.
    const double lowest = std::min(from, to);
    const double highest = std::max(from, to);
    // Comes before the limits are read, because those depend on the range that is then active.
    const std::string change = chooseRangeFor(instrument, level, highest);
    if (!change.empty()) context.note(change);
    ViReal64 low = 0.0;
    ViReal64 high = 0.0;
    instrument.check(level.get(instrument.vi(), formItem(level.item, LevelForm::Min), &low), level.getterName);
    instrument.check(level.get(instrument.vi(), formItem(level.item, LevelForm::Max), &high), level.getterName);
    // The margin is a billionth of the limit, so rounding does not refuse a sweep that ends
    // exactly on it: a limit of 40 allows 0.00000004 more. A limit of 0 has no margin.
    if (lowest < low - 1e-9 * std::fabs(low) || highest > high + 1e-9 * std::fabs(high)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the sweep from %g to %g %s leaves what the %s can set in one range "
                      "(%g to %g %s); no step was run",
                      from, to, level.unit, instrument.model().c_str(), low, high, level.unit);
        throw ToolFailure(text);
    }
}

} // namespace

int runSweep(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    const auto modeText = args.value("mode");
    if (!modeText) throw UsageError("option --mode is required");
    const SweepMode& mode = parseSweepMode(*modeText);
    const double from = args.requiredReal("from");
    const double to = args.requiredReal("to");
    const auto steps = args.integer("steps");
    if (!steps) throw UsageError("option --steps is required");
    if (*steps < 1) throw UsageError("--steps must be at least 1");
    const double dwell = positiveSeconds(args, "dwell").value_or(1.0);

    // Set up ahead of the LoadTest, so an unusable CSV or plot name ends the command before the
    // load is used.
    SampleOutput output(sampleOutputOptions(context, args, {"step", mode.column, "voltage_V", "current_A", "power_W"}));
    // The handlers must be in place before the input goes on, or Ctrl-C could end the process
    // while the load still draws current.
    StopSignal::install();
    LoadTest test(context);
    DriverSession& instrument = test.instrument();

    Json points = Json::array();
    StopReason reason = StopReason::Completed;
    Progress progress;
    try {
        ScaledClock clock(context.timeScale());
        output.begin(runMetadata(context));
        checkSteps(context, instrument, mode, from, to);
        instrument.check(qel900_setMode(instrument.vi(), mode.mode), "qel900_setMode");
        // Programs the first level while the input has not yet been switched on here, so the load
        // starts at this value and not at an earlier setting.
        instrument.check(mode.set(instrument.vi(), mode.level, from), mode.setterName);
        test.switchInputOn();
        for (long step = 0; step < *steps && !StopSignal::requested(); ++step) {
            // Both ends are included: from 1 to 5 in 5 steps gives 1, 2, 3, 4 and 5. A single step
            // stays at the start, which also avoids a division by zero.
            const double level = *steps == 1 ? from : from + (to - from) * step / (*steps - 1);
            instrument.check(mode.set(instrument.vi(), mode.level, level), mode.setterName);
            // The dwell is instrument time: at a scale of 10, 1 second takes 0.1 wall seconds. A
            // stop during it ends the sweep without a row for this step.
            if (!StopSignal::sleep(clock.wallSeconds(dwell))) {
                reason = StopReason::Interrupted;
                break;
            }
            const double voltage = instrument.measure(QEL900_MEAS_VOLT);
            const double current = instrument.measure(QEL900_MEAS_CURR);
            // Computed from the two readings above, which are taken one after the other, and not
            // measured itself.
            const double power = voltage * current;
            output.write({static_cast<double>(step + 1), level, voltage, current, power});
            Json point = Json::object();
            point["step"] = step + 1;
            point[mode.column] = level;
            point["voltage_V"] = voltage;
            point["current_A"] = current;
            point["power_W"] = power;
            points.push_back(point);
            char line[160];
            std::snprintf(line, sizeof line, "step %ld/%ld  %s %g  %8.4f V  %8.4f A", step + 1, *steps, mode.column,
                          level, voltage, current);
            progress.show(line);
            // Read after the row is written, so the step at which the protection tripped stays in
            // the data.
            if (test.questionableCondition() & questionableProtectionOff) {
                reason = StopReason::Protection;
                break;
            }
        }
    } catch (const std::exception& failure) {
        // Removes the live line first, so that an error message does not run into it.
        progress.clear();
        test.fail(failure);
    }
    // Catches a stop that came outside the dwell, for example during a measurement, where the loop
    // ends with the reason still at Completed. It also takes precedence over a protection trip.
    if (StopSignal::requested()) reason = StopReason::Interrupted;
    progress.clear();
    Json summary = test.end(reason);
    summary["mode"] = mode.name;
    summary["from"] = from;
    summary["to"] = to;
    summary["steps"] = *steps;
    // Counts the rows written, which can be fewer than the steps asked for: a stop in the dwell of
    // step 4 of 10 gives 3.
    summary["points"] = static_cast<long long>(output.rows());
    char title[96];
    std::snprintf(title, sizeof title, "Sweep in %s mode from %g to %g", mode.name, from, to);
    const int status = test.finishData(output, PlotKind::Curve, title, summary);
    output.end(summary);
    if (!context.options().json) {
        Json document = Json::object();
        document["summary"] = summary;
        document["points"] = points;
        context.emitText(renderText(document), output.csvToStdout());
    }
    return status;
}

} // namespace qel900cli
