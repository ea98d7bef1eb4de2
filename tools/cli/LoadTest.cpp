#include "LoadTest.h"

#include "Commands.h"
#include "FailureReport.h"
#include "ReplyText.h"
#include "StopSignal.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qel900cli {

const char* stopReasonText(StopReason reason)
{
    switch (reason) {
    case StopReason::Completed: return "completed";
    case StopReason::Cutoff: return "cutoff";
    case StopReason::TimeLimit: return "time limit";
    case StopReason::Protection: return "protection tripped";
    case StopReason::Interrupted: return "interrupted";
    case StopReason::Failed: return "failed";
    case StopReason::NotStarted: return "not started";
    }
    return "";
}

std::optional<double> positiveSeconds(const CommandArgs& args, const std::string& name)
{
    auto seconds = args.real(name);
    if (seconds && !(*seconds > 0)) throw UsageError("--" + name + " must be positive");
    return seconds;
}

LoadTest::LoadTest(Context& context) : context_(context), instrument_(context.instrument())
{
}

LoadTest::~LoadTest()
{
    if (!ended_) end(StopReason::Failed);
}

void LoadTest::takeCharge(long channel)
{
    if (std::find(channelsOn_.begin(), channelsOn_.end(), channel) == channelsOn_.end()) {
        channelsOn_.push_back(channel);
    }
}

void LoadTest::switchInputOn()
{
    // A stop asked for while the test was being set up keeps the input off.
    if (StopSignal::requested()) return;
    // The channel is kept for the way out, which switches off every channel
    // that a test switched on, over a fresh session if it must.
    ViInt32 channel = 0;
    instrument_.check(qel900_getChannel(instrument_.vi(), QEL900_CHAN, &channel), "qel900_getChannel");
    if (std::find(channelsOn_.begin(), channelsOn_.end(), channel) == channelsOn_.end()) {
        // Marked first: a refusal may still have switched the input on.
        channelsOn_.push_back(channel);
    }
    try {
        instrument_.setInput(true);
    } catch (DriverFailure& failure) {
        explainLatchedProtection(instrument_, failure);
        throw;
    }
}

ViInt32 LoadTest::questionableCondition()
{
    ViInt32 condition = 0;
    instrument_.check(qel900_getRegister(instrument_.vi(), QEL900_REG_QUES_COND, &condition), "qel900_getRegister");
    return condition;
}

void LoadTest::fail(const std::exception& failure)
{
    if (!failure_) failure_ = reportFailure(failure);
}

namespace {

// How often, and how far apart, a fresh session is tried after the input
// could not be switched off: a few tries within a few seconds, each bounded
// by the open timeout.
constexpr int recoveryTries = 3;
constexpr double recoveryPauseSeconds = 0.5;
// The bound of each try's open when the user gave none: the driver's own
// open may take twice its 2 s I/O timeout.
constexpr long recoveryOpenTimeoutMs = 3000;

} // namespace

void LoadTest::switchOff(DriverSession& instrument)
{
    for (const long channel : channelsOn_) {
        // One channel stays selected as the test left it; several are each chosen.
        if (channelsOn_.size() > 1 || instrument.options().channel.value_or(channel) != channel) {
            instrument.check(qel900_setChannel(instrument.vi(), static_cast<ViInt32>(channel)), "qel900_setChannel");
        }
        instrument.setInput(false);
    }
}

bool LoadTest::switchOffThroughFreshSession()
{
    SessionOptions options = instrument_.options();
    // The test's channel, whichever one the instrument selects now.
    options.channel = channelsOn_.front();
    options.reportLeftoverErrors = false;
    if (options.openTimeoutMs < 0 && options.timeoutMs < 0) {
        options.openTimeoutMs = recoveryOpenTimeoutMs;
    }
    for (int attempt = 1; attempt <= recoveryTries; ++attempt) {
        try {
            DriverSession fresh(options);
            switchOff(fresh);
            // Read back: only an instrument that says each input is off counts.
            bool allOff = true;
            for (const long channel : channelsOn_) {
                fresh.check(qel900_setChannel(fresh.vi(), static_cast<ViInt32>(channel)), "qel900_setChannel");
                allOff = allOff && onOffReply(fresh.query("INP?")) == "off";
            }
            if (allOff) {
                fresh.close();
                return true;
            }
        } catch (const std::exception& failure) {
            context_.note("try " + std::to_string(attempt) + " of " + std::to_string(recoveryTries) +
                          " over a fresh session: " + failure.what());
        }
        if (attempt < recoveryTries) {
            std::this_thread::sleep_for(std::chrono::duration<double>(recoveryPauseSeconds));
        }
    }
    return false;
}

Json LoadTest::end(StopReason reason)
{
    Json summary = Json::object();
    if (ended_) return summary;
    ended_ = true;
    reason_ = failure_ ? StopReason::Failed : reason;
    bool inputOff = channelsOn_.empty();
    bool recovered = false;
    if (!channelsOn_.empty()) {
        try {
            switchOff(instrument_);
            inputOff = true;
        } catch (const std::exception& failure) {
            reportFailure(failure);
            context_.note("the input could not be switched off over this session; trying a fresh one");
            // The old session is of no more use; closing it first frees the
            // instrument for the new one.
            context_.closeInstrument();
            inputOff = switchOffThroughFreshSession();
            recovered = inputOff;
            if (inputOff) {
                context_.note("the input was switched off over a fresh session");
            } else {
                context_.note("WARNING: the input could not be switched off after " + std::to_string(recoveryTries) +
                              " tries; it may still be on: switch it off at the instrument");
            }
            // Whatever happened after, this test failed.
            if (!failure_) failure_ = describeFailure(failure);
            reason_ = StopReason::Failed;
        }
    }
    if (reason_ == StopReason::Protection) {
        context_.note("the instrument's protection switched the input off; 'qel900 protection clear' "
                      "releases it once the cause is gone");
    }
    const ViStatus closed = context_.closeInstrument();
    if (closed < VI_SUCCESS) context_.note("closing the session failed");
    summary["stopped"] = stopReasonText(reason_);
    summary["input_off"] = inputOff;
    if (recovered) summary["input_off_by"] = "fresh session";
    if (reason_ == StopReason::Interrupted) summary["signal"] = StopSignal::signalNumber();
    return summary;
}

int LoadTest::exitStatus() const
{
    switch (reason_) {
    case StopReason::Completed:
    case StopReason::Cutoff:
    case StopReason::TimeLimit: return exitSuccess;
    case StopReason::Interrupted: return 128 + StopSignal::signalNumber();
    case StopReason::Protection:
    case StopReason::Failed:
    case StopReason::NotStarted: return exitFailure;
    }
    return exitFailure;
}

SampleOutputOptions sampleOutputOptions(Context& context, const CommandArgs& args, std::vector<std::string> columns)
{
    SampleOutputOptions options;
    options.csvPath = args.value("csv");
    options.plotPath = args.value("plot");
    options.columns = std::move(columns);
    options.digits = context.digits();
    options.json = context.options().json;
    return options;
}

int LoadTest::finishData(SampleOutput& output, PlotKind kind, const std::string& title, Json& summary)
{
    if (output.csvPath()) summary["csv"] = *output.csvPath();
    int status = exitStatus();
    try {
        output.finish(kind, title);
        if (output.plotPath()) summary["plot"] = *output.plotPath();
    } catch (const ToolFailure& failure) {
        context_.note(failure.what());
        if (status == exitSuccess) status = exitFailure;
    }
    if (failed()) summary["error"] = failure();
    return status;
}

} // namespace qel900cli
