// What discharge and sweep share: the data file, the safe end of a test
// with the input on, and the reasons a test stops.
#ifndef QEL900_CLI_LOAD_TEST_H
#define QEL900_CLI_LOAD_TEST_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "CsvLog.h"
#include "Json.h"
#include "Plot.h"
#include "TemporaryFile.h"

namespace qel900cli {

enum class StopReason {
  Completed,
  Cutoff,
  TimeLimit,
  Protection,
  Interrupted,
  Failed,
};
const char* stopReasonText(StopReason reason);

// The CSV file of a test: the user's, or a temporary one when only a plot
// was asked for, removed once the plot is drawn.
class DataFile {
 public:
  DataFile(const std::optional<std::string>& csvPath, const std::optional<std::string>& plotPath,
           const std::vector<std::string>& columns);
  void write(const std::vector<double>& row);
  size_t rows() const { return log_ ? log_->rows() : 0; }
  // Closes the CSV file and draws the plot, if one was asked for.
  void finish(PlotKind kind, const std::string& title);
  std::optional<std::string> csvPath() const { return csvPath_; }
  std::optional<std::string> plotPath() const { return plotPath_; }

 private:
  std::optional<std::string> csvPath_;
  std::optional<std::string> plotPath_;
  // In this order, so that the file is closed before a temporary one goes.
  std::unique_ptr<TemporaryFile> temporary_;
  std::unique_ptr<CsvLog> log_;
};

// Owns the input while a test runs: whatever ends the test, end() switches
// the input off (if it was switched on) and closes the session.
class LoadTest {
 public:
  explicit LoadTest(Context& context);
  ~LoadTest();

  Instrument& instrument() { return instrument_; }
  void switchInputOn();
  // The bit of the questionable condition register that says the
  // protection switched the input off.
  static constexpr ViInt32 protectionOff = 512;
  ViInt32 questionableCondition();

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

 private:
  Context& context_;
  Instrument& instrument_;
  bool inputOn_ = false;
  bool ended_ = false;
  StopReason reason_ = StopReason::Completed;
  std::optional<Json> failure_;
};

// Validates a duration option: positive when given.
std::optional<double> positiveSeconds(const CommandArgs& args, const std::string& name);

}  // namespace qel900cli

#endif
