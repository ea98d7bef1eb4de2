#include "Plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CsvLog.h"
#include "TemporaryFile.h"

namespace qel900cli {

std::string plainFileName(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return "./" + path;
}

void drawPlot(PlotKind kind, const std::string& csvPath, const std::string& pngPath,
              const std::string& title, const std::vector<std::string>& extra) {
  const TemporaryFile script("qel900-plot", plotScript(kind));
  const std::string data = plainFileName(csvPath);
  const std::string output = plainFileName(pngPath);
  std::vector<const char*> argv = {"gnuplot", "-c", script.path().c_str(), data.c_str(),
                                   output.c_str(), title.c_str()};
  for (const std::string& argument : extra) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw ToolFailure("cannot start gnuplot: " + std::string(std::strerror(errno)));
  if (child == 0) {
    // gnuplot's own messages belong on stderr, beside ours; stdout carries data.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp("gnuplot", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw ToolFailure("lost track of gnuplot");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    throw ToolFailure("gnuplot is not installed (Debian package gnuplot-nox)");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw ToolFailure("gnuplot could not draw " + pngPath);
  }
}

}  // namespace qel900cli
