#pragma once
// The command table: each command's name, synopsis, help text, options and
// the function that runs it. Help and dispatch both read this one table.

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"

namespace qel900cli {

// The command table. Another subsystem's command is one more row here.
const std::vector<Command>& commands();

// The help texts, built from the table.
std::string overviewHelp();
std::string commandHelp(const std::string& name);

// Exit statuses.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// The runners of the commands, each in the file of its kind.
// InstrumentCommands.cpp
int runIdentify(Context& context, const CommandArgs& args);
int runMeasure(Context& context, const CommandArgs& args);
int runSave(Context& context, const CommandArgs& args);
int runRecall(Context& context, const CommandArgs& args);
int runReset(Context& context, const CommandArgs& args);
int runErrors(Context& context, const CommandArgs& args);
// ScpiCommands.cpp
int runScpi(Context& context, const CommandArgs& args);
int runShell(Context& context, const CommandArgs& args);
// LevelCommands.cpp
int runGet(Context& context, const CommandArgs& args);
int runSet(Context& context, const CommandArgs& args);
// SettingCommands.cpp
int runMode(Context& context, const CommandArgs& args);
int runInput(Context& context, const CommandArgs& args);
int runShort(Context& context, const CommandArgs& args);
int runProtection(Context& context, const CommandArgs& args);
int runTransient(Context& context, const CommandArgs& args);
int runTrigger(Context& context, const CommandArgs& args);
// ListCommand.cpp
int runList(Context& context, const CommandArgs& args);
// Monitor.cpp, Discharge.cpp, Sweep.cpp: samples over time
int runMonitor(Context& context, const CommandArgs& args);
int runDischarge(Context& context, const CommandArgs& args);
int runSweep(Context& context, const CommandArgs& args);
// PanelCommand.cpp
int runPanel(Context& context, const CommandArgs& args);
// BatteryCommands.cpp: cells on one or several channels
bool wantsCellDischarge(const CommandArgs& args);
int runCellDischarge(Context& context, const CommandArgs& args);
int runPulse(Context& context, const CommandArgs& args);
int runPlan(Context& context, const CommandArgs& args);

} // namespace qel900cli
