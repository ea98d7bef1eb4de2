#pragma once
// qel900-sim as a helper process for a test: started with any options, its ports read from the
// line it prints once it listens, stopped (SIGTERM, then SIGKILL) when the test is done. The build
// gives the simulator's path to this library alone.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qeltest {

class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The simulator listens and said where; otherwise error() says what went wrong.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The listening line: "listening socket=ADDR:PORT vxi11=ADDR:PORT portmapper=ADDR:PORT hislip=ADDR:PORT"
    // (or =off).
    const std::string& line() const { return line_; }
    // The port of a listener named in the line ("socket", "vxi11", "portmapper", "hislip"); 0 when off.
    int port(const std::string& name) const;
    int socketPort() const { return port("socket"); }
    int vxi11Port() const { return port("vxi11"); }
    int portmapperPort() const { return port("portmapper"); }
    int hislipPort() const { return port("hislip"); }
    pid_t pid() const { return pid_; }

    void closeStdin();
    void signal(int number);
    // The exit status (128 + the signal for a signal), or -1 if it has not ended within the time.
    int wait(int milliseconds);
    // What the simulator wrote to standard error so far, up to its last whole line, waiting for a
    // first line at most 2 s.
    std::string errors();

    // The path the build gave, for tests that start the simulator in their own way.
    static std::string executable();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1, stdout_ = -1;
    std::string stderrPath_;
    std::string line_;
    std::string error_;
    std::map<std::string, int> ports_;
};

// Options that put every server of the simulator on a free loopback port, with its own
// portmapper and no rpcbind, ending when the test closes its standard input.
std::vector<std::string> allServersOnFreePorts();

} // namespace qeltest
