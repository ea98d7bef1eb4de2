/*
 * Keeps the settings that can be read and set in one table of rows, where a row pairs an item code
 * with the driver functions that take it. Callers look up a row with findLevel and call through
 * its pointers, so the same code serves currents, resistances and voltages. chooseRangeFor builds
 * on this: it reads a level's present limits from the instrument and, if the value lies outside
 * them, finds the row of the bounding range and sets that. Limits come from the instrument at the
 * time of the call and are not stored here.
 */
#include "Levels.h"

#include "CommandLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CsvLog.h"
#include "DriverSession.h"

namespace qel900cli {

// Expands to four initializers in the order of Level's fields: getterName, get, setterName, set.
// Making the text from the function's own name keeps the name given to check() in step with the
// function called.
#define QEL900_LEVEL_CALLS(get, set) #get, get, #set, set

const std::vector<Level>& levels()
{
    // Built on the first call and constant after that, so pointers into it stay valid. A row
    // without a last entry has a null rangeName, and chooseRangeFor leaves it alone. A rangeName
    // has to match the name of a row here, because chooseRangeFor uses the row it finds without a
    // null test.
    static const std::vector<Level> table = {
        {"current", nullptr, "A", QEL900_CURR, QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent),
         "current:range"},
        {"current:slew", nullptr, "A/s", QEL900_CURR_SLEW, QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent)},
        {"current:tlev", "current:transient", "A", QEL900_CURR_TLEV,
         QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent), "current:range"},
        {"current:trig", "current:triggered", "A", QEL900_CURR_TRIG,
         QEL900_LEVEL_CALLS(qel900_getCurrent, qel900_setCurrent), "current:range"},
        {"current:range", nullptr, "A", QEL900_CURR_RANG,
         QEL900_LEVEL_CALLS(qel900_getCurrentRange, qel900_setCurrentRange)},
        {"resistance", nullptr, "ohm", QEL900_RES, QEL900_LEVEL_CALLS(qel900_getResistance, qel900_setResistance),
         "resistance:range"},
        {"resistance:tlev", "resistance:transient", "ohm", QEL900_RES_TLEV,
         QEL900_LEVEL_CALLS(qel900_getResistance, qel900_setResistance), "resistance:range"},
        {"resistance:trig", "resistance:triggered", "ohm", QEL900_RES_TRIG,
         QEL900_LEVEL_CALLS(qel900_getResistance, qel900_setResistance), "resistance:range"},
        {"resistance:range", nullptr, "ohm", QEL900_RES_RANG,
         QEL900_LEVEL_CALLS(qel900_getResistanceRange, qel900_setResistanceRange)},
        {"voltage", nullptr, "V", QEL900_VOLT, QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
        {"voltage:tlev", "voltage:transient", "V", QEL900_VOLT_TLEV,
         QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
        {"voltage:trig", "voltage:triggered", "V", QEL900_VOLT_TRIG,
         QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
        {"voltage:slew", nullptr, "V/s", QEL900_VOLT_SLEW, QEL900_LEVEL_CALLS(qel900_getVoltage, qel900_setVoltage)},
    };
    return table;
}

#undef QEL900_LEVEL_CALLS

const Level* findLevel(const std::string& name)
{
    const std::string wanted = lowerCase(name);
    for (const auto& level : levels()) {
        // Just the typed word is lowered, so names and aliases in the table must be lower case:
        // "Current:TLEV" matches "current:tlev". The null test comes first because a std::string
        // must not be compared with a null pointer.
        if (wanted == level.name || (level.alias && wanted == level.alias)) return &level;
    }
    return nullptr;
}

LevelForm parseLevelForm(const std::string& word)
{
    const std::string form = lowerCase(word);
    if (form == "max") return LevelForm::Max;
    if (form == "min") return LevelForm::Min;
    throw UsageError("expected max or min, not '" + word + "'");
}

ViInt32 formItem(ViInt32 plainItem, LevelForm form)
{
    // The enum's numbers are the offsets: Max adds 1 and Min adds 2 to the plain item. Reordering
    // LevelForm would ask the driver for the wrong limit.
    return plainItem + static_cast<ViInt32>(form);
}

const char* formName(LevelForm form)
{
    switch (form) {
    case LevelForm::Max: return "max";
    case LevelForm::Min: return "min";
    default: return "value";
    }
}

std::string levelNames()
{
    // The channel has no row in the table, so its name is put in by hand.
    std::string names = "channel";
    for (const auto& level : levels()) names += std::string(", ") + level.name;
    return names;
}

} // namespace qel900cli

namespace qel900cli {

namespace {

// The margin scales with the bound's size: a high of 40 admits values up to 40.00000004. A bound
// of 0 has no margin, so with a low of 0 even a tiny negative value is refused.
bool holds(double low, double high, double value)
{
    // The instrument allows a relative margin for decimal rounding; so does this.
    const double margin = 1e-9;
    return value >= low - margin * std::fabs(low) && value <= high + margin * std::fabs(high);
}

std::string amount(double value, const char* unit)
{
    char text[48];
    // %g keeps six significant digits, so 2.5 with unit "A" becomes "2.5 A" and 12.34567 is shown
    // as 12.3457.
    std::snprintf(text, sizeof text, "%g %s", value, unit);
    return text;
}

} // namespace

std::string chooseRangeFor(DriverSession& instrument, const Level& level, double value)
{
    if (!level.rangeName) return "";
    const ViSession vi = instrument.vi();
    ViReal64 low = 0.0;
    ViReal64 high = 0.0;
    instrument.check(level.get(vi, formItem(level.item, LevelForm::Min), &low), level.getterName);
    instrument.check(level.get(vi, formItem(level.item, LevelForm::Max), &high), level.getterName);
    // The usual way out: the present range already holds the value, so nothing has been changed.
    if (holds(low, high, value)) return "";
    const Level* range = findLevel(level.rangeName);
    ViReal64 largest = 0.0;
    instrument.check(range->get(vi, formItem(range->item, LevelForm::Max), &largest), range->getterName);
    const std::string model = instrument.model();
    // This test and the next refuse before the range is touched, so there is nothing to restore.
    if (value < 0) {
        throw ToolFailure(amount(value, level.unit) + " is outside what the " + model + " can set: " + level.name +
                          " is never negative");
    }
    if (value > largest) {
        throw ToolFailure(amount(value, level.unit) + " is outside what the " + model + " can set: its largest " +
                          range->name + " holds " + amount(largest, range->unit));
    }
    // Read before the change, because a refusal further down puts this range back.
    ViReal64 previous = 0.0;
    instrument.check(range->get(vi, range->item, &previous), range->getterName);
    ViReal64 smallest = 0.0;
    instrument.check(range->get(vi, formItem(range->item, LevelForm::Min), &smallest), range->getterName);
    // The instrument picks the lowest range that holds the value it is given;
    // below the smallest range it takes no value, so that one is asked for.
    instrument.check(range->set(vi, range->item, std::max(value, smallest)), range->setterName);
    // The limits belong to the range in force, so those read earlier are stale once the range has
    // changed. The messages below quote these new ones.
    instrument.check(level.get(vi, formItem(level.item, LevelForm::Min), &low), level.getterName);
    instrument.check(level.get(vi, formItem(level.item, LevelForm::Max), &high), level.getterName);
    // Reached by a value too small for the smallest range: if that range is 10 and its level
    // starts at 0.1, a value of 0.05 asks for range 10 and still falls below 0.1.
    if (!holds(low, high, value)) {
        // A refusal leaves the instrument as it was.
        instrument.check(range->set(vi, range->item, previous), range->setterName);
        throw ToolFailure(amount(value, level.unit) + " is outside every range of the " + model + ": the lowest " +
                          level.name + " it can set is " + amount(low, level.unit));
    }
    // Read back because the instrument may settle on a larger range than the number it was given.
    ViReal64 chosen = 0.0;
    instrument.check(range->get(vi, range->item, &chosen), range->getterName);
    return std::string(range->name) + " changed to " + amount(chosen, range->unit) + " (" + amount(low, level.unit) +
           " to " + amount(high, level.unit) + ") to hold " + amount(value, level.unit);
}

} // namespace qel900cli
