// The cells on the channels of one load, driven through one session: each
// channel programmed, read and switched on and off by number. Whatever ends a
// test, every input this bench switched on is switched off again.
#ifndef QEL900_CLI_CELL_BENCH_H
#define QEL900_CLI_CELL_BENCH_H

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "Instrument.h"
#include "TestPlan.h"

namespace qel900cli {

struct CellReading {
  double time = 0.0;  // instrument seconds since the bench clock started
  double voltage = 0.0;
  double current = 0.0;
};

class CellBench {
 public:
  // `channels` empty: the session's channel, left as it is.
  CellBench(Instrument& instrument, const BenchClock& clock);
  ~CellBench();
  CellBench(const CellBench&) = delete;
  CellBench& operator=(const CellBench&) = delete;

  Instrument& instrument() { return instrument_; }
  // 0 stands for the session's own channel (a single-input model).
  void select(long channel);
  // Chooses the mode and level of a channel, and a range that holds the
  // level; power starts as the current that gives it at `voltage`. Returns
  // what changed of the range ("" for nothing).
  std::string program(long channel, LoadKind kind, double level, double voltage);
  void setCurrent(long channel, double amperes);
  void inputOn(long channel);
  void inputOff(long channel);
  CellReading read(long channel);
  ViInt32 questionable(long channel);
  // The most current the load takes on this channel in its present range.
  double maxCurrent(long channel);
  // The load's rating: the top of its largest current range.
  double ratedCurrent(long channel);
  // Switches off every input still on; true when all are off. When the
  // session fails, fresh sessions are tried, a few times, for the channels
  // left on (a lost connection must not leave cells loaded).
  bool allOff();
  bool anyOn() const { return !on_.empty(); }
  // Whether allOff needed fresh sessions and they switched every input off.
  bool offByFreshSessions() const { return offByFreshSessions_; }

 private:
  bool offThroughFreshSessions();

  Instrument& instrument_;
  const BenchClock& clock_;
  std::optional<long> selected_;
  // The session's channel at the start, for a fresh session to switch off.
  std::optional<long> sessionChannel_;
  std::set<long> on_;
  bool offByFreshSessions_ = false;
};

// The current that holds `watts` at `voltage`, within the load's rating.
double currentForPower(double watts, double voltage, double maxCurrent);

// A running total of charge and energy, by trapezoids between samples.
struct CellTotals {
  double time = 0.0;
  double voltage = 0.0;
  double current = 0.0;
  double power = 0.0;
  double charge = 0.0;  // Ah
  double energy = 0.0;  // Wh
  long samples = 0;

  void add(const CellReading& reading);
};

}  // namespace qel900cli

#endif
