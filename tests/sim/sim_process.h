/*
 * Spawns the simulator with its three standard streams on pipes, waits in the constructor for the
 * first output line, and turns that line's name=address:port entries into the map behind port().
 * Afterwards a test can close the child's input, signal it, or wait for its exit status. wait()
 * notes in exited_ that the child has been reaped, and the destructor stops only a child for which
 * that has not happened.
 */
#pragma once
// qel900-sim as a helper process: started with any options, its ports read from its first line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kxsim::test {

class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& options)
    {
        int out[2], in[2], err[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0 || ::pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The child must not keep a copy of in[1], or it would hold its own input open and see no
        // end of file after closeStdin().
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> args{QEL900_SIM_PATH};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // spawn is done.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        line_ = readLine(stdout_, 10000);
        std::size_t at = 0;
        while ((at = line_.find('=', at)) != std::string::npos) {
            // With no space before the name, rfind gives npos, and adding 1 wraps to 0, the start
            // of the line.
            std::size_t start = line_.rfind(' ', at) + 1;
            std::size_t colon = line_.find(':', at);
            std::size_t end = line_.find(' ', at);
            std::string key = line_.substr(start, at - start);
            if (colon != std::string::npos && colon < end)
                ports_[key] = std::stoi(line_.substr(colon + 1, end - colon - 1));
            ++at;
        }
    }
    ~SimProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            wait(10000);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) ::close(fd);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& line() const { return line_; }
    int port(const std::string& name) const
    {
        auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }
    void closeStdin()
    {
        ::close(stdin_);
        // Keeps the destructor from closing a descriptor number that may have been given out
        // again.
        stdin_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 if it has not exited within the time.
    int wait(int milliseconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG returns at once while the child runs, which lets the loop keep its deadline.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A child ended by SIGTERM (15) gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(5000);
        }
        return -1;
    }
    // Each call takes the next line from the pipe, so repeated calls walk through the output.
    std::string errors() { return readLine(stderr_, 2000); }

private:
    // Takes single bytes so that later lines stay in the pipe. The LF is dropped, the wait starts
    // anew for each byte, and on timeout or end of file the part read so far is returned.
    static std::string readLine(int fd, int milliseconds)
    {
        std::string line;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, milliseconds) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string line_;
    std::map<std::string, int> ports_;
};

} // namespace kxsim::test
