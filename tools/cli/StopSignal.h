#pragma once
// Ctrl-C, SIGTERM and a closed terminal ask a running test to stop. The
// handler only records the request; the test loop then switches the input
// off and closes the session itself.

namespace qel900cli {

class StopSignal {
public:
    // Installs the handlers. A broken pipe on stdout must not kill the tool
    // while the input is on, so SIGPIPE is ignored and writes fail instead.
    static void install();
    static bool requested();
    // The signal that asked to stop, or 0.
    static int signalNumber();
    // Sleeps for the wall-clock seconds given; returns early, with false, when
    // a stop is requested.
    static bool sleep(double seconds);
};

} // namespace qel900cli
