"""Instrument error detection: "*ESR?" polling and service requests."""

import pytest

import qel900
from conftest import sim_resource


@pytest.mark.parametrize("command", ["BOGUS", "CURR 1e6", "CHAN 9"])
def test_polling_turns_every_refusal_into_instrument_error(load, command):
    assert load.error_detection == qel900.ErrorDetection.POLL
    with pytest.raises(qel900.InstrumentError) as caught:
        load.write(command)
    assert len(caught.value.errors) == 1 and caught.value.errors[0].number < 0


def test_polling_reports_an_unanswered_query_as_the_refusal_not_a_timeout(load):
    load.timeout = 500
    with pytest.raises(qel900.InstrumentError) as caught:
        load.query("BOGUS?")
    assert caught.value.errors[0].number == -113


def test_without_detection_refusals_only_queue_errors(load):
    load.error_detection = "none"
    load.current = 1e6
    assert load.errors() == [qel900.QueuedError(-222, "Data out of range")]


def test_service_requests_on_the_built_in_simulator():
    with qel900.Load(sim_resource(), reset=True) as load:
        load.set_error_detection("srq", srq_timeout=200)
        assert load.error_detection == qel900.ErrorDetection.SRQ
        load.current = 1.0  # no request: no error, and no timeout status
        with pytest.raises(qel900.InstrumentError) as caught:
            load.current = 1e6
        assert caught.value.errors == [qel900.QueuedError(-222, "Data out of range")]
        load.error_detection = "poll"
        load.current = 2.0
        assert load.current == 2.0


@pytest.mark.qel900_sim(model="KX320", vxi11=True)
def test_service_requests_over_vxi11(qel900_sim, monkeypatch):
    for name, value in qel900_sim.environment.items():
        monkeypatch.setenv(name, value)
    with qel900.Load(qel900_sim.vxi11, reset=True) as load:
        load.set_error_detection("srq", srq_timeout=500)
        load.write("TRIG:SOUR BUS")
        with pytest.raises(qel900.InstrumentError) as caught:
            load.write("BOGUS")
        assert caught.value.errors[0].number == -113


def test_a_raw_socket_has_no_service_requests(qel900_sim):
    with qel900.Load(qel900_sim.socket) as load:
        with pytest.raises(qel900.Error) as caught:
            load.error_detection = "srq"
        assert caught.value.status < 0
        assert load.error_detection == qel900.ErrorDetection.NONE
