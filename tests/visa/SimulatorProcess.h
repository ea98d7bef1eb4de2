/*
 * Starts the simulator as a child with a pipe on its standard input and another on its output,
 * then reads one line from it that tells which ports it took. The ports are parsed from that line,
 * and any that is absent stays 0, so a test must check ok() before it uses them. The input pipe is
 * held open for the life of the object, because the child is told to exit when its input ends; the
 * destructor closes it, sends SIGTERM and waits for the child.
 */
#pragma once
// Runs qel900-sim as a helper process, on free loopback ports, for the length of a test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace visatest {

class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> extra = {})
    {
        // Without the variable nothing is started, all ports stay 0 and ok() is false.
        const char* exe = std::getenv("QEL900_SIM_EXECUTABLE");
        if (!exe) return;
        std::vector<std::string> args = {exe, "--socket-port", "auto", "--vxi11-port", "auto", "--portmapper",
                                         "--portmapper-port", "auto", "--no-rpcbind", "--exit-on-eof",
                                         "--hislip-port", "auto"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must not change from here until
        // the spawn.
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // If the child kept its copy of the write end, its input would never end, even after the
        // parent closed its own.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        // The value of pid_ is not defined after a failed spawn; -1 keeps the read loop and the
        // destructor from using it.
        if (posix_spawn(&pid_, exe, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        stdin_ = in[1];
        std::string line;
        char c;
        // One byte at a time, so reading stops right at the line feed. Each byte may take up to 10
        // s; a silent or dead child ends the loop with what has come so far.
        pollfd p{out[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        socketPort_ = portAfter(line, "socket=");
        vxi11Port_ = portAfter(line, "vxi11=");
        portmapperPort_ = portAfter(line, "portmapper=");
        hislipPort_ = portAfter(line, "hislip=");
    }
    ~SimulatorProcess()
    {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Collects the child, so that it has ended before the next test and leaves no zombie.
            waitpid(pid_, &status, 0);
        }
    }

    bool ok() const { return socketPort_ > 0 && portmapperPort_ > 0; }
    int socketPort() const { return socketPort_; }
    int portmapperPort() const { return portmapperPort_; }
    std::string hislipResource() const { return "TCPIP::127.0.0.1::hislip0," + std::to_string(hislipPort_) + "::INSTR"; }

private:
    // Takes the number after the first colon that follows the key: "socket=host:5025" gives 5025.
    // A missing key or colon gives 0.
    static int portAfter(const std::string& line, const std::string& key)
    {
        auto at = line.find(key);
        if (at == std::string::npos) return 0;
        auto colon = line.find(':', at);
        return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int socketPort_ = 0, vxi11Port_ = 0, portmapperPort_ = 0, hislipPort_ = 0;
};

} // namespace visatest
