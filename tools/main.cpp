// qel900: the command-line tool for KX electronic loads, built on the
// driver's C API.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Context.h"
#include "cli/DriverSession.h"
#include "cli/FailureReport.h"
#include "cli/Version.h"

using namespace qel900cli;

namespace {

// The command is null when parsing failed before one was recognised; the hint then leads to the
// general help. The result is the exit status for main() to return.
int usageError(const std::string& message, const Command* command)
{
    std::cerr << "qel900: " << message << "\n";
    if (command) {
        const std::string synopsis = command->synopsis;
        std::cerr << "usage: qel900 [global options] " << command->name << (synopsis.empty() ? "" : " " + synopsis)
                  << "\nTry 'qel900 " << command->name << " --help'.\n";
    } else {
        std::cerr << "Try 'qel900 --help'.\n";
    }
    return exitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Command* command = nullptr;
    bool json = false;
    CommandLine line(commands());
    try {
        ParsedLine parsed;
        try {
            parsed = line.parse(args);
        } catch (const UsageError&) {
            // A failed parse assigns nothing to the parsed line, so the command comes from the
            // parser itself; the outer handler can then show its synopsis.
            command = line.attempted();
            throw;
        }
        const GlobalOptions& options = parsed.options;
        command = parsed.command;
        // Copied out of the inner scope because the handler for failures below needs it.
        json = options.json;
        if (options.version) {
            std::fputs(versionText().c_str(), stdout);
            return exitSuccess;
        }
        if (!command) {
            // The same help text is an answer when asked for, but an error when the command is
            // merely missing; stream and status differ accordingly.
            std::fputs(line.overviewHelp().c_str(), options.help ? stdout : stderr);
            return options.help ? exitSuccess : exitUsage;
        }
        if (options.help) {
            std::fputs(line.commandHelp(command->name).c_str(), stdout);
            return exitSuccess;
        }
        int status = exitSuccess;
        {
            // This block destroys the context before openAbandoned() is asked, as std::_Exit()
            // would skip its destructor.
            Context context(options);
            status = command->run(context, parsed.args);
        }
        if (openAbandoned()) {
            // An open given up on still runs in the driver: no static destructors.
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(status);
        }
        return status;
    } catch (const UsageError& error) {
        return usageError(error.what(), command);
    } catch (const std::exception& failure) {
        const Json description = reportFailure(failure);
        if (json) {
            Json document = Json::object();
            document["error"] = description;
            std::cout << dumpJson(document) << "\n";
        }
        // Unwinding has already destroyed the context here. std::_Exit() need not flush streams,
        // so the report is flushed first.
        if (openAbandoned()) {
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(exitFailure);
        }
        return exitFailure;
    }
}
