"""Every family of settings round-trips through the instrument, on SIM and
over a qel900-sim socket."""

import inspect

import pytest

import qel900
from qel900 import Mode, Register, TransientMode, TriggerSource
from qel900.lib import FUNCTIONS

# Property, a value inside the KX311's limits.
LEVELS = [
    ("current", 1.5), ("current_slew", 1000.0), ("current_transient", 2.5),
    ("current_triggered", 3.0), ("current_range", 6.0),
    ("resistance", 12.0), ("resistance_transient", 20.0), ("resistance_triggered", 30.0),
    ("resistance_range", 1000.0),
    ("voltage", 12.0), ("voltage_transient", 14.0), ("voltage_triggered", 16.0),
    ("voltage_slew", 5000.0),
]


@pytest.mark.parametrize("name, value", LEVELS)
def test_levels_round_trip_and_limits(load, name, value):
    setattr(load, name, value)
    assert getattr(load, name) == pytest.approx(value)
    low, high = load.limits(name)
    assert low <= value <= high
    setattr(load, name, "max")
    assert getattr(load, name) == pytest.approx(high)
    load.set_level(name, "MIN")
    assert load.get_level(name) == pytest.approx(low)


@pytest.mark.parametrize("spelling", ["current:slew", "Current_Slew", "current_slew"])
def test_level_names_of_the_tool_are_accepted(load, spelling):
    load.set_level(spelling, 2000.0)
    assert load.current_slew == pytest.approx(2000.0)
    assert load.limits("current:tlev") == load.limits("current_transient")


def test_bad_level_values_are_refused_before_anything_is_sent(load):
    with pytest.raises(ValueError, match="no level named"):
        load.limits("speed")
    with pytest.raises(ValueError, match="max"):
        load.current = "lots"


@pytest.mark.parametrize("value, expected", [
    (Mode.CURRENT, Mode.CURRENT), ("cr", Mode.RESISTANCE), ("cv", Mode.VOLTAGE),
    ("current", Mode.CURRENT), ("RESISTANCE", Mode.RESISTANCE), (2023, Mode.VOLTAGE),
])
def test_mode_round_trips(load, value, expected):
    load.mode = value
    assert load.mode is expected


def test_unknown_words_are_refused_with_the_choices(load):
    with pytest.raises(ValueError, match="cc"):
        load.mode = "fast"
    with pytest.raises(TypeError):
        load.mode = True


@pytest.mark.parametrize("name", ["input", "input_short", "port"])
def test_switches_round_trip(load, name):
    for state in (True, False, True):
        setattr(load, name, state)
        assert getattr(load, name) is state
    setattr(load, name, False)


@pytest.mark.parametrize("source", ["bus", "external", "hold", "line", TriggerSource.TIMER])
def test_trigger_source_round_trips_on_a_mainframe(load, source):
    load.set_trigger(source, timer=0.5)
    expected = qel900.constants.coerce(TriggerSource, source)
    assert load.trigger_source == expected
    if expected == TriggerSource.TIMER:
        assert float(load.query("TRIG:TIM?")) == pytest.approx(0.5)


@pytest.mark.parametrize("mode, first, second, queries", [
    ("continuous", 40.0, 1000.0, {"TRAN:DCYC?": 40.0, "TRAN:FREQ?": 1000.0}),
    (TransientMode.PULSE, 0.001, 0.0, {"TRAN:TWID?": 0.001}),
])
def test_transient_settings_reach_the_instrument(load, mode, first, second, queries):
    load.set_transient(True, mode, first, second)
    assert load.query("TRAN?") == "1"
    assert load.query("TRAN:MODE?") in ("CONT", "PULS")
    for query, value in queries.items():
        assert float(load.query(query)) == pytest.approx(value)
    load.set_transient(False)
    assert load.query("TRAN?") == "0"


def test_current_protection_and_its_clearing(load):
    load.set_current_protection(True, delay=0.5, level=2.0)
    assert load.query("CURR:PROT:STAT?") == "1"
    assert float(load.query("CURR:PROT?")) == pytest.approx(2.0)
    assert float(load.query("CURR:PROT:DEL?")) == pytest.approx(0.5)
    load.clear_protection()
    load.set_current_protection(False)
    assert load.query("CURR:PROT:STAT?") == "0"


def test_save_and_recall_a_setup(load):
    load.current = 1.25
    load.save(3)
    load.current = 2.0
    load.recall(3)
    assert load.current == pytest.approx(1.25)


@pytest.mark.parametrize("register, value", [
    (Register.ESE, 60), ("sre", 32), (Register.OPER_ENAB, 1024), (Register.QUES_ENAB, 3),
    (Register.STAT_CHAN_ENAB, 3), (Register.STAT_CSUM_ENAB, 2),
])
def test_registers_round_trip(load, register, value):
    load.set_register(register, value)
    assert load.get_register(register) == value


def test_status_and_trigger_operations(load):
    load.set_trigger("bus")
    load.trigger("bus")
    load.trigger()
    load.wait()
    load.abort()
    load.device_clear()
    load.delay(0)
    assert load.self_test()[0] == 0
    assert load.get_register("stb") >= 0
    assert load.errors() == []


def test_pass_through_commands(load):
    load.write("CURR 1.75")
    assert float(load.query("CURR?")) == pytest.approx(1.75)
    load.write_int("*ESE", 36)
    assert load.query_int("*ESE?") == 36
    assert load.query("*IDN?", size=5) == "KX I"
    with pytest.raises(qel900.Error, match="holds no number"):
        load.query_int("MODE?")


@pytest.mark.parametrize("configure, expected", [
    (lambda l: l.configure_input("cr", 10.0), {"MODE?": "RES", "RES?": 10.0, "INP?": "1"}),
    (lambda l: l.configure_trigger("bus", "cc", 1.0, 2.0),
     {"MODE?": "CURR", "CURR?": 1.0, "CURR:TRIG?": 2.0, "TRIG:SOUR?": "BUS", "INP?": "1"}),
    (lambda l: l.configure_continuous_transient(50.0, 1000.0, "cc", 1.0, 2.0),
     {"CURR:TLEV?": 2.0, "TRAN:MODE?": "CONT", "TRAN:DCYC?": 50.0, "TRAN?": "1"}),
    (lambda l: l.configure_triggered_transient("ext", "pulse", 0.001, "cv", 5.0, 6.0),
     {"TRIG:SOUR?": "EXT", "MODE?": "VOLT", "VOLT?": 5.0, "VOLT:TLEV?": 6.0,
      "TRAN:MODE?": "PULS", "TRAN:TWID?": 0.001}),
])
def test_composite_configurations(load, configure, expected):
    configure(load)
    for query, value in expected.items():
        reply = load.query(query)
        if isinstance(value, float):
            assert float(reply) == pytest.approx(value), query
        else:
            assert reply == value, query


def test_measurements(load):
    load.configure_input("cc", 1.5)
    reading = load.measure_all()
    assert reading.current == pytest.approx(1.5, rel=0.01)
    assert reading.power == pytest.approx(reading.voltage * reading.current, rel=0.01)
    assert load.measure("v") == pytest.approx(reading.voltage, rel=0.01)
    assert load.measure(qel900.MeasureItem.POWER) > 0


def test_every_c_function_is_reached_by_a_load_method():
    source = inspect.getsource(qel900.load)
    for name in FUNCTIONS:
        assert '"%s"' % name in source or "." + name in source, name
