// The command-line side of the cell tests: discharge of several channels or
// at power or resistance, pulse, and run. Every mistake in the arguments or
// the plan is refused here, before a session is opened.
#include <cmath>

#include "CellDischarge.h"
#include "ChannelList.h"
#include "Commands.h"
#include "LoadTest.h"
#include "TestPlan.h"

namespace qel900cli {

namespace {

// The result has one entry for each channel even if the option is absent; the entries are then
// empty, meaning no limit was given.
std::vector<std::optional<double>> optionalPerChannel(const CommandArgs& args, const std::string& name, size_t channels)
{
    std::vector<std::optional<double>> out(channels);
    if (auto text = args.value(name)) {
        const std::vector<double> values = perChannelValues(*text, channels, name);
        for (size_t i = 0; i < channels; ++i) {
            // Written as !(x > 0) so that a NaN is refused as well, which x <= 0 would let
            // through. The other checks of this form in the file work the same way.
            if (!(values[i] > 0)) throw UsageError("--" + name + " must be positive");
            out[i] = values[i];
        }
    }
    return out;
}

// "10%" of a capacity, or a charge in Ah.
double chargeStep(const std::string& text, const std::optional<double>& capacity)
{
    // Only a trailing percent sign selects the percentage; an empty text falls through to
    // parseReal.
    if (!text.empty() && text.back() == '%') {
        const double percent = parseReal(text.substr(0, text.size() - 1), "--every");
        if (!(percent > 0 && percent <= 100)) throw UsageError("--every must be a percentage 0-100");
        // The capacity is needed for a percentage only, so a step given in Ah works without it.
        if (!capacity) throw UsageError("--every in percent needs the cell's --capacity in Ah");
        // With a capacity of 2.5 Ah, "10%" gives a step of 0.25 Ah.
        return *capacity * percent / 100.0;
    }
    const double ah = parseReal(text, "--every");
    if (!(ah > 0)) throw UsageError("--every must be positive");
    return ah;
}

// These are times and not values for channels, so the count passed on is 0. The upper limit is
// left to runPulse, which knows the pulse width.
std::vector<double> secondsList(const std::string& text)
{
    std::vector<double> out = perChannelValues(text, 0, "at");
    for (double t : out) {
        if (!(t > 0)) throw UsageError("--at times must be positive");
    }
    return out;
}

} // namespace

// Whether discharge needs the cell set: several channels, or a load other
// than constant current, or a charge end.
bool wantsCellDischarge(const CommandArgs& args)
{
    return args.has("channels") || args.has("power") || args.has("resistance") || args.has("max-charge");
}

// Collects and checks all options before dischargeCells is called, so a mistake in the last one
// still costs nothing. Levels, cutoffs and limits are all parsed for the same channel count n.
int runCellDischarge(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    CellDischargeOptions o;
    if (auto channels = args.value("channels")) {
        // --channel sets the one channel of the whole session, which would contradict a list.
        if (context.options().channel) throw UsageError("--channels and --channel do not go together");
        o.channels = parseChannelList(*channels);
    }
    // Without --channels there is one set of values and o.channels stays empty.
    const size_t n = o.channels.empty() ? 1 : o.channels.size();
    int loads = 0;
    // Goes through all three kinds instead of stopping at the first match, so that --current
    // together with --power counts as 2 and is refused below. The name of each kind is also its
    // option name.
    for (LoadKind kind : {LoadKind::Current, LoadKind::Power, LoadKind::Resistance}) {
        const std::string name = loadKindName(kind);
        if (auto text = args.value(name)) {
            o.kind = kind;
            o.levels = perChannelValues(*text, n, name);
            for (double level : o.levels) {
                if (!(level > 0)) throw UsageError("--" + name + " must be positive");
            }
            ++loads;
        }
    }
    if (loads != 1) throw UsageError("give exactly one of --current, --power or --resistance");
    auto cutoff = args.value("cutoff");
    if (!cutoff) throw UsageError("--cutoff is required");
    o.cutoffs = perChannelValues(*cutoff, n, "cutoff");
    o.maxTimes = optionalPerChannel(args, "max-time", n);
    o.maxCharges = optionalPerChannel(args, "max-charge", n);
    // Readings are one second apart unless --interval says otherwise.
    o.interval = positiveSeconds(args, "interval").value_or(1.0);
    o.csv = args.value("csv");
    o.plot = args.value("plot");
    return dischargeCells(context, o);
}

// A pulse goes from the base current to --current for --width seconds. The checks refuse values
// that would give no usable step before pulseTest gets them.
int runPulse(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    PulseTestOptions o;
    o.pulse.current = args.requiredReal("current");
    o.pulse.base = args.real("base").value_or(0.0);
    o.pulse.width = args.requiredReal("width");
    o.pulse.settle = args.real("settle").value_or(1.0);
    if (!(o.pulse.current > 0)) throw UsageError("--current must be positive");
    if (o.pulse.base < 0) throw UsageError("--base must be 0 or more");
    // Equal currents would make no step. A base above the pulse current is allowed.
    if (o.pulse.base == o.pulse.current) throw UsageError("--current must differ from --base");
    if (!(o.pulse.width > 0)) throw UsageError("--width must be positive");
    if (o.pulse.settle < 0) throw UsageError("--settle must be 0 or more");
    // Both the given and the default times pass through the width check below. With a width of 10
    // s, a time of 10 is accepted and 10.1 is refused.
    o.pulse.at = args.value("at") ? secondsList(*args.value("at")) : defaultPulseTimes(o.pulse.width);
    for (double t : o.pulse.at) {
        if (t > o.pulse.width) throw UsageError("--at times must lie within --width");
    }
    // Repeating the pulse after each charge step means discharging at the base current in between,
    // so that current must be above 0 and a cutoff voltage must end it. --capacity and --cutoff
    // are read only in this case.
    if (auto every = args.value("every")) {
        o.everyCharge = chargeStep(*every, args.real("capacity"));
        if (!(o.pulse.base > 0)) throw UsageError("--every discharges at the --base current, which must be positive");
        o.cutoff = args.real("cutoff");
        if (!o.cutoff) throw UsageError("--every needs a --cutoff");
    }
    o.csv = args.value("csv");
    return pulseTest(context, o);
}

int runPlan(Context& context, const CommandArgs& args)
{
    args.expectOperands(1, 1);
    TestPlan plan;
    // Only a PlanError becomes a usage error; any other exception passes through unchanged. The
    // plan is read completely before runTestPlan starts.
    try {
        plan = readTestPlan(args.operands()[0]);
    } catch (const PlanError& error) {
        // A plan with a mistake is refused before anything is switched on.
        throw UsageError(error.what());
    }
    return runTestPlan(context, plan, args.value("csv"), args.value("plot"));
}

} // namespace qel900cli
