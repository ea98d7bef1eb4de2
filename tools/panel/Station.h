#pragma once
// The panel's one owner of the instrument: every driver call of the panel goes through one
// transaction at a time, so that a channel switch and the readings after it are never split
// by a request from a page. It also samples the readings at a fixed rate for every page.

#include <qel900.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel900panel {

// The instrument refused what was asked: its queued error texts, or the driver's message.
class Refusal : public std::runtime_error {
public:
    Refusal(ViStatus status, std::string message) : std::runtime_error(message), status(status) {}
    ViStatus status;
};

// The session cannot be used any more (a lost connection, a dead link).
class LostInstrument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Sample {
    double time = 0; // seconds since the panel started
    int channel = 1;
    double voltage = 0, current = 0, power = 0;
    bool input = false;
    bool tripped = false; // the input was switched off by a protection
};

struct InstrumentError {
    double time;
    long code;
    std::string message;
};

struct StationInfo {
    std::string resource;
    std::string manufacturer, model, serial, firmware;
    int channels = 1;
};

class Station {
public:
    // Takes a session opened by the caller, with error detection on; the caller closes it.
    Station(ViSession vi, StationInfo info);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const StationInfo& info() const { return info_; }

    // Runs body with the session while no other call of the panel runs. A refused call inside
    // throws Refusal with the instrument's error texts; a lost session throws LostInstrument.
    void transaction(const std::function<void(ViSession)>& body);
    // For use inside a transaction: throws for a negative status, as described above.
    void check(ViStatus status, ViSession vi);
    std::string query(ViSession vi, const std::string& text);

    // Samples at `rate` Hz until stop(); onSample is called after each sample of the current
    // channel, outside the transaction.
    void start(double rate, std::function<void(const Sample&)> onSample);
    void stop();

    bool lost() const { return lost_.load(); }
    std::string lostReason() const;
    // The latest sample of each channel sampled so far.
    std::map<int, Sample> latest() const;
    std::vector<InstrumentError> errors() const;
    std::uint64_t errorCount() const { return errorCount_.load(); }
    std::uint64_t sampleCount() const { return sampleCount_.load(); }
    double now() const;

    // Switches the input of every channel off, as far as the session still allows.
    void switchOff();

private:
    Sample sampleChannel(ViSession vi, int channel);
    void drainErrors(ViSession vi, std::vector<std::string>& texts);
    void markLost(const std::string& reason);
    void run(double rate, std::function<void(const Sample&)> onSample);

    ViSession vi_;
    StationInfo info_;
    std::mutex callMutex_;
    mutable std::mutex dataMutex_;
    std::map<int, Sample> latest_;
    std::vector<InstrumentError> errors_;
    std::string lostReason_;
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> errorCount_{0};
    std::atomic<std::uint64_t> sampleCount_{0};
    std::thread sampler_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    int nextOtherChannel_ = 1;
    const double startTime_;
};

} // namespace qel900panel
