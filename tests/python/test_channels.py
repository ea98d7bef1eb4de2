"""Mainframe channels: each channel keeps its own settings; single-input
loads have one channel and refuse the mainframe trigger sources."""

import pytest

import qel900
from qel900 import TriggerSource


def test_a_mainframe_reports_its_channels_and_keeps_settings_per_channel(open_load):
    load = open_load("KX310")
    assert load.channels == 6
    assert load.limits("channel") == (1, 6)
    for channel in range(1, 7):
        load.channel = channel
        load.current = channel * 0.25
        load.mode = "cc" if channel % 2 else "cv"
    for channel in range(6, 0, -1):
        load.channel = channel
        assert load.channel == channel
        assert load.current == pytest.approx(channel * 0.25)
        assert load.mode == (qel900.Mode.CURRENT if channel % 2 else qel900.Mode.VOLTAGE)


def test_inputs_are_per_channel(open_load):
    load = open_load("KX311")
    load.channel = 2
    load.input = True
    load.channel = 1
    assert load.input is False
    load.channel = 2
    assert load.input is True


def test_a_channel_outside_the_mainframe_is_refused_by_the_instrument(open_load):
    load = open_load("KX311")
    with pytest.raises(qel900.InstrumentError) as caught:
        load.channel = 3
    assert caught.value.errors and caught.value.errors[0].number < 0
    assert load.channel in (1, 2)


def test_parallel_loads_configure_a_list_of_channels(open_load):
    load = open_load("KX310")
    load.channel = 2
    load.configure_parallel_loads([1, 3], slew_rate=1000.0, source="bus", triggered_level=2.0,
                                  transient=True, transient_mode="toggle",
                                  transient_level=1.5)
    assert load.channel == 2  # the channel in use before the call is back
    for channel in (1, 3):
        load.channel = channel
        assert load.mode == qel900.Mode.CURRENT
        assert load.current_slew == pytest.approx(1000.0)
        assert load.current_triggered == pytest.approx(2.0)
        assert load.current_transient == pytest.approx(1.5)
        assert load.query("TRAN:MODE?") == "TOGG"
    assert load.trigger_source == TriggerSource.BUS


def test_a_pulse_transient_needs_pulse_or_toggle_in_parallel_loads(open_load):
    load = open_load("KX310")
    with pytest.raises(qel900.Error) as caught:
        load.configure_parallel_loads([1], 1000.0, "bus", transient=True,
                                      transient_mode="continuous")
    assert caught.value.status == qel900.Status.PARAMETER9


def test_a_single_input_load_has_one_channel_and_no_line_trigger(open_load):
    load = open_load("KX320")
    assert load.channels == 1 and load.channel == 1
    for source in ("line", "timer"):
        with pytest.raises(qel900.Error) as caught:
            load.set_trigger(source, 0.5)
        assert caught.value.status == qel900.Status.PARAMETER2
        assert caught.value.function == "qel900_setTrigger"


def test_without_the_identity_check_a_mainframe_counts_as_single_input(open_load):
    load = open_load("KX311", id_query=False)
    with pytest.raises(qel900.Error) as caught:
        load.set_trigger("line")
    assert caught.value.status == qel900.Status.PARAMETER2
