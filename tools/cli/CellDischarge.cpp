#include "CellDischarge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "BenchClock.h"
#include "CellBench.h"
#include "ChannelList.h"
#include "Commands.h"
#include "CsvLog.h"
#include "LoadTest.h"
#include "Plot.h"
#include "Progress.h"
#include "StopSignal.h"
#include "TemporaryFile.h"
#include "TextReport.h"

namespace qel900cli {

namespace {

const std::vector<std::string> sampleColumns = {"time_s",   "voltage_V", "current_A",
                                                "power_W",  "charge_Ah", "energy_Wh"};

std::vector<double> sampleRow(const CellTotals& t) {
  return {t.time, t.voltage, t.current, t.power, t.charge, t.energy};
}

std::string levelText(LoadKind kind, double level) {
  char text[64];
  std::snprintf(text, sizeof text, "%g %s", level,
                kind == LoadKind::Current ? "A" : kind == LoadKind::Power ? "W" : "ohm");
  return text;
}

void noteTimeScale(Context& context) {
  if (context.timeScale() != 1.0) {
    context.note("time runs " + formatScalar(Json(context.timeScale())) +
                 " times faster on this bench; times are instrument seconds");
  }
}

// One channel of a discharge: its load, its own end, and its totals.
struct ChannelDischarge {
  long channel = 0;
  LoadKind kind = LoadKind::Current;
  double level = 0.0;
  EndCondition end;
  double maxCurrent = 0.0;
  double openVoltage = NAN;
  CellTotals totals;
  bool running = false;
  StopReason reason = StopReason::Completed;
  std::vector<CellReading> trace;  // for the plot

  // Takes one sample; returns false once the channel's end is reached.
  bool sample(CellBench& bench, const CellReading& r, double startTime) {
    CellReading shifted = r;
    shifted.time = r.time - startTime;
    totals.add(shifted);
    trace.push_back(shifted);
    if (end.voltage && r.voltage < *end.voltage) return stop(StopReason::Cutoff);
    if (end.charge && totals.charge >= *end.charge) return stop(StopReason::Completed);
    if (end.time && shifted.time >= *end.time) return stop(StopReason::TimeLimit);
    if (bench.questionable(channel) & questionableProtectionOff) return stop(StopReason::Protection);
    // The KX family has no constant-power mode: the current follows the voltage.
    if (kind == LoadKind::Power) bench.setCurrent(channel, currentForPower(level, r.voltage, maxCurrent));
    return true;
  }

  bool stop(StopReason why) {
    reason = why;
    running = false;
    return false;
  }

  Json summary() const {
    Json s = Json::object();
    if (channel > 0) s["channel"] = static_cast<long long>(channel);
    s["stopped"] = stopReasonText(reason);
    s["duration_s"] = totals.time;
    s["charge_Ah"] = totals.charge;
    s["energy_Wh"] = totals.energy;
    s["start_voltage_V"] = std::isnan(openVoltage) ? Json() : Json(openVoltage);
    s["end_voltage_V"] = totals.samples ? Json(totals.voltage) : Json();
    s[std::string(loadKindName(kind)) + "_set"] = level;
    s["cutoff_V"] = end.voltage ? Json(*end.voltage) : Json();
    s["samples"] = static_cast<long long>(totals.samples);
    return s;
  }
};

// The plot's data: each channel one block, so that the fixed script draws a
// curve per block.
void drawChannelPlot(const std::vector<ChannelDischarge>& runs, const std::string& png,
                     const std::string& title) {
  size_t points = 0;
  std::string data;
  std::string labels;
  for (const ChannelDischarge& run : runs) {
    if (run.trace.empty()) continue;
    for (const CellReading& r : run.trace) {
      data += formatDigits(r.time, 10) + "," + formatDigits(r.voltage, 10) + "\n";
    }
    data += "\n\n";
    points += run.trace.size();
    labels += (labels.empty() ? "" : " ") + std::to_string(run.channel);
  }
  if (points == 0) throw ToolFailure("no samples to plot");
  const TemporaryFile file("qel900-channels", data);
  drawPlot(PlotKind::Channels, file.path(), png, title, {labels});
}

}  // namespace

int dischargeCells(Context& context, const CellDischargeOptions& o) {
  const std::vector<long> channels = o.channels.empty() ? std::vector<long>{0} : o.channels;
  const bool perChannelFiles = o.csv && o.csv->find("{channel}") != std::string::npos;
  // The files come first: a test that could not keep its data does not start.
  std::vector<std::unique_ptr<CsvLog>> logs;
  std::vector<std::string> columns = sampleColumns;
  if (!perChannelFiles) columns.insert(columns.begin(), "channel");
  if (o.csv) {
    if (perChannelFiles) {
      for (long c : channels) logs.push_back(std::make_unique<CsvLog>(channelFileName(*o.csv, c), columns));
    } else {
      logs.push_back(std::make_unique<CsvLog>(*o.csv, columns));
    }
  }
  StopSignal::install();
  LoadTest test(context);
  BenchClock clock(context.timeScale());
  CellBench bench(test.instrument(), clock);
  noteTimeScale(context);

  std::vector<ChannelDischarge> runs(channels.size());
  StopReason reason = StopReason::Completed;
  Progress progress;
  try {
    for (size_t i = 0; i < channels.size(); ++i) {
      ChannelDischarge& run = runs[i];
      run.channel = channels[i];
      run.kind = o.kind;
      run.level = o.levels[i];
      run.end.voltage = o.cutoffs[i];
      run.end.time = o.maxTimes[i];
      run.end.charge = o.maxCharges[i];
      bench.select(run.channel);
      run.maxCurrent = bench.maxCurrent(run.channel);
      run.openVoltage = bench.read(run.channel).voltage;
      bench.program(run.channel, run.kind, run.level, run.openVoltage);
      if (run.openVoltage < o.cutoffs[i]) {
        run.reason = StopReason::Cutoff;
        context.note("channel " + std::to_string(run.channel) +
                     ": the voltage is already below the cutoff; its input stays off");
      } else {
        run.running = true;
      }
    }
    for (ChannelDischarge& run : runs) {
      if (run.running && !StopSignal::requested()) bench.inputOn(run.channel);
    }
    clock.restart();
    for (long index = 0;; ++index) {
      if (StopSignal::requested()) {
        reason = StopReason::Interrupted;
        break;
      }
      std::string line;
      bool any = false;
      for (size_t i = 0; i < runs.size(); ++i) {
        ChannelDischarge& run = runs[i];
        if (!run.running) continue;
        const CellReading r = bench.read(run.channel);
        const bool going = run.sample(bench, r, 0.0);
        std::vector<double> row = sampleRow(run.totals);
        if (!perChannelFiles) row.insert(row.begin(), static_cast<double>(run.channel));
        if (!logs.empty()) logs[perChannelFiles ? i : 0]->write(row);
        if (!going) bench.inputOff(run.channel);
        any = any || going;
        char text[80];
        std::snprintf(text, sizeof text, "%s%ld: %.3f V %.3f Ah", line.empty() ? "" : "  ",
                      run.channel, r.voltage, run.totals.charge);
        line += text;
      }
      if (!line.empty()) progress.show(line);
      if (!any) break;
      const double next = (index + 1) * o.interval;
      if (!StopSignal::sleep(clock.wallSeconds(next - clock.elapsed()))) {
        reason = StopReason::Interrupted;
        break;
      }
    }
  } catch (const std::exception& failure) {
    progress.clear();
    test.fail(failure);
  }
  progress.clear();
  if (StopSignal::requested()) reason = StopReason::Interrupted;
  for (ChannelDischarge& run : runs) {
    if (run.running) run.reason = test.failed() ? StopReason::Failed : reason;
  }
  const bool allOff = bench.allOff();
  // The whole test ended well when every channel reached its own end.
  StopReason overall = StopReason::Completed;
  for (const ChannelDischarge& run : runs) {
    if (run.reason == StopReason::Interrupted || run.reason == StopReason::Protection ||
        run.reason == StopReason::Failed) {
      overall = run.reason;
    }
  }
  Json summary = test.end(overall);
  summary["input_off"] = allOff;
  if (bench.offByFreshSessions()) summary["input_off_by"] = "fresh session";
  logs.clear();
  if (o.csv) summary["csv"] = *o.csv;
  int status = test.exitStatus();
  if (o.plot) {
    try {
      const bool same = std::all_of(o.levels.begin(), o.levels.end(),
                                    [&](double level) { return level == o.levels.front(); });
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
  Json document = Json::object();
  document["summary"] = summary;
  document["channels"] = perChannel;
  context.emit(document, renderText(summary) + "\n" + renderText(perChannel));
  return status;
}

// ---- Pulse ----

namespace {

struct PulseReading {
  double at = 0.0;      // nominal seconds after the step
  double actual = 0.0;  // when the reading was taken
  double voltage = 0.0;
  double current = 0.0;
  double resistance = NAN;
};

struct PulseResult {
  double charge = 0.0;  // Ah drawn before this pulse
  CellReading before;
  std::vector<PulseReading> readings;
};

using SampleSink = std::function<void(const CellReading&)>;

// Waits until `until` instrument seconds; false when a stop was asked for.
bool waitUntil(const BenchClock& clock, double until) {
  return StopSignal::sleep(clock.wallSeconds(until - clock.elapsed()));
}

// One pulse on a channel whose input is on at the base current: readings
// just before the step and at each set time after it, then back to the base.
// Returns false when interrupted.
bool runPulse(CellBench& bench, long channel, const PulseSpec& spec, const BenchClock& clock,
              PulseResult& result, const SampleSink& sink) {
  bench.setCurrent(channel, spec.base);
  if (!waitUntil(clock, clock.elapsed() + spec.settle)) return false;
  result.before = bench.read(channel);
  sink(result.before);
  bench.setCurrent(channel, spec.current);
  const double step = clock.elapsed();
  std::vector<double> times = spec.at;
  std::sort(times.begin(), times.end());
  bool interrupted = false;
  for (double at : times) {
    if (!waitUntil(clock, step + at)) {
      interrupted = true;
      break;
    }
    const CellReading r = bench.read(channel);
    sink(r);
    PulseReading p;
    p.at = at;
    p.actual = r.time - step;
    p.voltage = r.voltage;
    p.current = r.current;
    const double di = r.current - result.before.current;
    if (std::fabs(di) > 1e-9) p.resistance = (result.before.voltage - r.voltage) / di;
    result.readings.push_back(p);
  }
  if (!interrupted && !waitUntil(clock, step + spec.width)) interrupted = true;
  bench.setCurrent(channel, spec.base);
  return !interrupted;
}

Json pulseJson(const PulseResult& r, int number) {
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

}  // namespace

int pulseTest(Context& context, const PulseTestOptions& o) {
  const std::vector<std::string> columns = {"pulse",   "charge_Ah", "at_s",      "actual_s",
                                            "voltage_before_V", "current_before_A",
                                            "voltage_V", "current_A", "resistance_ohm"};
  std::unique_ptr<CsvLog> log;
  if (o.csv) log = std::make_unique<CsvLog>(*o.csv, columns);
  StopSignal::install();
  LoadTest test(context);
  BenchClock clock(context.timeScale());
  CellBench bench(test.instrument(), clock);
  noteTimeScale(context);
  Json rows = Json::array();
  StopReason reason = StopReason::Completed;
  int pulses = 0;
  CellTotals totals;
  Progress progress;
  try {
    const double most = bench.maxCurrent(0);
    if (o.pulse.current > most || o.pulse.base > most) {
      throw ToolFailure("the pulse or base current is above the load's rating of " +
                        formatScalar(Json(most)) + " A");
    }
    bench.program(0, LoadKind::Current, o.pulse.base, 0.0);
    const double open = bench.read(0).voltage;
    if (o.cutoff && open < *o.cutoff) {
      reason = StopReason::Cutoff;
      context.note("the voltage is already below the cutoff; the input stays off");
    } else {
      bench.inputOn(0);
      clock.restart();
      const SampleSink none = [](const CellReading&) {};
      const SampleSink count = [&](const CellReading& r) { totals.add(r); };
      double nextPulseAt = 0.0;  // Ah
      for (;;) {
        if (StopSignal::requested()) {
          reason = StopReason::Interrupted;
          break;
        }
        if (totals.charge >= nextPulseAt) {
          PulseResult result;
          result.charge = totals.charge;
          const bool done = runPulse(bench, 0, o.pulse, clock, result, o.everyCharge ? count : none);
          ++pulses;
          const Json pulseRows = pulseJson(result, pulses);
          for (const Json& row : pulseRows) {
            rows.push_back(row);
            if (log) {
              std::vector<double> values;
              for (const std::string& c : columns) {
                const auto v = row.find(c);
                values.push_back(v != row.end() && v->is_number() ? v->get<double>() : NAN);
              }
              log->write(values);
            }
          }
          progress.show("pulse " + std::to_string(pulses) + " at " + formatScalar(Json(result.charge)) + " Ah");
          if (!done) {
            reason = StopReason::Interrupted;
            break;
          }
          if (!o.everyCharge) break;
          nextPulseAt = result.charge + *o.everyCharge;
          bool low = false;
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
        const CellReading r = bench.read(0);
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
  const bool allOff = bench.allOff();
  Json summary = test.end(reason);
  summary["input_off"] = allOff;
  if (bench.offByFreshSessions()) summary["input_off_by"] = "fresh session";
  summary["pulses"] = static_cast<long long>(pulses);
  summary["charge_Ah"] = totals.charge;
  log.reset();
  if (o.csv) summary["csv"] = *o.csv;
  if (test.failed()) summary["error"] = test.failure();
  Json document = Json::object();
  document["summary"] = summary;
  document["readings"] = rows;
  context.emit(document, renderText(summary) + "\n" + renderText(rows));
  return test.exitStatus();
}

// ---- Test plans ----

int runTestPlan(Context& context, const TestPlan& plan, const std::optional<std::string>& csv,
                const std::optional<std::string>& plot) {
  const std::vector<PlannedStep> steps = unrollPlan(plan);
  std::vector<std::string> columns = sampleColumns;
  columns.push_back("step");
  DataFile data(csv, plot, columns);
  StopSignal::install();
  LoadTest test(context);
  BenchClock clock(context.timeScale());
  CellBench bench(test.instrument(), clock);
  noteTimeScale(context);
  Json stepSummaries = Json::array();
  Json pulses = Json::array();
  CellTotals totals;  // over the whole plan
  StopReason reason = StopReason::Completed;
  Progress progress;
  int stepNumber = 0;
  bool belowCutoff = false;
  auto record = [&](const CellReading& r) {
    if (plan.cutoff && r.voltage < *plan.cutoff) belowCutoff = true;
    totals.add(r);
    std::vector<double> row = sampleRow(totals);
    row.push_back(stepNumber);
    data.write(row);
  };
  try {
    // Checked on the instrument, before anything is switched on.
    checkPlanAgainstRating(plan, bench.maxCurrent(0));
  } catch (const PlanError& error) {
    throw UsageError(error.what());
  }
  try {
    bench.program(0, LoadKind::Current, 0.0, 0.0);
    bench.inputOn(0);
    clock.restart();
    for (const PlannedStep& planned : steps) {
      if (StopSignal::requested()) break;
      const PlanStep& step = *planned.step;
      stepNumber = planned.number;
      const double start = clock.elapsed();
      const double startCharge = totals.charge;
      StopReason ended = StopReason::Completed;
      Json s = Json::object();
      s["step"] = static_cast<long long>(planned.number);
      s["type"] = stepKindName(step.kind);
      s["line"] = static_cast<long long>(step.line);
      auto show = [&](const CellReading& r) {
        char text[160];
        std::snprintf(text, sizeof text, "step %d/%zu %s  %9.1f s  %8.4f V  %8.4f A  %10.5f Ah",
                      planned.number, steps.size(), stepKindName(step.kind), r.time - start,
                      r.voltage, r.current, totals.charge);
        progress.show(text);
      };
      if (step.kind == StepKind::Pulse) {
        PulseResult result;
        result.charge = totals.charge;
        const bool done = runPulse(bench, 0, step.pulse, clock, result, [&](const CellReading& r) {
          record(r);
          show(r);
        });
        const Json rows = pulseJson(result, planned.number);
        for (const Json& row : rows) pulses.push_back(row);
        if (!done) ended = StopReason::Interrupted;
        if (belowCutoff) ended = StopReason::Cutoff;
        bench.setCurrent(0, 0.0);
      } else {
        ChannelDischarge run;
        run.kind = step.kind == StepKind::Discharge ? step.load : LoadKind::Current;
        run.level = step.kind == StepKind::Discharge ? step.level : 0.0;
        run.end = step.until;
        run.maxCurrent = bench.maxCurrent(0);
        const CellReading first = bench.read(0);
        bench.program(0, run.kind, run.level, first.voltage);
        run.running = true;
        for (long index = 0;; ++index) {
          if (StopSignal::requested()) {
            ended = StopReason::Interrupted;
            break;
          }
          const CellReading r = bench.read(0);
          const bool going = run.sample(bench, r, start);
          record(r);
          show(r);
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
        bench.program(0, LoadKind::Current, 0.0, 0.0);
      }
      s["stopped"] = stopReasonText(ended);
      s["duration_s"] = clock.elapsed() - start;
      s["charge_Ah"] = totals.charge - startCharge;
      s["end_voltage_V"] = totals.voltage;
      stepSummaries.push_back(s);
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
  const bool allOff = bench.allOff();
  Json summary = test.end(reason);
  summary["input_off"] = allOff;
  if (bench.offByFreshSessions()) summary["input_off_by"] = "fresh session";
  summary["steps_run"] = static_cast<long long>(stepSummaries.size());
  summary["steps_planned"] = static_cast<long long>(steps.size());
  summary["charge_Ah"] = totals.charge;
  summary["energy_Wh"] = totals.energy;
  summary["duration_s"] = totals.time;
  const int status = test.finishData(data, PlotKind::TimeSeries, "Test plan " + plan.path, summary);
  Json document = Json::object();
  document["summary"] = summary;
  document["steps"] = stepSummaries;
  document["pulses"] = pulses;
  context.emit(document, renderText(summary) + "\n" + renderText(stepSummaries) +
                             (pulses.empty() ? "" : "\n" + renderText(pulses)));
  return status;
}

}  // namespace qel900cli
