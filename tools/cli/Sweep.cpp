// A stepped curve: the level of one mode from one value to another, with
// a measurement at each step.
#include <cstdio>

#include "BenchClock.h"
#include "Commands.h"
#include "Levels.h"
#include "LoadTest.h"
#include "Progress.h"
#include "StopSignal.h"
#include "TextReport.h"

namespace qel900cli {

namespace {

struct SweepMode {
  const char* name;
  ViInt32 mode;
  ViInt32 level;
  RealSetter set;
  const char* setterName;
  const char* column;  // the CSV column of the programmed level
};

const SweepMode sweepModes[] = {
    {"cc", QEL900_MODE_CURR, QEL900_CURR, qel900_setCurrent, "qel900_setCurrent", "setpoint_A"},
    {"cr", QEL900_MODE_RES, QEL900_RES, qel900_setResistance, "qel900_setResistance",
     "setpoint_ohm"},
    {"cv", QEL900_MODE_VOLT, QEL900_VOLT, qel900_setVoltage, "qel900_setVoltage", "setpoint_V"},
};

const SweepMode& parseSweepMode(const std::string& text) {
  const std::string word = lowerCase(text);
  for (const auto& mode : sweepModes) {
    if (word == mode.name) return mode;
  }
  throw UsageError("--mode must be cc, cr or cv, not '" + text + "'");
}

}  // namespace

int runSweep(Context& context, const CommandArgs& args) {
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

  DataFile data(args.value("csv"), args.value("plot"),
                {"step", mode.column, "voltage_V", "current_A", "power_W"});
  StopSignal::install();
  LoadTest test(context);
  Instrument& instrument = test.instrument();
  BenchClock clock(context.timeScale());

  Json points = Json::array();
  StopReason reason = StopReason::Completed;
  Progress progress;
  try {
    instrument.check(qel900_setMode(instrument.vi(), mode.mode), "qel900_setMode");
    instrument.check(mode.set(instrument.vi(), mode.level, from), mode.setterName);
    test.switchInputOn();
    for (long step = 0; step < *steps && !StopSignal::requested(); ++step) {
      const double level = *steps == 1 ? from : from + (to - from) * step / (*steps - 1);
      instrument.check(mode.set(instrument.vi(), mode.level, level), mode.setterName);
      if (!StopSignal::sleep(clock.wallSeconds(dwell))) {
        reason = StopReason::Interrupted;
        break;
      }
      const double voltage = instrument.measure(QEL900_MEAS_VOLT);
      const double current = instrument.measure(QEL900_MEAS_CURR);
      const double power = voltage * current;
      data.write({static_cast<double>(step + 1), level, voltage, current, power});
      Json point = Json::object();
      point["step"] = step + 1;
      point[mode.column] = level;
      point["voltage_V"] = voltage;
      point["current_A"] = current;
      point["power_W"] = power;
      points.push_back(point);
      char line[160];
      std::snprintf(line, sizeof line, "step %ld/%ld  %s %g  %8.4f V  %8.4f A", step + 1, *steps,
                    mode.column, level, voltage, current);
      progress.show(line);
      if (test.questionableCondition() & questionableProtectionOff) {
        reason = StopReason::Protection;
        break;
      }
    }
  } catch (const std::exception& failure) {
    progress.clear();
    test.fail(failure);
  }
  if (StopSignal::requested()) reason = StopReason::Interrupted;
  progress.clear();
  Json summary = test.end(reason);
  summary["mode"] = mode.name;
  summary["from"] = from;
  summary["to"] = to;
  summary["steps"] = *steps;
  summary["points"] = static_cast<long long>(points.size());
  char title[96];
  std::snprintf(title, sizeof title, "Sweep in %s mode from %g to %g", mode.name, from, to);
  const int status = test.finishData(data, PlotKind::Curve, title, summary);
  Json document = Json::object();
  document["summary"] = summary;
  document["points"] = points;
  context.emit(document, renderText(document));
  return status;
}

}  // namespace qel900cli
