/*
 * Turns TOML text into a checked tree of steps, and that tree into the flat list in which steps
 * run. Parsing checks the top-level keys, descends through the step tables by recursion and holds
 * the unrolled length against a limit before it returns the plan. The first fault throws a
 * PlanError with the plan's name and a line. The rating check is a separate pass over the finished
 * tree, because the caller supplies the limit. The unrolled list points into the plan's own steps,
 * so the plan must outlive it and its steps must not be moved or changed meanwhile.
 */
#include "TestPlan.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <toml.hpp>

namespace qel900cli {

// These names double as the TOML keys that step() looks up for a discharge load, so renaming one
// changes the plan format.
const char* loadKindName(LoadKind kind)
{
    switch (kind) {
    case LoadKind::Current: return "current";
    case LoadKind::Power: return "power";
    case LoadKind::Resistance: return "resistance";
    }
    return "";
}

// The parser compares the type key with literals of its own, so a new kind has to be added both
// here and in Reader::step().
const char* stepKindName(StepKind kind)
{
    switch (kind) {
    case StepKind::Discharge: return "discharge";
    case StepKind::Rest: return "rest";
    case StepKind::Pulse: return "pulse";
    case StepKind::Repeat: return "repeat";
    }
    return "";
}

namespace {

// Repeats may hold repeats, but a plan is something a person writes.
constexpr int maxDepth = 4;
// Bounds a single repeat, while maxRunSteps bounds the product of nested ones: a repeat of 1000
// inside a repeat of 1000 passes this limit but runs 1000000 steps and is refused.
constexpr long maxRepeat = 10000;
constexpr size_t maxRunSteps = 100000;

// Converts TOML values to plan values and refuses bad ones. It holds nothing but the name that
// prefixes its messages; steps() and step() call each other to follow nested repeats.
class Reader {
public:
    explicit Reader(std::string name) : name_(std::move(name)) {}

    [[noreturn]] void fail(int line, const std::string& reason) const
    {
        throw PlanError(name_ + ":" + std::to_string(line) + ": " + reason);
    }

    static int lineOf(const toml::value& value) { return static_cast<int>(value.location().line()); }

    // Takes both 5 and 5.0. TOML also has inf and nan as floats: inf would pass a "more than 0"
    // test and nan would pass "v < 0", so both are stopped here.
    double number(const toml::value& value, const std::string& key) const
    {
        double v = 0.0;
        if (value.is_floating()) {
            v = value.as_floating();
        } else if (value.is_integer()) {
            v = static_cast<double>(value.as_integer());
        } else {
            fail(lineOf(value), key + " must be a number");
        }
        if (!std::isfinite(v)) fail(lineOf(value), key + " must be a finite number");
        return v;
    }

    double positive(const toml::value& value, const std::string& key) const
    {
        const double v = number(value, key);
        if (!(v > 0)) fail(lineOf(value), key + " must be more than 0");
        return v;
    }

    double notNegative(const toml::value& value, const std::string& key) const
    {
        const double v = number(value, key);
        if (v < 0) fail(lineOf(value), key + " must be 0 or more");
        return v;
    }

    // Refuses keys that the step does not know: a misspelt end condition must
    // not leave a discharge running until the cell is empty.
    void onlyKeys(const toml::value& table, const std::set<std::string>& known, const std::string& what) const
    {
        // The message points at the line of the offending entry and lists the accepted keys in the
        // alphabetical order of the set.
        for (const auto& entry : table.as_table()) {
            if (!known.count(entry.first)) {
                std::string list;
                for (const auto& k : known) list += (list.empty() ? "" : " ") + k;
                fail(lineOf(entry.second), "unknown key '" + entry.first + "' in " + what + " (" + list + ")");
            }
        }
    }

    // The depth is the number of repeats around this array, 0 for the plan's own steps. An empty
    // array is refused, and parseTestPlan() relies on that when it takes the first step's line.
    std::vector<PlanStep> steps(const toml::value& array, int depth) const
    {
        if (!array.is_array()) fail(lineOf(array), "step must be an array of tables ([[step]])");
        std::vector<PlanStep> out;
        for (const auto& item : array.as_array()) out.push_back(step(item, depth));
        if (out.empty()) fail(lineOf(array), "no steps");
        return out;
    }

    PlanStep step(const toml::value& table, int depth) const
    {
        if (!table.is_table()) fail(lineOf(table), "each step is a table ([[step]])");
        PlanStep s;
        s.line = lineOf(table);
        const auto& t = table.as_table();
        auto type = t.find("type");
        if (type == t.end()) fail(s.line, "step has no type (discharge, rest, pulse or repeat)");
        if (!type->second.is_string()) fail(lineOf(type->second), "type must be a string");
        const std::string kind = type->second.as_string().str;
        // The table's line serves only until the type is found. From here on the type's own line
        // marks the step, also in later refusals by checkRating().
        s.line = lineOf(type->second);
        // Gives null for an absent key, so optional keys can be tested and read in one condition.
        // The pointer leads into the table being read.
        auto get = [&](const char* key) -> const toml::value* {
            auto found = t.find(key);
            return found == t.end() ? nullptr : &found->second;
        };
        if (kind == "discharge") {
            s.kind = StepKind::Discharge;
            onlyKeys(table, {"type", "current", "power", "resistance", "until_voltage", "until_time", "until_charge"},
                     "a discharge step");
            // Every load key present is counted, so a step with both current and power reaches 2
            // and one with neither stays at 0; both are refused below. The load and level kept are
            // those of the last key found, which matters only when there is exactly one.
            int loads = 0;
            for (LoadKind load : {LoadKind::Current, LoadKind::Power, LoadKind::Resistance}) {
                if (const toml::value* v = get(loadKindName(load))) {
                    s.load = load;
                    s.level = positive(*v, loadKindName(load));
                    ++loads;
                }
            }
            if (loads != 1) fail(s.line, "a discharge step needs exactly one of current, power or resistance");
            if (const toml::value* v = get("until_voltage")) s.until.voltage = positive(*v, "until_voltage");
            if (const toml::value* v = get("until_time")) s.until.time = positive(*v, "until_time");
            if (const toml::value* v = get("until_charge")) s.until.charge = positive(*v, "until_charge");
            if (!s.until.voltage && !s.until.time && !s.until.charge) {
                fail(s.line, "a discharge step needs an end condition (until_voltage, until_time or until_charge)");
            }
        } else if (kind == "rest") {
            s.kind = StepKind::Rest;
            onlyKeys(table, {"type", "time"}, "a rest step");
            const toml::value* v = get("time");
            if (!v) fail(s.line, "a rest step needs an end condition (time)");
            s.until.time = positive(*v, "time");
        } else if (kind == "pulse") {
            s.kind = StepKind::Pulse;
            onlyKeys(table, {"type", "base", "current", "width", "settle", "at"}, "a pulse step");
            const toml::value* current = get("current");
            const toml::value* width = get("width");
            if (!current) fail(s.line, "a pulse step needs its current");
            if (!width) fail(s.line, "a pulse step needs its width (its end condition)");
            s.pulse.current = positive(*current, "current");
            s.pulse.width = positive(*width, "width");
            if (const toml::value* v = get("base")) s.pulse.base = notNegative(*v, "base");
            if (const toml::value* v = get("settle")) s.pulse.settle = notNegative(*v, "settle");
            // Without a change in current there is nothing to derive a resistance from. A pulse
            // below the base is accepted, for example base 5 and current 3.
            if (s.pulse.base == s.pulse.current) fail(s.line, "the pulse current must differ from the base");
            if (const toml::value* v = get("at")) {
                if (!v->is_array()) fail(lineOf(*v), "at must be an array of seconds");
                for (const auto& time : v->as_array()) s.pulse.at.push_back(positive(time, "at"));
            } else {
                s.pulse.at = defaultPulseTimes(s.pulse.width);
            }
            // The limit itself is allowed: with a width of 1, a reading at 1 passes and one at 1.5
            // is refused.
            for (double time : s.pulse.at) {
                if (time > s.pulse.width) fail(s.line, "reading times in at must lie within the width");
            }
        } else if (kind == "repeat") {
            s.kind = StepKind::Repeat;
            onlyKeys(table, {"type", "count", "steps"}, "a repeat step");
            // The plan's own steps have depth 0, so repeats at depths 0 to 3 pass and a fifth
            // level is refused. This also bounds the recursion here, in countRun() and in
            // unroll().
            if (depth >= maxDepth) fail(s.line, "repeats are nested too deeply");
            const toml::value* count = get("count");
            if (!count) fail(s.line, "a repeat step needs its count (its end condition)");
            // The type is tested first because as_integer() throws on any other type. A count of
            // 3.0 is refused, although number() would take it elsewhere.
            if (!count->is_integer() || count->as_integer() < 1 || count->as_integer() > maxRepeat) {
                fail(lineOf(*count), "count must be a whole number 1-" + std::to_string(maxRepeat));
            }
            s.count = static_cast<long>(count->as_integer());
            const toml::value* inner = get("steps");
            if (!inner) fail(s.line, "a repeat step needs its steps ([[step.steps]])");
            s.steps = steps(*inner, depth + 1);
        } else {
            fail(s.line, "unknown step type '" + kind + "' (discharge, rest, pulse or repeat)");
        }
        return s;
    }

private:
    std::string name_;
};

// Computes the unrolled length by multiplication, without building the list: a discharge followed
// by a repeat of 3 around a pulse and a rest gives 1 + 3 * 2 = 7. Counting stops once the limit is
// passed, so a result above it says only "too many" and is no exact total.
size_t countRun(const std::vector<PlanStep>& steps)
{
    size_t n = 0;
    for (const PlanStep& s : steps) {
        if (s.kind == StepKind::Repeat) {
            const size_t inner = countRun(s.steps);
            n += inner * static_cast<size_t>(s.count);
        } else {
            ++n;
        }
        if (n > maxRunSteps) return n;
    }
    return n;
}

// The output is shared by all levels of the recursion, so its size gives the next number and
// numbering runs on through repeats. A discharge followed by a repeat of 3 around a pulse and a
// rest gives entries 1 to 7, where 2, 4 and 6 point to the same pulse step. The loop must go by
// reference, or the stored addresses would be those of copies.
void unroll(const std::vector<PlanStep>& steps, std::vector<PlannedStep>& out)
{
    for (const PlanStep& s : steps) {
        if (s.kind == StepKind::Repeat) {
            for (long i = 0; i < s.count; ++i) unroll(s.steps, out);
        } else {
            out.push_back({static_cast<int>(out.size()) + 1, &s});
        }
    }
}

// Compares only currents that the plan states in amperes, and a value equal to the rating passes.
// Power and resistance loads are not compared, as their current depends on the cell's voltage.
void checkRating(const std::string& name, const std::vector<PlanStep>& steps, double maxCurrent)
{
    for (const PlanStep& s : steps) {
        auto over = [&](double amperes, const char* what) {
            if (amperes > maxCurrent) {
                char text[160];
                std::snprintf(text, sizeof text, "%s %g A is above the load's rating of %g A", what, amperes,
                              maxCurrent);
                throw PlanError(name + ":" + std::to_string(s.line) + ": " + text);
            }
        };
        if (s.kind == StepKind::Discharge && s.load == LoadKind::Current) over(s.level, "current");
        if (s.kind == StepKind::Pulse) {
            over(s.pulse.current, "pulse current");
            // The base is checked as well because it may be the larger of the two currents.
            over(s.pulse.base, "base current");
        }
        if (s.kind == StepKind::Repeat) checkRating(name, s.steps, maxCurrent);
    }
}

} // namespace

std::vector<double> defaultPulseTimes(double width)
{
    std::vector<double> times;
    for (double t : {0.01, 1.0}) {
        if (t <= width) times.push_back(t);
    }
    if (times.empty()) times.push_back(width);
    return times;
}

TestPlan parseTestPlan(const std::string& text, const std::string& name)
{
    Reader reader(name);
    toml::value root;
    try {
        std::istringstream in(text);
        root = toml::parse(in, name);
    } catch (const toml::exception& error) {
        // toml11 explains the mistake over several lines; its first line says what.
        std::string what = error.what();
        what = what.substr(0, what.find('\n'));
        // The rfind() call with position 0 tests for a prefix, and 8 is the length of "[error] ".
        if (what.rfind("[error] ", 0) == 0) what.erase(0, 8);
        reader.fail(static_cast<int>(error.location().line()), "not valid TOML: " + what);
    }
    TestPlan plan;
    plan.path = name;
    reader.onlyKeys(root, {"interval", "cutoff", "step"}, "the plan");
    const auto& top = root.as_table();
    if (auto interval = top.find("interval"); interval != top.end()) {
        plan.interval = reader.positive(interval->second, "interval");
    }
    if (auto cutoff = top.find("cutoff"); cutoff != top.end()) {
        plan.cutoff = reader.positive(cutoff->second, "cutoff");
    }
    auto steps = top.find("step");
    if (steps == top.end()) reader.fail(1, "the plan has no steps ([[step]])");
    plan.steps = reader.steps(steps->second, 0);
    if (countRun(plan.steps) > maxRunSteps) {
        // No single step is to blame for the total, so the first step's line stands for the plan.
        reader.fail(plan.steps.front().line, "the plan runs more than " + std::to_string(maxRunSteps) + " steps");
    }
    return plan;
}

TestPlan readTestPlan(const std::string& path)
{
    // The path is both what is opened and the name that prefixes later messages.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PlanError(path + ": cannot read the plan");
    std::ostringstream text;
    text << in.rdbuf();
    return parseTestPlan(text.str(), path);
}

void checkPlanAgainstRating(const TestPlan& plan, double maxCurrent)
{
    checkRating(plan.path, plan.steps, maxCurrent);
}

std::vector<PlannedStep> unrollPlan(const TestPlan& plan)
{
    std::vector<PlannedStep> out;
    unroll(plan.steps, out);
    return out;
}

} // namespace qel900cli
