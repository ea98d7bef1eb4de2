#include "Plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CsvLog.h"

namespace qel900cli {

std::string plainFileName(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return "./" + path;
}

namespace {

// The script goes to a private temporary file, removed again on every path.
class ScriptFile {
 public:
  explicit ScriptFile(const char* text) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/qel900-plot-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw ToolFailure("cannot create a temporary file: " + std::string(std::strerror(errno)));
    const size_t length = std::strlen(text);
    const bool written = ::write(fd, text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    if (!written) {
      ::unlink(path_.c_str());
      throw ToolFailure("cannot write a temporary file");
    }
  }
  ~ScriptFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void drawPlot(PlotKind kind, const std::string& csvPath, const std::string& pngPath,
              const std::string& title) {
  ScriptFile script(plotScript(kind));
  const std::string data = plainFileName(csvPath);
  const std::string output = plainFileName(pngPath);
  std::vector<const char*> argv = {"gnuplot", "-c", script.path().c_str(), data.c_str(),
                                   output.c_str(), title.c_str(), nullptr};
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
