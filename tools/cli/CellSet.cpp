/*
 * Drives the channels of the load through one instrument session. The methods that take a channel
 * go through select first, which sends a command only when the channel changes, and then act on
 * the channel the session has. Two functions do arithmetic without the instrument: one turns power
 * into current, the other adds up charge and energy.
 */
#include "CellSet.h"

#include <algorithm>
#include <cmath>

#include "Levels.h"

namespace qel900cli {

CellSet::CellSet(LoadTest& test, const ScaledClock& clock) : test_(test), instrument_(test.instrument()), clock_(clock)
{
}

void CellSet::select(long channel)
{
    // 0 keeps the session's channel and is not recorded in selected_.
    if (channel <= 0 || selected_ == channel) return;
    // Cleared first: after a failed call the instrument's channel is unknown.
    selected_.reset();
    instrument_.check(qel900_setChannel(instrument_.vi(), static_cast<ViInt32>(channel)), "qel900_setChannel");
    selected_ = channel;
}

std::string CellSet::program(long channel, LoadKind kind, double level, double voltage)
{
    select(channel);
    const ViSession vi = instrument_.vi();
    std::string rangeChange;
    switch (kind) {
    case LoadKind::Current:
    case LoadKind::Power: {
        instrument_.check(qel900_setMode(vi, QEL900_MODE_CURR), "qel900_setMode");
        const double amperes = kind == LoadKind::Current ? level : currentForPower(level, voltage, maxCurrent(channel));
        // The range is chosen before the level is sent, as the level has to fit into it.
        rangeChange = chooseRangeFor(instrument_, *findLevel("current"), amperes);
        instrument_.check(qel900_setCurrent(vi, QEL900_CURR, amperes), "qel900_setCurrent");
        break;
    }
    case LoadKind::Resistance:
        instrument_.check(qel900_setMode(vi, QEL900_MODE_RES), "qel900_setMode");
        rangeChange = chooseRangeFor(instrument_, *findLevel("resistance"), level);
        instrument_.check(qel900_setResistance(vi, QEL900_RES, level), "qel900_setResistance");
        break;
    }
    return rangeChange;
}

void CellSet::setCurrent(long channel, double amperes)
{
    select(channel);
    instrument_.check(qel900_setCurrent(instrument_.vi(), QEL900_CURR, amperes), "qel900_setCurrent");
}

void CellSet::inputOn(long channel)
{
    select(channel);
    test_.switchInputOn();
}

void CellSet::inputOff(long channel)
{
    select(channel);
    instrument_.setInput(false);
}

CellReading CellSet::read(long channel)
{
    select(channel);
    CellReading r;
    // Stamped before the two measurements, which follow one another, so both values are slightly
    // younger than the time.
    r.time = clock_.elapsed();
    r.voltage = instrument_.measure(QEL900_MEAS_VOLT);
    r.current = instrument_.measure(QEL900_MEAS_CURR);
    return r;
}

ViInt32 CellSet::questionable(long channel)
{
    select(channel);
    ViInt32 condition = 0;
    instrument_.check(qel900_getRegister(instrument_.vi(), QEL900_REG_QUES_COND, &condition), "qel900_getRegister");
    return condition;
}

double CellSet::maxCurrent(long channel)
{
    select(channel);
    ViReal64 most = 0.0;
    instrument_.check(qel900_getCurrent(instrument_.vi(), QEL900_CURR_MAX, &most), "qel900_getCurrent");
    return most;
}

double CellSet::ratedCurrent(long channel)
{
    select(channel);
    ViReal64 most = 0.0;
    instrument_.check(qel900_getCurrentRange(instrument_.vi(), QEL900_CURR_RANG_MAX, &most), "qel900_getCurrentRange");
    return most;
}

double currentForPower(double watts, double voltage, double maxCurrent)
{
    // Written as a negation so that NaN gives 0 A as well as zero or a negative voltage. Otherwise
    // 60 W at 12 V gives 5 A, or 3 A if that is the maximum.
    if (!(voltage > 0)) return 0.0;
    return std::clamp(watts / voltage, 0.0, maxCurrent);
}

void CellTotals::add(const CellReading& r)
{
    const double p = r.voltage * r.current;
    // The first sample only sets the starting point. After that, 2 A at 0 s and 4 A at 1800 s add
    // 3 A * 0.5 h = 1.5 Ah. The old values must be used before they are overwritten below.
    if (samples > 0) {
        const double hours = (r.time - time) / 3600.0;
        charge += (r.current + current) / 2.0 * hours;
        energy += (p + power) / 2.0 * hours;
    }
    time = r.time;
    voltage = r.voltage;
    current = r.current;
    power = p;
    ++samples;
}

} // namespace qel900cli
