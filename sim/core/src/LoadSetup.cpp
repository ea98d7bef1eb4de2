#include "LoadSetup.h"

namespace kxsim {

ChannelSetup resetChannel(const ModelSpec& model)
{
    ChannelSetup c;
    c.currentRange = static_cast<int>(model.currentRanges.size()) - 1;
    c.resistanceRange = static_cast<int>(model.resistanceRanges.size()) - 1;
    // Resistance levels rest at the top of their range, which draws the least current.
    double rmax = model.resistanceRanges.back().max;
    c.resistance = c.resistanceTransient = c.resistanceTriggered = rmax;
    c.currentSlew = maximumCurrentSlew(model);
    c.voltageSlew = maximumVoltageSlew(model);
    c.protectionLevel = model.currentRating;
    return c;
}

LoadSetup resetSetup(const ModelSpec& model)
{
    LoadSetup s;
    s.channels.assign(static_cast<std::size_t>(model.channels), resetChannel(model));
    return s;
}

} // namespace kxsim
