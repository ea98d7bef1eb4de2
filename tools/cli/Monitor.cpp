// Repeated measurements that leave the load's settings alone.
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "LoadTest.h"
#include "ScaledClock.h"
#include "StopSignal.h"

namespace qel900cli {

int runMonitor(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    // Options are checked before the output and the instrument are fetched, so a wrong interval or
    // count ends the command early.
    const double interval = positiveSeconds(args, "interval").value_or(1.0);
    const auto count = args.integer("count");
    if (count && *count < 1) throw UsageError("--count must be at least 1");

    SampleOutput output(sampleOutputOptions(context, args, {"time_s", "voltage_V", "current_A", "power_W"}));
    StopSignal::install();
    DriverSession& instrument = context.instrument();
    ScaledClock clock(context.timeScale());
    output.begin(runMetadata(context));
    // The table is for people; with --json or the CSV on stdout it stays away.
    const bool table = !context.options().json && !output.csvToStdout();
    if (table) std::printf("%10s  %12s  %12s  %12s\n", "time_s", "voltage_V", "current_A", "power_W");
    clock.restart();
    // Waits are measured from the start, not from the previous row, so the time spent measuring
    // does not add up. With an interval of 1, the row after index 2 is due at 3; if the clock
    // reads 2.4 by then, the wait is 0.6, which wallSeconds converts for the sleep.
    for (long index = 0; !count || index < *count; ++index) {
        // Taken before the three measurements, which follow one another, so it marks the start of
        // the row and the readings are not simultaneous.
        const double time = clock.elapsed();
        const double voltage = instrument.measure(QEL900_MEAS_VOLT);
        const double current = instrument.measure(QEL900_MEAS_CURR);
        const double power = instrument.measure(QEL900_MEAS_POW);
        output.write({time, voltage, current, power});
        if (table) {
            std::printf("%10.3f  %12.6g  %12.6g  %12.6g\n", time, voltage, current, power);
            // Shows a row at once even when stdout is a pipe, where it would otherwise sit in the
            // buffer.
            std::fflush(stdout);
        }
        // Skips the wait after the last row: a count of 3 stops right after index 2.
        if (count && index + 1 >= *count) break;
        // Ctrl-C is the ordinary end of an open-ended monitor.
        if (!StopSignal::sleep(clock.wallSeconds((index + 1) * interval - clock.elapsed()))) break;
    }
    Json summary = Json::object();
    summary["samples"] = static_cast<long long>(output.rows());
    if (output.csvPath()) summary["csv"] = *output.csvPath();
    // A failure thrown here leaves the function before end() gets the summary.
    output.finish(PlotKind::TimeSeries, "");
    output.end(summary);
    return exitSuccess;
}

} // namespace qel900cli
