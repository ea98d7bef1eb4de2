// The command table: each command's name, synopsis, help text, options and
// the function that runs it. Help and dispatch both read this one table.
#ifndef QEL900_CLI_COMMANDS_H
#define QEL900_CLI_COMMANDS_H

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"

namespace qel900cli {

struct Command {
  const char* name;
  const char* synopsis;  // the arguments after the name
  const char* summary;   // one line for the command list
  const char* help;      // the full description
  std::vector<OptionSpec> options;
  int (*run)(Context& context, const CommandArgs& args);
};

const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

std::string overviewHelp();
std::string commandHelp(const Command& command);

// Exit statuses.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Runners of the commands that take samples over time, one file each.
int runMonitor(Context& context, const CommandArgs& args);
int runDischarge(Context& context, const CommandArgs& args);
int runSweep(Context& context, const CommandArgs& args);

}  // namespace qel900cli

#endif
