#pragma once
// Command-line parsing with CLI11: the global options, and the options and
// operands of one command, all declared from the one command table. Every
// mistake becomes a UsageError, which ends the tool with exit status 2.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel900cli {

class Context;

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct GlobalOptions {
    std::optional<std::string> resource;
    std::optional<long> channel;
    std::optional<long> timeoutMs;
    std::optional<long> openTimeoutMs;
    std::optional<double> timeScale;
    std::optional<long> precision; // significant digits of data files
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

struct CommandOption {
    const char* name; // without the leading "--"
    bool takesValue;
    const char* description;
};

// The options and operands of one command. Operands that look like negative
// numbers stay operands.
class CommandArgs {
public:
    CommandArgs() = default;
    CommandArgs(std::map<std::string, std::string> values, std::vector<std::string> operands)
        : values_(std::move(values)), operands_(std::move(operands))
    {
    }

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::optional<double> real(const std::string& name) const;
    double requiredReal(const std::string& name) const;
    std::optional<long> integer(const std::string& name) const;

    const std::vector<std::string>& operands() const { return operands_; }
    // Fails unless the operand count lies in [least, most].
    void expectOperands(size_t least, size_t most) const;

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

// One row of the command table: its name, synopsis, help text, options and
// the function that runs it. Parsing, help and dispatch all read this table.
struct Command {
    const char* name;
    const char* synopsis; // the arguments after the name
    const char* summary; // one line for the command list
    const char* help; // the full description
    std::vector<CommandOption> options;
    int (*run)(Context& context, const CommandArgs& args);
};

struct ParsedLine {
    GlobalOptions options;
    const Command* command = nullptr; // none: no command was given
    CommandArgs args;
};

class CommandLine {
public:
    explicit CommandLine(const std::vector<Command>& commands);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Throws UsageError for anything that the table does not allow.
    ParsedLine parse(const std::vector<std::string>& args);
    std::string overviewHelp() const;
    // The command that the last parse reached, even one that failed.
    const Command* attempted() const;
    // The help of one command; UsageError for a name that is none.
    std::string commandHelp(const std::string& name) const;

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// Numbers as the user wrote them: the whole text must be a finite number.
double parseReal(const std::string& text, const std::string& what);
long parseInteger(const std::string& text, const std::string& what);
bool parseOnOff(const std::string& text, const std::string& what);
std::string lowerCase(std::string text);

} // namespace qel900cli
