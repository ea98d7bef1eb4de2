#pragma once
// What discharge and sweep share: the safe end of a test with the input
// on, and the reasons a test stops.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "Json.h"
#include "SampleOutput.h"

namespace qel900cli {

enum class StopReason {
    Completed,
    Cutoff,
    TimeLimit,
    Protection,
    Interrupted,
    Failed,
    NotStarted, // the test could not begin; the input stayed off
};
const char* stopReasonText(StopReason reason);

// Owns the input while a test runs: whatever ends the test, end() switches
// off the input of every channel that switchInputOn() switched on (over a
// fresh session when the test's own fails) and closes the session.
class LoadTest {
public:
    explicit LoadTest(Context& context);
    ~LoadTest();

    DriverSession& instrument() { return instrument_; }
    // Switches on the input of the channel that the instrument has selected.
    void switchInputOn();
    ViInt32 questionableCondition();
    // Takes charge of a channel whose input something else may switch on (the
    // front panel's controls), so that the way out switches it off too.
    void takeCharge(long channel);

    // A failure that ended the test; it goes to stderr and into the summary.
    void fail(const std::exception& failure);
    bool failed() const { return failure_.has_value(); }

    // Ends the test and returns the start of its summary: why it stopped and
    // whether the input is off.
    Json end(StopReason reason);
    // The failure's description for the summary, or null.
    Json failure() const { return failure_ ? *failure_ : Json(); }
    // The exit status for a test that ended so.
    int exitStatus() const;
    // Closes the test's data file and draws its plot, completes the summary
    // with the files and any failure, and returns the exit status; a plot that
    // cannot be drawn fails a test that otherwise succeeded.
    int finishData(SampleOutput& output, PlotKind kind, const std::string& title, Json& summary);

private:
    // Switches off every channel that the test switched on.
    void switchOff(DriverSession& instrument);
    // Opens new sessions, a few times, to switch the inputs off; true once the
    // instrument says that they are off.
    bool switchOffThroughFreshSession();

    Context& context_;
    DriverSession& instrument_;
    std::vector<long> channelsOn_;
    bool ended_ = false;
    StopReason reason_ = StopReason::Completed;
    std::optional<Json> failure_;
};

// The sample output that a command's --csv and --plot, and the global
// --json and --precision, ask for.
SampleOutputOptions sampleOutputOptions(Context& context, const CommandArgs& args, std::vector<std::string> columns);

// Validates a duration option: positive when given.
std::optional<double> positiveSeconds(const CommandArgs& args, const std::string& name);

} // namespace qel900cli
