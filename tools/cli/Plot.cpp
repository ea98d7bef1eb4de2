/*
 * Draws a recorded CSV file by running gnuplot as a child process. checkPlotOutput tests
 * beforehand what can be tested: the file ending, that gnuplot starts, and that the target can be
 * written. drawPlot then writes the script for the plot kind to a temporary file and hands it over
 * with the data, output, title and format as arguments. Both go through runGnuplot, whose wait
 * status tells a missing program from a failed drawing.
 */
#include "Plot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CommandLine.h"
#include "CsvLog.h"
#include "TemporaryFile.h"

namespace qel900cli {

// A relative name gets "./" in front, so "-x.csv" becomes "./-x.csv" and cannot be taken for an
// option.
std::string plainFileName(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    return "./" + path;
}

const char* plotFormatFor(const std::string& path)
{
    // "run.PNG" gives "png". A name without a dot gives an empty extension, which matches no
    // format and is refused.
    const auto dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : lowerCase(path.substr(dot + 1));
    for (const char* format : {"png", "svg", "pdf"}) {
        if (extension == format) return format;
    }
    throw UsageError("--plot takes a file ending in .png, .svg or .pdf, not '" + path + "'");
}

namespace {

// Runs gnuplot with the arguments given and returns its wait status; 127
// when it cannot be run at all.
int runGnuplot(std::vector<const char*> argv, bool quiet)
{
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw ToolFailure("cannot start gnuplot: " + std::string(std::strerror(errno)));
    if (child == 0) {
        // gnuplot's own messages belong on stderr, beside ours; stdout carries data.
        const int sink = quiet ? open("/dev/null", O_WRONLY) : -1;
        // stdout is redirected before stderr is touched. If /dev/null cannot be opened, output
        // goes to stderr, so it stays out of the data on stdout.
        dup2(sink >= 0 ? sink : STDERR_FILENO, STDOUT_FILENO);
        if (sink >= 0) dup2(sink, STDERR_FILENO);
        execvp("gnuplot", const_cast<char* const*>(argv.data()));
        // Reached just when execvp fails. _exit skips the parent's exit handlers and does not
        // write out buffered output that the child inherited.
        _exit(127);
    }
    int status = 0;
    // A signal such as Ctrl-C can interrupt the wait while the child still runs, so EINTR means
    // wait again.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw ToolFailure("lost track of gnuplot");
    }
    return status;
}

bool missing(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 127;
}

const char* const notInstalled = "gnuplot is not installed (Debian package gnuplot-nox)";

} // namespace

void checkPlotOutput(const std::string& path)
{
    // Called for its exception; the format itself is not needed yet.
    plotFormatFor(path);
    if (missing(runGnuplot({"gnuplot", "--version"}, true))) {
        throw ToolFailure(std::string(notInstalled) + "; --plot needs it");
    }
    const auto slash = path.rfind('/');
    // The slash is kept so that "/plot.png" gives "/" and not an empty name; "out/plot.png" gives
    // "out/".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        throw ToolFailure("cannot write the plot into " + folder + ": " + std::strerror(errno));
    }
    // A file that does not exist yet passes, since the folder test covers creating it; an existing
    // one must be writable itself.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
        throw ToolFailure("cannot write " + path + ": " + std::strerror(errno));
    }
}

void drawPlot(PlotKind kind, const std::string& csvPath, const std::string& plotPath, const std::string& title,
              const std::vector<std::string>& extra)
{
    const char* format = plotFormatFor(plotPath);
    const TemporaryFile script("qel900-plot", plotScript(kind));
    const std::string data = plainFileName(csvPath);
    const std::string output = plainFileName(plotPath);
    // These pointers borrow from script, data, output, title and extra, which must outlive the
    // run. The temporary script in particular has to exist until gnuplot ends.
    std::vector<const char*> argv = {"gnuplot",     "-c",  script.path().c_str(), data.c_str(), output.c_str(),
                                     title.c_str(), format};
    for (const std::string& argument : extra) argv.push_back(argument.c_str());
    const int status = runGnuplot(argv, false);
    if (missing(status)) {
        throw ToolFailure(notInstalled);
    }
    // A child ended by a signal has no exit status, so it counts as a failed drawing too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw ToolFailure("gnuplot could not draw " + plotPath);
    }
}

} // namespace qel900cli
