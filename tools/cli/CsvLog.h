// A CSV file of samples. Each row is flushed as it is written, so that a test
// that ends early, however it ends, keeps every sample already taken.
#ifndef QEL900_CLI_CSV_LOG_H
#define QEL900_CLI_CSV_LOG_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel900cli {

// A failure of the tool's own work (a file, the plotting tool): exit status 1.
class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const std::string& message) : std::runtime_error(message) {}
};

class CsvLog {
 public:
  CsvLog(const std::string& path, const std::vector<std::string>& columns);
  ~CsvLog();
  CsvLog(const CsvLog&) = delete;
  CsvLog& operator=(const CsvLog&) = delete;

  void write(const std::vector<double>& row);
  const std::string& path() const { return path_; }
  size_t rows() const { return rows_; }

 private:
  std::string path_;
  std::FILE* file_;
  size_t rows_ = 0;
};

}  // namespace qel900cli

#endif
