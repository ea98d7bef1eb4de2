/*
 * Turns the global options into what a command runs with. The constructor settles the resource and
 * the session options without touching the instrument; instrument() opens the one session from
 * them on first use and hands out the same one afterwards. timeScale() and simulated() may cause
 * that first open, so session options have to be adjusted before either is called. Results go to
 * stdout and notes to stderr, which keeps redirected data free of messages.
 */
#include "Context.h"

#include <cstdlib>
#include <iostream>

#include "CsvLog.h"
#include "ScaledClock.h"
#include "TextReport.h"

namespace qel900cli {

const char* const defaultResource = "SIM::KX311::INSTR";

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

Context::Context(const GlobalOptions& options) : options_(options)
{
    // The option wins over the environment, and a variable that is set but empty counts as not
    // set.
    if (options_.resource) {
        resource_ = *options_.resource;
    } else if (!environment("QEL900_RESOURCE").empty()) {
        resource_ = environment("QEL900_RESOURCE");
    } else {
        resource_ = defaultResource;
        resourceDefaulted_ = true;
    }
    session_.resource = resource_;
    session_.channel = options_.channel;
    // Minus one stands for "not given": the session applies a timeout only when it is zero or
    // more.
    session_.timeoutMs = options_.timeoutMs.value_or(-1);
    session_.openTimeoutMs = options_.openTimeoutMs.value_or(-1);
    session_.verbose = options_.verbose;
}

double Context::timeScale()
{
    // Worked out once and kept, so the note about a differing simulator speed appears at most
    // once.
    if (timeScale_) return *timeScale_;
    const auto speed = instrument().simulatorSpeed();
    if (options_.timeScale) {
        timeScale_ = *options_.timeScale;
        if (speed && *speed != *timeScale_) {
            note("the simulator runs " + formatScalar(Json(*speed)) + " times faster, but --time-scale " +
                 formatScalar(Json(*timeScale_)) + " wins");
        }
    } else {
        timeScale_ = speed.value_or(1.0);
    }
    return *timeScale_;
}

bool Context::simulated()
{
    // The resource name is tested first; when it settles the question, no session is opened.
    return isSimulatorResource(resource_) || instrument().simulatorSpeed().has_value();
}

int Context::digits() const
{
    return static_cast<int>(options_.precision.value_or(defaultDigits));
}

DriverSession& Context::instrument()
{
    if (!instrument_) {
        if (resourceDefaulted_) {
            // Said once, so that nobody takes simulated readings for real ones.
            note(std::string("no --resource or QEL900_RESOURCE given: using the built-in simulator ") +
                 defaultResource);
        }
        instrument_ = std::make_unique<DriverSession>(session_);
    }
    return *instrument_;
}

ViStatus Context::closeInstrument()
{
    // A session that was never opened counts as closed successfully. After a real close the object
    // stays, so a later instrument() returns the closed session and does not open a new one.
    if (!instrument_) return VI_SUCCESS;
    return instrument_->close();
}

void Context::emit(const Json& result, const std::optional<std::string>& text) const
{
    if (options_.json) {
        std::cout << dumpJson(result) << "\n";
    } else {
        std::cout << (text ? *text : renderText(result));
    }
    std::cout.flush();
}

void Context::emitText(const std::string& text, bool toStderr) const
{
    std::ostream& out = toStderr ? std::cerr : std::cout;
    out << text;
    out.flush();
}

void Context::note(const std::string& message) const
{
    std::cerr << "qel900: " << message << "\n";
}

} // namespace qel900cli
