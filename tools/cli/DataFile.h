// The CSV file of a test: the user's, or a temporary one when only a plot
// was asked for, removed once the plot is drawn.
#ifndef QEL900_CLI_DATA_FILE_H
#define QEL900_CLI_DATA_FILE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CsvLog.h"
#include "Plot.h"
#include "TemporaryFile.h"

namespace qel900cli {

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

}  // namespace qel900cli

#endif
