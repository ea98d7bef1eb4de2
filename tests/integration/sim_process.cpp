/*
 * Runs the simulator as a child process whose standard output comes back through a pipe. The
 * constructor forks, then reads that pipe until a complete "listening" line has arrived, and takes
 * the ports from it. The destructor ends the child, reaps it and closes the pipe. An empty error_
 * is what marks success, so a failure path in the constructor has to set it.
 */
#include "sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qel900::testing {

std::string simExecutable() {
    const char* path = std::getenv("QEL900_SIM_EXECUTABLE");
    return path ? path : "qel900-sim";
}

namespace {

// Reads the port that follows "key=host:" in the simulator's start-up line.
int portAfter(const std::string& line, const std::string& key) {
    std::string::size_type at = line.find(key + "=");
    if (at == std::string::npos) return 0;
    std::string::size_type end = line.find_first_of(" \n", at);
    std::string field = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string::size_type colon = field.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(field.c_str() + colon + 1);
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::string executable = simExecutable();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(executable.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(executable.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // program.
        _exit(127);
    }
    // The parent must drop its write end, or read would never report end of file when the child
    // dies.
    close(pipeFds[1]);
    stdoutFd_ = pipeFds[0];
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }

    // The simulator prints one line naming its ports once it is listening.
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        std::string::size_type at = output.find("listening");
        // A read can end in the middle of the line, so its newline must have arrived too.
        if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
            std::string line = output.substr(at, output.find('\n', at) - at);
            socketPort_ = portAfter(line, "socket");
            vxi11Port_ = portAfter(line, "vxi11");
            portmapperPort_ = portAfter(line, "portmapper");
            hislipPort_ = portAfter(line, "hislip");
            return;
        }
    }
    error_ = "qel900-sim did not report its ports; it printed: " + output;
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
        // If the loop has already reaped the child, this returns -1, not 0, and no SIGKILL goes to
        // a process number that may be in use again.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

}  // namespace qel900::testing
