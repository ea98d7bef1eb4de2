#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Levels.h"
#include "TextReport.h"

namespace qel900cli {

namespace {

std::string upperCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    fields.push_back(trim(text.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// A boolean reply of the instrument ("0", "1", "ON", "OFF") as on/off text.
std::string onOffReply(const std::string& reply) {
  const std::string word = upperCase(trim(reply));
  return (word == "1" || word == "ON") ? "on" : "off";
}

double realReply(const std::string& reply) {
  try {
    return parseReal(trim(reply), "reply");
  } catch (const UsageError&) {
    return 0.0;
  }
}

// Names that the user types, mapped to the driver's codes and the
// instrument's short replies. Each table serves both directions.
struct Choice {
  const char* name;
  const char* alias;
  ViInt32 code;
  const char* reply;  // the instrument's answer to the matching query
};

const Choice modeChoices[] = {
    {"cc", "current", QEL900_MODE_CURR, "CURR"},
    {"cr", "resistance", QEL900_MODE_RES, "RES"},
    {"cv", "voltage", QEL900_MODE_VOLT, "VOLT"},
};

const Choice transientChoices[] = {
    {"continuous", "cont", QEL900_TRAN_CONT, "CONT"},
    {"pulse", "puls", QEL900_TRAN_PULS, "PULS"},
    {"toggle", "togg", QEL900_TRAN_TOGG, "TOGG"},
};

const Choice sourceChoices[] = {
    {"bus", nullptr, QEL900_TRIG_SOUR_BUS, "BUS"},
    {"external", "ext", QEL900_TRIG_SOUR_EXT, "EXT"},
    {"hold", nullptr, QEL900_TRIG_SOUR_HOLD, "HOLD"},
    {"line", nullptr, QEL900_TRIG_SOUR_LINE, "LINE"},
    {"timer", "tim", QEL900_TRIG_SOUR_TIM, "TIM"},
};

template <size_t N>
const Choice& parseChoice(const Choice (&choices)[N], const std::string& text, const char* what) {
  const std::string word = lowerCase(text);
  std::string names;
  for (const auto& choice : choices) {
    if (word == choice.name || (choice.alias && word == choice.alias)) return choice;
    names += std::string(names.empty() ? "" : "|") + choice.name;
  }
  throw UsageError(std::string(what) + " must be one of " + names + ", not '" + text + "'");
}

template <size_t N>
std::string nameOfReply(const Choice (&choices)[N], const std::string& reply) {
  const std::string word = upperCase(trim(reply));
  for (const auto& choice : choices) {
    if (word == choice.reply) return choice.name;
  }
  return trim(reply);
}

ViInt32 formItem(ViInt32 plainItem, LevelForm form) {
  return plainItem + static_cast<ViInt32>(form);
}

const char* formName(LevelForm form) {
  switch (form) {
    case LevelForm::Max: return "max";
    case LevelForm::Min: return "min";
    default: return "value";
  }
}

std::string levelNames() {
  std::string names = "channel";
  for (const auto& level : levels()) names += std::string(", ") + level.name;
  return names;
}

int runIdentify(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 0);
  Instrument& instrument = context.instrument();
  ViChar driverRevision[256] = {0};
  ViChar identification[256] = {0};
  instrument.check(qel900_revision_query(instrument.vi(), driverRevision, identification),
                   "qel900_revision_query");
  ViInt32 channels = 1;
  ViInt32 channel = 1;
  instrument.check(qel900_getChannel(instrument.vi(), QEL900_CHAN_MAX, &channels),
                   "qel900_getChannel");
  instrument.check(qel900_getChannel(instrument.vi(), QEL900_CHAN, &channel), "qel900_getChannel");
  const auto fields = splitFields(identification);
  auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  Json result = Json::object();
  result.set("resource", context.resource());
  result.set("simulated", context.simulated());
  result.set("manufacturer", field(0));
  result.set("model", field(1));
  result.set("serial", field(2));
  result.set("firmware", field(3));
  result.set("identification", std::string(identification));
  result.set("driver_revision", std::string(driverRevision));
  result.set("channels", static_cast<long>(channels));
  result.set("channel", static_cast<long>(channel));
  context.emit(result);
  return exitSuccess;
}

int runMeasure(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 1);
  const std::string what = args.operands().empty() ? "all" : lowerCase(args.operands()[0]);
  struct Quantity {
    const char* name;
    const char* key;
    ViInt32 item;
  };
  static const Quantity quantities[] = {
      {"voltage", "voltage_V", QEL900_MEAS_VOLT},
      {"current", "current_A", QEL900_MEAS_CURR},
      {"power", "power_W", QEL900_MEAS_POW},
  };
  const bool all = what == "all";
  if (!all && std::none_of(std::begin(quantities), std::end(quantities),
                           [&](const Quantity& q) { return what == q.name; })) {
    throw UsageError("measure takes voltage, current, power or all, not '" + what + "'");
  }
  Instrument& instrument = context.instrument();
  Json result = Json::object();
  for (const auto& quantity : quantities) {
    if (all || what == quantity.name) result.set(quantity.key, instrument.measure(quantity.item));
  }
  context.emit(result);
  return exitSuccess;
}

int runGet(Context& context, const CommandArgs& args) {
  args.expectOperands(1, 2);
  const std::string name = lowerCase(args.operands()[0]);
  const LevelForm form =
      args.operands().size() > 1 ? parseLevelForm(args.operands()[1]) : LevelForm::Value;
  // The channel is the one integer setting; every other one is a real with a unit.
  const Level* level = name == "channel" ? nullptr : findLevel(name);
  if (name != "channel" && !level) {
    throw UsageError("unknown setting '" + name + "'; known: " + levelNames());
  }
  Instrument& instrument = context.instrument();
  Json value;
  std::string unit;
  if (level) {
    ViReal64 real = 0.0;
    instrument.check(level->get(instrument.vi(), formItem(level->item, form), &real),
                     level->getterName);
    value = real;
    unit = level->unit;
  } else {
    ViInt32 channel = 0;
    instrument.check(qel900_getChannel(instrument.vi(), formItem(QEL900_CHAN, form), &channel),
                     "qel900_getChannel");
    value = static_cast<long>(channel);
  }
  const std::string canonical = level ? level->name : "channel";
  Json result = Json::object();
  result.set("name", canonical);
  result.set("form", formName(form));
  result.set("value", value);
  if (!unit.empty()) result.set("unit", unit);
  std::string text = canonical;
  if (form != LevelForm::Value) text += std::string(" ") + formName(form);
  text += "  " + formatScalar(value) + (unit.empty() ? "" : " " + unit) + "\n";
  context.emit(result, text);
  return exitSuccess;
}

int runSet(Context& context, const CommandArgs& args) {
  args.expectOperands(2, 2);
  const std::string name = lowerCase(args.operands()[0]);
  const std::string& word = args.operands()[1];
  const std::string lowered = lowerCase(word);
  const bool limit = lowered == "max" || lowered == "min";
  const LevelForm form = limit ? parseLevelForm(word) : LevelForm::Value;
  const double value = limit ? 0.0 : parseReal(word, "the value");
  Json result = Json::object();
  if (name == "channel") {
    if (limit) throw UsageError("set channel takes a channel number");
    const long channel = parseInteger(word, "the channel");
    Instrument& instrument = context.instrument();
    instrument.check(qel900_setChannel(instrument.vi(), static_cast<ViInt32>(channel)),
                     "qel900_setChannel");
    result.set("name", "channel");
    result.set("value", channel);
  } else {
    const Level* level = findLevel(name);
    if (!level) throw UsageError("unknown setting '" + name + "'; known: " + levelNames());
    Instrument& instrument = context.instrument();
    // The value goes to the instrument as given; it judges the range.
    instrument.check(level->set(instrument.vi(), formItem(level->item, form), value),
                     level->setterName);
    result.set("name", level->name);
    result.set("form", formName(form));
    result.set("value", limit ? Json() : Json(value));
    result.set("unit", level->unit);
  }
  context.emit(result, std::string());
  return exitSuccess;
}

int runMode(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 1);
  Json result = Json::object();
  if (args.operands().empty()) {
    result.set("mode", nameOfReply(modeChoices, context.instrument().query("MODE?")));
    context.emit(result);
    return exitSuccess;
  }
  const Choice& mode = parseChoice(modeChoices, args.operands()[0], "the mode");
  Instrument& instrument = context.instrument();
  instrument.check(qel900_setMode(instrument.vi(), mode.code), "qel900_setMode");
  result.set("mode", mode.name);
  context.emit(result, std::string());
  return exitSuccess;
}

// `input` and `short`: an on/off switch with a query for its state.
int runSwitch(Context& context, const CommandArgs& args, const char* name, const char* query,
              ViStatus(_VI_FUNC* set)(ViSession, ViBoolean), const char* setterName) {
  args.expectOperands(0, 1);
  Json result = Json::object();
  if (args.operands().empty()) {
    result.set(name, onOffReply(context.instrument().query(query)));
    context.emit(result);
    return exitSuccess;
  }
  const bool on = parseOnOff(args.operands()[0], name);
  Instrument& instrument = context.instrument();
  instrument.check(set(instrument.vi(), on ? VI_TRUE : VI_FALSE), setterName);
  result.set(name, on ? "on" : "off");
  context.emit(result, std::string());
  return exitSuccess;
}

int runInput(Context& context, const CommandArgs& args) {
  return runSwitch(context, args, "input", "INP?", qel900_setInputState, "qel900_setInputState");
}

int runShort(Context& context, const CommandArgs& args) {
  return runSwitch(context, args, "short", "INP:SHOR?", qel900_setInputShort,
                   "qel900_setInputShort");
}

// Bits of the questionable condition register.
constexpr ViInt32 questionableOverCurrent = 2;
constexpr ViInt32 questionableProtectionOff = 512;

int runProtection(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 1);
  Json result = Json::object();
  if (args.operands().empty()) {
    Instrument& instrument = context.instrument();
    ViInt32 condition = 0;
    instrument.check(qel900_getRegister(instrument.vi(), QEL900_REG_QUES_COND, &condition),
                     "qel900_getRegister");
    result.set("protection", onOffReply(instrument.query("CURR:PROT:STAT?")));
    result.set("level_A", realReply(instrument.query("CURR:PROT?")));
    result.set("delay_s", realReply(instrument.query("CURR:PROT:DEL?")));
    result.set("over_current", (condition & questionableOverCurrent) != 0);
    result.set("tripped", (condition & questionableProtectionOff) != 0);
    context.emit(result);
    return exitSuccess;
  }
  const std::string action = lowerCase(args.operands()[0]);
  Instrument* instrument = nullptr;
  if (action == "on") {
    const double level = args.requiredReal("level");
    const double delay = args.real("delay").value_or(0.0);
    instrument = &context.instrument();
    instrument->check(qel900_setCurrentProtection(instrument->vi(), VI_TRUE, delay, level),
                      "qel900_setCurrentProtection");
    result.set("protection", "on");
    result.set("level_A", level);
    result.set("delay_s", delay);
  } else if (action == "off") {
    instrument = &context.instrument();
    instrument->check(qel900_setCurrentProtection(instrument->vi(), VI_FALSE, 0.0, 0.0),
                      "qel900_setCurrentProtection");
    result.set("protection", "off");
  } else if (action == "clear") {
    instrument = &context.instrument();
    instrument->check(qel900_clearInputProtection(instrument->vi()),
                      "qel900_clearInputProtection");
    result.set("cleared", true);
  } else {
    throw UsageError("protection takes on, off or clear, not '" + args.operands()[0] + "'");
  }
  context.emit(result, std::string());
  return exitSuccess;
}

int runTransient(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 1);
  Json result = Json::object();
  if (args.operands().empty()) {
    Instrument& instrument = context.instrument();
    result.set("transient", onOffReply(instrument.query("TRAN?")));
    result.set("mode", nameOfReply(transientChoices, instrument.query("TRAN:MODE?")));
    result.set("duty_percent", realReply(instrument.query("TRAN:DCYC?")));
    result.set("frequency_Hz", realReply(instrument.query("TRAN:FREQ?")));
    result.set("width_s", realReply(instrument.query("TRAN:TWID?")));
    context.emit(result);
    return exitSuccess;
  }
  const std::string word = lowerCase(args.operands()[0]);
  if (word == "off") {
    Instrument& instrument = context.instrument();
    // With the state off the driver sends only "TRAN 0"; the other values are unused.
    instrument.check(qel900_setTransient(instrument.vi(), VI_FALSE, QEL900_TRAN_CONT, 0.0, 0.0),
                     "qel900_setTransient");
    result.set("transient", "off");
    context.emit(result, std::string());
    return exitSuccess;
  }
  const Choice& mode = parseChoice(transientChoices, word, "the transient mode");
  double first = 0.0;
  double frequency = 0.0;
  if (mode.code == QEL900_TRAN_CONT) {
    first = args.requiredReal("duty");
    frequency = args.requiredReal("frequency");
    result.set("duty_percent", first);
    result.set("frequency_Hz", frequency);
  } else if (mode.code == QEL900_TRAN_PULS) {
    first = args.requiredReal("width");
    result.set("width_s", first);
  }
  Instrument& instrument = context.instrument();
  instrument.check(qel900_setTransient(instrument.vi(), VI_TRUE, mode.code, first, frequency),
                   "qel900_setTransient");
  result.set("transient", "on");
  result.set("mode", mode.name);
  context.emit(result, std::string());
  return exitSuccess;
}

int runTrigger(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 2);
  Json result = Json::object();
  if (args.operands().empty()) {
    result.set("source", nameOfReply(sourceChoices, context.instrument().query("TRIG:SOUR?")));
    context.emit(result);
    return exitSuccess;
  }
  const std::string action = lowerCase(args.operands()[0]);
  if (action == "source") {
    args.expectOperands(2, 2);
    const Choice& source = parseChoice(sourceChoices, args.operands()[1], "the trigger source");
    const double period = args.real("period").value_or(1.0);
    Instrument& instrument = context.instrument();
    instrument.check(qel900_setTrigger(instrument.vi(), source.code, period), "qel900_setTrigger");
    result.set("source", source.name);
    if (source.code == QEL900_TRIG_SOUR_TIM) result.set("period_s", period);
  } else {
    args.expectOperands(1, 1);
    Instrument& instrument = context.instrument();
    if (action == "now") {
      instrument.check(qel900_trigger(instrument.vi(), QEL900_TRIGGER_IMM), "qel900_trigger");
    } else if (action == "bus") {
      instrument.check(qel900_trigger(instrument.vi(), QEL900_TRIGGER_TRG), "qel900_trigger");
    } else if (action == "abort") {
      instrument.check(qel900_abort(instrument.vi()), "qel900_abort");
    } else if (action == "wait") {
      instrument.check(qel900_wait(instrument.vi()), "qel900_wait");
    } else {
      throw UsageError("trigger takes source, now, bus, abort or wait, not '" +
                       args.operands()[0] + "'");
    }
    result.set("trigger", action);
  }
  context.emit(result, std::string());
  return exitSuccess;
}

// `save` and `recall`: the state number goes to the driver as given.
int runStorage(Context& context, const CommandArgs& args,
               ViStatus(_VI_FUNC* call)(ViSession, ViInt32), const char* callName,
               const char* key) {
  args.expectOperands(1, 1);
  const long state = parseInteger(args.operands()[0], "the state number");
  Instrument& instrument = context.instrument();
  instrument.check(call(instrument.vi(), static_cast<ViInt32>(state)), callName);
  Json result = Json::object();
  result.set(key, state);
  context.emit(result, std::string());
  return exitSuccess;
}

int runSave(Context& context, const CommandArgs& args) {
  return runStorage(context, args, qel900_save, "qel900_save", "saved");
}

int runRecall(Context& context, const CommandArgs& args) {
  return runStorage(context, args, qel900_recall, "qel900_recall", "recalled");
}

int runReset(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 0);
  Instrument& instrument = context.instrument();
  instrument.check(qel900_reset(instrument.vi()), "qel900_reset");
  Json result = Json::object();
  result.set("reset", true);
  context.emit(result, std::string());
  return exitSuccess;
}

int runErrors(Context& context, const CommandArgs& args) {
  args.expectOperands(0, 0);
  const auto errors = context.instrument().drainErrors();
  Json list = Json::array();
  std::string text;
  for (const auto& error : errors) {
    Json entry = Json::object();
    entry.set("code", error.code);
    entry.set("message", error.message);
    list.push(entry);
    text += std::to_string(error.code) + "  " + error.message + "\n";
  }
  Json result = Json::object();
  result.set("errors", list);
  context.emit(result, errors.empty() ? std::string("no errors\n") : text);
  return exitSuccess;
}

int runScpi(Context& context, const CommandArgs& args) {
  if (args.operands().empty()) throw UsageError("scpi needs the command text");
  std::string text;
  for (const auto& word : args.operands()) text += (text.empty() ? "" : " ") + word;
  Instrument& instrument = context.instrument();
  Json result = Json::object();
  result.set("command", text);
  if (!trim(text).empty() && trim(text).back() == '?') {
    const std::string reply = instrument.query(text);
    result.set("reply", reply);
    context.emit(result, reply + "\n");
  } else {
    instrument.command(text);
    context.emit(result, std::string());
  }
  return exitSuccess;
}

int runHelp(Context& context, const CommandArgs& args);

const std::vector<OptionSpec> noOptions;

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"identify", "", "identification, model and driver revision",
       "Reads the instrument's identification and prints its manufacturer, model, serial\n"
       "number and firmware, the driver revision, and the channel count and current channel.\n",
       noOptions, runIdentify},
      {"measure", "[voltage|current|power|all]", "measure the input",
       "Measures the voltage, current or power at the input (default: all three) of the\n"
       "current channel. Keys: voltage_V, current_A, power_W.\n",
       noOptions, runMeasure},
      {"monitor", "[--interval S] [--count N] [--csv FILE]", "measure repeatedly",
       "Measures voltage, current and power every S seconds (default 1) until N samples\n"
       "are taken or Ctrl-C is pressed. Each sample is printed as it is taken and, with\n"
       "--csv, written to FILE and flushed at once. It never changes the input.\n",
       {{"interval", true}, {"count", true}, {"csv", true}}, runMonitor},
      {"get", "SETTING [max|min]", "read a level, slew rate or range",
       "Reads a setting, or with max or min its limit. SETTING is one of:\n"
       "  channel, current, current:slew, current:tlev, current:trig, current:range,\n"
       "  resistance, resistance:tlev, resistance:trig, resistance:range,\n"
       "  voltage, voltage:tlev, voltage:trig, voltage:slew\n"
       "tlev is the transient level (also spelled :transient), trig the triggered level\n"
       "(also :triggered). Example: qel900 get current:slew max\n",
       noOptions, runGet},
      {"set", "SETTING VALUE|max|min", "program a level, slew rate or range",
       "Programs a setting (see 'qel900 help get' for the names) to VALUE, or to its\n"
       "maximum or minimum. The value goes to the instrument as given; a value the\n"
       "instrument refuses is reported with its error. Example: qel900 set current 1.5\n",
       noOptions, runSet},
      {"mode", "[cc|cr|cv]", "read or choose the operating mode",
       "Chooses constant current (cc), constant resistance (cr) or constant voltage (cv)\n"
       "regulation. Without an argument, prints the mode in force.\n",
       noOptions, runMode},
      {"input", "[on|off]", "switch the input, or read its state",
       "Switches the load's input on or off. Without an argument, prints its state.\n",
       noOptions, runInput},
      {"short", "[on|off]", "short the input, or read the short state",
       "Switches the input short on or off. Without an argument, prints its state.\n",
       noOptions, runShort},
      {"protection", "[on --level A [--delay S] | off | clear]", "over-current protection",
       "on: trips when the current exceeds A amperes for longer than S seconds (default 0).\n"
       "off: switches the over-current protection off.\n"
       "clear: clears a latched protection so that the input can be switched on again.\n"
       "Without an argument, prints the protection settings and whether it tripped.\n",
       {{"level", true}, {"delay", true}}, runProtection},
      {"transient", "[continuous --duty PCT --frequency HZ | pulse --width S | toggle | off]",
       "program the transient generator",
       "Switches the transient generator on in continuous mode (duty cycle in percent,\n"
       "frequency in Hz), pulse mode (pulse width in seconds) or toggle mode, or off.\n"
       "The transient level is set with 'qel900 set current:tlev A' and its kin.\n"
       "Without an argument, prints the transient settings.\n",
       {{"duty", true}, {"frequency", true}, {"width", true}}, runTransient},
      {"trigger", "[source bus|external|hold|line|timer [--period S] | now | bus | abort | wait]",
       "trigger source and triggering",
       "source: chooses what triggers the load (line and timer exist on mainframes only;\n"
       "the timer period defaults to 1 s). now: triggers at once. bus: sends a bus\n"
       "trigger, which acts when the source is bus. abort: aborts the trigger system.\n"
       "wait: waits until pending operations are complete.\n"
       "The triggered level is set with 'qel900 set current:trig A' and its kin.\n"
       "Without an argument, prints the trigger source.\n",
       {{"period", true}}, runTrigger},
      {"save", "N", "save the setup in state memory N",
       "Saves the whole setup in the instrument's state memory N (0 to 6).\n", noOptions, runSave},
      {"recall", "N", "recall the setup from state memory N",
       "Recalls the setup saved in the instrument's state memory N (0 to 6).\n", noOptions,
       runRecall},
      {"reset", "", "reset the instrument",
       "Resets the instrument to its power-on settings (input off) and clears its status.\n",
       noOptions, runReset},
      {"errors", "", "read and empty the instrument's error queue",
       "Reads the instrument's queued errors, oldest first, until the queue is empty.\n",
       noOptions, runErrors},
      {"scpi", "TEXT...", "send SCPI text; a query when it ends in ?",
       "Sends TEXT (the words joined by blanks) to the instrument. When it ends in '?'\n"
       "the reply is printed. Example: qel900 scpi 'CURR:PROT?'\n",
       noOptions, runScpi},
      {"discharge",
       "--current A --cutoff V [--max-time S] [--interval S] [--csv FILE] [--plot FILE.png]",
       "battery test at constant current",
       "Discharges the source at the input at a constant current of A amperes until its\n"
       "voltage falls below V volts, or S seconds have passed (--max-time), then switches\n"
       "the input off. Samples are taken every --interval seconds (default 1); each is\n"
       "written to the CSV file and flushed as it is taken. On a terminal a progress line\n"
       "shows time, voltage, current, Ah and Wh. The summary gives the duration, Ah, Wh,\n"
       "end voltage and why the test stopped. --plot draws voltage and current against\n"
       "time. Whatever ends the test (cutoff, time limit, error, Ctrl-C) the input is\n"
       "switched off and every sample taken stays in the CSV file.\n"
       "Times are in the instrument's seconds: a simulator run faster (its speed option,\n"
       "or --time-scale) passes them faster.\n"
       "Exit status: 0 at the cutoff or time limit, 1 on a failure, 128+signal when\n"
       "interrupted.\n",
       {{"current", true}, {"cutoff", true}, {"max-time", true}, {"interval", true},
        {"csv", true}, {"plot", true}},
       runDischarge},
      {"sweep",
       "--mode cc|cr|cv --from X --to Y --steps N [--dwell S] [--csv FILE] [--plot FILE.png]",
       "I-V or load-regulation curve",
       "Steps the level of the chosen mode from X to Y in N evenly spaced points, waits S\n"
       "seconds at each (default 1), and measures voltage, current and power. The input is\n"
       "switched on for the sweep and off afterwards, however it ends. Points are written\n"
       "to the CSV file as they are taken; --plot draws voltage and power against current.\n"
       "Exit status as for discharge.\n",
       {{"mode", true}, {"from", true}, {"to", true}, {"steps", true}, {"dwell", true},
        {"csv", true}, {"plot", true}},
       runSweep},
      {"help", "[COMMAND]", "help on the tool or one command",
       "Prints the list of commands, or the help of one command.\n", noOptions, runHelp},
  };
  return table;
}

const Command* findCommand(const std::string& name) {
  for (const auto& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string overviewHelp() {
  std::string text =
      "usage: qel900 [--resource NAME] [--channel N] [--timeout MS] [--json] [-v] COMMAND ...\n"
      "\n"
      "Controls a KX electronic load through the qel900 driver.\n"
      "\n"
      "  --resource NAME   VISA resource of the instrument, e.g. TCPIP::192.168.1.50::5025::SOCKET;\n"
      "                    default: the QEL900_RESOURCE setting, else the built-in\n"
      "                    simulator SIM::KX311::INSTR\n"
      "  --channel N       the channel to use on a mainframe\n"
      "  --timeout MS      I/O and measurement timeout in milliseconds\n"
      "  --json            print one JSON document instead of text\n"
      "  -v                show each driver call and its status on stderr\n"
      "  --time-scale K    instrument seconds per real second (a faster simulator)\n"
      "\n"
      "commands:\n";
  size_t width = 0;
  for (const auto& command : commands()) width = std::max(width, std::string(command.name).size());
  for (const auto& command : commands()) {
    text += "  " + std::string(command.name) +
            std::string(width - std::string(command.name).size() + 2, ' ') + command.summary + "\n";
  }
  text +=
      "\n"
      "'qel900 help COMMAND' describes a command. Exit status: 0 success, 1 failure of the\n"
      "instrument or driver, 2 usage error, 128+signal for an interrupted test.\n";
  return text;
}

std::string commandHelp(const Command& command) {
  std::string synopsis = command.synopsis;
  return "usage: qel900 [global options] " + std::string(command.name) +
         (synopsis.empty() ? "" : " " + synopsis) + "\n\n" + command.help;
}

namespace {

int runHelp(Context& context, const CommandArgs& args) {
  (void)context;
  args.expectOperands(0, 1);
  std::string text = overviewHelp();
  if (!args.operands().empty()) {
    const Command* command = findCommand(args.operands()[0]);
    if (!command) throw UsageError("unknown command '" + args.operands()[0] + "'");
    text = commandHelp(*command);
  }
  // Help is for people; it is never wrapped in JSON.
  std::fputs(text.c_str(), stdout);
  return exitSuccess;
}

}  // namespace

}  // namespace qel900cli
