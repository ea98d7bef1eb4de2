/*
 * Latches condition changes into event registers and folds the enabled events into channel bits,
 * then into the status byte. Conditions are levels that may come and go, while events stay set
 * until they are taken or cleared.
 */
#include "StatusSystem.h"

namespace kxsim {

void EventRegister::setCondition(unsigned value)
{
    unsigned rising = value & ~condition;
    unsigned falling = condition & ~value;
    // With the default filters, a bit going 0 to 1 latches its event, and its return to 0 latches
    // nothing and leaves the event set.
    event |= (rising & positive) | (falling & negative);
    condition = value;
}

StatusSystem::StatusSystem(int channels) : channel(static_cast<std::size_t>(channels))
{
}

unsigned StatusSystem::channelSummary() const
{
    unsigned bits = 0;
    for (std::size_t i = 0; i < channel.size(); ++i)
        if (channel[i].summary()) bits |= 1u << i;
    return bits;
}

unsigned StatusSystem::summaryByte(bool messageAvailable) const
{
    unsigned s = 0;
    if (channelSummary() & channelSummaryEnable) s |= stb::CSUM;
    if (questionable.summary()) s |= stb::QUES;
    if (messageAvailable) s |= stb::MAV;
    if (eventStatus & eventStatusEnable) s |= stb::ESB;
    if (operation.summary()) s |= stb::OPER;
    return s;
}

bool StatusSystem::masterSummary(bool messageAvailable) const
{
    // Bit 6 is masked out so that the summary cannot feed itself.
    return (summaryByte(messageAvailable) & serviceRequestEnable & ~stb::MSS) != 0;
}

void StatusSystem::clearEvents()
{
    eventStatus = 0;
    operation.event = 0;
    questionable.event = 0;
    for (EventRegister& c : channel) c.event = 0;
}

void StatusSystem::preset()
{
    operation.enable = 0;
    operation.positive = 0x7FFF;
    operation.negative = 0;
    questionable.enable = 0;
    for (EventRegister& c : channel) c.enable = 0;
    channelSummaryEnable = 0;
}

} // namespace kxsim
