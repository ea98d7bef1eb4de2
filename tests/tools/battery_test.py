"""The battery tests of the qel900 tool run as a user runs them, on cells of
the simulator: several channels of a mainframe discharged at once, constant
power and resistance, the pulse resistance test and test plans. Each class is
one CTest test; QEL900_TOOL and QEL900_SIM_SERVER name the executables."""

import json
import math
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from cli_test import (RUN_LIMIT_S, TOOL, SimServer, clean_environment, csv_rows, is_png,
                      read_csv, read_output, run, run_json)

# The simulator's cells as their typical figures give them: the Peukert
# exponent and the hours of the rate their capacity is quoted at; series and
# polarisation resistance (ohm, for a 2.5 Ah cell, scaled inversely with
# capacity) and the polarisation's time constant (s).
CELLS = {
    "li-ion": dict(peukert=1.03, hours=5, r0=0.045, rc=0.020, tau=30),
    "lifepo4": dict(peukert=1.02, hours=5, r0=0.020, rc=0.015, tau=30),
    "nimh": dict(peukert=1.10, hours=5, r0=0.030, rc=0.030, tau=15),
}


def capacity_at(chemistry, capacity, amperes):
    """The charge a full cell gives at a constant current before it is empty."""
    figures = CELLS[chemistry]
    rated = capacity / figures["hours"]
    return capacity * (rated / amperes) ** (figures["peukert"] - 1)


def sim(model, options):
    return "SIM::{}::{}::INSTR".format(model, options)


def by_channel(summary_rows):
    return {row["channel"]: row for row in summary_rows}


class ParallelCells(unittest.TestCase):
    """Three different cells on one KX310, discharged at once through one
    session, each to its own cutoff."""

    def test_each_channel_ends_at_its_own_cutoff_with_the_charge_of_its_cell(self):
        cells = [  # channel, chemistry, capacity Ah, current A, cutoff V
            (1, "li-ion", 2.5, 2.5, 2.7),
            (2, "lifepo4", 3.0, 1.5, 2.2),
            (3, "nimh", 2.0, 1.0, 0.9),
        ]
        options = ",".join("{0}:chemistry={1},{0}:capacity={2}".format(c, chem, cap)
                           for c, chem, cap, _, _ in cells) + ",speed=1000"
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "cells.csv")
            document = run_json(
                self, "discharge", "--channels", "1-3",
                "--current", ",".join(str(c[3]) for c in cells),
                "--cutoff", ",".join(str(c[4]) for c in cells),
                "--interval", "2", "--csv", data, resource=sim("KX310", options))
            self.assertEqual(document["summary"]["stopped"], "completed")
            self.assertTrue(document["summary"]["input_off"])
            rows = by_channel(document["summary"]["channels"])
            samples = read_csv(data)
            for channel, chemistry, capacity, current, cutoff in cells:
                with self.subTest(channel=channel, chemistry=chemistry):
                    row = rows[channel]
                    self.assertEqual(row["stopped"], "cutoff")
                    self.assertLess(row["end_voltage_V"], cutoff)
                    expected = capacity_at(chemistry, capacity, current)
                    self.assertAlmostEqual(row["charge_Ah"] / expected, 1.0, delta=0.01)
                    # The CSV holds every sample of the channel, the last at the cutoff.
                    own = [s for s in samples if s["channel"] == str(channel)]
                    self.assertEqual(len(own), row["samples"])
                    self.assertAlmostEqual(float(own[-1]["charge_Ah"]), row["charge_Ah"], places=5)
            # The cells ran side by side: the LiFePO4 cell at half its rate outlasted the others.
            self.assertGreater(rows[2]["duration_s"], rows[1]["duration_s"])

    def test_mistakes_are_refused_before_a_session_opens(self):
        for args, message in [
            (["--channels", "1-3", "--current", "1,2", "--cutoff", "3"], "one per channel (3)"),
            (["--channels", "3-1", "--current", "1", "--cutoff", "3"], "runs backwards"),
            (["--channels", "1,1", "--current", "1", "--cutoff", "3"], "named twice"),
            (["--channels", "1-2", "--current", "1", "--power", "3", "--cutoff", "3"],
             "exactly one of"),
            (["--channels", "1-2", "--current", "1"], "--cutoff is required"),
            (["--power", "-2", "--cutoff", "3"], "--power must be positive"),
            (["--channels", "1-2", "--current", "1", "--cutoff", "3", "--csv", "-", "--plot",
              "x.gif"], ".png, .svg or .pdf"),
        ]:
            with self.subTest(args=args):
                result = run("discharge", *args, resource="SIM::KX310::INSTR")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)

    def test_channels_and_the_global_channel_do_not_go_together(self):
        result = run("--channel", "2", "discharge", "--channels", "1-2", "--current", "1",
                     "--cutoff", "3", resource="SIM::KX310::INSTR")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--channels and --channel do not go together", result.stderr)

    def test_csv_on_stdout_with_a_channel_column(self):
        result = run("discharge", "--channels", "2,1", "--current", "1", "--cutoff", "3",
                     "--max-time", "10", "--interval", "5", "--csv", "-",
                     resource=sim("KX311", "chemistry=li-ion,speed=100"))
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = csv_rows(result.stdout.splitlines())
        self.assertEqual([r["channel"] for r in rows[:2]], ["2", "1"])
        self.assertEqual({r["channel"] for r in rows}, {"1", "2"})
        self.assertIn("time limit", result.stderr)   # the summary for people

    def test_a_channel_the_mainframe_lacks_fails_with_every_input_off(self):
        result = run("--json", "discharge", "--channels", "1,7", "--current", "1",
                     "--cutoff", "3", resource=sim("KX310", "source=battery,speed=100"))
        self.assertEqual(result.returncode, 1, result.stderr)
        summary = read_output(result.stdout)["summary"]
        self.assertEqual(summary["stopped"], "failed")
        self.assertTrue(summary["input_off"])

    def test_a_channel_already_below_its_cutoff_fails_the_test_but_not_the_others(self):
        document = run_json(self, "discharge", "--channels", "1,2", "--current", "1",
                            "--cutoff", "3.5,5", "--max-time", "20", "--interval", "5",
                            resource=sim("KX311", "chemistry=li-ion,speed=100"), expect=1)
        rows = by_channel(document["summary"]["channels"])
        self.assertEqual(rows[1]["stopped"], "time limit")
        self.assertEqual(rows[2]["stopped"], "not started")
        self.assertEqual(rows[2]["samples"], 0)
        self.assertEqual(document["summary"]["stopped"], "not started")
        self.assertTrue(document["summary"]["input_off"])


class SixCells(unittest.TestCase):
    """Six different cells on the six channels of a KX310, one file each."""

    def test_six_channel_discharge_with_a_file_and_a_curve_per_channel(self):
        options = ("1:chemistry=li-ion,1:capacity=2.5,"
                   "2:chemistry=lifepo4,2:capacity=3,"
                   "3:chemistry=nimh,3:capacity=2,3:cells=4,"
                   "4:chemistry=lead-acid,4:capacity=7,4:cells=3,"
                   "5:chemistry=li-ion,5:capacity=2,5:soc=60,5:temperature=0,"
                   "6:source=battery,6:capacity=1,6:full=4.2,6:empty=3.0,speed=2000")
        cutoffs = [3.0, 2.5, 4.0, 5.25, 3.0, 3.1]
        with tempfile.TemporaryDirectory() as dir:
            pattern = os.path.join(dir, "cell-{channel}.csv")
            plot = os.path.join(dir, "cells.png")
            # Six cells are too many for a resource name (255 characters at
            # most): they come from the setting.
            env = clean_environment()
            env["QEL900_SIM_OPTIONS"] = options
            result = run("--json", "discharge", "--channels", "1-6",
                         "--current", "2.5,3,2,3.5,2,1", "--cutoff", ",".join(map(str, cutoffs)),
                         "--interval", "5", "--csv", pattern, "--plot", plot,
                         resource="SIM::KX310::serial=SIX::INSTR", env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            document = read_output(result.stdout)
            self.assertTrue(document["summary"]["input_off"])
            rows = by_channel(document["summary"]["channels"])
            self.assertEqual(sorted(rows), [1, 2, 3, 4, 5, 6])
            for channel, cutoff in zip(range(1, 7), cutoffs):
                with self.subTest(channel=channel):
                    self.assertEqual(rows[channel]["stopped"], "cutoff")
                    samples = read_csv(pattern.format(channel=channel))
                    self.assertEqual(len(samples), rows[channel]["samples"])
                    self.assertNotIn("channel", samples[0])
                    self.assertLess(float(samples[-1]["voltage_V"]), cutoff)
                    self.assertGreater(float(samples[-2]["voltage_V"]), cutoff)
            # The cold cell at 60 % gives less than the warm full one of its kind.
            self.assertLess(rows[5]["charge_Ah"], 0.7 * rows[1]["charge_Ah"])
            # The linear cell at 1 A to 3.1 V: 1 Ah x (4.2 - 3.1 - 0.05) / 1.2 V.
            self.assertAlmostEqual(rows[6]["charge_Ah"], 1.05 / 1.2, delta=0.01)
            self.assertTrue(is_png(plot))


class PowerAndResistance(unittest.TestCase):
    CELL = sim("KX320", "chemistry=li-ion,capacity=2.5,speed=1000")

    def test_constant_power_follows_the_falling_voltage(self):
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "power.csv")
            document = run_json(self, "discharge", "--power", "8", "--cutoff", "3.0",
                                "--interval", "5", "--csv", data, resource=self.CELL)
            row = document["summary"]["channels"][0]
            self.assertEqual(row["stopped"], "cutoff")
            samples = read_csv(data)
            powers = [float(s["power_W"]) for s in samples[1:-1]]
            within = [p for p in powers if abs(p - 8) < 0.08]
            self.assertGreater(len(within), 0.95 * len(powers))
            currents = [float(s["current_A"]) for s in samples]
            self.assertGreater(currents[-2], currents[0] * 1.1)   # more current as the cell sags
            self.assertAlmostEqual(row["energy_Wh"], 8 * row["duration_s"] / 3600, delta=0.1)

    def test_constant_resistance_draws_v_over_r(self):
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "cr.csv")
            document = run_json(self, "discharge", "--resistance", "2", "--cutoff", "3.0",
                                "--max-time", "600", "--interval", "10", "--csv", data,
                                resource=self.CELL)
            self.assertEqual(document["summary"]["channels"][0]["stopped"], "time limit")
            for s in read_csv(data):
                self.assertAlmostEqual(float(s["current_A"]), float(s["voltage_V"]) / 2,
                                       delta=1e-3)

    def test_a_charge_end(self):
        document = run_json(self, "discharge", "--current", "2", "--cutoff", "3.0",
                            "--max-charge", "0.5", "--interval", "5", resource=self.CELL)
        row = document["summary"]["channels"][0]
        self.assertEqual(row["stopped"], "completed")
        self.assertAlmostEqual(row["charge_Ah"], 0.5, delta=0.01)


def expected_resistance(cell, capacity, seconds):
    """R = dV/dI of a pulse after `seconds`: the series part at once, then the
    RC pair charging with its time constant."""
    figures = CELLS[cell]
    scale = 2.5 / capacity
    return scale * (figures["r0"] + figures["rc"] * (1 - math.exp(-seconds / figures["tau"])))


class Pulse(unittest.TestCase):
    # Within 2 %: the cell's open-circuit voltage moves a little with the
    # charge of the pulse itself.
    TOLERANCE = 0.02

    def test_resistance_at_each_time_matches_the_series_part_and_the_rc_pair(self):
        for chemistry, capacity, base, settle in [("li-ion", 2.5, 0, 1), ("nimh", 2.0, 0.5, 150)]:
            with self.subTest(chemistry=chemistry, base=base):
                resource = sim("KX320", "chemistry={},capacity={},soc=50,speed=20".format(
                    chemistry, capacity))
                document = run_json(self, "pulse", "--base", str(base), "--current", "2.5",
                                    "--width", "10", "--at", "0.01,1,10", "--settle", str(settle),
                                    resource=resource)
                self.assertTrue(document["summary"]["input_off"])
                readings = document["samples"]
                self.assertEqual([r["at_s"] for r in readings], [0.01, 1, 10])
                for r in readings:
                    expected = expected_resistance(chemistry, capacity, r["actual_s"])
                    self.assertAlmostEqual(r["resistance_ohm"] / expected, 1.0,
                                           delta=self.TOLERANCE, msg=r)
                    self.assertAlmostEqual(r["current_A"] - r["current_before_A"], 2.5 - base,
                                           delta=1e-3)
                # At 10 ms mostly the series part; at 10 s a fifth of the pair's too.
                self.assertLess(readings[0]["resistance_ohm"], readings[2]["resistance_ohm"])

    def test_repeated_at_state_of_charge_steps_through_a_discharge(self):
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "pulses.csv")
            document = run_json(
                self, "pulse", "--base", "1.25", "--current", "2.5", "--width", "2",
                "--at", "0.01,1", "--every", "20%", "--capacity", "2.5", "--cutoff", "3.3",
                "--csv", data, resource=sim("KX320", "chemistry=li-ion,capacity=2.5,speed=2000"))
            summary = document["summary"]
            self.assertEqual(summary["stopped"], "cutoff")
            self.assertTrue(summary["input_off"])
            charges = sorted({r["charge_Ah"] for r in document["samples"]})
            self.assertGreaterEqual(len(charges), 4)
            self.assertEqual(summary["pulses"], len(charges))
            steps = [b - a for a, b in zip(charges, charges[1:])]
            for step in steps:
                self.assertAlmostEqual(step, 0.5, delta=0.02)
            self.assertEqual(len(read_csv(data)), len(document["samples"]))

    def test_mistakes(self):
        for args, message in [
            (["--current", "2"], "--width"),
            (["--current", "2", "--width", "1", "--at", "0.5,2"], "within --width"),
            (["--current", "2", "--width", "1", "--every", "10%"], "--capacity"),
            (["--current", "2", "--width", "1", "--every", "0.2", "--cutoff", "3"], "--base"),
            (["--current", "2", "--base", "2", "--width", "1"], "differ"),
        ]:
            with self.subTest(args=args):
                result = run("pulse", *args, resource="SIM::KX320::INSTR")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)


EVERY_STEP = """\
interval = 10
[[step]]
type = "discharge"
current = 2.5
until_time = 600

[[step]]
type = "rest"
time = 300

[[step]]
type = "pulse"
current = 3
width = 10
at = [0.01, 1, 10]

[[step]]
type = "repeat"
count = 2
  [[step.steps]]
  type = "discharge"
  power = 5
  until_charge = 0.2
  [[step.steps]]
  type = "discharge"
  resistance = 2
  until_voltage = 3.0
  until_time = 300
"""


class Plans(unittest.TestCase):
    CELL = sim("KX320", "chemistry=li-ion,capacity=2.5,speed=1000")

    def write(self, dir, text):
        path = os.path.join(dir, "plan.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_plan_with_every_kind_of_step(self):
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "plan.csv")
            plot = os.path.join(dir, "plan.png")
            document = run_json(self, "run", self.write(dir, EVERY_STEP), "--csv", data,
                                "--plot", plot, resource=self.CELL)
            summary = document["summary"]
            self.assertEqual(summary["stopped"], "completed")
            self.assertTrue(summary["input_off"])
            self.assertEqual(summary["steps_run"], 7)
            steps = document["summary"]["steps"]
            self.assertEqual([s["type"] for s in steps],
                             ["discharge", "rest", "pulse", "discharge", "discharge",
                              "discharge", "discharge"])
            self.assertEqual([s["line"] for s in steps], [3, 8, 12, 21, 25, 21, 25])
            self.assertEqual(steps[0]["stopped"], "time limit")
            self.assertAlmostEqual(steps[0]["charge_Ah"], 2.5 * 600 / 3600, delta=0.01)
            self.assertEqual(steps[3]["stopped"], "completed")
            self.assertAlmostEqual(steps[3]["charge_Ah"], 0.2, delta=0.01)
            samples = read_csv(data)
            self.assertEqual(sorted({int(s["step"]) for s in samples}), list(range(1, 8)))
            # At rest the cell draws nothing and recovers.
            rest = [s for s in samples if s["step"] == "2"]
            self.assertTrue(all(float(s["current_A"]) == 0 for s in rest[1:]))
            self.assertGreater(float(rest[-1]["voltage_V"]), float(rest[0]["voltage_V"]))
            pulses = document["summary"]["pulses"]
            self.assertEqual(len(pulses), 3)
            for r in pulses:
                expected = expected_resistance("li-ion", 2.5, r["actual_s"])
                self.assertAlmostEqual(r["resistance_ohm"] / expected, 1.0, delta=0.03, msg=r)
            self.assertTrue(is_png(plot))

    def test_the_plan_cutoff_ends_every_step(self):
        plan = ('interval = 10\ncutoff = 3.3\n'
                '[[step]]\ntype = "repeat"\ncount = 50\n'
                '  [[step.steps]]\n  type = "discharge"\n  current = 2.5\n  until_charge = 0.25\n'
                '  [[step.steps]]\n  type = "pulse"\n  current = 5\n  width = 5\n  at = [1]\n')
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "plan.csv")
            document = run_json(self, "run", self.write(dir, plan), "--csv", data,
                                resource=self.CELL)
            summary = document["summary"]
            self.assertEqual(summary["stopped"], "cutoff")
            self.assertTrue(summary["input_off"])
            self.assertLess(summary["steps_run"], summary["steps_planned"])
            samples = read_csv(data)
            self.assertLess(float(samples[-1]["voltage_V"]), 3.3)
            self.assertTrue(all(float(s["voltage_V"]) >= 3.3 for s in samples[:-1]))
            self.assertEqual(document["summary"]["steps"][-1]["stopped"], "cutoff")

    def test_plans_with_mistakes_are_refused_before_anything_is_switched_on(self):
        for text, message in [
            ('[[step]]\ntype = "rest"\ntime = 5\n[[step]]\ntype = "charge"\ncurrent = 1\n',
             "plan.toml:5: unknown step type 'charge'"),
            ('[[step]]\ntype = "discharge"\ncurrent = 1\n',
             "plan.toml:2: a discharge step needs an end condition"),
            ('[[step]]\ntype = "rest"\ntime = 5\n\n[[step]]\ntype = "discharge"\n'
             'current = 100\nuntil_voltage = 3\n',
             "plan.toml:6: current 100 A is above the load's rating of 60 A"),
            ('[[step]]\ntype = "pulse"\ncurrent = 200\nwidth = 1\n',
             "plan.toml:2: pulse current 200 A is above the load's rating of 60 A"),
        ]:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as dir:
                path = self.write(dir, text)
                result = run("-v", "run", path, resource=self.CELL)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(path.replace("plan.toml", "") + message, result.stderr)
                self.assertNotIn("qel900_setInputState", result.stderr)
                self.assertNotIn("qel900_setCurrent", result.stderr)

    def test_the_plan_of_the_readme(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme) as f:
            plans = re.findall(r"```toml\n(.*?)```", f.read(), re.S)
        self.assertEqual(len(plans), 1)
        with tempfile.TemporaryDirectory() as dir:
            document = run_json(self, "run", self.write(dir, plans[0]),
                                resource=sim("KX320", "chemistry=li-ion,capacity=2.5,speed=4000"))
            summary = document["summary"]
            self.assertEqual(summary["stopped"], "completed")
            self.assertEqual(summary["steps_run"], summary["steps_planned"])
            self.assertEqual(len(summary["pulses"]), 30)

    def test_a_missing_plan(self):
        result = run("run", "/nonexistent/plan.toml", resource=self.CELL)
        self.assertEqual(result.returncode, 2)
        self.assertIn("/nonexistent/plan.toml: cannot read the plan", result.stderr)


THREE_SLOW_CELLS = ["--model", "KX310",
                    "--channel-source", "1:chemistry=li-ion,capacity=100",
                    "--channel-source", "2:chemistry=nimh,capacity=100,cells=3",
                    "--channel-source", "3:chemistry=lifepo4,capacity=100"]


def inputs_of(testcase, resource, channels):
    return [run_json(testcase, "--channel", str(c), "input", resource=resource)["input"]
            for c in channels]


class CellsInterrupted(unittest.TestCase):
    """Ctrl-C or a lost connection in the middle of a three-channel discharge
    on qel900-sim: every input ends off."""

    def start(self, resource, data):
        command = [TOOL, "--resource", resource, "--json", "discharge", "--channels", "1-3",
                   "--current", "1", "--cutoff", "2.0", "--interval", "0.05", "--csv", data]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=clean_environment())
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(data) and len(read_csv(data)) >= 9:
                return process
            time.sleep(0.05)
        process.kill()
        process.communicate()
        self.fail("the discharge did not get going")

    def test_ctrl_c_switches_every_input_off(self):
        server = SimServer(*THREE_SLOW_CELLS)
        try:
            with tempfile.TemporaryDirectory() as dir:
                data = os.path.join(dir, "cut.csv")
                process = self.start(server.resource, data)
                # Every channel draws its current (another client now would
                # share the instrument's one selected channel with the tool).
                drawing = {s["channel"] for s in read_csv(data) if float(s["current_A"]) > 0.99}
                self.assertEqual(drawing, {"1", "2", "3"})
                process.send_signal(signal.SIGINT)
                out, err = process.communicate(timeout=RUN_LIMIT_S)
                self.assertEqual(process.returncode, 130, err)
                document = read_output(out)
                self.assertEqual(document["summary"]["stopped"], "interrupted")
                self.assertTrue(document["summary"]["input_off"])
                self.assertEqual({r["stopped"] for r in document["summary"]["channels"]},
                                 {"interrupted"})
                self.assertEqual(len(read_csv(data)),
                                 sum(r["samples"] for r in document["summary"]["channels"]))
            self.assertEqual(inputs_of(self, server.resource, [1, 2, 3]), ["off"] * 3)
        finally:
            server.stop()

    def test_a_dropped_connection_still_ends_with_every_input_off(self):
        # The server drops every connection after its 150th message, in the
        # middle of the discharge; later connections are served again.
        server = SimServer(*THREE_SLOW_CELLS, "--close-after", "150")
        try:
            with tempfile.TemporaryDirectory() as dir:
                data = os.path.join(dir, "dropped.csv")
                result = subprocess.run(
                    [TOOL, "--resource", server.resource, "--json", "discharge", "--channels",
                     "1-3", "--current", "1", "--cutoff", "2.0", "--interval", "0.02",
                     "--csv", data],
                    capture_output=True, text=True, timeout=RUN_LIMIT_S, env=clean_environment())
                self.assertEqual(result.returncode, 1, result.stderr)
                summary = read_output(result.stdout)["summary"]
                self.assertEqual(summary["stopped"], "failed")
                self.assertTrue(summary["input_off"])
                self.assertEqual(summary["input_off_by"], "fresh session")
                self.assertIn("the input was switched off over a fresh session", result.stderr)
            self.assertEqual(inputs_of(self, server.resource, [1, 2, 3]), ["off"] * 3)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
