/*
 * Runs the load of a cell test on one or more channels of an instrument and tries hard to leave no
 * input on. Each operation names its channel; select switches the instrument only when that
 * differs from selected_. The set on_ holds the channels whose inputs may be on: inputOn adds one
 * before the command, inputOff removes it after success. A caller programs the load first, then
 * switches on, reads and finally calls allOff, which the destructor repeats. If the session fails,
 * allOff closes it and works through fresh ones. The readings feed CellTotals, which integrates
 * charge and energy.
 */
#include "CellBench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "FailureReport.h"
#include "Levels.h"

namespace qel900cli {

// The channel is noted for recovery only, so a failure here is ignored and leaves sessionChannel_
// empty. It is not put into selected_, so the first select of a numbered channel still sends the
// command.
CellBench::CellBench(Instrument& instrument, const BenchClock& clock)
    : instrument_(instrument), clock_(clock) {
  ViInt32 channel = 0;
  if (qel900_getChannel(instrument_.vi(), QEL900_CHAN, &channel) >= VI_SUCCESS) sessionChannel_ = channel;
}

// With on_ empty, allOff returns at once, so an earlier successful call makes this one send
// nothing. The instrument is held by reference and must outlive the bench.
CellBench::~CellBench() { allOff(); }

// A channel of 0 or less stands for the one the session already has, so nothing is sent for it.
void CellBench::select(long channel) {
  if (channel <= 0 || selected_ == channel) return;
  // Cleared first: after a failed call the instrument's channel is unknown.
  selected_.reset();
  instrument_.check(qel900_setChannel(instrument_.vi(), static_cast<ViInt32>(channel)),
                    "qel900_setChannel");
  // Set only after the check, so a failed switch is sent again next time instead of being taken as
  // done.
  selected_ = channel;
}

// Sets mode, range and level in that order, so the range suits the value by the time the level
// arrives. The input is left as it is. voltage matters only for LoadKind::Power, and the returned
// text is what chooseRangeFor reports.
std::string CellBench::program(long channel, LoadKind kind, double level, double voltage) {
  select(channel);
  const ViSession vi = instrument_.vi();
  std::string rangeChange;
  switch (kind) {
    case LoadKind::Current:
    case LoadKind::Power: {
      instrument_.check(qel900_setMode(vi, QEL900_MODE_CURR), "qel900_setMode");
      // Power is run in current mode, at the current that fits the voltage passed in. At 20 W and
      // 4 V that is 5 A; once the cell is down to 3.2 V it takes 6.25 A, so the caller has to
      // follow with setCurrent.
      const double amperes =
          kind == LoadKind::Current ? level : currentForPower(level, voltage, maxCurrent(channel));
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

// Sends the level alone, relying on program having set the current mode and a range that fits.
void CellBench::setCurrent(long channel, double amperes) {
  select(channel);
  instrument_.check(qel900_setCurrent(instrument_.vi(), QEL900_CURR, amperes), "qel900_setCurrent");
}

void CellBench::inputOn(long channel) {
  select(channel);
  // Marked first: a refusal may still have switched the input on.
  on_.insert(channel);
  instrument_.setInput(true);
}

void CellBench::inputOff(long channel) {
  select(channel);
  instrument_.setInput(false);
  // Reached only if switching off did not throw; otherwise the channel stays in on_ and allOff
  // tries it again.
  on_.erase(channel);
}

CellReading CellBench::read(long channel) {
  select(channel);
  CellReading r;
  // Taken after the channel is selected but before the two measurements, which follow one another
  // and are not simultaneous.
  r.time = clock_.elapsed();
  r.voltage = instrument_.measure(QEL900_MEAS_VOLT);
  r.current = instrument_.measure(QEL900_MEAS_CURR);
  return r;
}

ViInt32 CellBench::questionable(long channel) {
  select(channel);
  ViInt32 condition = 0;
  instrument_.check(qel900_getRegister(instrument_.vi(), QEL900_REG_QUES_COND, &condition),
                    "qel900_getRegister");
  return condition;
}

// The limit of the current level, which program uses to cap a power load; ratedCurrent asks for
// the limit of the range instead. Both query the instrument on every call.
double CellBench::maxCurrent(long channel) {
  select(channel);
  ViReal64 most = 0.0;
  instrument_.check(qel900_getCurrent(instrument_.vi(), QEL900_CURR_MAX, &most), "qel900_getCurrent");
  return most;
}

double CellBench::ratedCurrent(long channel) {
  select(channel);
  ViReal64 most = 0.0;
  instrument_.check(qel900_getCurrentRange(instrument_.vi(), QEL900_CURR_RANG_MAX, &most),
                    "qel900_getCurrentRange");
  return most;
}

bool CellBench::allOff() {
  // Every channel is tried, even after one fails: one lost reply must not
  // leave the other cells loaded.
  const std::set<long> channels = on_;
  bool sessionFailed = false;
  // Iterates over a copy because inputOff erases from on_. The first failure ends the loop: with
  // channels 1, 2 and 3 on and 2 failing, 2 and 3 remain in on_ for the fresh sessions.
  for (long channel : channels) {
    if (sessionFailed) break;
    try {
      inputOff(channel);
    } catch (const std::exception& failure) {
      reportFailure(failure);
      sessionFailed = true;
    }
  }
  if (on_.empty()) return true;
  return offThroughFreshSessions();
}

namespace {

// A few tries within a few seconds, each bounded by the open timeout.
constexpr int recoveryTries = 3;
constexpr double recoveryPauseSeconds = 0.5;

}  // namespace

// Gives up the bench's own session, so nothing more can be measured through it afterwards. Each
// try opens one session for each channel still in on_, and one channel's failure does not stop the
// others.
bool CellBench::offThroughFreshSessions() {
  std::cerr << "qel900: inputs could not be switched off over this session; trying fresh ones\n";
  // The old session is of no more use; closing it frees the instrument.
  instrument_.close();
  for (int attempt = 1; attempt <= recoveryTries && !on_.empty(); ++attempt) {
    const std::set<long> channels = on_;
    for (long channel : channels) {
      try {
        SessionOptions options = instrument_.options();
        if (channel > 0) {
          // The fresh session starts on the channel to be switched off. For channel 0 it takes the
          // one noted by the constructor, if that was known.
          options.channel = channel;
        } else if (sessionChannel_) {
          options.channel = *sessionChannel_;
        }
        options.reportLeftoverErrors = false;
        Instrument fresh(options);
        fresh.setInput(false);
        // Only an instrument that says its input is off counts.
        if (fresh.query("INP?").find('0') != std::string::npos) on_.erase(channel);
        // The channel is already off the list by now, so an error while closing is printed but
        // does not cause another try.
        fresh.close();
      } catch (const std::exception& failure) {
        std::cerr << "qel900: try " << attempt << " of " << recoveryTries << " for channel "
                  << channel << ": " << failure.what() << "\n";
      }
    }
    // No pause after the last try, as nothing follows it.
    if (!on_.empty() && attempt < recoveryTries) {
      std::this_thread::sleep_for(std::chrono::duration<double>(recoveryPauseSeconds));
    }
  }
  if (on_.empty()) {
    std::cerr << "qel900: the inputs were switched off over fresh sessions\n";
    offByFreshSessions_ = true;
  } else {
    std::cerr << "qel900: WARNING: " << on_.size() << " input(s) could not be switched off after "
              << recoveryTries << " tries; they may still be on: switch them off at the instrument\n";
  }
  return on_.empty();
}

// A voltage of zero, below zero or NaN gives 0 A instead of a division. With a limit of 30 A, 100
// W at 2 V would need 50 A and is cut to 30. maxCurrent must not be negative, as clamp needs
// ordered bounds.
double currentForPower(double watts, double voltage, double maxCurrent) {
  if (!(voltage > 0)) return 0.0;
  return std::clamp(watts / voltage, 0.0, maxCurrent);
}

// Uses the trapezoid rule between neighbouring readings, so they must come in order of time. From
// 2 A at 4.0 V to 1 A at 3.6 V, 1800 s later, it adds 1.5 A times 0.5 h = 0.75 Ah and 5.8 W times
// 0.5 h = 2.9 Wh.
void CellTotals::add(const CellReading& r) {
  const double p = r.voltage * r.current;
  // The first reading has no predecessor; it only sets the starting point and adds nothing.
  if (samples > 0) {
    const double hours = (r.time - time) / 3600.0;
    charge += (r.current + current) / 2.0 * hours;
    energy += (p + power) / 2.0 * hours;
  }
  // Stored only after the sums, which need the previous reading's values.
  time = r.time;
  voltage = r.voltage;
  current = r.current;
  power = p;
  ++samples;
}

}  // namespace qel900cli
