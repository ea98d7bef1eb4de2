/*
 * Runs three kinds of battery test on the load: a discharge of several channels at once, a
 * resistance pulse test, and a plan made of steps. Each sets up its output before it builds a
 * LoadTest, a clock and a CellSet, then programs the load, switches the input on, restarts the
 * clock and samples in a loop. ChannelDischarge decides when a discharge ends, for a channel as
 * well as for a plan step, and runPulse serves both the pulse test and the plans. An exception in
 * the loop is handed to LoadTest::fail, after which the common tail still ends the test, finishes
 * the data and reports a summary.
 */
#include "CellDischarge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "CellSet.h"
#include "ChannelList.h"
#include "Commands.h"
#include "CsvLog.h"
#include "LoadTest.h"
#include "Plot.h"
#include "Progress.h"
#include "SampleOutput.h"
#include "ScaledClock.h"
#include "StopSignal.h"
#include "TemporaryFile.h"
#include "TextReport.h"

namespace qel900cli {

namespace {

// Names and values are paired by position alone, so this order must match sampleRow. A discharge
// puts the channel in front of both, and a plan appends the step number to both.
const std::vector<std::string> sampleColumns = {"time_s",  "voltage_V", "current_A",
                                                "power_W", "charge_Ah", "energy_Wh"};

std::vector<double> sampleRow(const CellTotals& t)
{
    return {t.time, t.voltage, t.current, t.power, t.charge, t.energy};
}

// %g drops trailing zeros, so a current of 2.50 reads "2.5 A". A kind that is neither current nor
// power is written in ohms.
std::string levelText(LoadKind kind, double level)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g %s", level,
                  kind == LoadKind::Current ? "A"
                  : kind == LoadKind::Power ? "W"
                                            : "ohm");
    return text;
}

// Prefix for notes, empty for channel 0, so that a note about the session's own channel carries no
// number.
std::string channelName(long channel)
{
    return channel > 0 ? "channel " + std::to_string(channel) + ": " : "";
}

void noteTimeScale(Context& context)
{
    if (context.timeScale() != 1.0) {
        context.note("time runs " + formatScalar(Json(context.timeScale())) +
                     " times faster here; times are instrument seconds");
    }
}

// One channel of a discharge: its load, its own end, and its totals.
struct ChannelDischarge {
    long channel = 0;
    LoadKind kind = LoadKind::Current;
    double level = 0.0;
    EndCondition end;
    // Upper bound for the current in constant power, where a falling voltage would otherwise ask
    // for more and more.
    double maxCurrent = 0.0;
    // NaN until it is measured; summary turns that into null, so a channel that was not read does
    // not appear as 0 V.
    double openVoltage = NAN;
    CellTotals totals;
    // Set once the channel may discharge and cleared by stop. If it is still true after the
    // sampling loop, the channel did not reach its own end, and dischargeCells gives it the reason
    // the whole run ended.
    bool running = false;
    StopReason reason = StopReason::Completed;
    std::vector<CellReading> trace; // for the plot

    // Takes one sample; returns false once the channel's end is reached.
    bool sample(CellSet& cells, const CellReading& r, double startTime)
    {
        // Totals, trace and time limit count from startTime: 0 for a channel discharge, the start
        // of the step on the plan's clock for a plan step. With a start of 120 s, a reading at 150
        // s counts as 30 s.
        CellReading shifted = r;
        shifted.time = r.time - startTime;
        totals.add(shifted);
        trace.push_back(shifted);
        // The order of these checks decides which reason is kept when one sample meets several
        // ends. The sample is already in the totals by now, so the last one counts too. The
        // voltage must be strictly below the cutoff: 3.0 V at a cutoff of 3.0 V goes on, while
        // charge and time end the run on equality.
        if (end.voltage && r.voltage < *end.voltage) return stop(StopReason::Cutoff);
        if (end.charge && totals.charge >= *end.charge) return stop(StopReason::Completed);
        if (end.time && shifted.time >= *end.time) return stop(StopReason::TimeLimit);
        // The instrument is asked only when none of the ends above applied. One set bit of the
        // mask is enough to end the run.
        if (cells.questionable(channel) & questionableProtectionOff) return stop(StopReason::Protection);
        // The KX family has no constant-power mode: the current follows the voltage.
        if (kind == LoadKind::Power) cells.setCurrent(channel, currentForPower(level, r.voltage, maxCurrent));
        return true;
    }

    // Returns false so that sample can record the reason and leave in one statement. The input is
    // not switched off here; that is left to the caller, since a plan keeps it on between steps.
    bool stop(StopReason why)
    {
        reason = why;
        running = false;
        return false;
    }

    Json summary() const
    {
        // Values that were not measured become null instead of 0 or NaN: the start voltage when it
        // is NaN, the end voltage when there are no samples, the cutoff when none is set.
        Json s = Json::object();
        if (channel > 0) s["channel"] = static_cast<long long>(channel);
        s["stopped"] = stopReasonText(reason);
        s["duration_s"] = totals.time;
        s["charge_Ah"] = totals.charge;
        s["energy_Wh"] = totals.energy;
        s["start_voltage_V"] = std::isnan(openVoltage) ? Json() : Json(openVoltage);
        s["end_voltage_V"] = totals.samples ? Json(totals.voltage) : Json();
        // The unit is part of the key, so the name of the level's entry changes with the load
        // kind.
        const char* unit = kind == LoadKind::Current ? "_A" : kind == LoadKind::Power ? "_W" : "_ohm";
        s[std::string(loadKindName(kind)) + "_set" + unit] = level;
        s["cutoff_V"] = end.voltage ? Json(*end.voltage) : Json();
        s["samples"] = static_cast<long long>(totals.samples);
        return s;
    }
};

// The plot's data: each channel one block, so that the fixed script draws a
// curve per block.
void drawChannelPlot(const std::vector<ChannelDischarge>& runs, const std::string& png, const std::string& title)
{
    size_t points = 0;
    std::string data;
    std::string labels;
    for (const ChannelDischarge& run : runs) {
        // A channel without samples gets neither a block nor a label, which keeps the labels in
        // step with the blocks.
        if (run.trace.empty()) continue;
        for (const CellReading& r : run.trace) {
            data += formatDigits(r.time, 10) + "," + formatDigits(r.voltage, 10) + "\n";
        }
        // The last row has already ended its line, so these leave two empty lines between one
        // block and the next.
        data += "\n\n";
        points += run.trace.size();
        labels += (labels.empty() ? "" : " ") + std::to_string(run.channel);
    }
    // Reached when no channel took a sample, for instance when all were below their cutoff. The
    // caller turns the exception into a note and a failure status.
    if (points == 0) throw ToolFailure("no samples to plot");
    // A named object, so that the file lives until drawPlot returns; drawPlot is given only its
    // path.
    const TemporaryFile file("qel900-channels", data);
    drawPlot(PlotKind::Channels, file.path(), png, title, {labels});
}

} // namespace

int dischargeCells(Context& context, const CellDischargeOptions& o)
{
    // With no channels given, the list holds the single entry 0. Levels, cutoffs and limits are
    // read by the same index as the channels, so each of those vectors needs one entry per
    // channel, and one entry in this case too.
    const std::vector<long> channels = o.channels.empty() ? std::vector<long>{0} : o.channels;
    const bool perChannelFiles = o.csv && o.csv->find("{channel}") != std::string::npos;
    // The files come first: a test that could not keep its data does not start.
    // One output carries every row (with its channel) to the CSV file or the
    // JSON stream; with {channel} in the name each channel has a file of its own.
    std::vector<std::string> columns = sampleColumns;
    columns.insert(columns.begin(), "channel");
    SampleOutputOptions shared;
    // Without a path the shared output still takes every row, because the JSON stream and the
    // sample count of the summary come from it.
    shared.csvPath = perChannelFiles ? std::nullopt : o.csv;
    shared.columns = columns;
    shared.digits = context.digits();
    shared.json = context.options().json;
    SampleOutput output(shared);
    std::vector<std::unique_ptr<SampleOutput>> files;
    if (perChannelFiles) {
        for (long c : channels) {
            SampleOutputOptions own;
            own.csvPath = channelFileName(*o.csv, c);
            own.columns = sampleColumns;
            own.digits = context.digits();
            files.push_back(std::make_unique<SampleOutput>(own));
        }
    }
    if (o.plot) checkPlotOutput(*o.plot);
    StopSignal::install();
    LoadTest test(context);
    ScaledClock clock(context.timeScale());
    CellSet cells(test, clock);
    noteTimeScale(context);

    std::vector<ChannelDischarge> runs(channels.size());
    StopReason reason = StopReason::Completed;
    Progress progress;
    try {
        const Json metadata = runMetadata(context);
        output.begin(metadata);
        for (size_t i = 0; i < files.size(); ++i) {
            Json own = metadata;
            own["channel"] = channels[i];
            files[i]->begin(own);
        }
        // All channels are measured and programmed before the first input goes on, so a failure in
        // this loop happens before any cell is loaded by the test.
        for (size_t i = 0; i < channels.size(); ++i) {
            ChannelDischarge& run = runs[i];
            run.channel = channels[i];
            run.kind = o.kind;
            run.level = o.levels[i];
            run.end.voltage = o.cutoffs[i];
            run.end.time = o.maxTimes[i];
            run.end.charge = o.maxCharges[i];
            cells.select(run.channel);
            run.maxCurrent = cells.maxCurrent(run.channel);
            // Must come before program, since constant power derives its first current from this
            // voltage: 24 W at 12 V starts at 2 A.
            run.openVoltage = cells.read(run.channel).voltage;
            const std::string rangeChange = cells.program(run.channel, run.kind, run.level, run.openVoltage);
            if (!rangeChange.empty()) context.note(channelName(run.channel) + rangeChange);
            // Such a channel keeps running false, so it is neither switched on nor sampled, while
            // the other channels go ahead.
            if (run.openVoltage < o.cutoffs[i]) {
                run.reason = StopReason::NotStarted;
                char text[160];
                std::snprintf(text, sizeof text,
                              "the source is at %g V, already below the cutoff of %g V: nothing was "
                              "discharged and the input stayed off",
                              run.openVoltage, o.cutoffs[i]);
                context.note(channelName(run.channel) + text);
            } else {
                run.running = true;
            }
        }
        // A loop of its own brings the inputs on close together, as the channels share one clock.
        // A stop asked for meanwhile leaves the remaining inputs off; those channels stay marked
        // as running and are reported as interrupted.
        for (ChannelDischarge& run : runs) {
            if (run.running && !StopSignal::requested()) cells.inputOn(run.channel);
        }
        clock.restart();
        for (long index = 0;; ++index) {
            if (StopSignal::requested()) {
                reason = StopReason::Interrupted;
                break;
            }
            std::string line;
            // Becomes true when at least one channel goes on after this pass.
            bool any = false;
            for (size_t i = 0; i < runs.size(); ++i) {
                ChannelDischarge& run = runs[i];
                if (!run.running) continue;
                const CellReading r = cells.read(run.channel);
                const bool going = run.sample(cells, r, 0.0);
                // Built after sample has added the reading, so that a channel's last row agrees
                // with the totals in its summary.
                std::vector<double> row = sampleRow(run.totals);
                // Written before the channel number is put in front, as a file per channel has no
                // such column. The files have the same index as the runs.
                if (perChannelFiles) files[i]->write(row);
                row.insert(row.begin(), static_cast<double>(run.channel));
                output.write(row);
                // A cell is unloaded as soon as its own end is reached, after its row is stored,
                // and does not wait for the others.
                if (!going) cells.inputOff(run.channel);
                any = any || going;
                char text[80];
                std::snprintf(text, sizeof text, "%s%ld: %.3f V %.3f Ah", line.empty() ? "" : "  ", run.channel,
                              r.voltage, run.totals.charge);
                line += text;
            }
            if (!line.empty()) progress.show(line);
            if (!any) break;
            // Deadlines count from the clock's start and not from the last sample, so the time
            // spent on readings does not add up. With an interval of 1 s and the clock at 4.3 s
            // after index 4, the wait is 0.7 s.
            const double next = (index + 1) * o.interval;
            if (!StopSignal::sleep(clock.wallSeconds(next - clock.elapsed()))) {
                reason = StopReason::Interrupted;
                break;
            }
        }
    } catch (const std::exception& failure) {
        progress.clear();
        // The exception goes no further, so the samples taken so far still reach the files, the
        // plot and the summary.
        test.fail(failure);
    }
    progress.clear();
    // Asked again because a stop can arrive after the loop's last check, for example while the
    // final pass is reading.
    if (StopSignal::requested()) reason = StopReason::Interrupted;
    for (ChannelDischarge& run : runs) {
        // Channels that stopped by themselves keep their reason. For those still running, a failed
        // test outranks an interruption.
        if (run.running) run.reason = test.failed() ? StopReason::Failed : reason;
    }
    // The whole test ended well when every channel reached its own end; a
    // channel that could not start fails it, as a single discharge would.
    StopReason overall = StopReason::Completed;
    // NotStarted replaces only Completed, while interruption, protection and failure replace
    // whatever stands, the later channel winning. A channel's cutoff or time limit changes
    // nothing: Cutoff, NotStarted and Protection in this order give Protection.
    for (const ChannelDischarge& run : runs) {
        if (run.reason == StopReason::NotStarted && overall == StopReason::Completed) overall = run.reason;
        if (run.reason == StopReason::Interrupted || run.reason == StopReason::Protection ||
            run.reason == StopReason::Failed) {
            overall = run.reason;
        }
    }
    Json summary = test.end(overall);
    if (o.csv) summary["csv"] = *o.csv;
    int status = test.exitStatus();
    try {
        output.finish(PlotKind::Channels, "");
        for (auto& file : files) file->finish(PlotKind::Channels, "");
    } catch (const ToolFailure& failure) {
        context.note(failure.what());
        // Trouble with the output turns a success into a failure, but a status that the test has
        // already set is kept.
        if (status == exitSuccess) status = exitFailure;
    }
    if (o.plot) {
        try {
            // Channels at different levels have no single level to name, so the title gives their
            // number: 1, 1 and 2 A make "Discharge of 3 cells". With equal levels the first one
            // speaks for all.
            const bool same =
                std::all_of(o.levels.begin(), o.levels.end(), [&](double level) { return level == o.levels.front(); });
            std::string title = same ? "Discharge at " + levelText(o.kind, o.levels.front())
                                     : "Discharge of " + std::to_string(channels.size()) + " cells";
            drawChannelPlot(runs, *o.plot, title);
            summary["plot"] = *o.plot;
        } catch (const ToolFailure& failure) {
            context.note(failure.what());
            if (status == exitSuccess) status = exitFailure;
        }
    }
    if (test.failed()) summary["error"] = test.failure();
    Json perChannel = Json::array();
    for (const ChannelDischarge& run : runs) perChannel.push_back(run.summary());
    summary["samples"] = static_cast<long long>(output.rows());
    if (context.options().json) {
        Json last = summary;
        last["channels"] = perChannel;
        output.end(last);
    } else {
        context.emitText(renderText(summary) + "\n" + renderText(perChannel), output.csvToStdout());
    }
    return status;
}

// ---- Pulse ----

namespace {

struct PulseReading {
    double at = 0.0; // nominal seconds after the step
    double actual = 0.0; // when the reading was taken
    double voltage = 0.0;
    double current = 0.0;
    // Stays NaN when the current did not change, since no resistance follows from that; pulseJson
    // writes it as null.
    double resistance = NAN;
};

struct PulseResult {
    double charge = 0.0; // Ah drawn before this pulse
    // Taken at the base current after settling; each resistance of the pulse is worked out against
    // this reading.
    CellReading before;
    std::vector<PulseReading> readings;
};

using SampleSink = std::function<void(const CellReading&)>;

// Waits until `until` instrument seconds; false when a stop was asked for.
bool waitUntil(const ScaledClock& clock, double until)
{
    return StopSignal::sleep(clock.wallSeconds(until - clock.elapsed()));
}

// One pulse on a channel whose input is on at the base current: readings
// just before the step and at each set time after it, then back to the base.
// Returns false when interrupted.
bool runPulse(CellSet& cells, long channel, const PulseSettings& pulse, const ScaledClock& clock, PulseResult& result,
              const SampleSink& sink)
{
    // The base current is held for the settling time so that an earlier change of load does not
    // disturb the reading before the step. An interruption here leaves the result without readings
    // and the channel at the base current.
    cells.setCurrent(channel, pulse.base);
    if (!waitUntil(clock, clock.elapsed() + pulse.settle)) return false;
    result.before = cells.read(channel);
    sink(result.before);
    cells.setCurrent(channel, pulse.current);
    // Taken once the command has returned, so the set times do not include the time it needs.
    const double step = clock.elapsed();
    // Sorted in a copy because the waits only run forward: with 1 s listed before 0.1 s, the
    // second reading would come too late.
    std::vector<double> times = pulse.at;
    std::sort(times.begin(), times.end());
    bool interrupted = false;
    for (double at : times) {
        if (!waitUntil(clock, step + at)) {
            interrupted = true;
            break;
        }
        const CellReading r = cells.read(channel);
        sink(r);
        PulseReading p;
        p.at = at;
        p.actual = r.time - step;
        p.voltage = r.voltage;
        p.current = r.current;
        // Resistance is the voltage drop over the rise in measured current: 4.0 V at 1 A and then
        // 3.9 V at 3 A give 0.1 / 2 = 0.05 ohm. A change of 1e-9 A or less is skipped, as dividing
        // by it would give a meaningless figure.
        const double di = r.current - result.before.current;
        if (std::fabs(di) > 1e-9) p.resistance = (result.before.voltage - r.voltage) / di;
        result.readings.push_back(p);
    }
    if (!interrupted && !waitUntil(clock, step + pulse.width)) interrupted = true;
    // Done after an interruption as well, so that the channel is handed back at the base current
    // either way.
    cells.setCurrent(channel, pulse.base);
    return !interrupted;
}

Json pulseJson(const PulseResult& r, int number)
{
    // One row per reading, each repeating the pulse number, the charge and the values before the
    // step, so that it can be read alone. pulseTest looks these keys up by its column names, so
    // the two lists must agree.
    Json rows = Json::array();
    for (const PulseReading& p : r.readings) {
        Json row = Json::object();
        row["pulse"] = static_cast<long long>(number);
        row["charge_Ah"] = r.charge;
        row["at_s"] = p.at;
        row["actual_s"] = roundToDigits(p.actual, 6);
        row["voltage_before_V"] = r.before.voltage;
        row["current_before_A"] = r.before.current;
        row["voltage_V"] = p.voltage;
        row["current_A"] = p.current;
        row["resistance_ohm"] = std::isnan(p.resistance) ? Json() : Json(roundToDigits(p.resistance, 6));
        rows.push_back(row);
    }
    return rows;
}

} // namespace

int pulseTest(Context& context, const PulseTestOptions& o)
{
    const std::vector<std::string> columns = {"pulse",     "charge_Ah",        "at_s",
                                              "actual_s",  "voltage_before_V", "current_before_A",
                                              "voltage_V", "current_A",        "resistance_ohm"};
    SampleOutputOptions options;
    options.csvPath = o.csv;
    options.columns = columns;
    options.digits = context.digits();
    options.json = context.options().json;
    SampleOutput output(options);
    StopSignal::install();
    LoadTest test(context);
    ScaledClock clock(context.timeScale());
    CellSet cells(test, clock);
    noteTimeScale(context);
    Json rows = Json::array();
    StopReason reason = StopReason::Completed;
    int pulses = 0;
    CellTotals totals;
    Progress progress;
    try {
        output.begin(runMetadata(context));
        // The range must hold the larger of the two currents; no range that does
        // is refused before the input goes on.
        const std::string rangeChange =
            cells.program(0, LoadKind::Current, std::max(o.pulse.base, o.pulse.current), 0.0);
        if (!rangeChange.empty()) context.note(rangeChange);
        // program has left the larger of the two currents set. It is lowered to the base before
        // the input goes on, so that the source does not meet the pulse current early.
        cells.setCurrent(0, o.pulse.base);
        const double open = cells.read(0).voltage;
        if (o.cutoff && open < *o.cutoff) {
            reason = StopReason::NotStarted;
            context.note("the source is already below the cutoff: nothing was discharged and the input "
                         "stayed off");
        } else {
            cells.inputOn(0);
            clock.restart();
            // A single pulse leaves the totals alone, and its summary shows a charge of 0. In a
            // repeated test the pulse readings are added, so the charge drawn by a pulse counts
            // towards the next one.
            const SampleSink none = [](const CellReading&) {};
            const SampleSink count = [&](const CellReading& r) { totals.add(r); };
            // Starting at 0 makes the first pulse due at once, before the discharge has drawn
            // anything.
            double nextPulseAt = 0.0; // Ah
            for (;;) {
                if (StopSignal::requested()) {
                    reason = StopReason::Interrupted;
                    break;
                }
                if (totals.charge >= nextPulseAt) {
                    PulseResult result;
                    result.charge = totals.charge;
                    const bool done = runPulse(cells, 0, o.pulse, clock, result, o.everyCharge ? count : none);
                    ++pulses;
                    const Json pulseRows = pulseJson(result, pulses);
                    for (const Json& row : pulseRows) {
                        rows.push_back(row);
                        std::vector<double> values;
                        for (const std::string& c : columns) {
                            const auto v = row.find(c);
                            // A null, such as a resistance that could not be worked out, becomes
                            // NaN so that the row keeps its full width.
                            values.push_back(v != row.end() && v->is_number() ? v->get<double>() : NAN);
                        }
                        output.write(values);
                    }
                    progress.show("pulse " + std::to_string(pulses) + " at " + formatScalar(Json(result.charge)) +
                                  " Ah");
                    if (!done) {
                        reason = StopReason::Interrupted;
                        break;
                    }
                    if (!o.everyCharge) break;
                    // Counted from the charge before this pulse: with 0.5 Ah between pulses and
                    // one begun at 1.02 Ah, the next is due at 1.52 Ah. Repeated pulses need a
                    // cutoff to be set, as it is what ends the discharge.
                    nextPulseAt = result.charge + *o.everyCharge;
                    bool low = false;
                    // The voltage under the pulse current counts too, so a sag below the cutoff
                    // during a pulse ends the test.
                    for (const PulseReading& p : result.readings) low = low || p.voltage < *o.cutoff;
                    if (low) {
                        reason = StopReason::Cutoff;
                        break;
                    }
                }
                // Between pulses the cell discharges at the base current.
                if (!waitUntil(clock, clock.elapsed() + 1.0)) {
                    reason = StopReason::Interrupted;
                    break;
                }
                const CellReading r = cells.read(0);
                totals.add(r);
                if (r.voltage < *o.cutoff) {
                    reason = StopReason::Cutoff;
                    break;
                }
            }
        }
    } catch (const std::exception& failure) {
        progress.clear();
        test.fail(failure);
    }
    progress.clear();
    if (StopSignal::requested()) reason = StopReason::Interrupted;
    Json summary = test.end(reason);
    summary["pulses"] = static_cast<long long>(pulses);
    summary["charge_Ah"] = totals.charge;
    if (o.csv) summary["csv"] = *o.csv;
    try {
        output.finish(PlotKind::TimeSeries, "");
    } catch (const ToolFailure& failure) {
        context.note(failure.what());
    }
    if (test.failed()) summary["error"] = test.failure();
    output.end(summary);
    if (!context.options().json) {
        context.emitText(renderText(summary) + "\n" + renderText(rows), output.csvToStdout());
    }
    return test.exitStatus();
}

// ---- Test plans ----

int runTestPlan(Context& context, const TestPlan& plan, const std::optional<std::string>& csv,
                const std::optional<std::string>& plot)
{
    const std::vector<PlannedStep> steps = unrollPlan(plan);
    std::vector<std::string> columns = sampleColumns;
    columns.push_back("step");
    SampleOutputOptions options;
    options.csvPath = csv;
    options.plotPath = plot;
    options.columns = columns;
    options.digits = context.digits();
    options.json = context.options().json;
    SampleOutput data(options);
    StopSignal::install();
    LoadTest test(context);
    ScaledClock clock(context.timeScale());
    CellSet cells(test, clock);
    noteTimeScale(context);
    Json stepSummaries = Json::array();
    Json pulses = Json::array();
    CellTotals totals; // over the whole plan
    StopReason reason = StopReason::Completed;
    Progress progress;
    int stepNumber = 0;
    // Belongs to the plan's own cutoff and is not cleared once record sets it. It ends the whole
    // plan, whereas a voltage end of a step only leads to the next step.
    bool belowCutoff = false;
    auto record = [&](const CellReading& r) {
        if (plan.cutoff && r.voltage < *plan.cutoff) belowCutoff = true;
        // Takes the reading with its time unshifted, since the clock is restarted once and these
        // totals run through all steps.
        totals.add(r);
        std::vector<double> row = sampleRow(totals);
        row.push_back(stepNumber);
        data.write(row);
    };
    // Has its own try block so that a plan beyond the load's rating ends as a usage error and not
    // as a failed test.
    try {
        // Checked on the instrument, before anything is switched on.
        checkPlanAgainstRating(plan, cells.ratedCurrent(0));
    } catch (const PlanError& error) {
        throw UsageError(error.what());
    }
    try {
        data.begin(runMetadata(context));
        // The input goes on at 0 A and is left on between steps, so a rest needs no switching.
        cells.program(0, LoadKind::Current, 0.0, 0.0);
        cells.inputOn(0);
        clock.restart();
        for (const PlannedStep& planned : steps) {
            // The reason is still Completed when the loop is left here; the check after the loop
            // turns it into Interrupted.
            if (StopSignal::requested()) break;
            const PlanStep& step = *planned.step;
            stepNumber = planned.number;
            const double start = clock.elapsed();
            // The step's charge is a difference of plan totals: 1.2 Ah at its start and 1.5 Ah at
            // its end report 0.3 Ah.
            const double startCharge = totals.charge;
            StopReason ended = StopReason::Completed;
            Json s = Json::object();
            s["step"] = static_cast<long long>(planned.number);
            s["type"] = stepKindName(step.kind);
            s["line"] = static_cast<long long>(step.line);
            auto show = [&](const CellReading& r) {
                char text[160];
                std::snprintf(text, sizeof text, "step %d/%zu %s  %9.1f s  %8.4f V  %8.4f A  %10.5f Ah", planned.number,
                              steps.size(), stepKindName(step.kind), r.time - start, r.voltage, r.current,
                              totals.charge);
                progress.show(text);
            };
            if (step.kind == StepKind::Pulse) {
                const std::string rangeChange =
                    cells.program(0, LoadKind::Current, std::max(step.pulse.base, step.pulse.current), 0.0);
                if (!rangeChange.empty()) context.note(rangeChange);
                PulseResult result;
                result.charge = totals.charge;
                const bool done = runPulse(cells, 0, step.pulse, clock, result, [&](const CellReading& r) {
                    record(r);
                    show(r);
                });
                const Json rows = pulseJson(result, planned.number);
                for (const Json& row : rows) pulses.push_back(row);
                if (!done) ended = StopReason::Interrupted;
                if (belowCutoff) ended = StopReason::Cutoff;
                // runPulse leaves the base current flowing, but the next step expects to start
                // without load.
                cells.setCurrent(0, 0.0);
            } else {
                ChannelDischarge run;
                // Every step that is neither a pulse nor a discharge runs as 0 A in constant
                // current, so a rest shares the sampling loop and the end conditions.
                run.kind = step.kind == StepKind::Discharge ? step.load : LoadKind::Current;
                run.level = step.kind == StepKind::Discharge ? step.level : 0.0;
                run.end = step.until;
                run.maxCurrent = cells.maxCurrent(0);
                // Read before program, which needs a voltage to work out the first current of a
                // constant-power step.
                const CellReading first = cells.read(0);
                const std::string rangeChange = cells.program(0, run.kind, run.level, first.voltage);
                if (!rangeChange.empty()) context.note(rangeChange);
                run.running = true;
                for (long index = 0;; ++index) {
                    if (StopSignal::requested()) {
                        ended = StopReason::Interrupted;
                        break;
                    }
                    const CellReading r = cells.read(0);
                    // run counts charge and time from the start of the step, for the step's own
                    // ends; record then adds the same reading to the plan's totals.
                    const bool going = run.sample(cells, r, start);
                    record(r);
                    show(r);
                    // Looked at before the step's own end, so that the plan's cutoff wins when one
                    // sample meets both.
                    if (belowCutoff) {
                        ended = StopReason::Cutoff;
                        break;
                    }
                    if (!going) {
                        ended = run.reason;
                        break;
                    }
                    if (!waitUntil(clock, start + (index + 1) * plan.interval)) {
                        ended = StopReason::Interrupted;
                        break;
                    }
                }
                // Back to no load between steps, with the input still on.
                cells.program(0, LoadKind::Current, 0.0, 0.0);
            }
            s["stopped"] = stopReasonText(ended);
            s["duration_s"] = clock.elapsed() - start;
            s["charge_Ah"] = totals.charge - startCharge;
            s["end_voltage_V"] = totals.voltage;
            stepSummaries.push_back(s);
            // A step that ends by its own voltage, charge or time lets the plan go on. belowCutoff
            // is tested separately because the plan's cutoff and a step's voltage end both give
            // the reason Cutoff.
            if (ended == StopReason::Interrupted || ended == StopReason::Protection || belowCutoff) {
                reason = ended;
                break;
            }
        }
    } catch (const std::exception& failure) {
        progress.clear();
        test.fail(failure);
    }
    progress.clear();
    if (StopSignal::requested()) reason = StopReason::Interrupted;
    Json summary = test.end(reason);
    // An interrupted step is counted, but one cut short by an exception is not, as its summary was
    // not stored.
    summary["steps_run"] = static_cast<long long>(stepSummaries.size());
    summary["steps_planned"] = static_cast<long long>(steps.size());
    summary["charge_Ah"] = totals.charge;
    summary["energy_Wh"] = totals.energy;
    summary["duration_s"] = totals.time;
    const int status = test.finishData(data, PlotKind::TimeSeries, "Test plan " + plan.path, summary);
    if (context.options().json) {
        Json last = summary;
        last["steps"] = stepSummaries;
        last["pulses"] = pulses;
        data.end(last);
    } else {
        context.emitText(renderText(summary) + "\n" + renderText(stepSummaries) +
                             (pulses.empty() ? "" : "\n" + renderText(pulses)),
                         data.csvToStdout());
    }
    return status;
}

} // namespace qel900cli
