#pragma once
// The instrument's clock. Times that the user gives and that the tool
// reports are instrument time: wall-clock time for a real load, and wall-clock
// time multiplied by the speed factor for a simulator that runs faster (the
// simulators say their speed when asked; see DriverSession::simulatorSpeed).

#include <chrono>
#include <string>

namespace qel900cli {

// A resource of the built-in simulator, SIM[n]::...::INSTR.
bool isSimulatorResource(const std::string& resource);

class ScaledClock {
public:
    explicit ScaledClock(double scale = 1.0);
    double scale() const { return scale_; }
    void restart();
    // Instrument seconds since the start.
    double elapsed() const;
    // Wall-clock seconds that span the given instrument seconds.
    double wallSeconds(double instrumentSeconds) const { return instrumentSeconds / scale_; }

private:
    double scale_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace qel900cli
