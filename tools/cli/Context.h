#pragma once
// What every command receives: the global options, the resource, the scale of
// the instrument's clock, the session (opened on first use) and the output channel.

#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "DriverSession.h"
#include "Json.h"

namespace qel900cli {

extern const char* const defaultResource;

class Context {
public:
    explicit Context(const GlobalOptions& options);

    const GlobalOptions& options() const { return options_; }
    const std::string& resource() const { return resource_; }
    // The built-in simulator, or an instrument that says it is a simulator.
    bool simulated();
    // Significant digits of data files.
    int digits() const;
    // Instrument seconds per wall-clock second: --time-scale, else the
    // simulator's own speed, else 1. Opens the session when it is not open.
    double timeScale();

    DriverSession& instrument();
    // The session options that instrument() opens with.
    SessionOptions& sessionOptions() { return session_; }
    // Closes the session now, if it is open; returns its status.
    ViStatus closeInstrument();

    // Writes a result to stdout: JSON with --json, else the text given or the
    // aligned rendering of the result.
    void emit(const Json& result, const std::optional<std::string>& text = std::nullopt) const;
    // Text for people: on stdout, or on stderr when stdout carries data.
    void emitText(const std::string& text, bool toStderr) const;
    // A message for people on stderr.
    void note(const std::string& message) const;

private:
    GlobalOptions options_;
    std::string resource_;
    bool resourceDefaulted_ = false;
    std::optional<double> timeScale_;
    SessionOptions session_;
    std::unique_ptr<DriverSession> instrument_;
};

} // namespace qel900cli
