#pragma once
// Where the samples of a monitor or a test go, in one place: the CSV file
// (or stdout), the JSON (collected, or streamed one object per line), and
// the plot drawn from the CSV at the end. A test with several channels
// writes its rows through one of these as well.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CsvLog.h"
#include "Json.h"
#include "Plot.h"
#include "TemporaryFile.h"

namespace qel900cli {

class Context;

struct SampleOutputOptions {
    std::optional<std::string> csvPath; // "-": stdout
    std::optional<std::string> plotPath;
    std::vector<std::string> columns;
    int digits = defaultDigits;
    bool json = false; // stream NDJSON records on stdout
};

class SampleOutput {
public:
    // Opens the files and checks the plot before anything reaches the
    // instrument; throws UsageError or ToolFailure.
    explicit SampleOutput(SampleOutputOptions options);

    // The metadata of the run, once the instrument is open: the commented
    // head of the CSV and the first JSON record.
    void begin(const Json& metadata);
    // One row, in the order of the columns.
    void write(const std::vector<double>& row);
    // The last JSON record (the summary) after the samples.
    void end(const Json& summary);

    size_t rows() const { return rows_; }
    // The CSV goes to stdout, so text for people goes to stderr.
    bool csvToStdout() const { return options_.csvPath && *options_.csvPath == "-"; }
    // Closes the CSV file and draws the plot, if one was asked for.
    void finish(PlotKind kind, const std::string& title);
    std::optional<std::string> csvPath() const { return options_.csvPath; }
    std::optional<std::string> plotPath() const { return options_.plotPath; }

private:
    void emit(const Json& record) const;

    SampleOutputOptions options_;
    // In this order, so that the file is closed before a temporary one goes.
    std::unique_ptr<TemporaryFile> temporary_;
    std::unique_ptr<CsvLog> log_;
    size_t rows_ = 0;
};

// What every data file and stream says about its run: the resource, the
// instrument's identity, whether it is simulated, and the start in UTC.
Json runMetadata(Context& context);

// An ISO-8601 UTC time with seconds, e.g. "2026-12-22T06:01:22Z".
std::string isoUtcNow();

} // namespace qel900cli
