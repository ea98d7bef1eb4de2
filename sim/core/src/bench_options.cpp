#include "kxsim/bench_options.h"

#include <cctype>
#include <cmath>
#include <string>

#include "model_table.h"
#include "program_unit.h"

namespace kxsim {
namespace {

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

bool number(std::string_view key, std::string_view value, double& into, std::string& error)
{
    double parsed = 0.0;
    if (!parseDecimalNumber(value, parsed) || !std::isfinite(parsed)) {
        error = "option " + std::string(key) + ": not a number: '" + std::string(value) + "'";
        return false;
    }
    into = parsed;
    return true;
}

} // namespace

bool applyBenchOption(std::string_view rawKey, std::string_view rawValue, BenchOptions& into, std::string& error)
{
    std::string key = lower(trim(rawKey));
    std::string_view value = trim(rawValue);
    BenchOptions next = into;
    double x = 0.0;
    auto bad = [&](const char* why) {
        error = "option " + key + ": " + why + ": '" + std::string(value) + "'";
        return false;
    };

    if (key == "model") {
        const ModelSpec* spec = findModel(value);
        if (!spec) return bad("unknown model (KX310 KX311 KX320 KX321 KX330 KX331)");
        next.model = spec->name;
    } else if (key == "maker") {
        // The maker is one field of the *IDN? reply, so it may not hold the field separators.
        if (value.empty() || value.find_first_of(",;\n") != std::string_view::npos) return bad("empty or holds , ; or a newline");
        next.maker = std::string(value);
    } else if (key == "serial") {
        if (value.empty() || value.find_first_of(",;\n") != std::string_view::npos) return bad("empty or holds , ; or a newline");
        next.serial = std::string(value);
    } else if (key == "source") {
        std::string v = lower(value);
        if (v != "supply" && v != "battery") return bad("must be supply or battery");
        next.source = v;
    } else if (key == "voltage") {
        if (!number(key, value, x, error)) return false;
        if (x < 0) return bad("must be 0 or more");
        next.voltage = x;
    } else if (key == "resistance") {
        if (!number(key, value, x, error)) return false;
        if (x <= 0) return bad("must be more than 0");
        next.resistance = x;
    } else if (key == "current-limit") {
        if (!number(key, value, x, error)) return false;
        if (x <= 0) return bad("must be more than 0");
        next.currentLimit = x;
    } else if (key == "capacity") {
        if (!number(key, value, x, error)) return false;
        if (x <= 0) return bad("must be more than 0");
        next.capacity = x;
    } else if (key == "full" || key == "empty") {
        if (!number(key, value, x, error)) return false;
        if (x < 0) return bad("must be 0 or more");
        (key == "full" ? next.full : next.empty) = x;
    } else if (key == "noise") {
        if (!number(key, value, x, error)) return false;
        if (x < 0 || x >= 1) return bad("must be at least 0 and below 1");
        next.noise = x;
    } else if (key == "seed") {
        if (!number(key, value, x, error)) return false;
        if (x < 0 || x > 4294967295.0 || x != std::floor(x)) return bad("must be a whole number 0-4294967295");
        next.seed = static_cast<unsigned>(x);
    } else if (key == "speed") {
        if (!number(key, value, x, error)) return false;
        if (x <= 0 || x > 1e9) return bad("must be more than 0");
        next.speed = x;
    } else {
        error = "unknown option '" + key + "'";
        return false;
    }
    into = next;
    return true;
}

bool parseBenchOptions(std::string_view text, BenchOptions& into, std::string& error)
{
    BenchOptions next = into;
    while (!trim(text).empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (trim(item).empty()) continue;
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            error = "option '" + std::string(trim(item)) + "' has no value (key=value)";
            return false;
        }
        if (!applyBenchOption(item.substr(0, equals), item.substr(equals + 1), next, error)) return false;
    }
    // The battery's two voltages are checked together, once both may have been given.
    if (next.full <= next.empty) {
        error = "option full must be above empty";
        return false;
    }
    into = next;
    return true;
}

} // namespace kxsim
