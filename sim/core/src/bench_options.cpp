/*
 * Turns "key=value,key=value" text into bench options and checks option sets, whether parsed or
 * built in code. Text is split at commas and each pair is validated and stored singly, then the
 * finished set is checked as a whole. Both routes share one table of numeric limits, so a number
 * is judged alike in either. The functions report a refusal by returning false with a message in
 * `error`.
 */
#include "kxsim/bench_options.h"

#include <cctype>
#include <cmath>
#include <string>

#include "model_table.h"
#include "program_unit.h"

namespace kxsim {
namespace {

// The numeric keys and what each accepts, written once for parsing and for checking built options.
struct NumberKey {
    const char* key;
    double BenchOptions::*member;
    double min;
    bool minAllowed;   // whether `min` itself is accepted
    double max;
    const char* rule;
};

// The second number and flag give an inclusive or exclusive minimum: voltage accepts 0, resistance
// does not. The maximum is inclusive, which is why noise stops at 0.999999 to stay below 1.
const NumberKey numberKeys[] = {
    {"voltage", &BenchOptions::voltage, 0, true, 1e6, "must be 0 or more"},
    {"resistance", &BenchOptions::resistance, 0, false, 1e9, "must be more than 0"},
    {"current-limit", &BenchOptions::currentLimit, 0, false, 1e9, "must be more than 0"},
    {"capacity", &BenchOptions::capacity, 0, false, 1e9, "must be more than 0"},
    {"full", &BenchOptions::full, 0, true, 1e6, "must be 0 or more"},
    {"empty", &BenchOptions::empty, 0, true, 1e6, "must be 0 or more"},
    {"noise", &BenchOptions::noise, 0, true, 0.999999, "must be at least 0 and below 1"},
    {"speed", &BenchOptions::speed, 0, false, 1e9, "must be more than 0"},
};

bool accepts(const NumberKey& k, double v)
{
    // The finite test comes first to refuse NaN and infinity. For speed (minimum 0, exclusive), 0
    // fails and 0.5 passes.
    return std::isfinite(v) && (v > k.min || (k.minAllowed && v == k.min)) && v <= k.max;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The maker and serial are fields of the *IDN? reply, so they may not hold its separators.
bool isIdentityField(std::string_view text)
{
    return !text.empty() && text.find_first_of(",;\n") == std::string_view::npos;
}

} // namespace

// Stops at the first failure, so `error` describes one problem even when several options are bad.
bool checkBenchOptions(const BenchOptions& o, std::string& error)
{
    if (!findModel(o.model)) {
        error = "unknown model '" + o.model + "' (KX310 KX311 KX320 KX321 KX330 KX331)";
        return false;
    }
    if (o.source != "supply" && o.source != "battery") {
        error = "source must be supply or battery, not '" + o.source + "'";
        return false;
    }
    if (!isIdentityField(o.maker) || !isIdentityField(o.serial)) {
        error = "maker and serial must be non-empty and hold no , ; or newline";
        return false;
    }
    for (const NumberKey& k : numberKeys) {
        if (!accepts(k, o.*k.member)) {
            error = std::string("option ") + k.key + " " + k.rule;
            return false;
        }
    }
    if (o.full <= o.empty) {
        error = "option full must be above empty";
        return false;
    }
    return true;
}

// Writes to `into` only after the value has passed, so a refused option leaves it unchanged. The
// relation between full and empty is not tested here, so a caller applying options singly needs
// checkBenchOptions afterwards.
bool applyBenchOption(std::string_view rawKey, std::string_view rawValue, BenchOptions& into, std::string& error)
{
    std::string key = lower(trim(rawKey));
    std::string_view value = trim(rawValue);
    auto bad = [&](const char* why) {
        error = "option " + key + ": " + why + ": '" + std::string(value) + "'";
        return false;
    };

    if (key == "model") {
        const ModelSpec* found = findModel(value);
        if (!found) return bad("unknown model (KX310 KX311 KX320 KX321 KX330 KX331)");
        // The table's own name is stored, not the spelling that was typed.
        into.model = found->name;
        return true;
    }
    if (key == "maker" || key == "serial") {
        if (!isIdentityField(value)) return bad("empty or holds , ; or a newline");
        (key == "maker" ? into.maker : into.serial) = std::string(value);
        return true;
    }
    if (key == "source") {
        std::string v = lower(value);
        if (v != "supply" && v != "battery") return bad("must be supply or battery");
        into.source = v;
        return true;
    }
    // Parsed before the key is known, but a failure counts only once a numeric key matches, so an
    // unknown key is reported as unknown whatever its value.
    double number = 0.0;
    bool numeric = parseDecimalNumber(value, number);
    if (key == "seed") {
        // The range is tested before the cast below, because converting an out-of-range double to
        // unsigned is undefined. The floor test refuses fractions such as 1.5.
        if (!numeric || number < 0 || number > 4294967295.0 || number != std::floor(number))
            return bad("must be a whole number 0-4294967295");
        into.seed = static_cast<unsigned>(number);
        return true;
    }
    for (const NumberKey& k : numberKeys) {
        if (key != k.key) continue;
        if (!numeric) return bad("not a number");
        if (!accepts(k, number)) return bad(k.rule);
        into.*k.member = number;
        return true;
    }
    error = "unknown option '" + key + "'";
    return false;
}

bool parseBenchOptions(std::string_view text, BenchOptions& into, std::string& error)
{
    // Work is done on a copy, so one bad item leaves the caller's options as they were, even if
    // earlier items were good.
    BenchOptions next = into;
    while (!trim(text).empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Empty items are skipped, so "voltage=5,,speed=2," reads as two options.
        if (trim(item).empty()) continue;
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            error = "option '" + std::string(trim(item)) + "' has no value (key=value)";
            return false;
        }
        if (!applyBenchOption(item.substr(0, equals), item.substr(equals + 1), next, error)) return false;
    }
    // Checked together, once every key may have been given (full and empty depend on each other).
    if (!checkBenchOptions(next, error)) return false;
    into = next;
    return true;
}

} // namespace kxsim
