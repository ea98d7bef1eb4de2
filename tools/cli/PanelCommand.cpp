// `qel900 panel`: the soft front panel in the browser, served by the tool for its one session.
#include <iostream>
#include <stdexcept>

#include "Commands.h"
#include "LoadTest.h"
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
    // The pages may switch on any channel: the way out switches every one off, over a fresh
    // session when the panel's own is lost.
    LoadTest test(context);
    ViInt32 channels = 1;
    if (qel900_getChannel(test.instrument().vi(), QEL900_CHAN_MAX, &channels) < VI_SUCCESS || channels < 1)
        channels = 1;
    for (long channel = 1; channel <= channels; ++channel) test.takeCharge(channel);

    const int status = qel900panel::runPanel(
        test.instrument().vi(), settings, [] { return StopSignal::requested(); },
        [&context](const std::string& message) { context.note(message); });
    if (status != 0) test.fail(std::runtime_error("the panel ended: the instrument was lost or the address refused"));
    test.end(status != 0 ? StopReason::Failed : StopReason::Interrupted);
    return test.exitStatus();
}

} // namespace qel900cli
