#pragma once
// What a user programs into a load: the settings of every channel and of the frame. *SAV stores it whole.

#include <vector>

#include "ModelTable.h"

namespace kxsim {

enum class Mode { Current, Resistance, Voltage };
enum class TransientMode { Continuous, Pulse, Toggle };
enum class TriggerSource { Bus, External, Hold, Line, Timer };

struct ChannelSetup {
    Mode mode = Mode::Current;
    double current = 0, currentTransient = 0, currentTriggered = 0, currentSlew = 0;
    int currentRange = 0; // index into ModelSpec::currentRanges
    double resistance = 0, resistanceTransient = 0, resistanceTriggered = 0;
    int resistanceRange = 0; // index into ModelSpec::resistanceRanges
    double voltage = 0, voltageTransient = 0, voltageTriggered = 0, voltageSlew = 0;
    double protectionLevel = 0, protectionDelay = 0;
    bool protectionOn = false;
    bool inputOn = false;
    bool shortOn = false;
    bool transientOn = false;
    TransientMode transientMode = TransientMode::Continuous;
    double dutyCycle = 50, frequency = 1000, pulseWidth = 0.001;
};

struct LoadSetup {
    std::vector<ChannelSetup> channels;
    TriggerSource triggerSource = TriggerSource::Hold;
    double triggerTimer = 1.0;
    bool port0 = false;
    int channel = 1; // the current channel, 1-based
};

// Slew limits follow the ratings: full scale per second up to full scale in 10 us.
inline double minimumCurrentSlew(const ModelSpec& m)
{
    return m.currentRating;
}
inline double maximumCurrentSlew(const ModelSpec& m)
{
    return m.currentRating * 1e5;
}
inline double minimumVoltageSlew(const ModelSpec& m)
{
    return m.voltageRating;
}
inline double maximumVoltageSlew(const ModelSpec& m)
{
    return m.voltageRating * 1e5;
}

// The *RST state of a channel and of the whole load.
ChannelSetup resetChannel(const ModelSpec& model);
LoadSetup resetSetup(const ModelSpec& model);

} // namespace kxsim
