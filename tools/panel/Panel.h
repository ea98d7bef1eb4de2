#pragma once
// `qel900 panel`: serves the front panel for one open session until asked to stop or until the
// instrument is lost, then switches every input off. The caller opens and closes the session.

#include <qel900.h>

#include <functional>
#include <string>

namespace qel900panel {

struct PanelSettings {
    std::string resource;
    bool simulated = false;
    std::string listen = "127.0.0.1:8900"; // HOST:PORT, port 0 for any free one
    double rate = 10; // samples per second
    std::string token; // empty: none on loopback, a random one elsewhere
    bool metricsOnly = false;
};

// Checks the settings before anything is opened: "" when they are good, else the reason.
std::string checkSettings(PanelSettings& settings);

// 0 after a stop request, 1 when the instrument was lost or the address could not be served.
// `stopRequested` is polled a few times a second; `say` prints a message for people.
int runPanel(ViSession vi, const PanelSettings& settings, const std::function<bool()>& stopRequested,
             const std::function<void(const std::string&)>& say);

} // namespace qel900panel
