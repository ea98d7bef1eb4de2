// PNG plots, drawn by gnuplot from the tool's CSV files. gnuplot runs a fixed
// script and receives the file names as arguments, so a name never becomes
// gnuplot code or a shell command.
#ifndef QEL900_CLI_PLOT_H
#define QEL900_CLI_PLOT_H

#include <string>

namespace qel900cli {

enum class PlotKind {
  TimeSeries,  // voltage and current against time (discharge)
  Curve,       // voltage and power against current (sweep)
};

const char* plotScript(PlotKind kind);

// gnuplot reads a name that starts with '<' as a command to run, and an
// output name that starts with '|' as a pipe; a relative name therefore
// gets a leading "./", which means the same file and is only ever a file.
std::string plainFileName(const std::string& path);

// Throws ToolFailure when gnuplot cannot be run or fails.
void drawPlot(PlotKind kind, const std::string& csvPath, const std::string& pngPath,
              const std::string& title);

}  // namespace qel900cli

#endif
