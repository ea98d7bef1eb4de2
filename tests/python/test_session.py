"""Opening and closing: the session, the context manager, identity and revisions."""

import gc
import os
import subprocess
import sys
import warnings

import pytest

import qel900
from qel900 import lib
from conftest import ROOT, ScriptedPeer, sim_resource, simulator


def test_identity_and_revisions(open_load):
    load = open_load("KX320")
    assert load.identity == qel900.Identity("KX Instruments", "KX320", "SIM00001", "1.0")
    driver, idn = load.revision
    assert driver == load.driver_revision == "B.00.00"
    assert idn == "KX Instruments,KX320,SIM00001,1.0"
    assert load.timeout == 2000
    assert load.measurement_timeout == 5000


def test_context_manager_closes_also_on_an_exception():
    with pytest.raises(RuntimeError):
        with qel900.Load(sim_resource()) as load:
            session = load.session
            raise RuntimeError("stop")
    assert load.closed
    # The driver no longer knows the session.
    assert lib.qel900_reset(session) < 0


def test_closing_twice_is_harmless_and_a_closed_load_refuses_calls():
    load = qel900.Load(sim_resource())
    load.close()
    load.close()
    assert load.closed
    for use in (lambda: load.current, lambda: load.reset(), lambda: setattr(load, "input", True),
                lambda: load.session):
        with pytest.raises(qel900.Error, match="closed") as caught:
            use()
        assert caught.value.status is None
    assert "closed" in repr(load)


def test_a_dropped_load_gives_its_session_back():
    load = qel900.Load(sim_resource())
    session = load.session
    del load
    gc.collect()
    assert lib.qel900_reset(session) < 0


@pytest.mark.parametrize("resource, status", [
    ("NOT A RESOURCE", "INV_RSRC_NAME"),
    ("TCPIP::127.0.0.1::1::SOCKET", "RSRC_NFOUND"),
])
def test_open_failures_raise_with_the_visa_status(resource, status):
    codes = {"INV_RSRC_NAME": -0x80000000 + 0x3FFF0012, "RSRC_NFOUND": -0x80000000 + 0x3FFF0011}
    with pytest.raises(qel900.Error) as caught:
        qel900.Load(resource)
    assert caught.value.status == codes[status]
    assert caught.value.function == "qel900_init"
    assert resource in str(caught.value) and caught.value.message


def test_a_foreign_instrument_fails_the_identity_check_with_a_clear_message():
    peer = ScriptedPeer(idn=b"ACME,XY100,1,1.0")
    try:
        with pytest.raises(qel900.Error) as caught:
            qel900.Load(peer.resource, id_query=True)
    finally:
        peer.close()
    assert caught.value.status == qel900.Status.FAIL_ID_QUERY
    assert "no supported KX model" in str(caught.value)


def test_without_the_identity_check_any_instrument_opens():
    peer = ScriptedPeer(idn=b"ACME,XY100,7,2.0")
    try:
        with qel900.Load(peer.resource, id_query=False) as load:
            assert load.identity == qel900.Identity("ACME", "XY100", "7", "2.0")
    finally:
        peer.close()


def test_timeouts_round_trip(load):
    load.timeout = 3000
    load.measurement_timeout = 7000
    assert (load.timeout, load.measurement_timeout) == (3000, 7000)
    with pytest.raises(qel900.Error) as caught:
        load.timeout = -1
    assert caught.value.status == qel900.Status.PARAMETER2
    assert load.timeout == 3000


def test_open_options_apply_timeout_and_error_detection():
    with qel900.Load(sim_resource(), timeout=1500, error_detection="poll") as load:
        assert load.timeout == 1500
        assert load.error_detection == qel900.ErrorDetection.POLL


def _input_of(resource):
    # A second session on the same instrument looks without touching anything.
    with qel900.Load(resource, keep_input=True) as observer:
        return observer.input


def test_close_switches_off_the_inputs_this_load_switched_on():
    resource = sim_resource("KX311")
    with qel900.Load(resource, reset=True) as load:
        load.channel = 1
        load.input = True
        load.channel = 2
        load.configure_input("cc", 0.5)
        assert _input_of(resource)
        load.channel = 1
    with qel900.Load(resource, keep_input=True) as observer:
        assert observer.channel == 1  # the mainframe stays on the channel it was on
        for channel in (1, 2):
            observer.channel = channel
            assert observer.input is False


def test_keep_input_and_inputs_switched_on_by_others_stay_on():
    resource = sim_resource("KX320")
    with qel900.Load(resource, reset=True, keep_input=True) as load:
        load.input = True
    assert _input_of(resource) is True
    # This Load never switched the input on, so it leaves it on.
    with qel900.Load(resource) as load:
        load.measure("current")
    assert _input_of(resource) is True


def test_close_warns_when_the_input_cannot_be_switched_off():
    with simulator("KX320") as process:
        load = qel900.Load(process.socket, timeout=500, error_detection="poll")
        load.input = True
    # The simulator is gone now: switching off fails (polling "*ESR?" shows it),
    # and the close still happens.
    with pytest.warns(qel900.Qel900Warning, match="could not switch off the input"):
        load.close()
    assert load.closed


def test_version_command_prints_package_and_driver_revisions():
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    result = subprocess.run([sys.executable, "-m", "qel900", "--version"], capture_output=True,
                            text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "qel900 %s (Python package)" % qel900.__version__
    assert lines[1].startswith("driver B.00.00 (")


def test_help_shows_the_docstrings():
    text = qel900.Load.current.__doc__ + qel900.Load.__doc__
    assert "qel900_setCurrent" in text and "keep_input" in text
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        import pydoc
        assert "measure_all" in pydoc.render_doc(qel900.Load)
