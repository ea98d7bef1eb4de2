#pragma once
// One open driver session, used through the driver's C API only. Every
// failed call becomes a DriverFailure that carries the driver's message and
// the errors the instrument had queued.

#include <qel900.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel900cli {

// Bits of the questionable condition register that the tool reads.
constexpr ViInt32 questionableOverCurrent = 2;
constexpr ViInt32 questionableProtectionOff = 512;

struct InstrumentError {
    long code;
    std::string message;
};

class DriverFailure : public std::runtime_error {
public:
    DriverFailure(const std::string& operation, ViStatus status, const std::string& message,
                  std::vector<InstrumentError> instrumentErrors);
    const std::string& operation() const { return operation_; }
    ViStatus status() const { return status_; }
    const std::string& driverMessage() const { return message_; }
    const std::vector<InstrumentError>& instrumentErrors() const { return instrumentErrors_; }
    // The refusal in the instrument's words, when the tool can tell them.
    const std::string& explanation() const { return explanation_; }
    void explain(const std::string& text) { explanation_ = text; }

private:
    std::string operation_;
    std::string explanation_;
    ViStatus status_;
    std::string message_;
    std::vector<InstrumentError> instrumentErrors_;
};

// An open that failed, with the VISA library's reason.
class OpenFailure : public DriverFailure {
public:
    OpenFailure(const std::string& resource, ViStatus status, const std::string& reason);
    const std::string& resource() const { return resource_; }
    const std::string& reason() const { return reason_; }

private:
    std::string resource_;
    std::string reason_;
};

struct SessionOptions {
    std::string resource;
    std::optional<long> channel; // none: leave the instrument's channel as it is
    long timeoutMs = -1; // negative: the driver's defaults
    long openTimeoutMs = -1; // negative: the VISA library's default
    bool verbose = false;
    // Whether errors found queued at open are read (and printed as a warning);
    // the command that reads the queue itself leaves them queued.
    bool drainLeftoverErrors = true;
    bool reportLeftoverErrors = true;
};

// Whether an open was given up while the driver still works on it on
// another thread: the process must then end without running the static
// destructors that the driver may still use.
bool openAbandoned();

// A status as people read it: its name and its hexadecimal value.
std::string statusName(ViStatus status);
std::string describeStatus(ViStatus status);

class DriverSession {
public:
    explicit DriverSession(const SessionOptions& options);
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    ViSession vi() const { return vi_; }
    const SessionOptions& options() const { return options_; }
    // The errors another client had left queued before this session opened.
    const std::vector<InstrumentError>& leftoverErrors() const { return leftoverErrors_; }
    bool isOpen() const { return open_; }

    // Throws DriverFailure for a negative status; warnings pass.
    void check(ViStatus status, const char* operation);
    std::string message(ViStatus status);
    // Reads the instrument's error queue until it is empty.
    std::vector<InstrumentError> drainErrors();

    // The identification, as the instrument gave it at open.
    std::string identity();
    // The model from the identification, e.g. "KX320".
    std::string model();
    // The speed of a simulator's clock, asked of the simulators only (SIM::
    // resources, and identities whose serial number marks a simulator): a real
    // instrument would queue an error for the query and never answer it.
    std::optional<double> simulatorSpeed();
    // How many channels the instrument has (1 for a single-input load).
    long channelCount();

    double measure(ViInt32 item);
    void setInput(bool on);
    void command(const std::string& text);
    std::string query(const std::string& text);

    // Closes the session; a failure is reported by the returned status.
    ViStatus close();

private:
    void prepare();

    SessionOptions options_;
    ViSession vi_ = VI_NULL;
    bool open_ = false;
    bool verbose_ = false;
    std::vector<InstrumentError> leftoverErrors_;
    bool speedAsked_ = false;
    std::optional<double> speed_;
};

// Adds the reason when a latched protection is what holds the input off.
void explainLatchedProtection(DriverSession& instrument, DriverFailure& failure);

} // namespace qel900cli
