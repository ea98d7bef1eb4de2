// `qel900 panel`: the soft front panel in the browser, served by the tool for its one session.
#include <iostream>

#include "Commands.h"
#include "Panel.h"
#include "StopSignal.h"

namespace qel900cli {

int runPanel(Context& context, const CommandArgs& args)
{
    args.expectOperands(0, 0);
    qel900panel::PanelSettings settings;
    settings.resource = context.resource();
    settings.simulated = context.simulated();
    if (auto listen = args.value("listen")) settings.listen = *listen;
    if (auto rate = args.real("rate")) settings.rate = *rate;
    if (auto token = args.value("token")) settings.token = *token;
    settings.metricsOnly = args.has("metrics-only");
    const std::string problem = qel900panel::checkSettings(settings);
    if (!problem.empty()) throw UsageError(problem);

    StopSignal::install();
    Instrument& instrument = context.instrument();
    const int status = qel900panel::runPanel(
        instrument.vi(), settings, [] { return StopSignal::requested(); },
        [](const std::string& message) { std::cerr << "qel900: " << message << "\n"; });
    if (StopSignal::requested() && status == 0) return 128 + StopSignal::signalNumber();
    return status;
}

} // namespace qel900cli
