// Commands that read the instrument or pass requests straight through:
// identify, measure, save, recall, reset and errors.
#include <algorithm>
#include <iterator>

#include "Commands.h"
#include "DriverSession.h"
#include "ReplyText.h"

namespace qel900cli {

// Makes three driver calls, each checked, before it builds the result, so a failure in one of them
// emits nothing. The channel getter is asked twice: with QEL900_CHAN_MAX for the number of
// channels and with QEL900_CHAN for the selected one.
int runIdentify(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    DriverSession& instrument = context.instrument();
    ViChar driverRevision[256] = {0};
    ViChar identification[256] = {0};
    instrument.check(qel900_revision_query(instrument.vi(), driverRevision, identification), "qel900_revision_query");
    ViInt32 channels = 1;
    ViInt32 channel = 1;
    instrument.check(qel900_getChannel(instrument.vi(), QEL900_CHAN_MAX, &channels), "qel900_getChannel");
    instrument.check(qel900_getChannel(instrument.vi(), QEL900_CHAN, &channel), "qel900_getChannel");
    const auto fields = splitFields(identification);
    // A reply with fewer than four fields gives empty strings for the absent ones, so the result
    // has the same keys whatever the instrument answered.
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    Json result = Json::object();
    result["resource"] = context.resource();
    result["simulated"] = context.simulated();
    result["manufacturer"] = field(0);
    result["model"] = field(1);
    result["serial"] = field(2);
    result["firmware"] = field(3);
    result["identification"] = std::string(identification);
    result["driver_revision"] = std::string(driverRevision);
    result["channels"] = static_cast<long>(channels);
    result["channel"] = static_cast<long>(channel);
    context.emit(result);
    return exitSuccess;
}

// Checks the operand before it asks for the instrument, so a mistyped quantity ends as a usage
// error. The operand is lowercased first: "Power" is accepted as "power", while "volts" is
// refused.
int runMeasure(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 1);
    const std::string what = args.operands().empty() ? "all" : lowerCase(args.operands()[0]);
    struct Quantity {
        const char* name;
        const char* key;
        ViInt32 item;
    };
    // The name is matched against the operand and the key, which carries the unit, goes into the
    // result. Table order is also output order, since the result keeps insertion order.
    static const Quantity quantities[] = {
        {"voltage", "voltage_V", QEL900_MEAS_VOLT},
        {"current", "current_A", QEL900_MEAS_CURR},
        {"power", "power_W", QEL900_MEAS_POW},
    };
    const bool all = what == "all";
    if (!all &&
        std::none_of(std::begin(quantities), std::end(quantities), [&](const Quantity& q) { return what == q.name; })) {
        throw UsageError("measure takes voltage, current, power or all, not '" + what + "'");
    }
    DriverSession& instrument = context.instrument();
    Json result = Json::object();
    for (const auto& quantity : quantities) {
        // Each quantity is a measurement of its own, so with "all" the three values are taken one
        // after another and not at one instant.
        if (all || what == quantity.name) result[quantity.key] = instrument.measure(quantity.item);
    }
    context.emit(result);
    return exitSuccess;
}

namespace {

// The state memories of every model of the family.
constexpr long firstStateMemory = 0;
// Both bounds are inclusive, so there are seven memories, 0 to 6. They only serve to explain a
// refusal; no number is turned away because of them.
constexpr long lastStateMemory = 6;

// `save` and `recall`: the state number goes to the driver as given.
int runStorage(Context& context, const CommandArgs& args, ViStatus(_VI_FUNC* call)(ViSession, ViInt32),
               const char* callName, const char* key)
{
    args.expectOperands(1, 1);
    const long state = parseInteger(args.operands()[0], "the state number");
    DriverSession& instrument = context.instrument();
    try {
        // The driver decides first: state 9 is still sent, and only its refusal leads to the range
        // test below.
        instrument.check(call(instrument.vi(), static_cast<ViInt32>(state)), callName);
    } catch (DriverFailure& failure) {
        // The failure is caught by reference, so the explanation is stored in the very object that
        // is passed on. A failure on state 3 lies within the bounds and passes without an
        // explanation.
        if (state < firstStateMemory || state > lastStateMemory) {
            failure.explain("state memory " + std::to_string(state) + " does not exist: the " + instrument.model() +
                            " keeps setups in memories " + std::to_string(firstStateMemory) + " to " +
                            std::to_string(lastStateMemory));
        }
        // A bare throw keeps the object's dynamic type and the text just added.
        throw;
    }
    Json result = Json::object();
    result[key] = state;
    context.emit(result, std::string());
    return exitSuccess;
}

} // namespace

// Differs from runRecall only in the driver function, the name given to check and the result key.
int runSave(Context& context, const CommandArgs& args)
{
    return runStorage(context, args, qel900_save, "qel900_save", "saved");
}

int runRecall(Context& context, const CommandArgs& args)
{
    return runStorage(context, args, qel900_recall, "qel900_recall", "recalled");
}

int runReset(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    DriverSession& instrument = context.instrument();
    instrument.check(qel900_reset(instrument.vi()), "qel900_reset");
    Json result = Json::object();
    result["reset"] = true;
    context.emit(result, std::string());
    return exitSuccess;
}

int runErrors(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    // Has to come before context.instrument(): with the flag still true, opening the session would
    // read the queue, and the errors found there would be missing from this list.
    context.sessionOptions().drainLeftoverErrors = false;
    const auto errors = context.instrument().drainErrors();
    Json list = Json::array();
    std::string text;
    for (const auto& error : errors) {
        Json entry = Json::object();
        entry["code"] = error.code;
        entry["message"] = error.message;
        list.push_back(entry);
        text += std::to_string(error.code) + "  " + error.message + "\n";
    }
    Json result = Json::object();
    result["errors"] = list;
    // An empty queue is a success too: the JSON then holds an empty list and the text says so.
    context.emit(result, errors.empty() ? std::string("no errors\n") : text);
    return exitSuccess;
}

} // namespace qel900cli
