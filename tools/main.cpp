// qel900: the command-line tool for KX electronic loads, built on the
// driver's C API.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Context.h"
#include "cli/CsvLog.h"
#include "cli/FailureReport.h"
#include "cli/Instrument.h"

using namespace qel900cli;

namespace {

int usageError(const std::string& message, const Command* command) {
  std::cerr << "qel900: " << message << "\n";
  if (command) {
    std::cerr << "usage: qel900 [global options] " << command->name << " " << command->synopsis
              << "\nTry 'qel900 help " << command->name << "'.\n";
  } else {
    std::cerr << "Try 'qel900 help'.\n";
  }
  return exitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const Command* command = nullptr;
  bool json = false;
  try {
    GlobalOptions options = extractGlobalOptions(args);
    json = options.json;
    if (args.empty()) {
      if (options.help) {
        std::fputs(overviewHelp().c_str(), stdout);
        return exitSuccess;
      }
      std::fputs(overviewHelp().c_str(), stderr);
      return exitUsage;
    }
    command = findCommand(args.front());
    if (!command) throw UsageError("unknown command '" + args.front() + "'");
    args.erase(args.begin());
    if (options.help) {
      std::fputs(commandHelp(*command).c_str(), stdout);
      return exitSuccess;
    }
    CommandArgs commandArgs(args, command->options);
    Context context(options);
    return command->run(context, commandArgs);
  } catch (const UsageError& error) {
    return usageError(error.what(), command);
  } catch (const std::exception& failure) {
    const Json description = reportFailure(failure);
    if (json) {
      Json document = Json::object();
      document["error"] = description;
      std::cout << dumpJson(document) << "\n";
    }
    return exitFailure;
  }
}
