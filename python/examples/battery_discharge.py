"""Discharge a battery at a constant current down to a cutoff voltage,
writing every sample to a CSV file.

    python3 battery_discharge.py --current 2 --cutoff 3.0 --csv discharge.csv \
        [--resource NAME] [--interval S] [--max-time S] [--time-scale K]

Times are the instrument's: with --time-scale K the script samples every
S / K seconds of wall time.

Without a resource it discharges a simulated 0.5 Ah cell 600 times faster
than real time (so --time-scale defaults to 600 there). Whatever ends the
test (the cutoff, --max-time, a failure, Ctrl-C) the input goes off, and
every sample taken is already in the file.
"""

import argparse
import csv
import sys
import time

import qel900

SIMULATED_CELL = "SIM::KX320::source=battery,capacity=0.5,full=4.2,empty=3.0,speed=600::INSTR"


def discharge(load, current, cutoff, interval, max_time, time_scale, writer):
    load.mode = "cc"
    load.current = current
    start_voltage = load.measure("voltage")
    if start_voltage <= cutoff:
        raise SystemExit("the open-circuit voltage %.3f V is not above the cutoff %.3f V"
                         % (start_voltage, cutoff))
    charge_ah = energy_wh = 0.0
    previous = None
    started = time.monotonic()
    load.input = True
    try:
        while True:
            elapsed = (time.monotonic() - started) * time_scale
            volts, amps, watts = load.measure_all()
            if previous is not None:
                # Trapezoid rule between two samples.
                dt_h = (elapsed - previous[0]) / 3600.0
                charge_ah += (amps + previous[2]) / 2.0 * dt_h
                energy_wh += (watts + previous[3]) / 2.0 * dt_h
            previous = (elapsed, volts, amps, watts)
            writer.writerow(["%.3f" % elapsed, "%.4f" % volts, "%.4f" % amps, "%.4f" % watts,
                             "%.6f" % charge_ah, "%.6f" % energy_wh])
            if volts < cutoff:
                return "cutoff reached", elapsed, charge_ah, energy_wh
            if max_time is not None and elapsed >= max_time:
                return "time limit", elapsed, charge_ah, energy_wh
            time.sleep(interval / time_scale)
    finally:
        load.input = False


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--resource", default=SIMULATED_CELL)
    parser.add_argument("--current", type=float, required=True, help="A")
    parser.add_argument("--cutoff", type=float, required=True, help="V")
    parser.add_argument("--interval", type=float, default=10.0, help="s between samples")
    parser.add_argument("--max-time", type=float, default=None, help="s of instrument time")
    parser.add_argument("--time-scale", type=float, default=None,
                        help="how much faster the instrument's clock runs (default 600 for "
                             "the simulated cell, else 1)")
    parser.add_argument("--csv", required=True, help="output file")
    args = parser.parse_args(argv)
    scale = args.time_scale or (600.0 if args.resource == SIMULATED_CELL else 1.0)

    with open(args.csv, "w", newline="") as output, \
            qel900.Load(args.resource, id_query=True, reset=True) as load:
        load.error_detection = "poll"
        writer = csv.writer(output)
        writer.writerow(["time_s", "voltage_V", "current_A", "power_W", "charge_Ah",
                         "energy_Wh"])

        class Flushing:  # each row reaches the disk as it is taken
            def writerow(self, row):
                writer.writerow(row)
                output.flush()

        try:
            why, elapsed, ah, wh = discharge(load, args.current, args.cutoff, args.interval,
                                             args.max_time, scale, Flushing())
        except KeyboardInterrupt:
            print("interrupted; the input is off", file=sys.stderr)
            return 130
    print("%s after %.1f s: %.4f Ah, %.4f Wh" % (why, elapsed, ah, wh))
    return 0


if __name__ == "__main__":
    sys.exit(main())
