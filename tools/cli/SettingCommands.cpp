// Commands for the load's settings: mode, input, short, protection,
// transient and trigger. Without an argument each prints the setting.
#include "Commands.h"
#include "DriverSession.h"
#include "ReplyText.h"

namespace qel900cli {

namespace {

// Names that the user types, mapped to the driver's codes and the
// instrument's short replies. Each table serves both directions.
struct Choice {
    // The word that results show and that the error message of parseChoice() lists.
    const char* name;
    // A second word that is accepted as input, or nullptr where there is none.
    const char* alias;
    // The value handed to the driver's setter.
    ViInt32 code;
    // Must be in upper case, because nameOfReply() compares it with the reply turned to upper
    // case.
    const char* reply; // the instrument's answer to the matching query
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
    {"bus", nullptr, QEL900_TRIG_SOUR_BUS, "BUS"},    {"external", "ext", QEL900_TRIG_SOUR_EXT, "EXT"},
    {"hold", nullptr, QEL900_TRIG_SOUR_HOLD, "HOLD"}, {"line", nullptr, QEL900_TRIG_SOUR_LINE, "LINE"},
    {"timer", "tim", QEL900_TRIG_SOUR_TIM, "TIM"},
};

// Finds the row for a typed word in any letter case: "Voltage" matches the alias of the cv row.
// The reference returned points into a table that lives as long as the program, so callers may
// keep it. N is deduced from the array, so a table can grow without a count to update.
template <size_t N> const Choice& parseChoice(const Choice (&choices)[N], const std::string& text, const char* what)
{
    const std::string word = lowerCase(text);
    std::string names;
    for (const auto& choice : choices) {
        // The alias is tested for null first, since comparing a string with a null pointer is
        // undefined.
        if (word == choice.name || (choice.alias && word == choice.alias)) return choice;
        // Collected while searching and used only when nothing matches; for the modes it ends as
        // "cc|cr|cv".
        names += std::string(names.empty() ? "" : "|") + choice.name;
    }
    throw UsageError(std::string(what) + " must be one of " + names + ", not '" + text + "'");
}

// The reverse of parseChoice(): a reply of " volt" with a line end becomes "cv". A reply that is
// not in the table comes back trimmed but otherwise as the instrument sent it, so an unexpected
// state is shown and not hidden.
template <size_t N> std::string nameOfReply(const Choice (&choices)[N], const std::string& reply)
{
    const std::string word = upperCase(trim(reply));
    for (const auto& choice : choices) {
        if (word == choice.reply) return choice.name;
    }
    return trim(reply);
}

} // namespace

int runMode(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 1);
    Json result = Json::object();
    if (args.operands().empty()) {
        result["mode"] = nameOfReply(modeChoices, context.instrument().query("MODE?"));
        context.emit(result);
        return exitSuccess;
    }
    // Parsed before the session is asked for, so a mistyped mode fails without a driver call from
    // here.
    const Choice& mode = parseChoice(modeChoices, args.operands()[0], "the mode");
    DriverSession& instrument = context.instrument();
    instrument.check(qel900_setMode(instrument.vi(), mode.code), "qel900_setMode");
    result["mode"] = mode.name;
    context.emit(result, std::string());
    return exitSuccess;
}

namespace {

// `input` and `short`: an on/off switch with a query for its state.
int runSwitch(Context& context, const CommandArgs& args, const char* name, const char* query,
              ViStatus(_VI_FUNC* set)(ViSession, ViBoolean), const char* setterName)
{
    // No operand means a query, one operand a change; the caller supplies the query, the setter
    // and the key of the result, so both commands behave alike.
    args.expectOperands(0, 1);
    Json result = Json::object();
    if (args.operands().empty()) {
        result[name] = onOffReply(context.instrument().query(query));
        context.emit(result);
        return exitSuccess;
    }
    const bool on = parseOnOff(args.operands()[0], name);
    DriverSession& instrument = context.instrument();
    try {
        instrument.check(set(instrument.vi(), on ? VI_TRUE : VI_FALSE), setterName);
    } catch (DriverFailure& failure) {
        // Only switching on gets this explanation; a failure to switch off passes on as it is. The
        // exception is caught by reference, so the bare throw below passes on the same object with
        // whatever was added to it.
        if (on) explainLatchedProtection(instrument, failure);
        throw;
    }
    result[name] = on ? "on" : "off";
    context.emit(result, std::string());
    return exitSuccess;
}

} // namespace

// The setter is given twice, as a function to call and as text for check(), and the two must name
// the same function.
int runInput(Context& context, const CommandArgs& args)
{
    return runSwitch(context, args, "input", "INP?", qel900_setInputState, "qel900_setInputState");
}

int runShort(Context& context, const CommandArgs& args)
{
    return runSwitch(context, args, "short", "INP:SHOR?", qel900_setInputShort, "qel900_setInputShort");
}

// Without an operand this reports the protection's state; otherwise it switches it on or off or
// clears a trip. Switching on needs a level and takes a delay of 0 when none is given, so a level
// of 5 alone is sent as delay 0.0 and level 5.0.
int runProtection(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 1);
    Json result = Json::object();
    if (args.operands().empty()) {
        DriverSession& instrument = context.instrument();
        ViInt32 condition = 0;
        // One read of the register supplies both over_current and tripped below, so the two flags
        // describe the same moment.
        instrument.check(qel900_getRegister(instrument.vi(), QEL900_REG_QUES_COND, &condition), "qel900_getRegister");
        result["protection"] = onOffReply(instrument.query("CURR:PROT:STAT?"));
        // A reply that holds no number appears as 0 here and does not fail the command.
        result["level_A"] = realReply(instrument.query("CURR:PROT?"));
        result["delay_s"] = realReply(instrument.query("CURR:PROT:DEL?"));
        // Each flag tests its own mask, so an over-current can be reported without a trip.
        result["over_current"] = (condition & questionableOverCurrent) != 0;
        result["tripped"] = (condition & questionableProtectionOff) != 0;
        context.emit(result);
        return exitSuccess;
    }
    const std::string action = lowerCase(args.operands()[0]);
    // A pointer, because each branch fetches the session only after its own arguments have been
    // checked; an unknown action throws without touching it.
    DriverSession* instrument = nullptr;
    if (action == "on") {
        const double level = args.requiredReal("level");
        const double delay = args.real("delay").value_or(0.0);
        instrument = &context.instrument();
        // The setter takes the delay before the level, the reverse of the order in which they are
        // read and reported. Both are plain numbers, so the compiler would not notice a swap.
        instrument->check(qel900_setCurrentProtection(instrument->vi(), VI_TRUE, delay, level),
                          "qel900_setCurrentProtection");
        result["protection"] = "on";
        result["level_A"] = level;
        result["delay_s"] = delay;
    } else if (action == "off") {
        instrument = &context.instrument();
        instrument->check(qel900_setCurrentProtection(instrument->vi(), VI_FALSE, 0.0, 0.0),
                          "qel900_setCurrentProtection");
        result["protection"] = "off";
    } else if (action == "clear") {
        instrument = &context.instrument();
        instrument->check(qel900_clearInputProtection(instrument->vi()), "qel900_clearInputProtection");
        result["cleared"] = true;
    } else {
        throw UsageError("protection takes on, off or clear, not '" + args.operands()[0] + "'");
    }
    context.emit(result, std::string());
    return exitSuccess;
}

int runTransient(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 1);
    Json result = Json::object();
    if (args.operands().empty()) {
        DriverSession& instrument = context.instrument();
        result["transient"] = onOffReply(instrument.query("TRAN?"));
        result["mode"] = nameOfReply(transientChoices, instrument.query("TRAN:MODE?"));
        result["duty_percent"] = realReply(instrument.query("TRAN:DCYC?"));
        result["frequency_Hz"] = realReply(instrument.query("TRAN:FREQ?"));
        result["width_s"] = realReply(instrument.query("TRAN:TWID?"));
        context.emit(result);
        return exitSuccess;
    }
    const std::string word = lowerCase(args.operands()[0]);
    // Handled ahead of the table lookup, since "off" is a state and not one of the transient
    // modes.
    if (word == "off") {
        DriverSession& instrument = context.instrument();
        // With the state off the driver sends only "TRAN 0"; the other values are unused.
        instrument.check(qel900_setTransient(instrument.vi(), VI_FALSE, QEL900_TRAN_CONT, 0.0, 0.0),
                         "qel900_setTransient");
        result["transient"] = "off";
        context.emit(result, std::string());
        return exitSuccess;
    }
    const Choice& mode = parseChoice(transientChoices, word, "the transient mode");
    // The meaning of the first number depends on the mode. Continuous with a duty of 50 and a
    // frequency of 100 passes 50 and 100; pulse with a width of 0.002 passes 0.002 and 0; toggle
    // needs no options and passes 0 and 0.
    double first = 0.0;
    double frequency = 0.0;
    if (mode.code == QEL900_TRAN_CONT) {
        first = args.requiredReal("duty");
        frequency = args.requiredReal("frequency");
        result["duty_percent"] = first;
        result["frequency_Hz"] = frequency;
    } else if (mode.code == QEL900_TRAN_PULS) {
        first = args.requiredReal("width");
        result["width_s"] = first;
    }
    DriverSession& instrument = context.instrument();
    // State, mode and numbers go out in one call, after the required options have been read, so a
    // missing option leaves the transient settings as they were.
    instrument.check(qel900_setTransient(instrument.vi(), VI_TRUE, mode.code, first, frequency), "qel900_setTransient");
    result["transient"] = "on";
    result["mode"] = mode.name;
    context.emit(result, std::string());
    return exitSuccess;
}

int runTrigger(Context& context, const CommandArgs& args)
{
    // Two operands are let through here only for the source action; each branch below then narrows
    // the count to what it needs.
    args.expectOperands(0, 2);
    Json result = Json::object();
    if (args.operands().empty()) {
        result["source"] = nameOfReply(sourceChoices, context.instrument().query("TRIG:SOUR?"));
        context.emit(result);
        return exitSuccess;
    }
    const std::string action = lowerCase(args.operands()[0]);
    if (action == "source") {
        args.expectOperands(2, 2);
        const Choice& source = parseChoice(sourceChoices, args.operands()[1], "the trigger source");
        // Goes to the driver for whichever source is chosen, 1.0 by default, but is reported only
        // for the timer.
        const double period = args.real("period").value_or(1.0);
        DriverSession& instrument = context.instrument();
        try {
            instrument.check(qel900_setTrigger(instrument.vi(), source.code, period), "qel900_setTrigger");
        } catch (DriverFailure& failure) {
            // The explanation is added only when both hold, a line or timer source and a single
            // channel. Any other failure is passed on unchanged, because its cause lies elsewhere.
            const bool mainframeOnly = source.code == QEL900_TRIG_SOUR_LINE || source.code == QEL900_TRIG_SOUR_TIM;
            if (mainframeOnly && instrument.channelCount() == 1) {
                failure.explain("the " + instrument.model() +
                                " is a single-input load: it has no line or timer trigger; its sources "
                                "are bus, external and hold");
            }
            throw;
        }
        result["source"] = source.name;
        if (source.code == QEL900_TRIG_SOUR_TIM) result["period_s"] = period;
    } else {
        // Refuses a stray second word, such as "now 5", before the session is fetched.
        args.expectOperands(1, 1);
        DriverSession& instrument = context.instrument();
        if (action == "now") {
            instrument.check(qel900_trigger(instrument.vi(), QEL900_TRIGGER_IMM), "qel900_trigger");
        } else if (action == "bus") {
            instrument.check(qel900_trigger(instrument.vi(), QEL900_TRIGGER_TRG), "qel900_trigger");
        } else if (action == "abort") {
            instrument.check(qel900_abort(instrument.vi()), "qel900_abort");
        } else if (action == "wait") {
            instrument.check(qel900_wait(instrument.vi()), "qel900_wait");
        } else {
            throw UsageError("trigger takes source, now, bus, abort or wait, not '" + args.operands()[0] + "'");
        }
        // Reports the lower-case word, so "NOW" appears as "now".
        result["trigger"] = action;
    }
    context.emit(result, std::string());
    return exitSuccess;
}

} // namespace qel900cli
