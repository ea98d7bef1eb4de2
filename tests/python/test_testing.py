"""qel900.testing: the simulator helper that users put under their own tests."""

import os
import subprocess
import sys

import pytest

import qel900
from qel900.testing import SimulatorError, simulator
from conftest import ROOT


def test_the_simulator_runs_for_the_block_only():
    with simulator("KX330", "--serial", "BENCH7") as process:
        assert process.running and process.vxi11 is None
        with qel900.Load(process.socket) as load:
            assert load.identity.model == "KX330"
            assert load.identity.serial == "BENCH7"
    assert not process.running


def test_a_simulator_that_does_not_start_is_reported_with_its_output():
    with pytest.raises(SimulatorError, match="did not report its ports"):
        with simulator("NOPE"):
            pass


def test_a_missing_executable_names_what_was_tried(monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", str(tmp_path))
    missing = str(tmp_path / "qel900-sim")
    monkeypatch.setenv("QEL900_SIM_EXECUTABLE", missing)
    import qel900.testing as testing
    monkeypatch.setattr(testing, "__file__", str(tmp_path / "qel900" / "testing.py"))
    with pytest.raises(SimulatorError) as caught:
        testing.find_simulator()
    assert missing in str(caught.value) and "PATH" in str(caught.value)


@pytest.mark.qel900_sim(model="KX321", args=["--serial", "FIXTURE"])
def test_the_fixture_takes_its_options_from_the_marker(qel900_sim):
    with qel900.Load(qel900_sim.socket) as load:
        assert load.identity[1:3] == ("KX321", "FIXTURE")


def test_a_users_test_suite_gets_the_fixture_as_a_plugin(tmp_path):
    (tmp_path / "conftest.py").write_text('pytest_plugins = ["qel900.testing"]\n')
    (tmp_path / "test_bench.py").write_text(
        "import pytest\n"
        "import qel900\n\n"
        "@pytest.mark.qel900_sim(model='KX331')\n"
        "def test_model(qel900_sim):\n"
        "    with qel900.Load(qel900_sim.socket) as load:\n"
        "        assert load.identity.model == 'KX331'\n")
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             "-W", "error::pytest.PytestUnknownMarkWarning", str(tmp_path)],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "1 passed" in result.stdout
