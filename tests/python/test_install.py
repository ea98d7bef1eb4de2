"""The README's install command into a fresh virtual environment, offline,
then the README's example with no setting at all, for Debian's Python and
for any other python3 on PATH."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT

INSTALL_LIMIT_S = 180
README = (ROOT / "README.md").read_text()


def _python_section():
    match = re.search(r"^## Python\n(.*?)^## ", README, re.S | re.M)
    assert match, "the README has no section 'Python'"
    return match.group(1)


def _pythons():
    found = {}
    for candidate in ("/usr/bin/python3", shutil.which("python3"), sys.executable):
        if candidate and os.path.exists(candidate):
            found.setdefault(os.path.realpath(candidate), candidate)
    return sorted(found.values())


def _clean_environment():
    env = dict(os.environ)
    for name in ("QEL900_LIBRARY", "QEL900_SIM_OPTIONS", "QEL900_BUILD_DIR", "PYTHONPATH",
                 "QEL900_SIM_EXECUTABLE", "VIRTUAL_ENV"):
        env.pop(name, None)
    return env


def test_the_readme_shows_the_install_command_and_the_example():
    section = _python_section()
    assert "python3 -m venv --system-site-packages .venv" in section
    assert ".venv/bin/pip install --no-build-isolation --no-index ./python" in section
    assert 'qel900.Load("SIM::KX311::INSTR", id_query=True, reset=True)' in section


@pytest.mark.parametrize("python", _pythons())
def test_install_into_a_fresh_venv_and_run_the_readme_example(python, tmp_path):
    venv = tmp_path / "venv"
    install_env = dict(os.environ, PIP_NO_INDEX="1")
    install_env.pop("PYTHONPATH", None)
    subprocess.run([python, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   cwd=ROOT, timeout=INSTALL_LIMIT_S, env=install_env)
    result = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                             "--no-index", "./python"], cwd=ROOT, capture_output=True,
                            text=True, timeout=INSTALL_LIMIT_S, env=install_env)
    assert result.returncode == 0, result.stdout + result.stderr

    example = re.search(r"```python\n(.*?)```", _python_section(), re.S).group(1)
    script = tmp_path / "example.py"
    script.write_text(example)
    run = subprocess.run([str(venv / "bin" / "python"), str(script)], cwd=tmp_path,
                         capture_output=True, text=True, timeout=120, env=_clean_environment())
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("Identity(manufacturer='KX Instruments', model='KX311'")
    assert lines[-1] == "KX Instruments,KX311,SIM00001,1.0"

    # The driver came with the package, not from the checkout.
    where = subprocess.run([str(venv / "bin" / "python"), "-c",
                            "import qel900.lib as l; print(l.library_path())"],
                           cwd=tmp_path, capture_output=True, text=True, timeout=60,
                           env=_clean_environment())
    assert where.stdout.strip().startswith(str(venv)), where.stdout + where.stderr
    version = subprocess.run([str(venv / "bin" / "python"), "-m", "qel900", "--version"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=60,
                             env=_clean_environment())
    assert "driver B.00.00" in version.stdout, version.stderr
