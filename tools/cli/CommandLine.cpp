/*
 * Builds a CLI11 parser from the command table and turns an argument list into global options, the
 * chosen command and its arguments. While CLI11 parses, callbacks and bound members only collect
 * raw values in Parser; CommandLine::parse then converts the global ones, and a command's own
 * texts are converted when they are asked for through CommandArgs. CLI11's errors and conversion
 * errors both come out as UsageError. Help is printed from the same Parser by a formatter fed from
 * the table. Parser holds a reference and pointers into that table, so the table must outlive the
 * CommandLine and its results.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace qel900cli {

std::string lowerCase(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the cast to unsigned char first.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

double parseReal(const std::string& text, const std::string& what)
{
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    // end must reach the end of the text: "1.5A" stops at the A and is refused. strtod also reads
    // "inf" and "nan", which the isfinite test below turns away.
    const double value = std::strtod(text.c_str(), &end);
    // strtod skips leading blanks; a number as the user means it has none.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || end != text.c_str() + text.size() ||
        errno == ERANGE || !std::isfinite(value)) {
        throw UsageError(what + " must be a number, not '" + text + "'");
    }
    return value;
}

long parseInteger(const std::string& text, const std::string& what)
{
    errno = 0;
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten and "0x10" stops at the x and is refused.
    const long value = std::strtol(text.c_str(), &end, 10);
    // The INT_MAX and INT_MIN limits matter where long has 64 bits: 3000000000 fits there without
    // ERANGE but is still refused, so the result always fits an int.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || value > INT_MAX || value < INT_MIN) {
        throw UsageError(what + " must be a whole number, not '" + text + "'");
    }
    return value;
}

bool parseOnOff(const std::string& text, const std::string& what)
{
    // Only the comparison uses lower case, so "ON" is accepted and the error still quotes the text
    // as it was typed.
    const std::string word = lowerCase(text);
    if (word == "on" || word == "1") return true;
    if (word == "off" || word == "0") return false;
    throw UsageError(what + " must be on or off, not '" + text + "'");
}

namespace {

// Usage first, then the command's own description, then its options: one
// form for the overview and for every command.
class HelpFormatter : public CLI::Formatter {
public:
    // The summaries are a vector because the command list keeps the table's order, which a map
    // would sort by name; the synopses are only looked up by name.
    HelpFormatter(std::map<std::string, std::string> synopses,
                  std::vector<std::pair<std::string, std::string>> summaries)
        : synopses_(std::move(synopses)), summaries_(std::move(summaries))
    {
    }

    // The command list: one line each, from the table's summaries.
    std::string make_subcommands(const CLI::App*, CLI::AppFormatMode) const override
    {
        // The longest name sets the column. With "protection" at 10 letters, "get" is followed by
        // 10 - 3 + 2 = 9 blanks. No name exceeds the width, so the unsigned subtraction cannot
        // wrap.
        size_t width = 0;
        for (const auto& entry : summaries_) width = std::max(width, entry.first.size());
        std::string out = "\ncommands:\n";
        for (const auto& entry : summaries_) {
            out += "  " + entry.first + std::string(width - entry.first.size() + 2, ' ') + entry.second + "\n";
        }
        return out + "\n";
    }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override
    {
        std::string out;
        // Only the main parser has no parent, so this tells the overview from the help of one
        // command.
        if (!app->get_parent()) {
            out = "usage: qel900 [global options] COMMAND ...\n\n" + app->get_description() + "\n";
            out += make_groups(app, mode);
            out += make_subcommands(app, mode);
        } else {
            // at() throws for an unknown name, but Parser's constructor enters every command's
            // synopsis, even an empty one, before any help is made.
            const std::string& synopsis = synopses_.at(app->get_name());
            out = "usage: qel900 [global options] " + app->get_name() + (synopsis.empty() ? "" : " " + synopsis) +
                  "\n\n" + app->get_description();
            out += make_groups(app, mode) + "\n";
        }
        return out + make_footer(app);
    }

private:
    std::map<std::string, std::string> synopses_;
    std::vector<std::pair<std::string, std::string>> summaries_;
};

// The word that follows an option in its command's synopsis ("--interval S"
// gives S), so that the help names each value as the synopsis does.
std::string placeholder(const std::string& synopsis, const std::string& flag)
{
    // The blank after the flag keeps a flag from matching the start of a longer one, as
    // "--channel" would in "--channels". In "[--interval S] [--count N]" the flag "--count" yields
    // N, cut off at the bracket.
    for (auto at = synopsis.find(flag + " "); at != std::string::npos; at = synopsis.find(flag + " ", at + 1)) {
        if (at > 0 && synopsis[at - 1] != ' ' && synopsis[at - 1] != '[') continue;
        const auto start = at + flag.size() + 1;
        const auto end = synopsis.find_first_of(" \n]", start);
        // When nothing ends the word, end is npos and the length is larger than what remains, so
        // substr takes the rest of the synopsis.
        const std::string word = synopsis.substr(start, end - start);
        if (!word.empty() && word[0] != '-') return word;
    }
    return "VALUE";
}

} // namespace

struct CommandLine::Parser {
    CLI::App app{"Controls a KX electronic load through the qel900 driver.", "qel900"};
    const std::vector<Command>& commands;
    // What CLI11 fills: the global options' texts, and per command the texts
    // of its options and its operands.
    std::map<std::string, std::string> global;
    bool json = false, verbose = false, help = false, version = false;
    struct Sub {
        CLI::App* app;
        const Command* command;
        std::map<std::string, std::string> values;
        std::map<std::string, bool> flags;
        std::vector<std::string> operands;
        bool help = false;
    };
    std::vector<std::unique_ptr<Sub>> subs;

    explicit Parser(const std::vector<Command>& table) : commands(table)
    {
        std::map<std::string, std::string> synopses;
        std::vector<std::pair<std::string, std::string>> summaries;
        for (const auto& command : commands) {
            synopses[command.name] = command.synopsis;
            summaries.emplace_back(command.name, command.summary);
        }
        // CLI11 copies the formatter, the footer and the settings for extras and fallthrough into
        // a subcommand when it is added. They must therefore be set before the loop that adds the
        // commands.
        app.formatter(std::make_shared<HelpFormatter>(synopses, summaries));
        // Without arguments this removes CLI11's own help flag, which would throw a ParseError
        // that parse() reports as a usage error. The plain flag declared below just sets a bool.
        app.set_help_flag();
        // Words that are no command, and options that no one declares, are
        // caught after the parse, to say which they were.
        app.allow_extras();
        // Lets a global option stand after the command too, as in "measure --json": what the
        // subcommand does not know is offered to the main parser.
        app.fallthrough();
        // No command is allowed, so that "--version" can stand alone. After one command further
        // command names are ordinary words, which is how "help measure" gets "measure" as an
        // operand.
        app.require_subcommand(0, 1);
        app.footer("'qel900 help COMMAND' or 'qel900 COMMAND --help' describes a command. Exit status:\n"
                   "0 success, 1 failure of the instrument or driver, 2 usage error, 128+signal for an\n"
                   "interrupted test.");
        struct GlobalText {
            const char* flag;
            const char* key;
            const char* placeholder; // as in the README's synopsis
            const char* description;
        };
        static const GlobalText texts[] = {
            {"--resource", "resource", "NAME",
             "VISA resource of the instrument, e.g. TCPIP::192.168.1.50::5025::SOCKET; default: the "
             "QEL900_RESOURCE setting, else the built-in simulator SIM::KX311::INSTR"},
            {"--channel", "channel", "N", "the channel to use on a mainframe"},
            {"--timeout", "timeout", "MS",
             "I/O and measurement timeout in milliseconds; also bounds the open unless "
             "--open-timeout is given"},
            {"--open-timeout", "open-timeout", "MS", "how long the open may take, in milliseconds"},
            {"--time-scale", "time-scale", "K",
             "instrument seconds per real second (a faster simulator other than qel900-sim and "
             "SIM::, whose speed the tool asks itself)"},
            {"--precision", "precision", "N",
             "significant digits of the numbers in data files (default 6, the instrument's "
             "resolution)"},
        };
        for (const auto& text : texts) {
            // The callback holds the address of this Parser, and the flags below are bound to its
            // members, so a Parser must stay where it was built; CommandLine keeps it behind a
            // unique_ptr. The key is copied into the callback.
            app.add_option_function<std::string>(
                   text.flag, [this, key = std::string(text.key)](const std::string& value) { global[key] = value; },
                   text.description)
                ->type_name(text.placeholder);
        }
        app.add_flag("--json", json, "print JSON instead of text (NDJSON for monitor and tests)");
        app.add_flag("-v,--verbose", verbose, "show each driver call and its status on stderr");
        app.add_flag("-h,--help", help, "print this help, or a command's");
        app.add_flag("--version", version, "print the tool's and the driver's revisions");
        for (const auto& command : commands) {
            // Each Sub lives on the heap because CLI11 keeps the addresses of its help flag and
            // operands and the callbacks keep a pointer to it. Moving the unique_ptr into subs
            // leaves those addresses valid.
            auto sub = std::make_unique<Sub>();
            sub->command = &command;
            sub->app = app.add_subcommand(command.name, command.summary);
            sub->app->set_help_flag();
            // Replaces the summary with the full text, which make_help prints for one command; the
            // command list takes its summaries from the formatter.
            sub->app->description(command.help);
            sub->app->add_flag("-h,--help", sub->help, "print this help");
            for (const auto& option : command.options) {
                const std::string flag = std::string("--") + option.name;
                Sub* target = sub.get();
                const std::string key = option.name;
                if (option.takesValue) {
                    sub->app
                        ->add_option_function<std::string>(
                            flag, [target, key](const std::string& value) { target->values[key] = value; },
                            option.description)
                        ->type_name(placeholder(command.synopsis, flag));
                } else {
                    // A flag without a value is stored as an empty text, so has() reports it just
                    // as it does an option with a value.
                    sub->app->add_flag_function(
                        flag, [target, key](std::int64_t) { target->values[key] = ""; }, option.description);
                }
            }
            // The operands are plain texts; each command judges its own.
            sub->app->add_option("operands", sub->operands)->group("");
            subs.push_back(std::move(sub));
        }
    }
};

CommandLine::CommandLine(const std::vector<Command>& commands) : parser_(std::make_unique<Parser>(commands))
{
}

// Defined here, where Parser is complete: the unique_ptr cannot delete the type that the header
// only declares.
CommandLine::~CommandLine() = default;

namespace {

// An option that was not given stays nullopt and is thus distinct from an explicit 0, which is
// allowed.
std::optional<long> nonNegativeInteger(const std::map<std::string, std::string>& global, const std::string& key)
{
    auto it = global.find(key);
    if (it == global.end()) return std::nullopt;
    const long value = parseInteger(it->second, "--" + key);
    if (value < 0) throw UsageError("--" + key + " must not be negative");
    return value;
}

} // namespace

ParsedLine CommandLine::parse(const std::vector<std::string>& args)
{
    Parser& p = *parser_;
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        p.app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    ParsedLine line;
    // At most one command can be parsed, so the loop finds that one or leaves the pointer null.
    for (const auto& sub : p.subs) {
        if (sub->app->parsed()) line.command = sub->command;
    }
    const std::vector<std::string> extras = p.app.remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        // A lone "-" is not called an option. The order of the tests picks the message: a stray
        // word is an unknown command only while no command has been found.
        if (first.size() > 1 && first[0] == '-') throw UsageError("unknown option " + first);
        if (!line.command) throw UsageError("unknown command '" + first + "'");
        throw UsageError("unexpected argument '" + first + "'");
    }
    GlobalOptions& options = line.options;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = p.global.find(key);
        if (it == p.global.end()) return std::nullopt;
        return it->second;
    };
    options.resource = text("resource");
    if (auto channel = text("channel")) options.channel = parseInteger(*channel, "--channel");
    options.timeoutMs = nonNegativeInteger(p.global, "timeout");
    options.openTimeoutMs = nonNegativeInteger(p.global, "open-timeout");
    if (auto scale = text("time-scale")) {
        options.timeScale = parseReal(*scale, "--time-scale");
        if (*options.timeScale <= 0) throw UsageError("--time-scale must be positive");
    }
    if (auto digits = text("precision")) {
        options.precision = parseInteger(*digits, "--precision");
        // 17 significant digits are enough to carry any IEEE double through text and back
        // unchanged, so more would add nothing.
        if (*options.precision < 1 || *options.precision > 17) {
            throw UsageError("--precision must lie between 1 and 17 digits");
        }
    }
    options.json = p.json;
    options.verbose = p.verbose;
    options.help = p.help;
    options.version = p.version;
    for (const auto& sub : p.subs) {
        if (!sub->app->parsed()) continue;
        // "-h" before the command sets the main flag and after it may set the subcommand's own;
        // either one counts.
        options.help = options.help || sub->help;
        line.args = CommandArgs(sub->values, sub->operands);
    }
    return line;
}

// CLI11 marks a subcommand as parsed on reaching it, before its options are read, so this also
// works after parse() has thrown. The result is null if the mistake came before any command.
const Command* CommandLine::attempted() const
{
    for (const auto& sub : parser_->subs) {
        if (sub->app->parsed()) return sub->command;
    }
    return nullptr;
}

std::string CommandLine::overviewHelp() const
{
    return parser_->app.help();
}

std::string CommandLine::commandHelp(const std::string& name) const
{
    // Looks through the table's names and not at what was parsed, so it needs no earlier call of
    // parse(). The match is exact, including case.
    for (const auto& sub : parser_->subs) {
        if (name == sub->command->name) return sub->app->help();
    }
    throw UsageError("unknown command '" + name + "'");
}

// nullopt means not given, while an empty text can be a flag that was given; real() and integer()
// refuse that empty text.
std::optional<std::string> CommandArgs::value(const std::string& name) const
{
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<double> CommandArgs::real(const std::string& name) const
{
    auto text = value(name);
    if (!text) return std::nullopt;
    return parseReal(*text, "--" + name);
}

double CommandArgs::requiredReal(const std::string& name) const
{
    auto number = real(name);
    if (!number) throw UsageError("option --" + name + " is required");
    return *number;
}

std::optional<long> CommandArgs::integer(const std::string& name) const
{
    auto text = value(name);
    if (!text) return std::nullopt;
    return parseInteger(*text, "--" + name);
}

void CommandArgs::expectOperands(size_t least, size_t most) const
{
    if (operands_.size() < least) throw UsageError("missing argument");
    // operands_[most] is the first operand too many and exists because the size exceeds most: with
    // most 1, "get set" names "set".
    if (operands_.size() > most) throw UsageError("unexpected argument '" + operands_[most] + "'");
}

} // namespace qel900cli
