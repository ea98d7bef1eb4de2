/*
 * Maps JSON requests onto driver calls and reads the instrument's settings back as JSON. A request
 * is looked up in a static table of controls, its value is checked against that control's fields
 * and collected in a Values, and only then does the control's driver call run inside a station
 * transaction; a malformed request therefore throws before the instrument is touched. Reading goes
 * the other way: one compound query is sent, its reply is split and matched to settings by
 * position, and enumeration replies are turned into the words that requests use.
 */
#include "Controls.h"

#include <cmath>
#include <functional>
#include <map>

namespace qel900panel {

namespace {

using json = nlohmann::json;

// Number and Integer share the same storage in Values, and Integer only adds the whole-number
// check. readSettings() uses the same kinds to choose how a reply field is converted.
enum class Kind { Number, Integer, Boolean, Choice };

// Pairs the word a request uses with the driver constant it stands for.
struct Choice {
    const char* name;
    ViInt32 code;
};

struct Field {
    const char* name; // empty: the value itself, not a member of an object
    Kind kind;
    // Read only for Kind::Choice; the other kinds leave it empty.
    std::vector<Choice> choices = {};
    // When false, a request may leave the field out, and the control's driver call must ask has()
    // before reading it.
    bool required = true;
};

// The checked value of each field, by field name ("" for a plain value).
struct Values {
    std::map<std::string, double> numbers;
    std::map<std::string, bool> flags;
    std::map<std::string, ViInt32> codes;
    // The accessors use at(), which throws for a name not stored in that map. The accessor in a
    // control's lambda must therefore match the kind its field declares: flag() on a Number field
    // would throw.
    double number(const char* n) const { return numbers.at(n); }
    bool flag(const char* n) const { return flags.at(n); }
    ViInt32 code(const char* n) const { return codes.at(n); }
    bool has(const char* n) const { return numbers.count(n) || flags.count(n) || codes.count(n); }
};

using Apply = std::function<ViStatus(ViSession, const Values&)>;

struct Control {
    const char* name;
    std::vector<Field> fields; // none: an action without a value
    // Runs after readValue() has accepted the request, so required fields are present and of the
    // declared kind.
    Apply apply;
};

// wordOf() turns instrument replies back into these same words, so a word changed here or in the
// two lists below must be changed there too.
const std::vector<Choice> modes = {{"cc", QEL900_MODE_CURR}, {"cr", QEL900_MODE_RES}, {"cv", QEL900_MODE_VOLT}};
const std::vector<Choice> transientModes = {
    {"continuous", QEL900_TRAN_CONT}, {"pulse", QEL900_TRAN_PULS}, {"toggle", QEL900_TRAN_TOGG}};
const std::vector<Choice> triggerSources = {{"bus", QEL900_TRIG_SOUR_BUS},
                                            {"external", QEL900_TRIG_SOUR_EXT},
                                            {"hold", QEL900_TRIG_SOUR_HOLD},
                                            {"line", QEL900_TRIG_SOUR_LINE},
                                            {"timer", QEL900_TRIG_SOUR_TIM}};

// Builds a control whose value is one plain number for the setters that take an item and a level.
// The lambda captures the setter and the item, so "current" and "current_slew" share one driver
// function and differ only in the item.
Control level(const char* name, ViStatus (*set)(ViSession, ViInt32, ViReal64), ViInt32 item)
{
    return {
        name, {{"", Kind::Number}}, [set, item](ViSession vi, const Values& v) { return set(vi, item, v.number("")); }};
}

const std::vector<Control>& controls()
{
    // Built on the first call and then shared. findControl() hands out references into it, so it
    // must stay static and unmodified.
    static const std::vector<Control> table = {
        {"mode",
         {{"", Kind::Choice, modes}},
         [](ViSession vi, const Values& v) { return qel900_setMode(vi, v.code("")); }},
        level("current", qel900_setCurrent, QEL900_CURR),
        level("current_slew", qel900_setCurrent, QEL900_CURR_SLEW),
        level("current_tlev", qel900_setCurrent, QEL900_CURR_TLEV),
        level("current_range", qel900_setCurrentRange, QEL900_CURR_RANG),
        level("resistance", qel900_setResistance, QEL900_RES),
        level("resistance_tlev", qel900_setResistance, QEL900_RES_TLEV),
        level("resistance_range", qel900_setResistanceRange, QEL900_RES_RANG),
        level("voltage", qel900_setVoltage, QEL900_VOLT),
        level("voltage_slew", qel900_setVoltage, QEL900_VOLT_SLEW),
        level("voltage_tlev", qel900_setVoltage, QEL900_VOLT_TLEV),
        {"input",
         {{"", Kind::Boolean}},
         [](ViSession vi, const Values& v) { return qel900_setInputState(vi, v.flag("") ? VI_TRUE : VI_FALSE); }},
        {"short",
         {{"", Kind::Boolean}},
         [](ViSession vi, const Values& v) { return qel900_setInputShort(vi, v.flag("") ? VI_TRUE : VI_FALSE); }},
        {"protection",
         {{"enabled", Kind::Boolean}, {"level", Kind::Number}, {"delay", Kind::Number}},
         [](ViSession vi, const Values& v) {
             // The driver takes the delay before the level, the reverse of the field list above.
             // Both are plain numbers, so swapping them would compile without complaint.
             return qel900_setCurrentProtection(vi, v.flag("enabled") ? VI_TRUE : VI_FALSE, v.number("delay"),
                                                v.number("level"));
         }},
        {"protection_clear", {}, [](ViSession vi, const Values&) { return qel900_clearInputProtection(vi); }},
        {"transient",
         {{"enabled", Kind::Boolean},
          {"mode", Kind::Choice, transientModes},
          {"duty", Kind::Number, {}, false},
          {"frequency", Kind::Number, {}, false},
          {"width", Kind::Number, {}, false}},
         [](ViSession vi, const Values& v) {
             // Duty cycle and width share one driver argument, and the mode decides which is read.
             // A continuous request without options passes 50 and 1000; a pulse with width 0.002
             // passes 0.002 and still 1000 as the frequency. A duty sent with a pulse is accepted
             // but not used.
             const ViInt32 mode = v.code("mode");
             // A continuous transient takes a duty cycle and a frequency, a pulse its width.
             const double first = mode == QEL900_TRAN_PULS ? (v.has("width") ? v.number("width") : 0.001)
                                                           : (v.has("duty") ? v.number("duty") : 50);
             const double frequency = v.has("frequency") ? v.number("frequency") : 1000;
             return qel900_setTransient(vi, v.flag("enabled") ? VI_TRUE : VI_FALSE, mode, first, frequency);
         }},
        {"trigger_source",
         {{"source", Kind::Choice, triggerSources}, {"period", Kind::Number, {}, false}},
         [](ViSession vi, const Values& v) {
             // The period is passed for every source, with 1.0 standing in when the request gives
             // none.
             return qel900_setTrigger(vi, v.code("source"), v.has("period") ? v.number("period") : 1.0);
         }},
        {"trigger", {}, [](ViSession vi, const Values&) { return qel900_trigger(vi, QEL900_TRIGGER_IMM); }},
        {"channel",
         {{"", Kind::Integer}},
         [](ViSession vi, const Values& v) { return qel900_setChannel(vi, static_cast<ViInt32>(v.number(""))); }},
        {"save",
         {{"", Kind::Integer}},
         [](ViSession vi, const Values& v) { return qel900_save(vi, static_cast<ViInt32>(v.number(""))); }},
        {"recall",
         {{"", Kind::Integer}},
         [](ViSession vi, const Values& v) { return qel900_recall(vi, static_cast<ViInt32>(v.number(""))); }},
        {"reset", {}, [](ViSession vi, const Values&) { return qel900_reset(vi); }},
    };
    return table;
}

const Control& findControl(const std::string& name)
{
    for (const auto& c : controls()) {
        if (name == c.name) return c;
    }
    throw BadRequest("unknown control '" + name + "'");
}

// Stores the value under the field's name, in the map for its kind. The "where" text serves only
// the messages, for example "protection.level must be a number".
void readField(const Field& field, const json& value, const std::string& where, Values& out)
{
    switch (field.kind) {
    case Kind::Number:
    case Kind::Integer: {
        if (!value.is_number()) throw BadRequest(where + " must be a number");
        const double number = value.get<double>();
        if (!std::isfinite(number)) throw BadRequest(where + " must be a finite number");
        // The bound of 1e9 keeps the number within a 32-bit ViInt32, to which the controls cast it
        // later. So 3.0 passes, while 3.5 and 2e9 are refused with the same message.
        if (field.kind == Kind::Integer && (number != std::floor(number) || std::fabs(number) > 1e9))
            throw BadRequest(where + " must be a whole number");
        out.numbers[field.name] = number;
        return;
    }
    case Kind::Boolean:
        if (!value.is_boolean()) throw BadRequest(where + " must be true or false");
        out.flags[field.name] = value.get<bool>();
        return;
    case Kind::Choice: {
        if (!value.is_string()) throw BadRequest(where + " must be a string");
        const auto text = value.get<std::string>();
        // Collects the accepted words while scanning. The list is complete only if nothing
        // matched, which is the one case that prints it.
        std::string names;
        for (const auto& choice : field.choices) {
            if (text == choice.name) {
                out.codes[field.name] = choice.code;
                return;
            }
            names += (names.empty() ? "" : ", ") + std::string(choice.name);
        }
        throw BadRequest(where + " must be one of " + names);
    }
    }
}

// Handles three shapes: a control without fields takes no value, one with a single unnamed field
// takes the value itself, and any other takes an object with named members.
Values readValue(const Control& control, const json& request)
{
    Values values;
    const bool hasValue = request.contains("value");
    if (control.fields.empty()) {
        // An explicit null counts as no value, so an action such as "reset" may be sent with or
        // without it.
        if (hasValue && !request["value"].is_null()) throw BadRequest(std::string(control.name) + " takes no value");
        return values;
    }
    // This must come before the lookup below, because operator[] on a const json requires that the
    // key exists.
    if (!hasValue) throw BadRequest(std::string(control.name) + " needs a value");
    const json& value = request["value"];
    if (control.fields.size() == 1 && control.fields[0].name[0] == '\0') {
        readField(control.fields[0], value, control.name, values);
        return values;
    }
    if (!value.is_object()) throw BadRequest(std::string(control.name) + " needs an object value");
    // Without this check a misspelt optional field would go unnoticed and its default would be
    // applied to the instrument instead.
    for (const auto& item : value.items()) {
        bool known = false;
        for (const auto& f : control.fields) known = known || item.key() == f.name;
        if (!known) throw BadRequest("unknown field '" + item.key() + "' of " + control.name);
    }
    for (const auto& f : control.fields) {
        if (!value.contains(f.name)) {
            if (f.required) throw BadRequest(std::string(control.name) + " needs the field '" + f.name + "'");
            // The field stays out of the result, which is how has() later tells an omitted field
            // from a given one.
            continue;
        }
        readField(f, value[f.name], std::string(control.name) + "." + f.name, values);
    }
    return values;
}

// The instrument answers enumerations in their short form; the page uses the words of the table.
std::string wordOf(const std::string& reply)
{
    // One map can serve modes, transient modes and trigger sources because no reply occurs in two
    // of them.
    static const std::map<std::string, std::string> words = {
        {"CURR", "cc"},    {"RES", "cr"},      {"VOLT", "cv"},  {"CONT", "continuous"},
        {"PULS", "pulse"}, {"TOGG", "toggle"}, {"BUS", "bus"},  {"EXT", "external"},
        {"HOLD", "hold"},  {"LINE", "line"},   {"TIM", "timer"}};
    const auto found = words.find(reply);
    // A reply that the map does not know is passed on unchanged, so the caller sees the
    // instrument's own word.
    return found == words.end() ? reply : found->second;
}

} // namespace

void applyControl(Station& station, const json& request)
{
    if (!request.is_object()) throw BadRequest("the request must be a JSON object");
    for (const auto& item : request.items()) {
        // Only the two known keys are accepted, so a misspelt "value" is reported under the name
        // it was sent with.
        if (item.key() != "control" && item.key() != "value") throw BadRequest("unknown field '" + item.key() + "'");
    }
    if (!request.contains("control") || !request["control"].is_string())
        throw BadRequest("the request needs \"control\", a string");
    const Control& control = findControl(request["control"].get<std::string>());
    const Values values = readValue(control, request);
    // The status is checked inside the transaction, where the session that produced it is still at
    // hand.
    station.transaction([&](ViSession vi) { station.check(control.apply(vi, values), vi); });
}

std::vector<std::string> controlNames()
{
    std::vector<std::string> names;
    for (const auto& c : controls()) names.emplace_back(c.name);
    return names;
}

json readSettings(Station& station)
{
    // One message, one reply: the fields come back joined by ';' in this order.
    struct Setting {
        const char* name;
        const char* query;
        Kind kind;
    };
    // The query and the reply are both matched to this list by position, so adding a row extends
    // both. The name says where the value goes in the result.
    static const std::vector<Setting> settings = {
        {"mode", "MODE?", Kind::Choice},
        {"current", "CURR?", Kind::Number},
        {"current_slew", "CURR:SLEW?", Kind::Number},
        {"current_tlev", "CURR:TLEV?", Kind::Number},
        {"current_range", "CURR:RANG?", Kind::Number},
        {"resistance", "RES?", Kind::Number},
        {"resistance_tlev", "RES:TLEV?", Kind::Number},
        {"resistance_range", "RES:RANG?", Kind::Number},
        {"voltage", "VOLT?", Kind::Number},
        {"voltage_slew", "VOLT:SLEW?", Kind::Number},
        {"voltage_tlev", "VOLT:TLEV?", Kind::Number},
        {"input", "INP?", Kind::Boolean},
        {"short", "INP:SHOR?", Kind::Boolean},
        {"protection.enabled", "CURR:PROT:STAT?", Kind::Boolean},
        {"protection.level", "CURR:PROT?", Kind::Number},
        {"protection.delay", "CURR:PROT:DEL?", Kind::Number},
        {"transient.enabled", "TRAN?", Kind::Boolean},
        {"transient.mode", "TRAN:MODE?", Kind::Choice},
        {"transient.duty", "TRAN:DCYC?", Kind::Number},
        {"transient.frequency", "TRAN:FREQ?", Kind::Number},
        {"transient.width", "TRAN:TWID?", Kind::Number},
        {"trigger_source", "TRIG:SOUR?", Kind::Choice},
        {"channel", "CHAN?", Kind::Integer},
    };
    std::string message;
    // Gives ":MODE?;:CURR?;:CURR:SLEW?" and so on. In SCPI the colon after each semicolon returns
    // to the root; without it a query could be looked up below the previous one's path.
    for (const auto& s : settings) message += (message.empty() ? ":" : ";:") + std::string(s.query);
    json result = json::object();
    station.transaction([&](ViSession vi) {
        const std::string reply = station.query(vi, message);
        std::vector<std::string> fields;
        std::string::size_type start = 0;
        // Splits at each semicolon and keeps empty pieces: "1;;2" gives three fields. Dropping the
        // empty one would shift every later value to the wrong setting.
        for (;;) {
            const auto end = reply.find(';', start);
            fields.push_back(reply.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // Position is the only link between a field and its setting, so a wrong count rejects the
        // whole reply.
        if (fields.size() != settings.size())
            throw Refusal(VI_ERROR_IO, "the instrument's settings came back incomplete");
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const Setting& s = settings[i];
            json value;
            if (s.kind == Kind::Choice) {
                value = wordOf(fields[i]);
            } else {
                char* end = nullptr;
                const double number = std::strtod(fields[i].c_str(), &end);
                // Switches come back as numbers, so "0" becomes false and "1" true. An Integer
                // goes through long so that the JSON holds 2 and not 2.0.
                if (s.kind == Kind::Boolean)
                    value = number != 0;
                else if (s.kind == Kind::Integer)
                    value = static_cast<long>(number);
                else
                    value = number;
            }
            const std::string name = s.name;
            // A dotted name is split at its first dot into a group and a member.
            // "protection.level" becomes "level" inside "protection", and the group object is
            // created by the first of its settings.
            const auto dot = name.find('.');
            if (dot == std::string::npos)
                result[name] = value;
            else
                result[name.substr(0, dot)][name.substr(dot + 1)] = value;
        }
    });
    // The channels come from the station's own information and not from the query; they are added
    // only once the transaction has ended without throwing.
    result["channels"] = station.info().channels;
    return result;
}

} // namespace qel900panel
