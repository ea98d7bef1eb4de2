"""The IntEnums carry the names and values of qel900.h."""

import re

import pytest

import qel900
from conftest import ROOT

HEADER = (ROOT / "include" / "qel900.h").read_text()
DEFINES = {name: value for name, value in
           re.findall(r"#define QEL900_([A-Z0-9_]+) \((-?\d+)L\)", HEADER)}


def test_every_item_code_of_the_header_is_an_item_and_back():
    items = {n: int(v) for n, v in DEFINES.items() if int(v) >= 2000}
    assert {m.name: int(m) for m in qel900.Item} == items


@pytest.mark.parametrize("enum, prefix", [
    (qel900.ErrorDetection, "ERR_DETECT_"), (qel900.TriggerType, "TRIGGER_"),
])
def test_small_code_sets_match_the_header(enum, prefix):
    expected = {n[len(prefix):]: int(v) for n, v in DEFINES.items() if n.startswith(prefix)}
    assert {m.name: int(m) for m in enum} == expected


def test_register_codes_match_the_header():
    expected = {n[len("REG_"):]: int(v) for n, v in DEFINES.items() if n.startswith("REG_")}
    expected.update({n: int(v) for n, v in DEFINES.items() if n.startswith("STAT_")})
    assert {m.name: int(m) for m in qel900.Register} == expected


def test_the_drivers_own_status_codes_match_the_header():
    found = dict(re.findall(r"#define QEL900_([A-Z0-9_]+) \(_VI_ERROR \+ (0x[0-9A-F]+)L\)",
                            HEADER))
    assert found
    for name, offset in found.items():
        member = qel900.Status[name[len("ERROR_"):] if name.startswith("ERROR_") else name]
        assert int(member) == -0x80000000 + int(offset, 16), name


@pytest.mark.parametrize("enum, word, member", [
    (qel900.Mode, "cc", qel900.Mode.CURRENT), (qel900.Mode, " CV ", qel900.Mode.VOLTAGE),
    (qel900.TransientMode, "puls", qel900.TransientMode.PULSE),
    (qel900.TriggerSource, "timer", qel900.TriggerSource.TIMER),
    (qel900.MeasureItem, "p", qel900.MeasureItem.POWER),
    (qel900.ErrorDetection, "srq", qel900.ErrorDetection.SRQ),
])
def test_words_name_codes(enum, word, member):
    assert qel900.constants.coerce(enum, word) == member
