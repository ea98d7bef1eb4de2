#include "LoadTest.h"

#include "Commands.h"
#include "FailureReport.h"
#include "StopSignal.h"

namespace qel900cli {

const char* stopReasonText(StopReason reason) {
  switch (reason) {
    case StopReason::Completed: return "completed";
    case StopReason::Cutoff: return "cutoff";
    case StopReason::TimeLimit: return "time limit";
    case StopReason::Protection: return "protection tripped";
    case StopReason::Interrupted: return "interrupted";
    case StopReason::Failed: return "failed";
  }
  return "";
}

std::optional<double> positiveSeconds(const CommandArgs& args, const std::string& name) {
  auto seconds = args.real(name);
  if (seconds && !(*seconds > 0)) throw UsageError("--" + name + " must be positive");
  return seconds;
}

LoadTest::LoadTest(Context& context) : context_(context), instrument_(context.instrument()) {}

LoadTest::~LoadTest() {
  if (!ended_) end(StopReason::Failed);
}

void LoadTest::switchInputOn() {
  // A stop asked for while the test was being set up keeps the input off.
  if (StopSignal::requested()) return;
  // Marked first: a refusal may still have switched the input on.
  inputOn_ = true;
  instrument_.setInput(true);
}

ViInt32 LoadTest::questionableCondition() {
  ViInt32 condition = 0;
  instrument_.check(qel900_getRegister(instrument_.vi(), QEL900_REG_QUES_COND, &condition),
                    "qel900_getRegister");
  return condition;
}

void LoadTest::fail(const std::exception& failure) {
  if (!failure_) failure_ = reportFailure(failure);
}

Json LoadTest::end(StopReason reason) {
  Json summary = Json::object();
  if (ended_) return summary;
  ended_ = true;
  reason_ = failure_ ? StopReason::Failed : reason;
  bool inputOff = !inputOn_;
  if (inputOn_) {
    try {
      instrument_.setInput(false);
      inputOff = true;
    } catch (const std::exception& failure) {
      reportFailure(failure);
      context_.note("WARNING: the input could not be switched off; it may still be on");
    }
  }
  if (reason_ == StopReason::Protection) {
    context_.note("the instrument's protection switched the input off; 'qel900 protection' tells more");
  }
  const ViStatus closed = context_.closeInstrument();
  if (closed < VI_SUCCESS) context_.note("closing the session failed");
  summary.set("stopped", stopReasonText(reason_));
  summary.set("input_off", inputOff);
  if (reason_ == StopReason::Interrupted) summary.set("signal", StopSignal::signalNumber());
  return summary;
}

int LoadTest::exitStatus() const {
  switch (reason_) {
    case StopReason::Completed:
    case StopReason::Cutoff:
    case StopReason::TimeLimit: return exitSuccess;
    case StopReason::Interrupted: return 128 + StopSignal::signalNumber();
    case StopReason::Protection:
    case StopReason::Failed: return exitFailure;
  }
  return exitFailure;
}

int LoadTest::finishData(DataFile& data, PlotKind kind, const std::string& title, Json& summary) {
  if (data.csvPath()) summary.set("csv", *data.csvPath());
  int status = exitStatus();
  try {
    data.finish(kind, title);
    if (data.plotPath()) summary.set("plot", *data.plotPath());
  } catch (const ToolFailure& failure) {
    context_.note(failure.what());
    if (status == exitSuccess) status = exitFailure;
  }
  if (failed()) summary.set("error", failure());
  return status;
}

}  // namespace qel900cli
