/*
 * Holds the command table that the parser, the help and the dispatch work from, and the one
 * command that only prints from it. Each row joins the words a user types to a function pointer,
 * and the parser declares its options from the same row, so a new command needs a row and a
 * handler but no parsing code. The two help functions build a parser from the table just to format
 * text. The help command is a row itself: it is called through the table and then reads the table
 * again through those functions.
 */
#include "Commands.h"

#include <algorithm>
#include <cstdio>

namespace qel900cli {

namespace {

// Shared by the rows that take no options of their own; each row stores a copy. Such a command
// still understands --help, which the parser adds to every command, and the global options. The
// copies are made on the first call of commands(), so that call belongs after this object has been
// initialised and not in the static initialiser of another source file.
const std::vector<CommandOption> noOptions;

// Declared ahead because the table takes its address, while its body uses the help functions that
// are built on the table. Both unnamed blocks in this file are the same namespace, so this
// declaration and the definition at the end name one function. A changed signature has to be
// changed in both places and must still match the run pointer in Command.
int runHelp(Context& context, const CommandArgs& args);

} // namespace

// Gives every caller the same table, built on the first call and constant from then on. The order
// of the rows is the order of the command list in the help. Names must be unique: CLI11 refuses a
// second subcommand of the same name, and the synopses are stored by name. Rows are filled by
// position (name, synopsis, summary, help, options, handler), and since the first four are all
// plain strings, the compiler does not notice when two of them are swapped.
const std::vector<Command>& commands()
{
    // The synopsis is more than text for people: the parser searches it for each option that takes
    // a value and shows the word after the flag in the option list. From "[--lan WHERE]" the
    // option "lan" gets WHERE; an option missing from its synopsis shows VALUE. Option names are
    // written without dashes, which the parser adds. "metrics-only" is the one option with false,
    // so its presence alone carries the meaning. A help text ends with its own line break, because
    // make_help adds none after it, and its lines are broken by hand, since the text is passed on
    // as written.
    static const std::vector<Command> table = {
        {"list",
         "[--lan WHERE]",
         "list the instruments that VISA finds",
         "Lists the resources that the VISA library finds: serial ports that exist, the\n"
         "aliases of visa.conf, and with --lan the LAN instruments that answer VXI-11\n"
         "discovery or mDNS. WHERE is a list of IPv4 addresses, subnets (10.0.0.0/24) or\n"
         "'local' for the subnets of this machine; QEL900_VISA_DISCOVERY says the same.\n"
         "Without either nothing is sent on the LAN. Keys: resources (resource, class,\n"
         "interface_type, alias).\n",
         {{"lan", true, "where to look on the LAN: addresses, subnets or local"}},
         runList},
        {"identify", "", "identification, model and driver revision",
         "Reads the instrument's identification and prints its manufacturer, model, serial\n"
         "number and firmware, the driver revision, and the channel count and current channel.\n",
         noOptions, runIdentify},
        {"measure", "[voltage|current|power|all]", "measure the input",
         "Measures the voltage, current or power at the input (default: all three) of the\n"
         "current channel. Keys: voltage_V, current_A, power_W.\n",
         noOptions, runMeasure},
        {"monitor",
         "[--interval S] [--count N] [--csv FILE]",
         "measure repeatedly",
         "Measures voltage, current and power every S seconds (default 1) until N samples\n"
         "are taken or Ctrl-C is pressed. Each sample is printed as it is taken and, with\n"
         "--csv, written to FILE (- for stdout) and flushed at once; with --json each is a\n"
         "JSON object on a line of its own. It never changes the input.\n",
         {{"interval", true, "seconds between samples (default 1)"},
          {"count", true, "stop after N samples"},
          {"csv", true, "write the samples to FILE as they are taken; - for stdout"}},
         runMonitor},
        {"get", "SETTING [max|min]", "read a level, slew rate or range",
         "Reads a setting, or with max or min its limit. SETTING is one of:\n"
         "  channel, current, current:slew, current:tlev, current:trig, current:range,\n"
         "  resistance, resistance:tlev, resistance:trig, resistance:range,\n"
         "  voltage, voltage:tlev, voltage:trig, voltage:slew\n"
         "tlev is the transient level (also spelled :transient), trig the triggered level\n"
         "(also :triggered). Example: qel900 get current:slew max\n",
         noOptions, runGet},
        {"set", "SETTING VALUE|max|min", "program a level, slew rate or range",
         "Programs a setting (see 'qel900 help get' for the names) to VALUE, or to its\n"
         "maximum or minimum. A current or resistance level beyond its present range first\n"
         "switches to the lowest range that holds it, and says so; a value that no range\n"
         "holds is refused. Example: qel900 set current 1.5\n",
         noOptions, runSet},
        {"mode", "[cc|cr|cv]", "read or choose the operating mode",
         "Chooses constant current (cc), constant resistance (cr) or constant voltage (cv)\n"
         "regulation. Without an argument, prints the mode in force.\n",
         noOptions, runMode},
        {"input", "[on|off]", "switch the input, or read its state",
         "Switches the load's input on or off. Without an argument, prints its state.\n", noOptions, runInput},
        {"short", "[on|off]", "short the input, or read the short state",
         "Switches the input short on or off. Without an argument, prints its state.\n", noOptions, runShort},
        {"protection",
         "[on --level A [--delay S] | off | clear]",
         "over-current protection",
         "on: trips when the current exceeds A amperes for longer than S seconds (default 0).\n"
         "off: switches the over-current protection off.\n"
         "clear: clears a latched protection so that the input can be switched on again.\n"
         "Without an argument, prints the protection settings and whether it tripped.\n",
         {{"level", true, "trip level in amperes"}, {"delay", true, "trip delay in seconds (default 0)"}},
         runProtection},
        {"transient",
         "[continuous --duty PCT --frequency HZ | pulse --width S | toggle | off]",
         "program the transient generator",
         "Switches the transient generator on in continuous mode (duty cycle in percent,\n"
         "frequency in Hz), pulse mode (pulse width in seconds) or toggle mode, or off.\n"
         "The transient level is set with 'qel900 set current:tlev A' and its kin.\n"
         "Without an argument, prints the transient settings.\n",
         {{"duty", true, "duty cycle in percent"},
          {"frequency", true, "frequency in Hz"},
          {"width", true, "pulse width in seconds"}},
         runTransient},
        {"trigger",
         "[source bus|external|hold|line|timer [--period S] | now | bus | abort | wait]",
         "trigger source and triggering",
         "source: chooses what triggers the load (line and timer exist on mainframes only;\n"
         "the timer period defaults to 1 s). now: triggers at once. bus: sends a bus\n"
         "trigger, which acts when the source is bus. abort: aborts the trigger system.\n"
         "wait: waits until pending operations are complete.\n"
         "The triggered level is set with 'qel900 set current:trig A' and its kin.\n"
         "Without an argument, prints the trigger source.\n",
         {{"period", true, "timer period in seconds (default 1)"}},
         runTrigger},
        {"save", "N", "save the setup in state memory N",
         "Saves the whole setup in the instrument's state memory N (0 to 6).\n", noOptions, runSave},
        {"recall", "N", "recall the setup from state memory N",
         "Recalls the setup saved in the instrument's state memory N (0 to 6).\n", noOptions, runRecall},
        {"reset", "", "reset the instrument",
         "Resets the instrument to its power-on settings (input off) and clears its status.\n", noOptions, runReset},
        {"errors", "", "read and empty the instrument's error queue",
         "Reads the instrument's queued errors, oldest first, until the queue is empty.\n", noOptions, runErrors},
        {"scpi", "MESSAGE... | -", "send SCPI messages; a query ends in ?",
         "Sends each MESSAGE to the instrument as a message of its own, in order, and prints\n"
         "the reply of each query (a message that ends in '?'). With - the messages are the\n"
         "lines of stdin (blank lines and lines that begin with # are skipped). The first\n"
         "refusal ends the run with exit status 1. With --json each message gives one JSON\n"
         "object on a line of its own.\n"
         "Example: qel900 scpi 'CURR 1.5' 'CURR?' 'SYST:ERR?'\n",
         noOptions, runScpi},
        {"shell", "", "interactive SCPI prompt with history",
         "An interactive prompt: each line is sent as one SCPI message, the reply of a query\n"
         "is printed, and so is every error the instrument queued for the line. Arrow keys\n"
         "recall earlier lines. 'quit', 'exit' or Ctrl-D ends it. Fed from a pipe, it reads\n"
         "the lines without a prompt and exits 1 if the instrument refused any of them.\n",
         noOptions, runShell},
        {"discharge",
         "--current A|--power W|--resistance OHM --cutoff V [--channels LIST] [--max-time S]\n"
         "          [--max-charge AH] [--interval S] [--csv FILE] [--plot FILE]",
         "battery test at constant current, power or resistance",
         "Discharges the source at the input at a constant current of A amperes until its\n"
         "voltage falls below V volts, or S seconds have passed (--max-time), then switches\n"
         "the input off. Samples are taken every --interval seconds (default 1); each is\n"
         "written to the CSV file and flushed as it is taken. On a terminal a progress line\n"
         "shows time, voltage, current, Ah and Wh. The summary gives the duration, Ah, Wh,\n"
         "end voltage and why the test stopped. --plot draws voltage and current against\n"
         "time (.png, .svg or .pdf). Whatever ends the test (cutoff, time limit, error,\n"
         "Ctrl-C) the input is switched off, over a fresh session if the test's session is\n"
         "lost, and every sample taken stays in the CSV file. A source already below the\n"
         "cutoff is not discharged and fails the test.\n"
         "--power W holds W watts by setting the current from the voltage at every sample\n"
         "(the load has no constant-power mode); --resistance OHM discharges in CR mode;\n"
         "--max-charge AH ends once that charge is drawn.\n"
         "--channels 1-6 (or 1,3,5) discharges several cells of a mainframe at once through\n"
         "one session. --current, --power, --resistance, --cutoff, --max-time and\n"
         "--max-charge take one value for all or one per channel (--cutoff 3.0,2.5,1.0);\n"
         "each channel ends on its own and its input goes off then. The CSV file has a\n"
         "channel column, or is one file per channel when its name holds {channel}\n"
         "(--csv 'cell-{channel}.csv'); the plot has a curve per channel; the summary has a\n"
         "line per channel.\n"
         "Times are in the instrument's seconds: a simulator that runs faster says so and\n"
         "passes them faster; --time-scale sets another clock.\n"
         "Exit status: 0 at the cutoff or time limit, 1 on a failure, 128+signal when\n"
         "interrupted.\n",
         {{"current", true, "discharge current in amperes (one, or one per channel)"},
          {"power", true, "discharge power in watts, held by the current at every sample"},
          {"resistance", true, "discharge resistance in ohms (CR mode)"},
          {"cutoff", true, "end voltage in volts (one, or one per channel)"},
          {"channels", true, "channels of a mainframe to discharge at once: 1-6 or 1,3,5"},
          {"max-time", true, "time limit in seconds"},
          {"max-charge", true, "end once this many Ah are drawn"},
          {"interval", true, "seconds between samples (default 1)"},
          {"csv", true,
           "write the samples to FILE as they are taken; - for stdout; {channel} in the name: one file per channel"},
          {"plot", true, "draw the plot into FILE (.png, .svg or .pdf)"}},
         runDischarge},
        {"panel",
         "[--listen HOST:PORT] [--rate HZ] [--token TEXT] [--metrics-only]",
         "soft front panel in the browser",
         "Serves a front panel for the instrument as a web page: live readings and a chart,\n"
         "and the controls of the real front panel. It listens on 127.0.0.1:8900 unless\n"
         "--listen says otherwise (port 0 picks a free one), samples --rate times a second\n"
         "(default 10), prints the page's address and runs until Ctrl-C or SIGTERM, when it\n"
         "switches the input off. On an address other than loopback every request needs the\n"
         "token (--token, or a random one printed in the address). /metrics gives the readings\n"
         "in the Prometheus text format; --metrics-only serves nothing else.\n",
         {{"listen", true, "HOST:PORT to serve on (default 127.0.0.1:8900; port 0: any free one)"},
          {"rate", true, "samples per second (default 10)"},
          {"token", true, "the token every request must carry (default: none on loopback, a random one elsewhere)"},
          {"metrics-only", false, "serve only /metrics, for headless stations"}},
         runPanel},
        {"pulse",
         "--current A --width S [--base A] [--at T,T,...] [--settle S] [--every P%|AH\n"
         "          [--capacity AH] --cutoff V] [--csv FILE]",
         "DC internal resistance by a current pulse",
         "Holds the base current (default 0) for --settle seconds (default 1), reads the\n"
         "voltage and current just before the step, then draws the pulse current for --width\n"
         "seconds and reads them at each time of --at after the step (default 0.01,1). Each\n"
         "reading gives R = dV/dI against the one before the step: at 10 ms mostly the\n"
         "series resistance, later the polarisation too. With --every 10% --capacity 2.5\n"
         "(or --every 0.25, in Ah) the cell is discharged at the base current between\n"
         "pulses, one pulse per step of charge, until the voltage falls below --cutoff.\n"
         "The input is switched off however the test ends.\n"
         "Example: qel900 pulse --base 0.5 --current 2.5 --width 10 --at 0.01,1,10\n",
         {{"current", true, "pulse current in amperes"},
          {"width", true, "pulse width in seconds"},
          {"base", true, "base current in amperes (default 0)"},
          {"at", true, "reading times after the step, in seconds (default 0.01,1)"},
          {"settle", true, "seconds at the base current before the step (default 1)"},
          {"every", true, "repeat through a discharge every P% of --capacity, or every AH"},
          {"capacity", true, "the cell's capacity in Ah, for --every in percent"},
          {"cutoff", true, "end voltage of a discharge with --every"},
          {"csv", true, "write the readings to FILE"}},
         runPulse},
        {"run",
         "PLAN.toml [--csv FILE] [--plot FILE]",
         "run a test plan",
         "Runs the steps of a TOML test plan on the channel in use: discharge (current,\n"
         "power or resistance, until_voltage, until_time and/or until_charge), rest (time),\n"
         "pulse (current, width, base, settle, at) and repeat (count, with [[step.steps]]).\n"
         "interval = S at the top sets the sampling (default 1 s); cutoff = V at the top ends\n"
         "the whole plan at any reading below V. The whole plan is checked\n"
         "first, its currents against the load's rating too; a mistake is refused with the\n"
         "line and the reason before anything is switched on. All samples go to one CSV file\n"
         "with a step column; the input is switched off however the plan ends.\n"
         "Example plan:\n"
         "  [[step]]\n"
         "  type = \"discharge\"\n"
         "  current = 1.0\n"
         "  until_voltage = 3.0\n",
         {{"csv", true, "write the samples of every step to FILE, with a step column"},
          {"plot", true, "draw voltage and current against time into FILE"}},
         runPlan},
        {"sweep",
         "--mode cc|cr|cv --from X --to Y --steps N [--dwell S] [--csv FILE] [--plot FILE]",
         "I-V or load-regulation curve",
         "Steps the level of the chosen mode from X to Y in N evenly spaced points, waits S\n"
         "seconds at each (default 1), and measures voltage, current and power. Every step\n"
         "is checked against the instrument's limits, and one range that holds them all is\n"
         "chosen, before the input goes on. The input is switched on for the sweep and off\n"
         "afterwards, however it ends. Points are written to the CSV file as they are taken;\n"
         "--plot draws voltage and power against current (.png, .svg or .pdf).\n"
         "Exit status as for discharge.\n",
         {{"mode", true, "cc, cr or cv"},
          {"from", true, "first level"},
          {"to", true, "last level"},
          {"steps", true, "number of points"},
          {"dwell", true, "seconds at each point (default 1)"},
          {"csv", true, "write the samples to FILE as they are taken; - for stdout"},
          {"plot", true, "draw the plot into FILE (.png, .svg or .pdf)"}},
         runSweep},
        {"help", "[COMMAND]", "help on the tool or one command",
         "Prints the list of commands, or the help of one command.\n", noOptions, runHelp},
    };
    // Returned by reference for a reason beyond saving a copy. A CommandLine keeps a reference to
    // the vector it is given, and ParsedLine::command points at one of its rows. A temporary copy
    // would be gone at the end of the calling statement and leave both dangling; the static table
    // lives until the program ends, and nothing here changes it after it is built.
    return table;
}

// A shortcut for callers that have no CommandLine at hand. It shares its name with the member
// function that does the formatting but needs no object and no parsed arguments, so the overview
// can be had at any time, even after a command line was refused.
std::string overviewHelp()
{
    // A new parser is built on purpose for the text. When a subcommand has been parsed, CLI11's
    // help() on the main parser gives the help of that subcommand instead of the overview; a
    // parser that has seen no arguments has none. The temporary dies at the end of the statement,
    // but the string is returned by value and stays valid.
    return CommandLine(commands()).overviewHelp();
}

// Gives the text that "COMMAND --help" describes, found by name. Only names in the table count,
// "help" among them; a name such as "Measure" or an empty one ends in a UsageError, so a caller
// gets either a complete text or an exception and never an empty string that stands for failure.
std::string commandHelp(const std::string& name)
{
    // All commands are declared again here to print just one, which costs little for a tool that
    // prints help once per run. Going through the parser, and not straight to the row's help
    // field, adds the usage line, the option list with its placeholders and the footer about exit
    // statuses.
    return CommandLine(commands()).commandHelp(name);
}

namespace {

// Reached like any other command, through the pointer in its row. The word after "help" arrives as
// an operand even though it is also a command name, because the parser accepts only one command
// per line. The context is there for the common signature; nothing is asked of it, so this
// function itself needs no instrument.
int runHelp(Context& context, const CommandArgs& args)
{
    (void)context;
    // No operand is allowed and means the overview; one names a command. With "help get set" the
    // check fails with "unexpected argument 'set'", so a second name is refused instead of being
    // silently dropped.
    args.expectOperands(0, 1);
    // The empty test guards the index, as zero operands have passed the check above. The whole
    // text is made before anything is written, so an unknown name throws with nothing printed to
    // stdout. It is then written with fputs and not as a printf format, since the help texts
    // contain percent signs, as in "every P%", and fputs adds no line break of its own.
    const std::string text = args.operands().empty() ? overviewHelp() : commandHelp(args.operands()[0]);
    // Help is for people; it is never wrapped in JSON.
    std::fputs(text.c_str(), stdout);
    // Reached only when a text was found; an unknown command name has already left as a UsageError
    // and so never counts as a success.
    return exitSuccess;
}

} // namespace

} // namespace qel900cli
