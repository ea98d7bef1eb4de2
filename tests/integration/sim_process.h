// Starts qel900-sim as a helper process for a test and stops it afterwards.
#pragma once

#include <string>
#include <vector>

namespace qel900::testing {

class SimProcess {
public:
    // Starts the simulator with `arguments` and waits until it reports the ports it listens on.
    // On failure, `ok()` is false and `error()` says why.
    explicit SimProcess(const std::vector<std::string>& arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int socketPort() const { return socketPort_; }
    int vxi11Port() const { return vxi11Port_; }
    int portmapperPort() const { return portmapperPort_; }
    int hislipPort() const { return hislipPort_; }

private:
    int pid_ = -1;
    int stdoutFd_ = -1;
    int socketPort_ = 0;
    int vxi11Port_ = 0;
    int portmapperPort_ = 0;
    int hislipPort_ = 0;
    std::string error_;
};

// Path of the qel900-sim executable, given to the tests by the build.
std::string simExecutable();

}  // namespace qel900::testing
