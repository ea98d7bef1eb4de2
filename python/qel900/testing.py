"""The simulator ``qel900-sim`` for your own tests.

A context manager::

    from qel900.testing import simulator

    with simulator("KX320", "--source", "battery", "--capacity", "0.5") as sim:
        with qel900.Load(sim.socket) as load:
            ...

and a pytest fixture, ``qel900_sim``, which starts one simulator per test
(a KX311 unless the test has a ``qel900_sim`` marker)::

    # conftest.py at the top of your tests
    pytest_plugins = ["qel900.testing"]

    # test_bench.py
    @pytest.mark.qel900_sim(model="KX320", args=["--speed", "600"])
    def test_discharge(qel900_sim):
        with qel900.Load(qel900_sim.socket) as load:
            ...

(Importing ``qel900_sim`` and ``pytest_configure`` from this module into a
conftest.py works as well.) The simulator listens on free loopback ports and
stops when the block or the test ends. It is found as ``executable``, else the setting
``QEL900_SIM_EXECUTABLE``, else in the build tree of the checkout this
package sits in, else on PATH.
"""

from __future__ import annotations

import contextlib
import os
import queue
import re
import shutil
import subprocess
import threading
import time
from pathlib import Path
from typing import Dict, Iterator, List, Optional

__all__ = ["SimulatorError", "SimulatorProcess", "find_simulator", "qel900_sim", "simulator"]

_START_LIMIT_S = 20.0
_STOP_LIMIT_S = 5.0


class SimulatorError(RuntimeError):
    """qel900-sim could not be found or did not start."""


def find_simulator(executable: Optional[str] = None) -> str:
    """The path of ``qel900-sim``; raises SimulatorError naming what was tried."""
    tried: List[str] = []
    candidates: List[Optional[str]] = [executable, os.environ.get("QEL900_SIM_EXECUTABLE")]
    root = Path(__file__).resolve().parent.parent.parent
    if (root / "include" / "qel900.h").is_file():
        name = "qel900-sim.exe" if os.name == "nt" else "qel900-sim"
        candidates.append(str(root / "build" / "plain" / "sim" / name))
    for candidate in candidates:
        if not candidate:
            continue
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
        tried.append(candidate)
    on_path = shutil.which("qel900-sim")
    if on_path:
        return on_path
    tried.append("qel900-sim on PATH")
    raise SimulatorError("qel900-sim not found; tried: " + ", ".join(tried)
                         + ". Set QEL900_SIM_EXECUTABLE to its path.")


class SimulatorProcess:
    """A running qel900-sim and the resource names that reach it.

    ``socket`` is the raw-socket resource (``TCPIP::127.0.0.1::PORT::SOCKET``).
    With ``vxi11=True``, ``vxi11`` is the VXI-11 resource and ``environment``
    holds the setting ``QEL900_VXI11_PORTMAPPER_PORT`` that our VISA library
    needs to find the simulator's own portmapper; apply it to ``os.environ``
    (or a child's environment) before opening ``vxi11``.
    """

    def __init__(self, model: str, args: List[str], vxi11: bool,
                 executable: Optional[str]) -> None:
        self.model = model
        command = [find_simulator(executable), "--model", model, "--listen", "127.0.0.1",
                   "--socket-port", "auto", "--exit-on-eof"]
        if vxi11:
            command += ["--vxi11-port", "auto", "--portmapper", "--portmapper-port", "auto",
                        "--no-rpcbind"]
        command += list(args)
        self.command = command
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self._lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self.output: List[str] = []
        # Both pipes are drained all the time, so that a verbose simulator never blocks.
        for stream, keep in ((self.process.stdout, True), (self.process.stderr, False)):
            threading.Thread(target=self._drain, args=(stream, keep), daemon=True).start()
        line = self._listening_line()
        self.socket_port = self._port(line, "socket")
        self.vxi11_port = self._port(line, "vxi11") if vxi11 else None
        self.portmapper_port = self._port(line, "portmapper") if vxi11 else None
        self.socket = "TCPIP::127.0.0.1::%d::SOCKET" % self.socket_port
        self.vxi11 = "TCPIP::127.0.0.1::inst0::INSTR" if vxi11 else None
        self.environment: Dict[str, str] = {}
        if vxi11:
            self.environment["QEL900_VXI11_PORTMAPPER_PORT"] = str(self.portmapper_port)

    def _drain(self, stream, keep: bool) -> None:  # type: ignore[no-untyped-def]
        for line in stream:
            if keep:
                self._lines.put(line)
            self.output.append(line)
        if keep:
            self._lines.put(None)

    def _listening_line(self) -> str:
        deadline = time.monotonic() + _START_LIMIT_S
        while True:
            remaining = deadline - time.monotonic()
            try:
                line = self._lines.get(timeout=max(remaining, 0.01))
            except queue.Empty:
                line = None
                remaining = 0
            if line is not None and line.startswith("listening"):
                return line
            if line is None or remaining <= 0:
                self.stop()
                raise SimulatorError("%s did not report its ports; it printed: %s"
                                     % (" ".join(self.command), "".join(self.output).strip()))

    def _port(self, line: str, key: str) -> int:
        match = re.search(r"\b%s=\S*:(\d+)" % key, line)
        if not match:
            self.stop()
            raise SimulatorError("no %s port in %r" % (key, line.strip()))
        return int(match.group(1))

    @property
    def running(self) -> bool:
        """True while the process runs."""
        return self.process.poll() is None

    def stop(self) -> None:
        """Stops the simulator: closes its input, then terminates, then kills it."""
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        for ending in (None, self.process.terminate, self.process.kill):
            if ending is not None:
                ending()
            try:
                self.process.wait(timeout=_STOP_LIMIT_S)
                return
            except subprocess.TimeoutExpired:
                continue


@contextlib.contextmanager
def simulator(model: str = "KX311", *args: str, vxi11: bool = False,
              executable: Optional[str] = None) -> Iterator[SimulatorProcess]:
    """Runs qel900-sim for the block and yields its :class:`SimulatorProcess`.

    ``args`` go to qel900-sim as they are (``"--source", "battery"``, ...).
    """
    process = SimulatorProcess(model, list(args), vxi11, executable)
    try:
        yield process
    finally:
        process.stop()


try:
    import pytest
except ImportError:  # pytest is needed only for the fixture
    pytest = None  # type: ignore[assignment]

if pytest is not None:
    @pytest.fixture
    def qel900_sim(request):  # type: ignore[no-untyped-def]
        """A qel900-sim for one test: ``.socket`` (and ``.vxi11``) are its resource names.

        A marker ``@pytest.mark.qel900_sim(model=..., args=[...], vxi11=...)``
        chooses the model, extra arguments and the VXI-11 server.
        """
        marker = request.node.get_closest_marker("qel900_sim")
        options = dict(marker.kwargs) if marker else {}
        with simulator(options.get("model", "KX311"), *options.get("args", ()),
                       vxi11=options.get("vxi11", False),
                       executable=options.get("executable")) as process:
            yield process

    def pytest_configure(config):  # type: ignore[no-untyped-def]
        config.addinivalue_line("markers", "qel900_sim(model, args, vxi11): options of the "
                                           "qel900_sim fixture")
