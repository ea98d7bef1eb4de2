// Command-line parsing: the global options, and the options and operands of
// one command. Every mistake becomes a UsageError, which ends the tool with
// exit status 2.
#ifndef QEL900_CLI_COMMAND_LINE_H
#define QEL900_CLI_COMMAND_LINE_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel900cli {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct GlobalOptions {
  std::optional<std::string> resource;
  std::optional<long> channel;
  std::optional<long> timeoutMs;
  std::optional<double> timeScale;
  bool json = false;
  bool verbose = false;
  bool help = false;
};

// Takes the global options out of argv, wherever they stand before a "--",
// and leaves the command and its own arguments in order.
GlobalOptions extractGlobalOptions(std::vector<std::string>& args);

struct CommandOption {
  const char* name;  // without the leading "--"
  bool takesValue;
};

// The options and operands of one command. Operands that look like negative
// numbers stay operands.
class CommandArgs {
 public:
  CommandArgs(const std::vector<std::string>& args, const std::vector<CommandOption>& declared);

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

// Numbers as the user wrote them: the whole text must be a finite number.
double parseReal(const std::string& text, const std::string& what);
long parseInteger(const std::string& text, const std::string& what);
bool parseOnOff(const std::string& text, const std::string& what);
std::string lowerCase(std::string text);

}  // namespace qel900cli

#endif
