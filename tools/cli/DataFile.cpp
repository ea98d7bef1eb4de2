/*
 * Sends a test's rows to the user's CSV file or, when only a plot is wanted, to a temporary one.
 * With neither path there is no log, and write() and finish() do nothing.
 */
#include "DataFile.h"

namespace qel900cli {

DataFile::DataFile(const std::optional<std::string>& csvPath,
                   const std::optional<std::string>& plotPath,
                   const std::vector<std::string>& columns)
    : csvPath_(csvPath), plotPath_(plotPath) {
  std::string path;
  if (csvPath_) {
    path = *csvPath_;
  } else if (plotPath_) {
    temporary_ = std::make_unique<TemporaryFile>("qel900-data");
    path = temporary_->path();
  } else {
    return;
  }
  log_ = std::make_unique<CsvLog>(path, columns);
}

void DataFile::write(const std::vector<double>& row) {
  if (log_) log_->write(row);
}

void DataFile::finish(PlotKind kind, const std::string& title) {
  if (!log_) return;
  const std::string path = log_->path();
  const size_t rows = log_->rows();
  // Closes the file before the plot reads it; path and row count were copied above because they go
  // with the log.
  log_.reset();
  if (!plotPath_) return;
  if (rows == 0) throw ToolFailure("no samples to plot");
  drawPlot(kind, path, *plotPath_, title);
}

}  // namespace qel900cli
