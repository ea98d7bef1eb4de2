/*
 * Sends each row of a run to a CSV log, a JSON stream or both, and can draw a plot from the CSV
 * afterwards. The constructor settles the destinations, then begin(), write() and end() pass the
 * records on, and finish() closes the log before gnuplot reads it. A plot without a CSV name gets
 * its data from a temporary file.
 */
#include "SampleOutput.h"

#include <ctime>
#include <iostream>

#include "CommandLine.h"
#include "Context.h"

namespace qel900cli {

SampleOutput::SampleOutput(SampleOutputOptions options) : options_(std::move(options))
{
    if (options_.json && options_.csvPath && *options_.csvPath == "-") {
        throw UsageError("--csv - and --json both write to stdout; give --csv a file name");
    }
    // Comes before the log is made, so an unusable plot stops the run first.
    if (options_.plotPath) checkPlotOutput(*options_.plotPath);
    std::string path;
    if (options_.csvPath) {
        path = *options_.csvPath;
    } else if (options_.plotPath) {
        temporary_ = std::make_unique<TemporaryFile>("qel900-data");
        path = temporary_->path();
    } else {
        return;
    }
    log_ = std::make_unique<CsvLog>(path, options_.columns, options_.digits);
}

void SampleOutput::emit(const Json& record) const
{
    std::cout << dumpJson(record) << "\n";
    // Flushed per record, so a reader on a pipe sees each sample as it is taken.
    std::cout.flush();
}

void SampleOutput::begin(const Json& metadata)
{
    if (log_) {
        Metadata lines;
        for (const auto& member : metadata.items()) {
            const Json& value = member.value();
            lines.emplace_back(member.key(), value.is_string()    ? value.get<std::string>()
                                             : value.is_boolean() ? (value.get<bool>() ? "yes" : "no")
                                                                  : dumpJson(value));
        }
        log_->begin(lines);
    }
    if (options_.json) {
        Json record = {{"record", "metadata"}};
        record.update(metadata);
        emit(record);
    }
}

void SampleOutput::write(const std::vector<double>& row)
{
    if (log_) log_->write(row);
    if (options_.json) {
        Json record = {{"record", "sample"}};
        // The shorter of the row and the column names sets the end: a surplus value is left out,
        // and a missing one gives no key.
        for (size_t i = 0; i < row.size() && i < options_.columns.size(); ++i) {
            record[options_.columns[i]] = roundToDigits(row[i], options_.digits);
        }
        emit(record);
    }
    ++rows_;
}

void SampleOutput::end(const Json& summary)
{
    if (!options_.json) return;
    Json record = {{"record", "summary"}};
    record.update(summary);
    emit(record);
}

void SampleOutput::finish(PlotKind kind, const std::string& title)
{
    if (!log_) return;
    // Copied, because the log that owns the name is destroyed on the next line.
    const std::string path = log_->path();
    log_.reset();
    if (!options_.plotPath) return;
    // Tested only after the log is closed, so a run without samples still leaves a finished CSV
    // file.
    if (rows_ == 0) throw ToolFailure("no samples to plot");
    drawPlot(kind, path, *options_.plotPath, title);
}

std::string isoUtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Json runMetadata(Context& context)
{
    Json metadata = Json::object();
    metadata["resource"] = context.resource();
    metadata["identity"] = context.instrument().identity();
    metadata["simulated"] = context.simulated();
    metadata["started"] = isoUtcNow();
    return metadata;
}

} // namespace qel900cli
