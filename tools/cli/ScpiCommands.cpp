// Raw SCPI: `scpi` sends each argument (or each line of stdin) as a message
// of its own, `shell` is an interactive prompt. Both print each reply and,
// after every message, what the instrument refused.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Commands.h"
#include "DriverSession.h"
#include "FailureReport.h"
#include "ReplyText.h"

#if defined(QEL900_CLI_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#elif defined(QEL900_CLI_LIBEDIT)
#include <editline/readline.h>
#endif

namespace qel900cli {

namespace {

bool isQuery(const std::string& message)
{
    const std::string text = trim(message);
    return !text.empty() && text.back() == '?';
}

// Sends one message; a query's reply comes back in the record. Throws
// DriverFailure for a refusal.
Json sendMessage(DriverSession& instrument, const std::string& message)
{
    Json record = Json::object();
    record["command"] = message;
    if (isQuery(message)) {
        record["reply"] = instrument.query(message);
    } else {
        instrument.command(message);
    }
    return record;
}

void printRecord(Context& context, const Json& record)
{
    if (context.options().json) {
        context.emit(record);
    } else if (record.contains("reply")) {
        context.emit(record, record["reply"].get<std::string>() + "\n");
    }
}

// Blank lines and lines that begin with '#' carry no message.
bool isMessageLine(const std::string& line)
{
    const std::string text = trim(line);
    return !text.empty() && text[0] != '#';
}

} // namespace

int runScpi(Context& context, const CommandArgs& args)
{
    if (args.operands().empty()) throw UsageError("scpi needs at least one message, or - for stdin");
    const bool fromStdin = args.operands().size() == 1 && args.operands()[0] == "-";
    DriverSession& instrument = context.instrument();
    // The first refusal ends the run: later messages may rely on earlier ones.
    if (!fromStdin) {
        for (const auto& message : args.operands()) printRecord(context, sendMessage(instrument, message));
        return exitSuccess;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (isMessageLine(line)) printRecord(context, sendMessage(instrument, trim(line)));
    }
    return exitSuccess;
}

namespace {

// One line from the user: with history on a terminal, plain otherwise.
bool readLine(bool interactive, std::string& line)
{
#if defined(QEL900_CLI_READLINE) || defined(QEL900_CLI_LIBEDIT)
    if (interactive) {
        char* text = readline("qel900> ");
        if (!text) return false;
        line = text;
        if (isMessageLine(line)) add_history(text);
        std::free(text);
        return true;
    }
#else
    if (interactive) {
        std::fputs("qel900> ", stdout);
        std::fflush(stdout);
    }
#endif
    return static_cast<bool>(std::getline(std::cin, line));
}

} // namespace

int runShell(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    const bool interactive = isatty(STDIN_FILENO) == 1;
    DriverSession& instrument = context.instrument();
    if (interactive) {
        std::cout << "connected to " << instrument.identity() << " at " << context.resource()
                  << "\nSCPI messages, one a line; a query ends in '?'. 'quit' or Ctrl-D ends.\n";
    }
    bool refused = false;
    std::string line;
    while (readLine(interactive, line)) {
        const std::string message = trim(line);
        if (message == "quit" || message == "exit") break;
        if (!isMessageLine(message)) continue;
        try {
            printRecord(context, sendMessage(instrument, message));
            // A refusal that error detection did not catch is still in the queue.
            for (const auto& error : instrument.drainErrors()) {
                std::cerr << "qel900: instrument error " << error.code << ": " << error.message << "\n";
                refused = true;
            }
        } catch (const DriverFailure& failure) {
            const Json description = reportFailure(failure);
            if (context.options().json) context.emit(Json{{"command", message}, {"error", description}});
            refused = true;
        }
    }
    if (interactive) std::cout << "\n";
    // Piped in, a shell run is a script: a refusal anywhere fails it.
    return refused && !interactive ? exitFailure : exitSuccess;
}

} // namespace qel900cli
