#include "DriverSession.h"

#include <cstdio>
#include <iostream>

#include <visa.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "OpenTimeout.h"
#include "ScaledClock.h"

namespace qel900cli {

const char* knownStatusName(ViStatus status); // StatusNames.cpp, generated

std::string statusName(ViStatus status)
{
    const char* name = knownStatusName(status);
    return name ? name : "status";
}

std::string describeStatus(ViStatus status)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    return statusName(status) + ", " + hex;
}

namespace {

// The reason behind a VISA description: "Generic text. (NAME: reason)" gives
// "reason"; a description without one is kept whole.
std::string reasonOf(const std::string& description)
{
    const auto open = description.find(" (");
    if (open == std::string::npos || description.empty() || description.back() != ')') {
        return description;
    }
    std::string reason = description.substr(open + 2, description.size() - open - 3);
    // The resource name that the library puts first repeats what the message says.
    const auto colon = reason.find(": ");
    if (colon != std::string::npos && reason.substr(0, colon).find("::") != std::string::npos) {
        reason = reason.substr(colon + 2);
    }
    return reason.empty() ? description : reason;
}

// The driver closes its VISA resource manager when an open fails, and with it
// the reason. Opening the resource once more, through VISA itself, gives the
// library's reason; when that open succeeds the failure came later (the
// identity query), and the description of the status has to do.
// How long an open may take: --open-timeout, else --timeout; negative for the defaults.
long openLimitMs(const SessionOptions& options)
{
    return options.openTimeoutMs >= 0 ? options.openTimeoutMs : options.timeoutMs;
}

std::string openFailureReason(const SessionOptions& options, ViStatus status)
{
    ViSession manager = VI_NULL;
    ViChar description[256] = {0};
    if (viOpenDefaultRM(&manager) < VI_SUCCESS) return "the VISA library cannot be started";
    ViSession probe = VI_NULL;
    // The probe gets the bound that the failed open had, so that a slow host
    // fails it the same way rather than by the library's shorter default.
    const long limitMs = openLimitMs(options);
    const ViUInt32 openTimeout = limitMs >= 0 ? static_cast<ViUInt32>(limitMs) : 0;
    const ViStatus again = viOpen(manager, options.resource.c_str(), VI_NO_LOCK, openTimeout, &probe);
    std::string reason;
    if (again < VI_SUCCESS) {
        if (viStatusDesc(manager, again, description) >= VI_SUCCESS) reason = reasonOf(description);
    } else {
        viClose(probe);
    }
    viClose(manager);
    if (!reason.empty()) return reason;
    switch (status) {
    case VI_ERROR_TMO: return "the instrument did not answer its identity query in time";
    case VI_ERROR_FAIL_ID_QUERY: return "the instrument is not a supported KX model";
    default: break;
    }
    if (viStatusDesc(VI_NULL, status, description) >= VI_SUCCESS && description[0]) {
        return description;
    }
    return "the open failed";
}

std::atomic<bool> abandoned{false};

// The I/O timeout of a new driver session.
constexpr long driverIoTimeoutMs = 2000;

// The state of an open that runs on a thread of its own.
struct PendingOpen {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool givenUp = false;
    ViStatus status = VI_SUCCESS;
    ViSession vi = VI_NULL;
};

// qel900_init, within the open timeout when one is given: the connection and
// the identity query get that timeout (see OpenTimeout.h), and the whole open
// is bounded by waiting on a thread, which is left to finish (and close what
// it opened) if the bound passes first.
ViStatus boundedInit(const SessionOptions& options, ViSession& vi)
{
    // The identity query is on: the model decides which trigger sources exist.
    const long limitMs = openLimitMs(options);
    if (limitMs < 0) return qel900_init(options.resource.c_str(), VI_TRUE, VI_FALSE, &vi);
    auto pending = std::make_shared<PendingOpen>();
    std::thread([pending, resource = options.resource, limitMs] {
        ViSession opened = VI_NULL;
        ViStatus status = VI_SUCCESS;
        {
            const OpenTimeoutScope scope(limitMs);
            status = qel900_init(resource.c_str(), VI_TRUE, VI_FALSE, &opened);
        }
        std::lock_guard<std::mutex> lock(pending->mutex);
        if (pending->givenUp) {
            if (opened != VI_NULL) qel900_close(opened);
            return;
        }
        pending->status = status;
        pending->vi = opened;
        pending->done = true;
        pending->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->finished.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return pending->done; })) {
        pending->givenUp = true;
        abandoned = true;
        throw OpenFailure(options.resource, VI_ERROR_TMO,
                          "no connection and identity within " + std::to_string(limitMs) + " ms");
    }
    vi = pending->vi;
    return pending->status;
}

} // namespace

bool openAbandoned()
{
    return abandoned;
}

DriverFailure::DriverFailure(const std::string& operation, ViStatus status, const std::string& message,
                             std::vector<InstrumentError> instrumentErrors)
    : std::runtime_error(operation + ": " + message), operation_(operation), status_(status), message_(message),
      instrumentErrors_(std::move(instrumentErrors))
{
}

OpenFailure::OpenFailure(const std::string& resource, ViStatus status, const std::string& reason)
    : DriverFailure("opening " + resource, status, reason + " (" + describeStatus(status) + ")", {}),
      resource_(resource), reason_(reason)
{
}

DriverSession::DriverSession(const SessionOptions& options) : options_(options), verbose_(options.verbose)
{
    ViSession vi = VI_NULL;
    const ViStatus status = boundedInit(options, vi);
    if (verbose_) {
        std::cerr << "qel900: qel900_init(" << options.resource << ") -> " << describeStatus(status) << "\n";
    }
    if (status < VI_SUCCESS) {
        // A handle that came back with a failure is still the caller's to close.
        if (vi != VI_NULL) qel900_close(vi);
        throw OpenFailure(options.resource, status, openFailureReason(options, status));
    }
    vi_ = vi;
    open_ = true;
    try {
        prepare();
    } catch (...) {
        // A constructor that throws runs no destructor: the session closes here.
        close();
        throw;
    }
}

void DriverSession::prepare()
{
    // Errors that another client left behind belong to nobody's command: they
    // are read now, before error detection starts, so that they fail nothing.
    if (options_.drainLeftoverErrors) leftoverErrors_ = drainErrors();
    ViInt32 eventStatus = 0;
    check(qel900_getRegister(vi_, QEL900_REG_ESR, &eventStatus), "qel900_getRegister");
    if (options_.reportLeftoverErrors && !leftoverErrors_.empty()) {
        std::string list;
        for (const auto& error : leftoverErrors_) {
            list += (list.empty() ? "" : "; ") + std::to_string(error.code) + " " + error.message;
        }
        std::cerr << "qel900: warning: left in the instrument's error queue before this command: " << list << "\n";
    }
    // Polling "*ESR?" after every command makes the instrument's refusals
    // visible as failed calls.
    check(qel900_setInstrumentErrorDetection(vi_, QEL900_ERR_DETECT_POLL, 0), "qel900_setInstrumentErrorDetection");
    if (options_.timeoutMs < 0 && options_.openTimeoutMs >= 0) {
        // The open timeout served the open only; I/O gets the driver's default.
        check(qel900_setTimeout(vi_, static_cast<ViInt32>(driverIoTimeoutMs)), "qel900_setTimeout");
    }
    if (options_.timeoutMs >= 0) {
        check(qel900_setTimeout(vi_, static_cast<ViInt32>(options_.timeoutMs)), "qel900_setTimeout");
        check(qel900_setMeasTimeout(vi_, static_cast<ViInt32>(options_.timeoutMs)), "qel900_setMeasTimeout");
    }
    if (options_.channel) {
        // Any number goes to the instrument, which refuses a channel it lacks.
        try {
            check(qel900_setChannel(vi_, static_cast<ViInt32>(*options_.channel)), "qel900_setChannel");
        } catch (DriverFailure& failure) {
            ViInt32 channels = 0;
            if (qel900_getChannel(vi_, QEL900_CHAN_MAX, &channels) >= VI_SUCCESS) {
                failure.explain("the " + model() + " has " + std::to_string(channels) +
                                (channels == 1 ? " channel: --channel takes 1 only"
                                               : " channels: --channel takes 1 to " + std::to_string(channels)));
            }
            throw;
        }
    }
}

DriverSession::~DriverSession()
{
    close();
}

ViStatus DriverSession::close()
{
    if (!open_) return VI_SUCCESS;
    const ViStatus status = qel900_close(vi_);
    if (verbose_) std::cerr << "qel900: qel900_close -> " << describeStatus(status) << "\n";
    // A failed close leaves nothing the tool could do better on a second try.
    open_ = false;
    return status;
}

std::string DriverSession::message(ViStatus status)
{
    ViChar text[256] = {0};
    if (qel900_error_message(vi_, status, text) < VI_SUCCESS || text[0] == '\0') {
        return describeStatus(status);
    }
    return std::string(text) + " (" + describeStatus(status) + ")";
}

std::vector<InstrumentError> DriverSession::drainErrors()
{
    std::vector<InstrumentError> errors;
    // The queue holds at most 20 entries and an overflow note; the bound also
    // keeps a misbehaving peer from holding the tool here.
    for (int i = 0; i < 32; ++i) {
        ViInt32 code = 0;
        ViChar text[256] = {0};
        if (qel900_error_query(vi_, &code, text) < VI_SUCCESS || code == 0) break;
        errors.push_back({code, text});
    }
    return errors;
}

void DriverSession::check(ViStatus status, const char* operation)
{
    if (verbose_) std::cerr << "qel900: " << operation << " -> " << describeStatus(status) << "\n";
    if (status >= VI_SUCCESS) return;
    const std::string text = message(status);
    throw DriverFailure(operation, status, text, drainErrors());
}

std::string DriverSession::identity()
{
    ViChar driverRevision[256] = {0};
    ViChar identification[256] = {0};
    if (qel900_revision_query(vi_, driverRevision, identification) < VI_SUCCESS) return "";
    return identification;
}

std::string DriverSession::model()
{
    const std::string text = identity();
    const auto first = text.find(',');
    if (first == std::string::npos) return "instrument";
    const auto second = text.find(',', first + 1);
    return text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
}

std::optional<double> DriverSession::simulatorSpeed()
{
    if (speedAsked_) return speed_;
    speedAsked_ = true;
    const std::string text = identity();
    const auto first = text.find(',');
    const auto second = first == std::string::npos ? first : text.find(',', first + 1);
    const std::string serial =
        second == std::string::npos ? "" : text.substr(second + 1, text.find(',', second + 1) - second - 1);
    if (!isSimulatorResource(options_.resource) && serial.compare(0, 3, "SIM") != 0) {
        return std::nullopt;
    }
    try {
        const std::string reply = query("SIM:SPE?");
        char* end = nullptr;
        const double speed = std::strtod(reply.c_str(), &end);
        if (end != reply.c_str() && std::isfinite(speed) && speed > 0) speed_ = speed;
    } catch (const DriverFailure&) {
        // A simulator of another make: its clock is its own business.
        drainErrors();
    }
    return speed_;
}

long DriverSession::channelCount()
{
    ViInt32 channels = 1;
    check(qel900_getChannel(vi_, QEL900_CHAN_MAX, &channels), "qel900_getChannel");
    return channels;
}

double DriverSession::measure(ViInt32 item)
{
    ViReal64 value = 0.0;
    check(qel900_measure(vi_, item, &value), "qel900_measure");
    return value;
}

void DriverSession::setInput(bool on)
{
    check(qel900_setInputState(vi_, on ? VI_TRUE : VI_FALSE), "qel900_setInputState");
}

void DriverSession::command(const std::string& text)
{
    check(qel900_cmd(vi_, text.c_str()), "qel900_cmd");
}

std::string DriverSession::query(const std::string& text)
{
    // Long enough for any reply of this family; a longer one is cut by the driver.
    std::vector<ViChar> reply(65536, '\0');
    check(qel900_cmdString_Q(vi_, text.c_str(), static_cast<ViInt32>(reply.size()), reply.data()),
          "qel900_cmdString_Q");
    return std::string(reply.data());
}

void explainLatchedProtection(DriverSession& instrument, DriverFailure& failure)
{
    ViInt32 condition = 0;
    if (qel900_getRegister(instrument.vi(), QEL900_REG_QUES_COND, &condition) < VI_SUCCESS) return;
    if (condition & questionableProtectionOff) {
        failure.explain("the input is held off by a tripped protection: 'qel900 protection clear' "
                        "releases it once the cause is gone");
    }
}

} // namespace qel900cli
