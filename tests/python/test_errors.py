"""Statuses become exceptions and warnings: a refused value, a refused code,
a bad session, a closed Load, a missing library, warning statuses, text."""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import warnings

import pytest

import qel900
from qel900 import lib
from conftest import ROOT, ScriptedPeer, sim_resource, simulator


def test_a_refused_value_raises_instrument_error_with_the_queued_errors(load):
    with pytest.raises(qel900.InstrumentError) as caught:
        load.current = 1e6
    error = caught.value
    assert isinstance(error, qel900.Error)
    assert error.status == qel900.Status.INSTR_ERROR_DETECTED
    assert error.function == "qel900_setCurrent"
    assert error.message == "ScpiInstrument error detected"
    assert error.errors == [qel900.QueuedError(-222, "Data out of range")]
    assert "-222, Data out of range" in str(error)
    # The queue was emptied into the exception, and the old level stands.
    assert load.errors() == []
    assert load.current == 0


def test_several_queued_errors_are_all_reported(load):
    load.error_detection = "none"
    load.write("BOGUS")
    load.write("CURR 1e6")
    load.error_detection = "poll"
    with pytest.raises(qel900.InstrumentError) as caught:
        load.write("ALSO:BOGUS")
    assert [e.number for e in caught.value.errors] == [-113, -222, -113]


@pytest.mark.parametrize("use, status, function", [
    (lambda l: l.save(7), qel900.Status.PARAMETER2, "qel900_save"),
    (lambda l: l.recall(-1), qel900.Status.PARAMETER2, "qel900_recall"),
    (lambda l: setattr(l, "mode", 2024), qel900.Status.PARAMETER2, "qel900_setMode"),
    (lambda l: l.set_transient(True, 2040, 1, 1), qel900.Status.PARAMETER3,
     "qel900_setTransient"),
    (lambda l: l.get_register(15), qel900.Status.PARAMETER2, "qel900_getRegister"),
    (lambda l: l.set_register("esr", 0), qel900.Status.PARAMETER2, "qel900_setRegister"),
    (lambda l: l.trigger(16), qel900.Status.PARAMETER2, "qel900_trigger"),
    (lambda l: l.delay(-1), qel900.Status.PARAMETER2, "qel900_doDelay"),
    (lambda l: l.configure_input(2024, 1.0), qel900.Status.PARAMETER2,
     "qel900_configureInput"),
    (lambda l: l.set_error_detection(3), qel900.Status.PARAMETER2,
     "qel900_setInstrumentErrorDetection"),
])
def test_a_refused_code_raises_error_with_the_drivers_status(load, use, status, function):
    with pytest.raises(qel900.Error) as caught:
        use(load)
    assert type(caught.value) is qel900.Error
    assert caught.value.status == status
    assert caught.value.function == function
    assert caught.value.message == "Parameter %d is invalid" % (
        int(status) - int(qel900.Status.PARAMETER1) + 1)


def test_a_session_closed_underneath_raises_the_visa_status(load):
    assert lib.qel900_close(load.session) == 0
    with pytest.raises(qel900.Error) as caught:
        load.current = 1.0
    assert caught.value.status < 0
    assert caught.value.status != qel900.Status.INSTR_ERROR_DETECTED
    assert caught.value.message  # from the VISA library, as no session can describe it
    load._vi = None  # the session is gone; keep the fixture's close harmless


def test_raw_functions_are_the_c_calls():
    vi = lib.ViSession()
    resource = sim_resource("KX320").encode()
    assert lib.qel900_init(resource, 1, 1, ctypes.byref(vi)) == 0
    driver, instrument = ctypes.create_string_buffer(256), ctypes.create_string_buffer(256)
    assert lib.qel900_revision_query(vi, driver, instrument) == 0
    assert driver.value == b"B.00.00"
    level = lib.ViReal64()
    assert lib.qel900_setCurrent(vi, qel900.Item.CURR, 1.5) == 0
    assert lib.qel900_getCurrent(vi, qel900.Item.CURR, ctypes.byref(level)) == 0
    assert level.value == 1.5
    assert lib.qel900_close(vi) == 0
    assert lib.qel900_close(vi) < 0
    assert set(lib.FUNCTIONS) <= set(dir(lib))
    assert len(lib.FUNCTIONS) == 51


def _import_in_child(setting, code="qel900.Load('SIM::KX320::INSTR')"):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), QEL900_LIBRARY=setting)
    return subprocess.run([sys.executable, "-c", "import qel900\n" + code],
                          capture_output=True, text=True, env=env, timeout=60)


def test_a_missing_library_names_what_was_tried(tmp_path):
    missing = str(tmp_path / "libqel900.so")
    result = _import_in_child(missing)
    assert result.returncode != 0
    assert "qel900.errors.LibraryError" in result.stderr
    assert missing in result.stderr and "QEL900_LIBRARY" in result.stderr
    # Importing alone never needs the library.
    assert _import_in_child(missing, "print(qel900.__version__)").returncode == 0


def test_a_library_without_the_drivers_functions_is_refused():
    other = ctypes.util.find_library("m") or "libm.so.6"
    result = _import_in_child(other, "qel900.lib.qel900_init")
    assert result.returncode != 0
    assert "LibraryError" in result.stderr and "lacks 51" in result.stderr
    assert "qel900_configureParallelLoads" in result.stderr


def test_a_warning_status_is_a_qel900_warning_pointing_at_the_caller():
    with qel900.Load(sim_resource()) as load:
        load.error_detection = "srq"
        with pytest.warns(qel900.Qel900Warning) as caught:
            load.error_detection = "srq"  # the event is enabled already
        warning = caught[0]
        assert warning.filename == __file__
        assert warning.message.status == 0x3FFF0002
        assert warning.message.function == "qel900_setInstrumentErrorDetection"
        with warnings.catch_warnings():
            warnings.simplefilter("error", qel900.Qel900Warning)
            with pytest.raises(qel900.Qel900Warning):
                load.set_error_detection("srq", 50)


@pytest.mark.parametrize("text", ["CURR 1\0; *RST", "CURR 1 \u00b5A"])
def test_commands_that_c_would_change_are_refused(load, text):
    with pytest.raises(ValueError):
        load.write(text)


def test_odd_reply_bytes_are_decoded_with_replacement():
    with simulator("KX320", "--garbage-replies") as process:
        with qel900.Load(process.socket, id_query=False) as load:
            reply = load.query("*IDN?")
            assert isinstance(reply, str) and "\ufffd" in reply
            assert isinstance(load.identity.manufacturer, str)


def test_error_message_texts(load):
    assert load.error_message(0) == "Success"
    assert load.error_message(qel900.Status.INSTR_ERROR_DETECTED) == \
        "ScpiInstrument error detected"
    # The VISA library describes the statuses that the driver has no text for.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qel900.Qel900Warning)
        assert load.error_message(qel900.Status.FAIL_ID_QUERY)


def test_long_replies_stay_within_the_256_character_buffers():
    long = b"X" * 1000
    peer = ScriptedPeer(idn=b"KX Instruments,KX320," + long + b",1.0",
                        replies={b"SYST:ERR?": b'-100,"' + long + b'"', b"*TST?": b"0"})
    try:
        with qel900.Load(peer.resource, id_query=True) as load:
            assert len(load.revision[1]) == 255
            assert load.identity.model == "KX320"
            assert load.error_query() == (-100, "X" * 255)
            assert load.self_test() == (0, '-100,"' + "X" * 249)
            assert len(load.query("*IDN?", size=2000)) == len(peer.idn)
    finally:
        peer.close()
