// The battery test: constant current until the voltage falls below the
// cutoff or the time limit passes.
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

// The running totals, which also hold the latest sample: its time and current serve as the left
// edge of the next integration step.
struct DischargeTotals {
    double time = 0.0;
    double voltage = 0.0;
    double current = 0.0;
    double charge = 0.0; // Ah
    double energy = 0.0; // Wh
};

std::string progressLine(const DischargeTotals& t)
{
    char text[160];
    std::snprintf(text, sizeof text, "%9.1f s  %8.4f V  %8.4f A  %10.5f Ah  %10.5f Wh", t.time, t.voltage, t.current,
                  t.charge, t.energy);
    return text;
}

} // namespace

int runDischarge(Context& context, const CommandArgs& args)
{
    // Handed over before anything here is checked, so the argument rules below bind only the plain
    // discharge.
    if (wantsCellDischarge(args)) return runCellDischarge(context, args);
    args.expectOperands(0, 0);
    const double current = args.requiredReal("current");
    const double cutoff = args.requiredReal("cutoff");
    const auto maxTime = positiveSeconds(args, "max-time");
    const double interval = positiveSeconds(args, "interval").value_or(1.0);

    // The files come first: a test that could not keep its data does not start.
    SampleOutput output(
        sampleOutputOptions(context, args, {"time_s", "voltage_V", "current_A", "power_W", "charge_Ah", "energy_Wh"}));
    StopSignal::install();
    LoadTest test(context);
    DriverSession& instrument = test.instrument();
    // NaN means "never measured" and becomes a null start voltage in the summary, as when a call
    // fails before the first reading.
    double openCircuit = NAN;
    DischargeTotals totals;
    StopReason reason = StopReason::Completed;
    Progress progress;
    try {
        ScaledClock clock(context.timeScale());
        if (clock.scale() != 1.0) {
            context.note("time runs " + formatScalar(Json(clock.scale())) +
                         " times faster here; times are instrument seconds");
        }
        output.begin(runMetadata(context));
        // Mode, range and level are all sent before the input is switched on, so the source meets
        // the load at its final setting.
        instrument.check(qel900_setMode(instrument.vi(), QEL900_MODE_CURR), "qel900_setMode");
        const std::string rangeChange = chooseRangeFor(instrument, *findLevel("current"), current);
        if (!rangeChange.empty()) context.note(rangeChange);
        instrument.check(qel900_setCurrent(instrument.vi(), QEL900_CURR, current), "qel900_setCurrent");
        // Read before switchInputOn(), hence the source's voltage without this test's load.
        openCircuit = instrument.measure(QEL900_MEAS_VOLT);
        // Strictly below: a source exactly at the cutoff is still tested.
        if (openCircuit < cutoff) {
            reason = StopReason::NotStarted;
            char text[160];
            std::snprintf(text, sizeof text,
                          "the source is at %g V, already below the cutoff of %g V: nothing was "
                          "discharged and the input stayed off",
                          openCircuit, cutoff);
            context.note(text);
        } else {
            test.switchInputOn();
            // Restarted after the input is on, so that setup time does not count towards the
            // duration or the time limit.
            clock.restart();
            double previousPower = 0.0;
            for (long index = 0;; ++index) {
                if (StopSignal::requested()) {
                    reason = StopReason::Interrupted;
                    break;
                }
                const double time = clock.elapsed();
                const double voltage = instrument.measure(QEL900_MEAS_VOLT);
                const double measured = instrument.measure(QEL900_MEAS_CURR);
                const double power = voltage * measured;
                // The first sample has no predecessor, so it adds nothing and the totals start at
                // zero.
                if (index > 0) {
                    // Trapezoids between samples, in hours.
                    const double hours = (time - totals.time) / 3600.0;
                    // totals still holds the previous sample here, so these lines must stay ahead
                    // of the updates below. For example, 1 A at 10 s and 2 A at 20 s add 1.5 A
                    // times 10/3600 h, about 0.00417 Ah.
                    totals.charge += (measured + totals.current) / 2.0 * hours;
                    totals.energy += (power + previousPower) / 2.0 * hours;
                }
                totals.time = time;
                totals.voltage = voltage;
                totals.current = measured;
                previousPower = power;
                // Written before the stop conditions are tested, so the sample that ends the test
                // is in the file and in the totals.
                output.write({time, voltage, measured, power, totals.charge, totals.energy});
                progress.show(progressLine(totals));

                // The order of these tests decides the reported reason: a sample that is below the
                // cutoff and also past the time limit counts as Cutoff.
                if (voltage < cutoff) {
                    reason = StopReason::Cutoff;
                    break;
                }
                if (test.questionableCondition() & questionableProtectionOff) {
                    reason = StopReason::Protection;
                    break;
                }
                if (maxTime && time >= *maxTime) {
                    reason = StopReason::TimeLimit;
                    break;
                }
                // Due times are multiples of the interval since the start, not since the last
                // sample, so the time spent measuring does not add up to drift. The limit caps the
                // last wait: with an interval of 1 s and a limit of 2.5 s, samples are due at 0,
                // 1, 2 and 2.5 s.
                const double next = std::min((index + 1) * interval, maxTime.value_or(HUGE_VAL));
                // The due time is in instrument seconds and the sleep in wall-clock seconds, hence
                // the conversion. A false result means that a stop request cut the wait short.
                if (!StopSignal::sleep(clock.wallSeconds(next - clock.elapsed()))) {
                    reason = StopReason::Interrupted;
                    break;
                }
            }
        }
    } catch (const std::exception& failure) {
        progress.clear();
        test.fail(failure);
    }
    // A stop request can also arrive after the loop's last look at it, and then replaces the
    // reason found. Cutoff is kept, because that discharge had already reached its end.
    if (StopSignal::requested() && reason != StopReason::Cutoff) reason = StopReason::Interrupted;
    progress.clear();
    Json summary = test.end(reason);
    const bool sampled = output.rows() > 0;
    summary["duration_s"] = totals.time;
    summary["charge_Ah"] = totals.charge;
    summary["energy_Wh"] = totals.energy;
    summary["start_voltage_V"] = std::isnan(openCircuit) ? Json() : Json(openCircuit);
    // Without samples the total is just its initial 0 V, which would read as a measurement, so
    // null is given.
    summary["end_voltage_V"] = sampled ? Json(totals.voltage) : Json();
    summary["current_set_A"] = current;
    summary["cutoff_V"] = cutoff;
    summary["samples"] = static_cast<long long>(output.rows());
    char title[96];
    std::snprintf(title, sizeof title, "Discharge at %g A to %g V", current, cutoff);
    const int status = test.finishData(output, PlotKind::TimeSeries, title, summary);
    output.end(summary);
    // The readable summary moves to stderr when the CSV occupies stdout, which keeps the data
    // parseable.
    if (!context.options().json) context.emitText(renderText(summary), output.csvToStdout());
    return status;
}

} // namespace qel900cli
