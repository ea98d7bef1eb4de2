/*
 * Turns key=value text into FixtureOptions and checks options however they were made.
 * parseFixtureOptions splits a list and hands each item to applyFixtureOption, which validates one
 * value and stores it; checkFixtureOptions then looks at the whole, including rules that join two
 * fields. Options for a single channel are kept as key and value text, and channelFixtureOptions
 * replays them over the common ones. A refusal returns false with the reason in error.
 */
#include "kxsim/FixtureOptions.h"

#include <cctype>
#include <cmath>
#include <iterator>
#include <string>

#include "CellModel.h"
#include "ModelTable.h"
#include "ProgramUnit.h"

namespace kxsim {
namespace {

// The numeric keys and what each accepts, written once for parsing and for checking built options.
struct NumberKey {
    const char* key;
    // A pointer to member lets one row serve both the parser, which writes the field, and the
    // check, which reads it.
    double FixtureOptions::*member;
    double min;
    bool minAllowed; // whether `min` itself is accepted
    // Inclusive for every key, which is why noise, which has to stay below 1, stops at 0.999999.
    double max;
    const char* rule;
};

// The rule texts are not derived from the bounds, so a changed bound needs its text changed too.
const NumberKey numberKeys[] = {
    {"voltage", &FixtureOptions::voltage, 0, true, 1e6, "must be 0 or more"},
    {"resistance", &FixtureOptions::resistance, 0, false, 1e9, "must be more than 0"},
    {"current-limit", &FixtureOptions::currentLimit, 0, false, 1e9, "must be more than 0"},
    {"capacity", &FixtureOptions::capacity, 0, false, 1e9, "must be more than 0"},
    {"full", &FixtureOptions::full, 0, true, 1e6, "must be 0 or more"},
    {"empty", &FixtureOptions::empty, 0, true, 1e6, "must be 0 or more"},
    {"noise", &FixtureOptions::noise, 0, true, 0.999999, "must be at least 0 and below 1"},
    {"speed", &FixtureOptions::speed, 0, false, 1e9, "must be more than 0"},
    {"soc", &FixtureOptions::soc, 0, true, 100, "must be a percentage 0-100"},
    {"temperature", &FixtureOptions::temperature, -40, true, 85, "must be -40 to 85 degC"},
};

// The keys that describe what a channel's input is wired to; only these may differ per channel.
const char* const sourceKeys[] = {"source", "voltage", "resistance", "current-limit", "chemistry",  "capacity",
                                  "full",   "empty",   "cells",      "soc",           "temperature"};

// Compares exactly, so the key must already be trimmed and in lower case. Neither channel-source
// nor an N:key form is in the list, so channel options cannot nest.
bool isSourceKey(std::string_view key)
{
    for (const char* k : sourceKeys)
        if (key == k) return true;
    return false;
}

// Infinity and NaN are refused before the range is looked at. With a minimum of 0, voltage accepts
// 0 through minAllowed while resistance does not.
bool accepts(const NumberKey& k, double v)
{
    return std::isfinite(v) && (v > k.min || (k.minAllowed && v == k.min)) && v <= k.max;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text and must not outlive it.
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

// Accepts 1 to 999; the three-digit limit also keeps n from overflowing. Whether the model has
// such a channel is not known here and is left to checkFixtureOptions.
bool parseChannelNumber(std::string_view text, int& channel)
{
    if (text.empty() || text.size() > 3) return false;
    int n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + (c - '0');
    }
    channel = n;
    return n >= 1;
}

bool addChannelSource(int channel, std::string_view key, std::string_view value, FixtureOptions& into,
                      std::string& error)
{
    std::string k = lower(trim(key));
    if (!isSourceKey(k)) {
        error = "channel " + std::to_string(channel) + ": '" + k + "' is not a source option (";
        // The pointer comparison finds the last element, which closes the bracket instead of
        // adding a space.
        for (const char* s : sourceKeys)
            error += std::string(s) + (s == sourceKeys[std::size(sourceKeys) - 1] ? ")" : " ");
        return false;
    }
    // Applied to a scratch copy now so that a bad value is refused where it is written.
    FixtureOptions scratch;
    if (!applyFixtureOption(k, value, scratch, error)) {
        error = "channel " + std::to_string(channel) + ": " + error;
        return false;
    }
    // Entries are appended and not merged, so when a channel's key is given twice both are
    // replayed in order and the later one wins.
    into.channelSources.push_back({channel, k, std::string(trim(value))});
    return true;
}

} // namespace

FixtureOptions channelFixtureOptions(const FixtureOptions& options, int channel)
{
    FixtureOptions out = options;
    // The merged copy describes one channel only. Its empty list is also what stops
    // checkFixtureOptions from recursing a second time.
    out.channelSources.clear();
    std::string ignored;
    for (const FixtureOptions::ChannelSource& s : options.channelSources)
        if (s.channel == channel) applyFixtureOption(s.key, s.value, out, ignored);
    return out;
}

// Stops at the first rule broken, so error names one problem at a time. It never alters the
// options.
bool checkFixtureOptions(const FixtureOptions& o, std::string& error)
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
    if (o.chemistry != "linear" && !findChemistry(o.chemistry)) {
        error = "unknown chemistry '" + o.chemistry + "' (linear " + chemistryNames() + ")";
        return false;
    }
    if (o.cells < 1 || o.cells > 1000) {
        error = "option cells must be a whole number 1-1000";
        return false;
    }
    // Cannot be null, as an unknown model has already been refused at the top.
    const ModelSpec& model = *findModel(o.model);
    for (const FixtureOptions::ChannelSource& s : o.channelSources) {
        if (s.channel > model.channels) {
            error = "channel-source " + std::to_string(s.channel) + ": the " + model.name + " has " +
                    std::to_string(model.channels) + (model.channels == 1 ? " channel" : " channels");
            return false;
        }
    }
    // An override can be valid alone and still clash with the common options: full=10 for a
    // channel passes when parsed, but fails here if the common empty is 11. The merged copy has no
    // channel sources, so the inner call skips this loop and the recursion is one level deep.
    for (int channel = 1; channel <= model.channels && !o.channelSources.empty(); ++channel) {
        FixtureOptions own = channelFixtureOptions(o, channel);
        if (!checkFixtureOptions(own, error)) {
            error = "channel " + std::to_string(channel) + ": " + error;
            return false;
        }
    }
    return true;
}

// Validates before it stores, so a false return leaves the target unchanged. Rules between keys,
// such as full above empty, are not tested here because the other key may still follow.
bool applyFixtureOption(std::string_view rawKey, std::string_view rawValue, FixtureOptions& into, std::string& error)
{
    std::string key = lower(trim(rawKey));
    std::string_view value = trim(rawValue);
    // Its result is false in every case, so a refusal can be written as a single return statement.
    auto bad = [&](const char* why) {
        error = "option " + key + ": " + why + ": '" + std::string(value) + "'";
        return false;
    };

    if (key == "model") {
        const ModelSpec* found = findModel(value);
        if (!found) return bad("unknown model (KX310 KX311 KX320 KX321 KX330 KX331)");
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
    if (key == "chemistry") {
        std::string v = lower(value);
        if (v != "linear" && !findChemistry(v))
            return bad((std::string("must be linear or one of ") + chemistryNames()).c_str());
        into.chemistry = v;
        // A chemistry implies a battery, so order counts: a source=supply given after the
        // chemistry switches back to the supply, and one given before it is overridden.
        into.source = "battery";
        return true;
    }
    if (key == "channel-source") {
        // N:key=value,key=value, as one command-line value.
        std::size_t colon = value.find(':');
        int channel = 0;
        if (colon == std::string_view::npos || !parseChannelNumber(trim(value.substr(0, colon)), channel))
            return bad("must be N:key=value,... with a channel number N");
        // Items go into a copy, so a bad item late in the list also discards the good ones before
        // it.
        FixtureOptions next = into;
        std::string_view rest = value.substr(colon + 1);
        bool any = false;
        while (!trim(rest).empty()) {
            std::size_t comma = rest.find(',');
            // Without a comma the count is npos, and substr then takes all that is left.
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // Empty items are skipped, so a trailing or doubled comma does no harm.
            if (trim(item).empty()) continue;
            std::size_t equals = item.find('=');
            if (equals == std::string_view::npos) return bad("each source option is key=value");
            if (!addChannelSource(channel, item.substr(0, equals), item.substr(equals + 1), next, error)) return false;
            any = true;
        }
        // Reached by a value such as 2: that names a channel and nothing else.
        if (!any) return bad("names no source option");
        into = next;
        return true;
    }
    // A list is split at commas before its items get here, so each key carries its own channel
    // number: 1:voltage=5,2:voltage=12 gives one entry for channel 1 and one for channel 2.
    if (std::size_t colon = key.find(':'); colon != std::string::npos) {
        // N:key in a comma-separated list belongs to channel N.
        int channel = 0;
        if (!parseChannelNumber(std::string_view(key).substr(0, colon), channel))
            return bad("a channel's option is N:key=value with a channel number N");
        return addChannelSource(channel, std::string_view(key).substr(colon + 1), value, into, error);
    }
    double number = 0.0;
    // The result is only remembered at this point, so that an unknown key is reported as unknown
    // and not as a bad number.
    bool numeric = parseDecimalNumber(value, number);
    if (key == "cells") {
        // The range test comes before the cast below, because converting a double that does not
        // fit an int is undefined. A value of 2.5 fails the comparison with its floor.
        if (!numeric || number < 1 || number > 1000 || number != std::floor(number))
            return bad("must be a whole number 1-1000");
        into.cells = static_cast<int>(number);
        return true;
    }
    if (key == "seed") {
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
        // Records that a resistance was given explicitly, which the number alone cannot show if it
        // equals the default.
        if (key == "resistance") into.resistanceGiven = true;
        return true;
    }
    error = "unknown option '" + key + "'";
    return false;
}

bool parseFixtureOptions(std::string_view text, FixtureOptions& into, std::string& error)
{
    // All changes go to a copy, so one bad item leaves the caller's options as they were.
    FixtureOptions next = into;
    while (!trim(text).empty()) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (trim(item).empty()) continue;
        // Only the first equals sign splits the item, so a value may hold more of them:
        // channel-source=2:voltage=12 gives the value 2:voltage=12.
        std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            error = "option '" + std::string(trim(item)) + "' has no value (key=value)";
            return false;
        }
        if (!applyFixtureOption(item.substr(0, equals), item.substr(equals + 1), next, error)) return false;
    }
    // Checked together, once every key may have been given (full and empty depend on each other).
    if (!checkFixtureOptions(next, error)) return false;
    into = next;
    return true;
}

} // namespace kxsim
