#pragma once
// Plots (PNG, SVG or PDF, by the file's extension), drawn by gnuplot from the tool's CSV files. gnuplot runs a fixed
// script and receives the file names as arguments, so a name never becomes
// gnuplot code or a shell command.

#include <string>
#include <vector>

namespace qel900cli {

enum class PlotKind {
    TimeSeries, // voltage and current against time (discharge)
    Curve, // voltage and power against current (sweep)
    Channels, // voltage against time, one curve per channel (one data block each)
};

const char* plotScript(PlotKind kind);

// The gnuplot terminal of an output file, chosen by its extension (.png,
// .svg or .pdf, in any letter case); a UsageError for any other name.
const char* plotFormatFor(const std::string& path);

// Everything a plot needs that can be known before a test starts: a known
// format, gnuplot itself, and a folder that takes the file. Throws
// UsageError or ToolFailure.
void checkPlotOutput(const std::string& path);

// gnuplot reads a name that starts with '<' as a command to run, and an
// output name that starts with '|' as a pipe; a relative name therefore
// gets a leading "./", which means the same file and is only ever a file.
std::string plainFileName(const std::string& path);

// Throws ToolFailure when gnuplot cannot be run or fails. `extra` are
// further arguments of the script, after the format (ARG5 on); Channels takes
// the channel numbers of its blocks, separated by blanks.
void drawPlot(PlotKind kind, const std::string& csvPath, const std::string& plotPath, const std::string& title,
              const std::vector<std::string>& extra = {});

} // namespace qel900cli
