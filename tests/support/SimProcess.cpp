/*
 * Runs the simulator as a child process and learns its ports from the first line it prints. The
 * constructor leaves either a filled port map or a text in error_, so a test should check ok()
 * before it asks for ports. Standard input and output are pipes, while standard error goes to a
 * temporary file that errors() reads by path and the destructor removes. exited_, set by wait(),
 * tells signal() and the destructor that the process id is no longer theirs to use.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace qeltest {

std::string SimProcess::executable()
{
    return QEL900_SIM_PATH;
}

std::vector<std::string> allServersOnFreePorts()
{
    return {"--socket-port", "auto",         "--vxi11-port",  "auto",          "--portmapper", "--portmapper-port",
            "auto",          "--no-rpcbind", "--exit-on-eof", "--hislip-port", "auto"};
}

SimProcess::SimProcess(const std::vector<std::string>& options)
{
    int out[2], in[2];
    if (::pipe(out) != 0) {
        error_ = "pipe failed";
        return;
    }
    if (::pipe(in) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        error_ = "pipe failed";
        return;
    }
    // Standard error goes to a file, so that a talkative simulator never blocks on a full pipe.
    char path[] = "/tmp/qel900-sim-stderr.XXXXXX";
    // mkstemp fills in the X's in place, so path must be a writable array. If it fails,
    // stderrPath_ stays empty and the child keeps the test's own standard error.
    int err = ::mkstemp(path);
    if (err >= 0) stderrPath_ = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    // The child drops the original descriptors once they are duplicated; a leftover in[1] would
    // keep it from ever seeing the end of its input.
    for (int fd : {in[0], in[1], out[0], out[1], err})
        if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> args{executable()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0) ::close(err);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ <= 0) {
        error_ = "cannot start " + executable();
        return;
    }

    // The first line says where the simulator listens; it comes once every listener is up.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char c = 0;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{stdout_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check its deadline, so the 10 seconds cover
        // the whole line and not each byte.
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::read(stdout_, &c, 1) != 1 || c == '\n') break;
        line_ += c;
    }
    // c is LF only if the line came whole; after a timeout or end of file it is still 0 or the
    // last character read.
    if (c != '\n' || line_.compare(0, 9, "listening") != 0) {
        error_ = "qel900-sim did not say where it listens; it printed '" + line_ + "'";
        std::string why = errors();
        if (!why.empty()) error_ += " and: " + why;
        return;
    }
    for (std::size_t at = 0; (at = line_.find('=', at)) != std::string::npos; ++at) {
        std::size_t start = line_.rfind(' ', at) + 1;
        std::size_t end = line_.find(' ', at);
        // Takes the last colon before the entry's end, so colons inside an address do no harm:
        // "socket=[::1]:5025" gives 5025.
        std::size_t colon = line_.rfind(':', end == std::string::npos ? line_.size() - 1 : end - 1);
        if (colon != std::string::npos && colon > at)
            ports_[line_.substr(start, at - start)] = std::atoi(line_.c_str() + colon + 1);
    }
}

SimProcess::~SimProcess()
{
    // Once reaped, the process id may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGTERM);
        // SIGKILL can't be caught or ignored, so the waitpid after it may block without a time
        // limit.
        if (wait(10000) < 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    for (int fd : {stdin_, stdout_})
        if (fd >= 0) ::close(fd);
    if (!stderrPath_.empty()) ::unlink(stderrPath_.c_str());
}

int SimProcess::port(const std::string& name) const
{
    auto it = ports_.find(name);
    return it == ports_.end() ? 0 : it->second;
}

void SimProcess::closeStdin()
{
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

void SimProcess::signal(int number)
{
    // With pid_ at -1, kill would signal every process the user is allowed to signal.
    if (pid_ > 0 && !exited_) ::kill(pid_, number);
}

int SimProcess::wait(int milliseconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The status is checked before the clock, so wait(0) still notices a child that has already
    // ended.
    do {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

std::string SimProcess::errors()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // The file is opened afresh in each round to pick up what the simulator has written since.
        std::ifstream in(stderrPath_);
        // Every whole line so far, or what there is once the time is up.
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t lf = all.rfind('\n');
        // "one\ntwo\nthr" gives "one\ntwo": the unfinished line and the last LF are left out.
        if (lf != std::string::npos) return all.substr(0, lf);
        if (std::chrono::steady_clock::now() >= until) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace qeltest
