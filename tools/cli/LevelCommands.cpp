// get and set: every level, slew rate and range of the level table.
#include "Commands.h"
#include "DriverSession.h"
#include "Levels.h"
#include "TextReport.h"

namespace qel900cli {

// Settles the name and form before it asks for the instrument, so an unknown setting ends as a
// usage error. A null level after that check means the channel, and the later branches rely on it.
int runGet(Context& context, const CommandArgs& args)
{
    args.expectOperands(1, 2);
    const std::string name = lowerCase(args.operands()[0]);
    const LevelForm form = args.operands().size() > 1 ? parseLevelForm(args.operands()[1]) : LevelForm::Value;
    // The channel is the one integer setting; every other one is a real with a unit.
    const Level* level = name == "channel" ? nullptr : findLevel(name);
    if (name != "channel" && !level) {
        throw UsageError("unknown setting '" + name + "'; known: " + levelNames());
    }
    DriverSession& instrument = context.instrument();
    Json value;
    std::string unit;
    if (level) {
        ViReal64 real = 0.0;
        // The table row supplies the getter and the item, and formItem merges the requested form
        // into that item, so one call serves the value and its limits alike.
        instrument.check(level->get(instrument.vi(), formItem(level->item, form), &real), level->getterName);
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
    result["name"] = canonical;
    result["form"] = formName(form);
    result["value"] = value;
    if (!unit.empty()) result["unit"] = unit;
    std::string text = canonical;
    // The form is named in the text only when it is not the plain value; the JSON carries it in
    // both cases.
    if (form != LevelForm::Value) text += std::string(" ") + formName(form);
    text += "  " + formatScalar(value) + (unit.empty() ? "" : " " + unit) + "\n";
    context.emit(result, text);
    return exitSuccess;
}

// Takes a number, or "max" or "min" in either case. For a limit the form carries the request, and
// 0.0 merely fills the setter's value parameter.
int runSet(Context& context, const CommandArgs& args)
{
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
        // The word has already passed parseReal above, so a channel must satisfy both parsers.
        const long channel = parseInteger(word, "the channel");
        DriverSession& instrument = context.instrument();
        instrument.check(qel900_setChannel(instrument.vi(), static_cast<ViInt32>(channel)), "qel900_setChannel");
        result["name"] = "channel";
        result["value"] = channel;
    } else {
        const Level* level = findLevel(name);
        if (!level) throw UsageError("unknown setting '" + name + "'; known: " + levelNames());
        DriverSession& instrument = context.instrument();
        // A value beyond the present range brings the range that holds it.
        const std::string rangeChange = limit ? "" : chooseRangeFor(instrument, *level, value);
        // The range is settled before the setter below runs, because the new value may need it. A
        // limit has no number to fit into a range and skips the step; an empty text means there is
        // no change to report.
        if (!rangeChange.empty()) context.note(rangeChange);
        instrument.check(level->set(instrument.vi(), formItem(level->item, form), value), level->setterName);
        if (!rangeChange.empty()) result["range_changed"] = rangeChange;
        result["name"] = level->name;
        result["form"] = formName(form);
        // A limit is reported as null, because the number behind it is not read back here; a typed
        // number is echoed as parsed.
        result["value"] = limit ? Json() : Json(value);
        result["unit"] = level->unit;
    }
    context.emit(result, std::string());
    return exitSuccess;
}

} // namespace qel900cli
