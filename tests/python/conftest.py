"""Fixtures of the Python package's tests: a Load on the simulator built into
our VISA library (SIM resources) or on a qel900-sim process over a socket.

QEL900_LIBRARY and QEL900_SIM_EXECUTABLE name the built driver and simulator;
without them the package finds both in the build tree of this checkout.
"""

import itertools
import socket
import sys
import threading
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT / "python") not in sys.path:
    sys.path.insert(0, str(ROOT / "python"))

import qel900  # noqa: E402
from qel900.testing import pytest_configure, qel900_sim, simulator  # noqa: E402,F401

# Each SIM board number is an instrument of its own for the life of the
# process, so every test gets a fresh one.
_boards = itertools.count(1)


def sim_resource(model="KX311", options=""):
    middle = "::%s" % options if options else ""
    return "SIM%d::%s%s::INSTR" % (next(_boards), model, middle)


@pytest.fixture(params=["sim", "socket"])
def transport(request):
    """Yields a function model -> resource name, on SIM or on a qel900-sim socket."""
    started = []

    def resource(model="KX311"):
        if request.param == "sim":
            return sim_resource(model)
        context = simulator(model)
        started.append(context)
        return context.__enter__().socket

    yield resource
    for context in started:
        context.__exit__(None, None, None)


@pytest.fixture
def open_load(transport):
    """Opens Loads (reset, identity checked) and closes them after the test."""
    loads = []

    def opener(model="KX311", **options):
        options.setdefault("reset", True)
        # Every refusal of the instrument then fails the test that caused it.
        options.setdefault("error_detection", "poll")
        load = qel900.Load(transport(model), **options)
        loads.append(load)
        return load

    yield opener
    for load in loads:
        load.close()


@pytest.fixture
def load(open_load):
    """A KX311 mainframe, freshly reset."""
    return open_load("KX311")


JOIN_LIMIT_S = 60


class ScriptedPeer:
    """A SCPI peer on loopback, written apart from the simulator: it answers
    *IDN? with ``idn`` and the queries in ``replies`` at once, and HOLD? with 1
    only once released."""

    def __init__(self, idn=b"KX Instruments,KX320,HELD,1.0", replies=None):
        self.idn = idn
        self.replies = dict(replies or {})
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(JOIN_LIMIT_S)
        self.port = self.listener.getsockname()[1]
        self.resource = "TCPIP::127.0.0.1::%d::SOCKET" % self.port
        self.asked = threading.Event()
        self.release = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        connection.settimeout(JOIN_LIMIT_S)
        with connection:
            pending = b""
            while True:
                try:
                    data = connection.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    line = line.rstrip(b"\0").strip()
                    if line == b"*IDN?":
                        connection.sendall(self.idn + b"\n")
                    elif line in self.replies:
                        connection.sendall(self.replies[line] + b"\n")
                    elif line == b"HOLD?":
                        self.asked.set()
                        self.release.wait(JOIN_LIMIT_S)
                        connection.sendall(b"1\n")

    def close(self):
        self.release.set()
        self.listener.close()
