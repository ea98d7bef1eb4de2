"""The qel900 tool run as a user runs it: against the built-in simulator
(SIM resources, a fresh instrument in every process) and against a
qel900-sim helper process (one instrument that keeps its state between
commands). Each class is one CTest test; QEL900_TOOL and QEL900_SIM_SERVER
name the executables."""

import csv
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = os.environ.get("QEL900_TOOL", "qel900")
SIM_SERVER = os.environ.get("QEL900_SIM_SERVER", "")
# Every run of the tool is bounded, so a hang fails the test instead of CTest's timeout.
RUN_LIMIT_S = 60

SIM = "SIM::KX311::INSTR"
SIM_SINGLE = "SIM::KX320::INSTR"
# A 0.2 Ah cell, full at 4.2 V and empty at 3.0 V, with 0.05 ohm inside,
# discharged 600 times faster than real time.
CELL = dict(capacity=0.2, full=4.2, empty=3.0, resistance=0.05, speed=600)
CELL_RESOURCE = "SIM::KX320::source=battery,capacity={capacity},full={full},empty={empty}," \
                "resistance={resistance},speed={speed}::INSTR".format(**CELL)


def clean_environment():
    env = dict(os.environ)
    for name in ("QEL900_RESOURCE", "QEL900_SIM_OPTIONS"):
        env.pop(name, None)
    return env


def run(*args, resource=SIM, env=None, cwd=None):
    command = [TOOL] + (["--resource", resource] if resource else []) + list(args)
    return subprocess.run(command, capture_output=True, text=True, timeout=RUN_LIMIT_S,
                          env=env if env is not None else clean_environment(), cwd=cwd)


def read_output(text):
    """One JSON document, or the NDJSON stream of a monitor or a test: its
    records gathered as {"metadata", "samples" (also "points"), "summary"}."""
    lines = [line for line in text.splitlines() if line.strip()]
    records = [json.loads(line) for line in lines]
    if len(records) == 1 and "record" not in records[0]:
        return records[0]
    kinds = [record.pop("record") for record in records]
    assert kinds[0] == "metadata" and kinds[-1] == "summary", kinds
    assert set(kinds[1:-1]) <= {"sample"}, kinds
    samples = records[1:-1]
    return {"metadata": records[0], "samples": samples, "points": samples,
            "summary": records[-1]}


def run_json(testcase, *args, resource=SIM, expect=0):
    result = run("--json", *args, resource=resource)
    testcase.assertEqual(result.returncode, expect, result.stderr)
    return read_output(result.stdout)


def csv_rows(lines):
    """CSV rows as a reader that skips comment lines sees them."""
    return list(csv.DictReader(line for line in lines if not line.startswith("#")))


def read_csv(path):
    with open(path, newline="") as f:
        return csv_rows(f)


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


class SimServer:
    """qel900-sim as a helper process on ephemeral loopback ports."""

    def __init__(self, *options):
        if not SIM_SERVER:
            raise unittest.SkipTest("qel900-sim is not built")
        self.process = subprocess.Popen(
            [SIM_SERVER, "--listen", "127.0.0.1", "--socket-port", "auto", "--exit-on-eof",
             *options],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        line = ""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.5)
            if ready:
                line = self.process.stdout.readline()
                match = re.search(r"socket=[0-9.]+:(\d+)", line)
                if match:
                    self.socket_port = int(match.group(1))
                    return
            if self.process.poll() is not None:
                break
        self.stop()
        raise RuntimeError("qel900-sim did not report its ports: " + line)

    @property
    def resource(self):
        return "TCPIP::127.0.0.1::{}::SOCKET".format(self.socket_port)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


class Usage(unittest.TestCase):
    """Mistakes on the command line give exit status 2, a message and no data."""

    CASES = [
        ([], "usage: qel900"),
        (["frobnicate"], "unknown command"),
        (["get"], "missing argument"),
        (["get", "bogus"], "unknown setting"),
        (["get", "current", "most"], "max or min"),
        (["set", "current"], "missing argument"),
        (["set", "current", "1.5A"], "must be a number"),
        (["set", "current", "nan"], "must be a number"),
        (["measure", "resistance"], "measure takes"),
        (["mode", "cp"], "must be one of"),
        (["input", "maybe"], "on or off"),
        (["save", "1.5"], "whole number"),
        (["protection", "on"], "--level is required"),
        (["transient", "continuous", "--duty", "50"], "--frequency is required"),
        (["trigger", "source", "moon"], "must be one of"),
        (["discharge", "--current", "1"], "--cutoff is required"),
        (["discharge", "--current", "1", "--cutoff", "3", "--interval", "0"], "must be positive"),
        (["discharge", "--current", "1", "--cutoff", "3", "--bogus"], "unknown option"),
        (["sweep", "--mode", "cq", "--from", "0", "--to", "1", "--steps", "2"], "--mode must be"),
        (["sweep", "--mode", "cc", "--from", "0", "--to", "1", "--steps", "0"], "at least 1"),
        (["monitor", "--count", "0"], "at least 1"),
        (["--channel", "two", "identify"], "whole number"),
        (["--timeout"], "--timeout: 1 required MS missing"),
        (["monitor", "--count"], "--count: 1 required N missing"),
        (["--precision", "40", "identify"], "--precision must lie between 1 and 17"),
        (["--open-timeout", "-1", "identify"], "--open-timeout must not be negative"),
        (["identify", "extra"], "unexpected argument"),
        (["help", "frobnicate"], "unknown command"),
    ]

    def test_usage_errors(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                # A usage error never reaches the instrument.
                self.assertNotIn("using the built-in simulator", result.stderr)


class Help(unittest.TestCase):
    """Every command has a help text, reached two ways."""

    def test_global_values_are_named_as_in_the_readme(self):
        overview = run("--help").stdout
        for option, value in [("--resource", "NAME"), ("--channel", "N"), ("--timeout", "MS"),
                              ("--open-timeout", "MS"), ("--time-scale", "K"), ("--precision", "N")]:
            with self.subTest(option=option):
                self.assertRegex(overview, r"(?m)^  " + option + " " + value + r" +\w")

    def test_every_command_has_help(self):
        overview = run("help")
        self.assertEqual(overview.returncode, 0)
        names = re.findall(r"^  ([a-z]+)  ", overview.stdout.split("commands:")[1], re.M)
        self.assertGreaterEqual(set(names), {
            "identify", "measure", "monitor", "get", "set", "mode", "input", "short",
            "protection", "transient", "trigger", "save", "recall", "reset", "errors", "scpi",
            "discharge", "sweep"})
        for name in names:
            with self.subTest(command=name):
                by_help = run("help", name)
                by_option = run(name, "--help")
                self.assertEqual(by_help.returncode, 0)
                self.assertEqual(by_option.returncode, 0)
                self.assertTrue(by_help.stdout.startswith("usage: qel900 [global options] " + name),
                                by_help.stdout)
                # Every option of the command is listed with its meaning, and its
                # value under the name that the usage line gives it.
                usage = by_help.stdout.splitlines()[0]
                for option in re.findall(r"--[a-z-]+", usage):
                    value = re.search(r"(?:^|[ \[])" + option + r" ([^ \]\-][^ \]]*)", usage)
                    named = " " + re.escape(value.group(1)) if value else ""
                    self.assertRegex(by_help.stdout, r"(?m)^  " + option + named + r" +\w")
                self.assertEqual(by_help.stdout, by_option.stdout)


class CommandChecks:
    """Each command's output and exit status, against the instrument that
    self.resource names, freshly reset by prepare()."""

    resource = SIM

    def prepare(self):
        pass

    def tool(self, *args):
        return run(*args, resource=self.resource)

    def tool_json(self, *args):
        return run_json(self, *args, resource=self.resource)

    def test_identify(self):
        self.prepare()
        info = self.tool_json("identify")
        self.assertEqual(info["model"], "KX311")
        self.assertEqual(info["channels"], 2)
        self.assertEqual(info["driver_revision"], "B.00.00")
        self.assertIn("KX311", info["identification"])
        self.assertRegex(self.tool("identify").stdout, r"(?m)^model\s+KX311$")

    def test_measure_an_idle_supply(self):
        self.prepare()
        reading = self.tool_json("measure")
        self.assertEqual(set(reading), {"voltage_V", "current_A", "power_W"})
        self.assertAlmostEqual(reading["voltage_V"], 24.0, delta=0.01)
        self.assertAlmostEqual(reading["current_A"], 0.0, delta=1e-6)
        self.assertEqual(set(self.tool_json("measure", "voltage")), {"voltage_V"})
        text = self.tool("measure", "current")
        self.assertEqual(text.returncode, 0)
        self.assertRegex(text.stdout, r"^current_A\s+\S+\n$")

    def test_get_every_setting_in_every_form(self):
        self.prepare()
        names = ["channel", "current", "current:slew", "current:tlev", "current:trig",
                 "current:range", "resistance", "resistance:tlev", "resistance:trig",
                 "resistance:range", "voltage", "voltage:tlev", "voltage:trig", "voltage:slew"]
        for name in names:
            for form in ([], ["max"], ["min"]):
                with self.subTest(name=name, form=form):
                    value = self.tool_json("get", name, *form)
                    self.assertIsInstance(value["value"], (int, float))
        self.assertEqual(self.tool_json("get", "current", "max")["value"], 60.0)
        self.assertEqual(self.tool_json("get", "channel", "max")["value"], 2)
        self.assertRegex(self.tool("get", "current:slew", "max").stdout,
                         r"^current:slew max  \S+ A/s\n$")

    def test_settings_are_accepted(self):
        self.prepare()
        cases = [
            ["set", "current", "1.5"], ["set", "current:slew", "max"], ["set", "voltage", "min"],
            ["set", "resistance:range", "max"], ["set", "channel", "2"],
            ["mode", "cv"], ["mode", "cr"], ["input", "on"], ["input", "off"], ["short", "off"],
            ["protection", "on", "--level", "10", "--delay", "0.5"], ["protection", "off"],
            ["protection", "clear"],
            ["transient", "continuous", "--duty", "40", "--frequency", "1000"],
            ["transient", "pulse", "--width", "0.001"], ["transient", "toggle"],
            ["transient", "off"],
            ["trigger", "source", "timer", "--period", "0.5"], ["trigger", "source", "bus"],
            ["trigger", "now"], ["trigger", "abort"], ["trigger", "wait"],
            ["save", "3"], ["recall", "3"], ["reset"], ["scpi", "CURR 2"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.tool(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIsInstance(self.tool_json(*args), dict)

    def test_state_queries(self):
        self.prepare()
        self.assertEqual(self.tool_json("mode"), {"mode": "cc"})
        self.assertEqual(self.tool_json("input"), {"input": "off"})
        self.assertEqual(self.tool_json("short"), {"short": "off"})
        self.assertEqual(self.tool_json("trigger"), {"source": "hold"})
        self.assertEqual(self.tool_json("protection")["protection"], "off")
        self.assertEqual(self.tool_json("transient")["mode"], "continuous")
        self.assertRegex(self.tool("input").stdout, r"^input\s+off\n$")

    def test_scpi_query_in_one_message(self):
        self.prepare()
        result = self.tool("scpi", "CURR 1.5;:CURR?")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertAlmostEqual(float(result.stdout), 1.5)
        self.assertEqual(self.tool_json("scpi", "*IDN?")["reply"].split(",")[1], "KX311")

    def test_errors_of_an_empty_queue(self):
        self.prepare()
        self.assertEqual(self.tool("errors").stdout, "no errors\n")
        self.assertEqual(self.tool_json("errors"), {"errors": []})


class BuiltInSimulator(CommandChecks, unittest.TestCase):
    """Each command against the in-process simulator."""

    def test_default_resource_is_the_simulator_and_said_once(self):
        result = run("identify", resource=None)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("built-in simulator SIM::KX311::INSTR"), 1)
        self.assertRegex(result.stdout, r"model\s+KX311")

    def test_resource_from_the_setting(self):
        env = clean_environment()
        env["QEL900_RESOURCE"] = SIM_SINGLE
        result = run("--json", "identify", resource=None, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["model"], "KX320")
        self.assertNotIn("built-in simulator", result.stderr)

    def test_a_single_input_model(self):
        info = run_json(self, "identify", resource=SIM_SINGLE)
        self.assertEqual((info["model"], info["channels"]), ("KX320", 1))
        self.assertTrue(info["simulated"])


class Refusals(unittest.TestCase):
    """Refusals are exit status 1 and explained in the instrument's terms."""

    def test_instrument_refusal_shows_the_driver_message_and_the_queue(self):
        result = run("set", "current:slew", "1e12")
        self.assertEqual(result.returncode, 1)
        self.assertIn("ScpiInstrument error detected (QEL900_INSTR_ERROR_DETECTED, 0xBFFC0D07)",
                      result.stderr)
        self.assertRegex(result.stderr, r"instrument error -2\d\d: ")
        document = json.loads(run("--json", "set", "current:slew", "1e12").stdout)
        self.assertLess(document["error"]["status"], 0)
        self.assertEqual(document["error"]["status_name"], "QEL900_INSTR_ERROR_DETECTED")
        self.assertEqual(document["error"]["status_hex"], "0xBFFC0D07")
        self.assertEqual(document["error"]["operation"], "qel900_setCurrent")
        self.assertTrue(document["error"]["instrument_errors"])

    def test_refusals_in_the_instruments_words(self):
        cases = [
            (["save", "7"], SIM, r"state memory 7 does not exist: the KX311 keeps setups in "
                                 r"memories 0 to 6"),
            (["recall", "-1"], SIM, r"state memory -1 does not exist"),
            (["trigger", "source", "timer"], SIM_SINGLE,
             r"the KX320 is a single-input load: it has no line or timer trigger; its sources "
             r"are bus, external and hold"),
            (["trigger", "source", "line"], SIM_SINGLE, r"the KX320 is a single-input load"),
            (["--channel", "3", "identify"], SIM_SINGLE, r"the KX320 has 1 channel: --channel "
                                                         r"takes 1 only"),
            (["--channel", "3", "identify"], SIM, r"the KX311 has 2 channels: --channel takes "
                                                  r"1 to 2"),
            (["set", "current", "80"], SIM, r"80 A is outside what the KX311 can set: its "
                                            r"largest current:range holds 60 A"),
            (["set", "current", "-1"], SIM, r"-1 A is outside what the KX311 can set: "
                                            r"current is never negative"),
            (["set", "resistance", "-5"], SIM, r"-5 ohm is outside what the KX311 can set: "
                                               r"resistance is never negative"),
            (["set", "resistance", "0.01"], SIM, r"0\.01 ohm is outside every range of the "
                                                 r"KX311: the lowest resistance it can set is "
                                                 r"0\.033 ohm"),
            (["sweep", "--mode", "cr", "--from", "0.5", "--to", "100", "--steps", "3"], SIM,
             r"the sweep from 0\.5 to 100 ohm leaves what the KX311 can set in one range"),
        ]
        for args, resource, explanation in cases:
            with self.subTest(args=args, resource=resource):
                result = run(*args, resource=resource)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, "qel900: " + explanation)
                # Statuses are names and hex, never bare decimals.
                self.assertNotRegex(result.stderr, r"status -?\d{5,}")

    def test_driver_refusals(self):
        cases = [
            (["scpi", "BOGUS:HEADER?"], SIM),
            # A bus trigger is ignored while the source is hold, as after a reset.
            (["trigger", "bus"], SIM),
        ]
        for args, resource in cases:
            with self.subTest(args=args):
                result = run(*args, resource=resource)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("failed:", result.stderr)

    def test_text_summary_has_no_empty_headings(self):
        # A sweep refused before it starts has an error without instrument errors.
        sweep = run("sweep", "--mode", "cc", "--from", "1", "--to", "100", "--steps", "3")
        self.assertEqual(sweep.returncode, 1)
        self.assertRegex(sweep.stdout, r"(?m)^error:\nmessage +100 A is outside")
        self.assertNotIn("instrument_errors", sweep.stdout)


class Ranges(unittest.TestCase):
    """A level beyond the present range brings the range that holds it, and says so."""

    def test_a_level_chooses_its_range(self):
        cases = [
            ("resistance", "8", "resistance:range changed to 1000 ohm"),
            ("resistance", "0.5", "resistance:range changed to 1 ohm"),
            ("resistance:tlev", "2", "resistance:range changed to 1000 ohm"),
            ("current", "30", "current:range changed to 60 A"),
        ]
        server = SimServer()
        try:
            for name, value, note in cases:
                with self.subTest(name=name, value=value):
                    run_json(self, "reset", resource=server.resource)
                    # The low current range first, so that 30 A needs the high one.
                    run_json(self, "set", "current:range", "6", resource=server.resource)
                    result = run("--json", "set", name, value, resource=server.resource)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(note, result.stderr)
                    self.assertIn(note, json.loads(result.stdout)["range_changed"])
                    got = run_json(self, "get", name, resource=server.resource)["value"]
                    self.assertAlmostEqual(got, float(value))
            # A value that the present range holds changes no range.
            run_json(self, "reset", resource=server.resource)
            quiet = run("set", "resistance", "20", resource=server.resource)
            self.assertEqual(quiet.returncode, 0, quiet.stderr)
            self.assertNotIn("changed", quiet.stderr)
        finally:
            server.stop()

    def test_a_cr_sweep_below_ten_ohm_on_the_built_in_simulator(self):
        document = run_json(self, "sweep", "--mode", "cr", "--from", "2", "--to", "8",
                            "--steps", "4", "--dwell", "0.01")
        self.assertEqual(document["summary"]["points"], 4)
        for point in document["points"]:
            expected = 24.0 / (point["setpoint_ohm"] + 0.05)
            self.assertAlmostEqual(point["current_A"], expected, delta=0.01 * expected)


class ReadmeExamples(unittest.TestCase):
    """The shell examples of the README's tool section run as written on the
    built-in simulator (those that name no real instrument or fixed port)."""

    def test_examples_run(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme) as f:
            text = f.read()
        section = text.split("## The command-line tool `qel900`")[1].split("\n## ")[0]
        blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
        examples = [line for block in blocks for line in block.splitlines()
                    if "qel900 " in line and not re.search(r"TCPIP|ASRL|5025", block)]
        self.assertGreaterEqual(len(examples), 9)
        with tempfile.TemporaryDirectory() as dir:
            os.symlink(os.path.abspath(TOOL), os.path.join(dir, "qel900"))
            env = clean_environment()
            env["PATH"] = dir + os.pathsep + env.get("PATH", "")
            for line in examples:
                with self.subTest(example=line):
                    result = subprocess.run(["bash", "-c", "set -o pipefail; " + line],
                                            capture_output=True, text=True, cwd=dir, env=env,
                                            timeout=RUN_LIMIT_S)
                    self.assertEqual(result.returncode, 0, result.stderr)


    def test_a_missing_instrument(self):
        result = run("identify", resource="TCPIP::127.0.0.1::1::SOCKET")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot open TCPIP::127.0.0.1::1::SOCKET: ", result.stderr)
        document = json.loads(run("--json", "identify", resource="TCPIP::127.0.0.1::1::SOCKET").stdout)
        self.assertIn("error", document)


def expected_cell(current, end_voltage, cell=CELL):
    """Charge and energy that the linear cell model gives up at a constant
    current until its voltage under load is end_voltage. Comparing at the end
    voltage the tool saw keeps a late last sample on a busy machine from
    counting as an error of the tool."""
    span = cell["full"] - cell["empty"]
    drop = current * cell["resistance"]
    remaining = min(1.0, max(0.0, (end_voltage - cell["empty"] + drop) / span))
    charge = cell["capacity"] * (1.0 - remaining)
    mean_voltage = cell["empty"] - drop + span * (1.0 + remaining) / 2.0
    return charge, charge * mean_voltage


# Ah and Wh agree with the cell within 1 %.
TOLERANCE = 0.01


class Discharge(unittest.TestCase):
    """The battery test against a simulated cell."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_to_the_cutoff_agrees_with_the_cell(self):
        current, cutoff, interval = 1.0, 3.2, 2.0
        result = run("--json", "discharge", "--current", str(current), "--cutoff", str(cutoff),
                     "--interval", str(interval), "--csv", self.path("cell.csv"),
                     "--plot", self.path("cell.png"), resource=CELL_RESOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)
        document = read_output(result.stdout)
        summary = document["summary"]
        self.assertEqual(summary["stopped"], "cutoff")
        self.assertTrue(summary["input_off"])
        self.assertLess(summary["end_voltage_V"], cutoff)
        charge, energy = expected_cell(current, summary["end_voltage_V"])
        self.assertAlmostEqual(summary["charge_Ah"], charge, delta=TOLERANCE * charge)
        self.assertAlmostEqual(summary["energy_Wh"], energy, delta=TOLERANCE * energy)
        rows = read_csv(self.path("cell.csv"))
        self.assertEqual(len(rows), summary["samples"])
        self.assertEqual(len(rows), len(document["samples"]))
        times = [float(r["time_s"]) for r in rows]
        self.assertEqual(times, sorted(times))
        # The CSV carries six significant digits.
        self.assertAlmostEqual(float(rows[-1]["charge_Ah"]), summary["charge_Ah"],
                               delta=1e-5 * summary["charge_Ah"])
        self.assertTrue(is_png(self.path("cell.png")))

    def test_against_qel900_sim_with_a_time_scale(self):
        cell_options = sum((["--" + key, str(value)] for key, value in CELL.items()), [])
        server = SimServer("--model", "KX320", "--source", "battery", *cell_options)
        try:
            current, cutoff = 2.0, 3.5
            summary = run_json(self, "--time-scale", str(CELL["speed"]), "discharge", "--current",
                               str(current), "--cutoff", str(cutoff), "--interval", "2",
                               resource=server.resource)["summary"]
        finally:
            server.stop()
        self.assertEqual(summary["stopped"], "cutoff")
        # Here the tool integrates over its own clock while the cell runs down on the
        # simulator's, in another process: every scheduling delay between the two is
        # multiplied by the speed factor, so a loaded machine needs a wider margin.
        charge, energy = expected_cell(current, summary["end_voltage_V"])
        tolerance = 5 * TOLERANCE
        self.assertAlmostEqual(summary["charge_Ah"], charge, delta=tolerance * charge)
        self.assertAlmostEqual(summary["energy_Wh"], energy, delta=tolerance * energy)

    def test_bench_options_from_the_setting(self):
        env = clean_environment()
        env["QEL900_SIM_OPTIONS"] = CELL_RESOURCE.split("::")[2]
        current, cutoff = 1.0, 3.6
        result = run("--json", "discharge", "--current", str(current), "--cutoff", str(cutoff),
                     "--interval", "5", resource="SIM::KX320::INSTR", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = read_output(result.stdout)["summary"]
        charge, _ = expected_cell(current, summary["end_voltage_V"])
        self.assertAlmostEqual(summary["charge_Ah"], charge, delta=TOLERANCE * charge)

    def test_time_limit(self):
        summary = run_json(self, "discharge", "--current", "1", "--cutoff", "3.0", "--max-time",
                           "60", "--interval", "5", resource=CELL_RESOURCE)["summary"]
        self.assertEqual(summary["stopped"], "time limit")
        self.assertGreaterEqual(summary["duration_s"], 60)
        self.assertTrue(summary["input_off"])

    def test_a_discharge_that_cannot_start_fails_with_the_reason(self):
        # A 24 V supply and a 30 V cutoff: nothing to discharge is no success.
        result = run("--json", "discharge", "--current", "1", "--cutoff", "30")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("the source is at 24 V, already below the cutoff of 30 V", result.stderr)
        summary = read_output(result.stdout)["summary"]
        self.assertEqual(summary["stopped"], "not started")
        self.assertEqual(summary["samples"], 0)
        self.assertTrue(summary["input_off"])

    def test_qel900_sim_tells_its_speed_itself(self):
        cell_options = sum((["--" + key, str(value)] for key, value in CELL.items()), [])
        server = SimServer("--model", "KX320", "--source", "battery", *cell_options)
        try:
            current, cutoff = 2.0, 3.5
            result = run("--json", "discharge", "--current", str(current), "--cutoff",
                         str(cutoff), "--interval", "2", resource=server.resource)
        finally:
            server.stop()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("time runs 600 times faster", result.stderr)
        summary = read_output(result.stdout)["summary"]
        self.assertEqual(summary["stopped"], "cutoff")
        # Simulated hours, not the few wall-clock seconds the test took.
        self.assertGreater(summary["duration_s"], 100)
        charge, _ = expected_cell(current, summary["end_voltage_V"])
        self.assertAlmostEqual(summary["charge_Ah"], charge, delta=5 * TOLERANCE * charge)

    def test_plot_formats_follow_the_extension(self):
        magic = {"png": b"\x89PNG\r\n\x1a\n", "svg": b"<?xml", "pdf": b"%PDF"}
        for extension, head in magic.items():
            with self.subTest(extension=extension):
                plot = self.path("cell." + extension.upper())
                result = run("discharge", "--current", "2", "--cutoff", "3.9", "--interval",
                             "10", "--plot", plot, resource=CELL_RESOURCE)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(plot, "rb") as f:
                    self.assertEqual(f.read(len(head)), head)

    def test_plot_problems_are_found_before_the_test(self):
        empty = self.path("nothing-here")
        os.mkdir(empty)
        no_gnuplot = clean_environment()
        no_gnuplot["PATH"] = empty
        cases = [
            (["--plot", self.path("cell.jpg")], None, 2, "--plot takes a file ending in .png, "
                                                         ".svg or .pdf"),
            (["--plot", self.path("missing/cell.png")], None, 1, "cannot write the plot into"),
            (["--plot", self.path("cell.png")], no_gnuplot, 1, "gnuplot is not installed"),
        ]
        for extra, env, status, message in cases:
            with self.subTest(extra=extra):
                result = run("discharge", "--current", "1", "--cutoff", "3", *extra,
                             resource=CELL_RESOURCE, env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                # Nothing reached the instrument.
                self.assertNotIn("time runs", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_text_summary(self):
        result = run("discharge", "--current", "2", "--cutoff", "3.5", "--interval", "10",
                     resource=CELL_RESOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)
        for field in ("duration_s", "charge_Ah", "energy_Wh", "end_voltage_V", "stopped"):
            self.assertRegex(result.stdout, r"(?m)^" + field + r"\s+\S")

    def test_hostile_file_names(self):
        csv_name = "<touch csv-ran;a'b\"c`touch tick-ran`.csv"
        png_name = "|touch png-ran;$(touch dollar-ran) 'x\".png"
        result = run("discharge", "--current", "1", "--cutoff", "3.9", "--interval", "10",
                     "--csv", csv_name, "--plot", png_name, resource=CELL_RESOURCE,
                     cwd=self.dir.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(read_csv(self.path(csv_name)))
        self.assertTrue(is_png(self.path(png_name)))
        self.assertEqual(sorted(os.listdir(self.dir.name)), sorted([csv_name, png_name]))

    def test_an_unwritable_csv_stops_before_the_input_goes_on(self):
        result = run("discharge", "--current", "1", "--cutoff", "3", "--csv",
                     self.path("missing/dir/x.csv"), resource=CELL_RESOURCE)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write", result.stderr)
        self.assertNotIn("built-in simulator", result.stderr)


class Sweep(unittest.TestCase):
    """Curves against the default bench supply: 24 V behind 0.05 ohm."""

    def test_constant_current_curve(self):
        with tempfile.TemporaryDirectory() as dir:
            data, plot = os.path.join(dir, "iv.csv"), os.path.join(dir, "iv.png")
            document = run_json(self, "sweep", "--mode", "cc", "--from", "0", "--to", "10",
                                "--steps", "11", "--dwell", "0.01", "--csv", data, "--plot", plot)
            summary = document["summary"]
            self.assertEqual(summary["stopped"], "completed")
            self.assertTrue(summary["input_off"])
            self.assertEqual(summary["points"], 11)
            rows = read_csv(data)
            self.assertEqual(len(rows), 11)
            for row in rows:
                current = float(row["setpoint_A"])
                self.assertAlmostEqual(float(row["current_A"]), current, delta=1e-3)
                self.assertAlmostEqual(float(row["voltage_V"]), 24.0 - 0.05 * current, delta=1e-2)
            self.assertTrue(is_png(plot))

    def test_constant_resistance_and_voltage(self):
        for mode, low, high in [("cr", "10", "100"), ("cv", "23.9", "23.99")]:
            with self.subTest(mode=mode):
                document = run_json(self, "sweep", "--mode", mode, "--from", low, "--to", high,
                                    "--steps", "4", "--dwell", "0.01")
                self.assertEqual(document["summary"]["points"], 4)
                self.assertEqual(len(document["points"]), 4)

    def test_a_tripped_protection_ends_the_sweep(self):
        # Holding 20 V on the 24 V supply would take 80 A: more than the load may sink.
        result = run("--json", "sweep", "--mode", "cv", "--from", "20", "--to", "23", "--steps",
                     "4", "--dwell", "0.01")
        self.assertEqual(result.returncode, 1)
        self.assertIn("protection switched the input off", result.stderr)
        summary = read_output(result.stdout)["summary"]
        self.assertEqual(summary["stopped"], "protection tripped")
        self.assertLess(summary["points"], 4)

    def test_a_sweep_beyond_the_limits_runs_no_step(self):
        result = run("--json", "sweep", "--mode", "cc", "--from", "1", "--to", "1000", "--steps",
                     "3", "--dwell", "0.01")
        self.assertEqual(result.returncode, 1)
        summary = read_output(result.stdout)["summary"]
        self.assertEqual(summary["stopped"], "failed")
        self.assertTrue(summary["input_off"])
        self.assertEqual(summary["points"], 0)
        self.assertIn("1000 A is outside what the KX311 can set", summary["error"]["message"])
        # The 50.5 A step in the middle was never programmed either.
        self.assertNotIn("qel900_setCurrent", result.stderr)


class Monitor(unittest.TestCase):
    def test_counted_samples(self):
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "m.csv")
            document = run_json(self, "monitor", "--count", "3", "--interval", "0.05", "--csv", data)
            self.assertEqual(len(document["samples"]), 3)
            self.assertEqual(len(read_csv(data)), 3)
        text = run("monitor", "--count", "2", "--interval", "0.05")
        self.assertEqual(text.returncode, 0)
        self.assertEqual(len(text.stdout.splitlines()), 3)


class SimServerCommands(CommandChecks, unittest.TestCase):
    """Each command against qel900-sim, whose one instrument keeps its
    settings from command to command."""

    @classmethod
    def setUpClass(cls):
        cls.server = SimServer()
        cls.resource = cls.server.resource

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def prepare(self):
        self.tool_json("reset")
        self.tool_json("errors")

    def test_input_on_while_a_protection_is_latched_names_the_way_out(self):
        self.prepare()
        # Holding 20 V on the 24 V supply would take 80 A: the protection trips and stays tripped.
        self.tool("scpi", "MODE:VOLT", "VOLT 20", "INP ON")
        try:
            result = self.tool("input", "on")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("the input is held off by a tripped protection: 'qel900 protection clear' "
                          "releases it", result.stderr)
        finally:
            self.tool_json("reset")
            self.tool_json("protection", "clear")
        self.assertEqual(self.tool("input", "on").returncode, 0)
        self.tool_json("input", "off")

    def test_settings_persist(self):
        self.prepare()
        self.tool_json("set", "current", "1.5")
        self.assertEqual(self.tool_json("get", "current")["value"], 1.5)
        self.tool_json("mode", "cr")
        self.assertEqual(self.tool_json("mode"), {"mode": "cr"})
        self.tool_json("input", "on")
        self.assertEqual(self.tool_json("input"), {"input": "on"})
        self.tool_json("input", "off")

    def test_save_and_recall(self):
        self.prepare()
        self.tool_json("set", "voltage", "12")
        self.tool_json("save", "2")
        self.tool_json("set", "voltage", "5")
        self.tool_json("recall", "2")
        self.assertEqual(self.tool_json("get", "voltage")["value"], 12.0)

    def test_channels_are_separate(self):
        self.prepare()
        self.tool_json("--channel", "2", "set", "current", "2.5")
        self.assertEqual(self.tool_json("--channel", "2", "get", "current")["value"], 2.5)
        self.assertEqual(self.tool_json("--channel", "1", "get", "current")["value"], 0.0)

    def test_errors_drains_the_queue(self):
        self.prepare()
        # Reading the event register in the same message hides the error from
        # the tool's own check, so it stays queued in the instrument.
        run("scpi", "CURR 1000;*ESR?", resource=self.resource)
        first = self.tool_json("errors")["errors"]
        self.assertEqual([e["code"] for e in first], [-222])
        self.assertEqual(self.tool_json("errors"), {"errors": []})

    def test_bus_trigger_with_the_bus_source(self):
        self.prepare()
        self.tool_json("trigger", "source", "bus")
        self.assertEqual(self.tool_json("trigger"), {"source": "bus"})
        self.tool_json("trigger", "bus")

    def test_sweep_leaves_the_input_off(self):
        self.prepare()
        summary = self.tool_json("sweep", "--mode", "cc", "--from", "1", "--to", "2", "--steps",
                                 "2", "--dwell", "0.01")["summary"]
        self.assertEqual(summary["stopped"], "completed")
        self.assertEqual(self.tool_json("input"), {"input": "off"})
        self.assertEqual(self.tool_json("mode"), {"mode": "cc"})

    def test_identify_over_the_socket(self):
        info = self.tool_json("identify")
        self.assertEqual(info["model"], "KX311")
        # qel900-sim says that it is a simulator when asked.
        self.assertTrue(info["simulated"])


class DischargeStarter:
    """Starts a discharge that only a signal or a failure can end, and waits
    until it has taken a few samples."""

    def start_discharge(self, resource, data):
        command = [TOOL, "--resource", resource, "--json",
                   "discharge", "--current", "1", "--cutoff", "3.0", "--interval", "0.05",
                   "--csv", data]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=clean_environment())
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(data) and len(read_csv(data)) >= 3:
                return process
            time.sleep(0.05)
        process.kill()
        process.communicate()
        self.fail("the discharge did not get going")


class InterruptInProcess(DischargeStarter, unittest.TestCase):
    """Ctrl-C in the middle of a discharge on the built-in simulator."""

    def test_ctrl_c_in_process_keeps_every_sample(self):
        with tempfile.TemporaryDirectory() as dir:
            data = os.path.join(dir, "cut.csv")
            # A large cell at real speed: only the signal can end this test.
            process = self.start_discharge(
                "SIM::KX320::source=battery,capacity=100::INSTR", data)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=RUN_LIMIT_S)
            self.assertEqual(process.returncode, 130, err)
            document = read_output(out)
            summary = document["summary"]
            self.assertEqual(summary["stopped"], "interrupted")
            self.assertTrue(summary["input_off"])
            self.assertEqual(len(read_csv(data)), summary["samples"])
            self.assertEqual(len(document["samples"]), summary["samples"])


class Interrupt(DischargeStarter, unittest.TestCase):
    """A signal or a lost connection in the middle of a discharge on qel900-sim."""

    def test_signal_switches_the_input_off_and_keeps_every_sample(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as dir:
                # A large cell at real speed: only the signal can end this test.
                server = SimServer("--source", "battery", "--capacity", "100")
                try:
                    data = os.path.join(dir, "cut.csv")
                    process = self.start_discharge(server.resource, data)
                    process.send_signal(sig)
                    out, err = process.communicate(timeout=RUN_LIMIT_S)
                    self.assertEqual(process.returncode, 128 + sig, err)
                    document = read_output(out)
                    summary = document["summary"]
                    self.assertEqual(summary["stopped"], "interrupted")
                    self.assertTrue(summary["input_off"])
                    self.assertEqual(len(read_csv(data)), summary["samples"])
                    self.assertEqual(len(document["samples"]), summary["samples"])
                    after = run_json(self, "input", resource=server.resource)
                    self.assertEqual(after, {"input": "off"})
                finally:
                    server.stop()

    def test_lost_connection_keeps_the_samples(self):
        with tempfile.TemporaryDirectory() as dir:
            server = SimServer("--source", "battery", "--capacity", "100")
            data = os.path.join(dir, "lost.csv")
            try:
                process = self.start_discharge(server.resource, data)
            finally:
                server.process.kill()
                server.stop()
            out, err = process.communicate(timeout=RUN_LIMIT_S)
            self.assertEqual(process.returncode, 1, err)
            summary = read_output(out)["summary"]
            self.assertEqual(summary["stopped"], "failed")
            self.assertEqual(len(read_csv(data)), summary["samples"])
            self.assertIn("WARNING: the input could not be switched off", err)


class Safety(DischargeStarter, unittest.TestCase):
    """A connection that the instrument drops while the input is on: the tool
    switches the input off over a fresh session and says whether it could."""

    def test_a_dropped_connection_still_ends_with_the_input_off(self):
        with tempfile.TemporaryDirectory() as dir:
            # The server drops every connection after its 40th message, in the
            # middle of the discharge; later connections are served again.
            server = SimServer("--source", "battery", "--capacity", "100", "--close-after", "40")
            try:
                data = os.path.join(dir, "dropped.csv")
                command = [TOOL, "--resource", server.resource, "--json", "discharge",
                           "--current", "1", "--cutoff", "3.0", "--interval", "0.05",
                           "--csv", data]
                result = subprocess.run(command, capture_output=True, text=True,
                                        timeout=RUN_LIMIT_S, env=clean_environment())
                self.assertEqual(result.returncode, 1, result.stderr)
                summary = read_output(result.stdout)["summary"]
                self.assertEqual(summary["stopped"], "failed")
                self.assertTrue(summary["input_off"])
                self.assertEqual(summary["input_off_by"], "fresh session")
                self.assertEqual(summary["error"]["status_name"], "VI_ERROR_CONN_LOST")
                self.assertIn("the input was switched off over a fresh session", result.stderr)
                self.assertNotIn("may still be on", result.stderr)
                self.assertEqual(len(read_csv(data)), summary["samples"])
                # A client of its own confirms it.
                self.assertEqual(run_json(self, "input", resource=server.resource),
                                 {"input": "off"})
            finally:
                server.stop()

    def test_a_sweep_on_a_dropped_connection_too(self):
        # On channel 2 of a mainframe: the fresh session must switch off that one.
        server = SimServer("--close-after", "30")
        try:
            result = run("--json", "--channel", "2", "sweep", "--mode", "cc", "--from", "0.1",
                         "--to", "2", "--steps", "20", "--dwell", "0.01",
                         resource=server.resource)
            self.assertEqual(result.returncode, 1, result.stderr)
            summary = read_output(result.stdout)["summary"]
            self.assertTrue(summary["input_off"])
            self.assertEqual(summary["input_off_by"], "fresh session")
            for channel in ("1", "2"):
                self.assertEqual(run_json(self, "--channel", channel, "input",
                                          resource=server.resource), {"input": "off"})
        finally:
            server.stop()

    def test_an_instrument_that_is_gone_is_said_plainly(self):
        with tempfile.TemporaryDirectory() as dir:
            server = SimServer("--source", "battery", "--capacity", "100")
            data = os.path.join(dir, "gone.csv")
            try:
                process = self.start_discharge(server.resource, data)
            finally:
                server.process.kill()
                server.stop()
            started = time.monotonic()
            out, err = process.communicate(timeout=RUN_LIMIT_S)
            self.assertEqual(process.returncode, 1, err)
            summary = read_output(out)["summary"]
            self.assertFalse(summary["input_off"])
            self.assertIn("WARNING: the input could not be switched off after 3 tries", err)
            self.assertEqual(err.count("over a fresh session:"), 3)


def leave_a_refusal(server):
    """Another client, PyVISA where it is installed (else a raw socket), leaves
    a refusal in the instrument's error queue."""
    try:
        import pyvisa
        manager = pyvisa.ResourceManager("@py")
    except (ImportError, OSError, ValueError):
        manager = None
    if manager:
        instrument = manager.open_resource(server.resource, read_termination="\n",
                                           write_termination="\n", timeout=10000)
        instrument.write("CURR 99999")
        instrument.query("*OPC?")
        instrument.close()
        manager.close()
        return
    import socket
    with socket.create_connection(("127.0.0.1", server.socket_port), timeout=10) as peer:
        peer.sendall(b"CURR 99999\n*OPC?\n")
        peer.recv(100)


class OpenFailures(unittest.TestCase):
    """Why an open failed, in the VISA library's words, with the status name and hex."""

    def test_the_reason_of_each_failure(self):
        cases = [
            ("TCPIP::127.0.0.1::1::SOCKET", r"connection to 127\.0\.0\.1:1 refused"),
            ("TCPIP::nonexistent.invalid::5025::SOCKET", r"host 'nonexistent\.invalid' not found"),
            ("SIM::KX999::INSTR", r"unknown model 'KX999'"),
            ("SIM::KX320::speed=fast::INSTR", r"speed"),
            ("ASRL/dev/null::INSTR", r"/dev/null"),
        ]
        for resource, reason in cases:
            with self.subTest(resource=resource):
                result = run("identify", resource=resource)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, r"^qel900: cannot open " + re.escape(resource) +
                                 ": .*" + reason + r".* \(VI_ERROR_[A-Z_]+, 0xBFFF[0-9A-F]{4}\)\n$")
                self.assertNotIn("resource not found", result.stderr)
                error = json.loads(run("--json", "identify", resource=resource).stdout)["error"]
                self.assertRegex(error["status_name"], r"^VI_ERROR_")
                self.assertRegex(error["status_hex"], r"^0x[0-9A-F]{8}$")
                self.assertRegex(error["reason"], reason)

    def test_a_malformed_name(self):
        result = run("identify", resource="TCPIP::::SOCKET")
        self.assertEqual(result.returncode, 1)
        self.assertIn("(VI_ERROR_INV_RSRC_NAME, 0xBFFF0012)", result.stderr)

    def test_errors_left_by_another_client_are_a_warning(self):
        server = SimServer()
        try:
            leave_a_refusal(server)
            result = run("--json", "identify", resource=server.resource)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(json.loads(result.stdout)["model"], "KX311")
            self.assertRegex(result.stderr, r"warning: left in the instrument's error queue "
                                            r"before this command: -222 ")
            # Read once, they are gone.
            again = run("identify", resource=server.resource)
            self.assertNotIn("left in the instrument's error queue", again.stderr)
        finally:
            server.stop()


class Scpi(unittest.TestCase):
    """Raw SCPI: one message per argument, stdin, and the interactive shell."""

    def test_each_argument_is_a_message(self):
        result = run("scpi", "CURR 1.5", "CURR?", "*IDN?")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        self.assertAlmostEqual(float(lines[0]), 1.5)
        self.assertIn("KX311", lines[1])

    def test_messages_from_stdin(self):
        script = "CURR 2\n\n# a comment\nCURR?\nMEAS:VOLT?\n"
        result = subprocess.run([TOOL, "--resource", SIM, "--json", "scpi", "-"], input=script,
                                capture_output=True, text=True, timeout=RUN_LIMIT_S,
                                env=clean_environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        records = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([r["command"] for r in records], ["CURR 2", "CURR?", "MEAS:VOLT?"])
        self.assertAlmostEqual(float(records[1]["reply"]), 2.0)

    def test_the_first_refusal_ends_the_run(self):
        result = run("scpi", "CURR 999", "CURR?")
        self.assertEqual(result.returncode, 1)
        self.assertIn("instrument error -222", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_shell_from_a_pipe_prints_replies_and_errors(self):
        script = "CURR 2\nCURR?\nCURR 999\nBOGUS?\nMEAS:VOLT?\nquit\nCURR?\n"
        result = subprocess.run([TOOL, "--resource", SIM, "shell"], input=script,
                                capture_output=True, text=True, timeout=RUN_LIMIT_S,
                                env=clean_environment())
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual([float(x) for x in result.stdout.split()], [2.0, 24.0])
        self.assertIn("instrument error -222: Data out of range", result.stderr)
        self.assertIn("instrument error -113: Undefined header", result.stderr)

    def test_shell_on_a_terminal_has_history(self):
        import pty
        primary, secondary = pty.openpty()
        env = clean_environment()
        env["TERM"] = "xterm"
        env.pop("INPUTRC", None)
        process = subprocess.Popen([TOOL, "--resource", SIM, "shell"], stdin=secondary,
                                   stdout=secondary, stderr=secondary, env=env, close_fds=True)
        os.close(secondary)
        seen = b""

        def wait_for(pattern, count=1):
            nonlocal seen
            deadline = time.monotonic() + 20
            while seen.count(pattern) < count and time.monotonic() < deadline:
                ready, _, _ = select.select([primary], [], [], 0.5)
                if ready:
                    try:
                        seen += os.read(primary, 4096)
                    except OSError:
                        break
            return seen.count(pattern) >= count

        try:
            self.assertTrue(wait_for(b"qel900> "), seen)
            os.write(primary, b"*IDN?\r")
            self.assertTrue(wait_for(b"SIM00001,1.0\r\n"), seen)
            # The up arrow brings the last line back.
            os.write(primary, b"\x1b[A\r")
            self.assertTrue(wait_for(b"SIM00001,1.0\r\n", 2), seen)
            os.write(primary, b"quit\r")
            self.assertEqual(process.wait(timeout=RUN_LIMIT_S), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(primary)


class Timeouts(unittest.TestCase):
    """--timeout and --open-timeout bound the open and its identity query."""

    def test_an_instrument_that_never_answers(self):
        import socket
        # A peer that takes the connection and never says a word.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            resource = "TCPIP::127.0.0.1::{}::SOCKET".format(silent.getsockname()[1])
            for option in ("--timeout", "--open-timeout"):
                with self.subTest(option=option):
                    result = run(option, "300", "identify", resource=resource)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    # Which bound fires first, the tool's or the session's own, depends on
                    # how busy the machine is; either way it is a timeout, said as one.
                    self.assertRegex(result.stderr, r"(no connection and identity within 300 ms|"
                                     r"did not answer its identity query in time) \(VI_ERROR_TMO, 0xBFFF0015\)")
                    document = read_output(run("--json", option, "300", "identify",
                                               resource=resource).stdout)
                    self.assertEqual(document["error"]["status_name"], "VI_ERROR_TMO")

    def test_a_slow_identity_opens_with_a_longer_timeout(self):
        # Every reply comes after 2.2 s: more than the driver's default 2 s.
        server = SimServer("--reply-delay", "2200")
        try:
            slow = run("identify", resource=server.resource)
            self.assertEqual(slow.returncode, 1, slow.stderr)
            self.assertIn("the instrument did not answer its identity query in time "
                          "(VI_ERROR_TMO, 0xBFFF0015)", slow.stderr)
            result = run("--timeout", "4000", "scpi", "*IDN?", resource=server.resource)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("KX311", result.stdout)
        finally:
            server.stop()


class ShellOutput(unittest.TestCase):
    """Output that shell pipelines and other programs read back."""

    def test_csv_to_stdout_with_six_digits_and_its_metadata(self):
        result = run("monitor", "--count", "3", "--interval", "0.01", "--csv", "-",
                     resource=CELL_RESOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        head = [line for line in lines if line.startswith("#")]
        self.assertEqual([line.split(":")[0] for line in head],
                         ["# resource", "# identity", "# simulated", "# started"])
        self.assertIn("# resource: " + CELL_RESOURCE, head)
        self.assertIn("# simulated: yes", head)
        self.assertRegex(head[3], r"^# started: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertRegex(head[1], r"^# identity: KX Instruments,KX320,")
        rows = csv_rows(lines)
        self.assertEqual(len(rows), 3)
        for row in rows:
            for value in row.values():
                digits = re.sub(r"e.*$", "", value).replace("-", "").replace(".", "").lstrip("0")
                self.assertLessEqual(len(digits), 6, value)
        # Messages stay on stderr, away from the data.
        self.assertNotIn("qel900:", result.stdout)

    def test_precision_asks_for_more_digits(self):
        result = run("monitor", "--count", "2", "--interval", "0.0123456789", "--csv", "-",
                     "--precision", "12", resource=SIM)
        self.assertEqual(result.returncode, 0, result.stderr)
        times = [row["time_s"] for row in csv_rows(result.stdout.splitlines())]
        self.assertGreater(len(times[1].replace(".", "").lstrip("0")), 6)

    def test_json_records_carry_the_same_metadata(self):
        document = run_json(self, "monitor", "--count", "2", "--interval", "0.01",
                            resource=SIM_SINGLE)
        metadata = document["metadata"]
        self.assertEqual(metadata["resource"], SIM_SINGLE)
        self.assertTrue(metadata["simulated"])
        self.assertIn("KX320", metadata["identity"])
        self.assertRegex(metadata["started"], r"Z$")
        self.assertEqual(len(document["samples"]), 2)
        self.assertEqual(document["summary"]["samples"], 2)

    def test_csv_and_json_cannot_share_stdout(self):
        result = run("--json", "monitor", "--count", "1", "--csv", "-")
        self.assertEqual(result.returncode, 2)
        self.assertIn("both write to stdout", result.stderr)

    def test_monitor_streams_each_sample_as_it_is_taken(self):
        command = [TOOL, "--resource", SIM, "--json", "monitor", "--interval", "0.05"]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=clean_environment())
        try:
            lines = []
            deadline = time.monotonic() + 30
            # Three records arrive while the monitor is still running.
            while len(lines) < 3 and time.monotonic() < deadline:
                ready, _, _ = select.select([process.stdout], [], [], 1)
                if ready:
                    lines.append(process.stdout.readline())
            self.assertIsNone(process.poll())
            self.assertEqual(json.loads(lines[0])["record"], "metadata")
            self.assertEqual(json.loads(lines[1])["record"], "sample")
            process.send_signal(signal.SIGINT)
            rest, _ = process.communicate(timeout=RUN_LIMIT_S)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        document = read_output("".join(lines) + rest)
        self.assertEqual(document["summary"]["samples"], len(document["samples"]))

    def test_odd_bytes_from_the_instrument_still_make_json(self):
        # The simulator's maker field carries bytes that are not UTF-8.
        resource = b"SIM::KX320::maker=Odd\xff\xfe\xc3Maker::INSTR"
        result = subprocess.run([TOOL, "--json", "--resource", resource, "identify"],
                                capture_output=True, timeout=RUN_LIMIT_S, env=clean_environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        info = json.loads(result.stdout.decode("utf-8"))
        self.assertEqual(info["manufacturer"], "Odd\ufffd\ufffd\ufffdMaker")
        reply = subprocess.run([TOOL, "--json", "--resource", resource, "scpi", "*IDN?"],
                               capture_output=True, timeout=RUN_LIMIT_S, env=clean_environment())
        self.assertIn("\ufffd", json.loads(reply.stdout.decode("utf-8"))["reply"])

    def test_version(self):
        result = run("--version", resource=None)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"^qel900 \d+\.\d+\.\d+\ndriver revision B\.00\.00\n$")


if __name__ == "__main__":
    unittest.main()
