#pragma once
// A CSV file of samples. Each row is flushed as it is written, so that a test
// that ends early, however it ends, keeps every sample already taken. The
// file begins with commented metadata lines ("# resource: ..."), which common
// CSV readers skip (pandas: comment='#'). The name "-" means stdout.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qel900cli {

// A failure of the tool's own work (a file, the plotting tool): exit status 1.
class ToolFailure : public std::runtime_error {
public:
    explicit ToolFailure(const std::string& message) : std::runtime_error(message) {}
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Six significant digits: the resolution of the instrument's readings.
constexpr int defaultDigits = 6;

class CsvLog {
public:
    // Opens (creates) the file at once, so that a file that cannot be written
    // stops a test before it starts; the head follows with begin().
    CsvLog(const std::string& path, std::vector<std::string> columns, int digits = defaultDigits);
    // Writes the metadata lines and the column names; write() does it with no
    // metadata when nobody did.
    void begin(const Metadata& metadata);
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    void write(const std::vector<double>& row);
    const std::string& path() const { return path_; }
    bool toStdout() const { return path_ == "-"; }
    size_t rows() const { return rows_; }

private:
    void put(const std::string& text);

    std::string path_;
    std::FILE* file_;
    std::vector<std::string> columns_;
    int digits_;
    bool begun_ = false;
    size_t rows_ = 0;
};

// A number as the CSV writes it: the significant digits given, no more.
std::string formatDigits(double value, int digits);

} // namespace qel900cli
