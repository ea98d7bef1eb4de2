#include "CsvLog.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Json.h"

namespace qel900cli {

CsvLog::CsvLog(const std::string& path, const std::vector<std::string>& columns)
    : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
  std::string header;
  for (size_t i = 0; i < columns.size(); ++i) header += (i ? "," : "") + columns[i];
  std::fprintf(file_, "%s\n", header.c_str());
  std::fflush(file_);
}

CsvLog::~CsvLog() { std::fclose(file_); }

void CsvLog::write(const std::vector<double>& row) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += ',';
    if (std::isfinite(row[i])) line += formatRoundTrip(row[i]);
  }
  line += '\n';
  if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) {
    throw ToolFailure("cannot write " + path_ + ": " + std::strerror(errno));
  }
  ++rows_;
}

}  // namespace qel900cli
