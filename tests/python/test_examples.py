"""The three example programs, run as a user runs them."""

import csv
import os
import subprocess
import sys

import pytest

from conftest import ROOT

EXAMPLES = ROOT / "python" / "examples"


def _run(name, *args, cwd=None):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, str(EXAMPLES / name), *args], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=120)


def test_identify_and_measure():
    result = _run("identify_and_measure.py")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "KX Instruments KX320, serial SIM00001, firmware 1.0"
    assert lines[1] == "driver B.00.00, 1 channel(s)"
    volts, amps, watts = (float(w) for w in lines[2].split()[::2])
    assert amps == pytest.approx(1.5, rel=0.01) and watts == pytest.approx(volts * amps, rel=0.01)


def test_mainframe_channels_lists_every_channel():
    result = _run("mainframe_channels.py", "SIM::KX310::INSTR")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "KX Instruments KX310: 6 channel(s)"
    assert [line.split(":")[0] for line in lines[1:]] == ["channel %d" % n for n in range(1, 7)]


def test_battery_discharge_stops_at_the_cutoff_and_keeps_every_sample(tmp_path):
    data = tmp_path / "discharge.csv"
    result = _run("battery_discharge.py", "--current", "2", "--cutoff", "3.5", "--csv", str(data))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("cutoff reached after")
    with open(data, newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) >= 3
    assert float(rows[0]["voltage_V"]) > 3.5 > float(rows[-1]["voltage_V"])
    charges = [float(r["charge_Ah"]) for r in rows]
    assert charges == sorted(charges) and charges[-1] > 0
    assert all(float(r["current_A"]) == pytest.approx(2.0, rel=0.01) for r in rows)


def test_battery_discharge_refuses_a_cutoff_above_the_battery(tmp_path):
    result = _run("battery_discharge.py", "--current", "1", "--cutoff", "9", "--csv",
                  str(tmp_path / "d.csv"))
    assert result.returncode != 0
    assert "not above the cutoff" in result.stderr
