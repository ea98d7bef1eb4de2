/*
 * Writes samples as CSV through one C stream, either a file or stdout. The head, made of metadata
 * lines and column names, goes out once, before the first row, and every piece of text passes
 * through put(), which flushes it and turns a failed write into a ToolFailure.
 */
#include "CsvLog.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace qel900cli {

std::string formatDigits(double value, int digits)
{
    char text[48];
    // With 6 digits, 12.34567 becomes "12.3457".
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

namespace {

// A metadata value stays on its one comment line, whatever an instrument sent.
std::string oneLine(std::string text)
{
    for (auto& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

} // namespace

CsvLog::CsvLog(const std::string& path, std::vector<std::string> columns, int digits)
    : path_(path), file_(path == "-" ? stdout : std::fopen(path.c_str(), "w")), columns_(std::move(columns)),
      digits_(digits)
{
    if (!file_) throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
}

void CsvLog::begin(const Metadata& metadata)
{
    // Only the first call writes a head; metadata passed later, or after a row, is dropped.
    if (begun_) return;
    begun_ = true;
    std::string head;
    for (const auto& entry : metadata) head += "# " + entry.first + ": " + oneLine(entry.second) + "\n";
    for (size_t i = 0; i < columns_.size(); ++i) head += (i ? "," : "") + columns_[i];
    put(head + "\n");
}

CsvLog::~CsvLog()
{
    // stdout belongs to the process and stays open for other output.
    if (file_ != stdout) std::fclose(file_);
}

void CsvLog::put(const std::string& text)
{
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        throw ToolFailure("cannot write " + (toStdout() ? std::string("stdout") : path_) + ": " + std::strerror(errno));
    }
}

void CsvLog::write(const std::vector<double>& row)
{
    begin({});
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += ',';
        // NaN and infinity leave an empty field but keep its comma: 1, NaN, 3 gives "1,,3".
        if (std::isfinite(row[i])) line += formatDigits(row[i], digits_);
    }
    put(line + "\n");
    ++rows_;
}

} // namespace qel900cli
