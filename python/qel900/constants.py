"""The codes of the C API as IntEnums, with the names of ``qel900.h``.

``Item`` is the one flat enumeration of item codes (2000 to 2060); ``Mode``,
``TransientMode``, ``TriggerSource``, ``MeasureItem`` and ``Register`` are
the subsets that a function takes, under words a user types. Where a method
takes a code it also takes the words, for example ``"cc"`` or ``"current"``
for ``Mode.CURRENT``.
"""

from __future__ import annotations

import enum
from typing import Dict, Type, TypeVar, Union

__all__ = ["ErrorDetection", "Item", "MeasureItem", "Mode", "Register", "Status",
           "TransientMode", "TriggerSource", "TriggerType", "coerce"]

_ERROR = -0x80000000


class Item(enum.IntEnum):
    """Item codes: each names one SCPI header in its plain, MAX or MIN form."""

    CHAN = 2000
    CHAN_MAX = 2001
    CHAN_MIN = 2002
    CURR = 2003
    CURR_MAX = 2004
    CURR_MIN = 2005
    CURR_SLEW = 2006
    CURR_SLEW_MAX = 2007
    CURR_SLEW_MIN = 2008
    CURR_TLEV = 2009
    CURR_TLEV_MAX = 2010
    CURR_TLEV_MIN = 2011
    CURR_TRIG = 2012
    CURR_TRIG_MAX = 2013
    CURR_TRIG_MIN = 2014
    CURR_RANG = 2015
    CURR_RANG_MAX = 2016
    CURR_RANG_MIN = 2017
    MEAS_CURR = 2018
    MEAS_POW = 2019
    MEAS_VOLT = 2020
    MODE_CURR = 2021
    MODE_RES = 2022
    MODE_VOLT = 2023
    STAT_CHAN = 2024
    STAT_CHAN_COND = 2025
    STAT_CHAN_ENAB = 2026
    STAT_CSUM = 2027
    STAT_CSUM_ENAB = 2028
    RES = 2029
    RES_MAX = 2030
    RES_MIN = 2031
    RES_TLEV = 2032
    RES_TLEV_MAX = 2033
    RES_TLEV_MIN = 2034
    RES_TRIG = 2035
    RES_TRIG_MAX = 2036
    RES_TRIG_MIN = 2037
    RES_RANG = 2038
    RES_RANG_MAX = 2039
    RES_RANG_MIN = 2040
    TRAN_CONT = 2041
    TRAN_PULS = 2042
    TRAN_TOGG = 2043
    TRIG_SOUR_BUS = 2044
    TRIG_SOUR_EXT = 2045
    TRIG_SOUR_HOLD = 2046
    TRIG_SOUR_LINE = 2047
    TRIG_SOUR_TIM = 2048
    VOLT = 2049
    VOLT_MAX = 2050
    VOLT_MIN = 2051
    VOLT_TLEV = 2052
    VOLT_TLEV_MAX = 2053
    VOLT_TLEV_MIN = 2054
    VOLT_TRIG = 2055
    VOLT_TRIG_MAX = 2056
    VOLT_TRIG_MIN = 2057
    VOLT_SLEW = 2058
    VOLT_SLEW_MAX = 2059
    VOLT_SLEW_MIN = 2060


class Mode(enum.IntEnum):
    """Operating modes (``qel900_setMode``)."""

    CURRENT = Item.MODE_CURR
    RESISTANCE = Item.MODE_RES
    VOLTAGE = Item.MODE_VOLT


class TransientMode(enum.IntEnum):
    """Transient generator modes (``qel900_setTransient``)."""

    CONTINUOUS = Item.TRAN_CONT
    PULSE = Item.TRAN_PULS
    TOGGLE = Item.TRAN_TOGG


class TriggerSource(enum.IntEnum):
    """Trigger sources (``qel900_setTrigger``); LINE and TIMER on mainframes only."""

    BUS = Item.TRIG_SOUR_BUS
    EXTERNAL = Item.TRIG_SOUR_EXT
    HOLD = Item.TRIG_SOUR_HOLD
    LINE = Item.TRIG_SOUR_LINE
    TIMER = Item.TRIG_SOUR_TIM


class MeasureItem(enum.IntEnum):
    """Measurements (``qel900_measure``)."""

    CURRENT = Item.MEAS_CURR
    POWER = Item.MEAS_POW
    VOLTAGE = Item.MEAS_VOLT


class ErrorDetection(enum.IntEnum):
    """Instrument error detection modes (``qel900_setInstrumentErrorDetection``)."""

    NONE = 0
    POLL = 1
    SRQ = 2


class TriggerType(enum.IntEnum):
    """Trigger commands (``qel900_trigger``): ``*TRG`` or ``TRIG``."""

    TRG = 17
    IMM = 18


class Register(enum.IntEnum):
    """Status register codes (``qel900_getRegister``, ``qel900_setRegister``)."""

    ESE = 3
    ESR = 4
    SRE = 5
    STB = 6
    OPER = 7
    OPER_COND = 8
    OPER_ENAB = 9
    OPER_NTR = 10
    OPER_PTR = 11
    QUES = 12
    QUES_COND = 13
    QUES_ENAB = 14
    QUES_NTR = 15
    QUES_PTR = 16
    STAT_CHAN = Item.STAT_CHAN
    STAT_CHAN_COND = Item.STAT_CHAN_COND
    STAT_CHAN_ENAB = Item.STAT_CHAN_ENAB
    STAT_CSUM = Item.STAT_CSUM
    STAT_CSUM_ENAB = Item.STAT_CSUM_ENAB


class Status(enum.IntEnum):
    """Status codes that the driver produces itself, as signed 32-bit values."""

    SUCCESS = 0
    PARAMETER1 = _ERROR + 0x3FFC0001
    PARAMETER2 = _ERROR + 0x3FFC0002
    PARAMETER3 = _ERROR + 0x3FFC0003
    PARAMETER4 = _ERROR + 0x3FFC0004
    PARAMETER5 = _ERROR + 0x3FFC0005
    PARAMETER6 = _ERROR + 0x3FFC0006
    PARAMETER7 = _ERROR + 0x3FFC0007
    PARAMETER8 = _ERROR + 0x3FFC0008
    FAIL_ID_QUERY = _ERROR + 0x3FFC0011
    INSTR_ERROR_DETECTED = _ERROR + 0x3FFC0D07
    MODEL_UNSUPPORTED = _ERROR + 0x3FFC0D08
    PARAMETER9 = _ERROR + 0x3FFC0D20
    PARAMETER10 = _ERROR + 0x3FFC0D21
    PARAMETER11 = _ERROR + 0x3FFC0D22
    PARAMETER_UNSPECIFIED = _ERROR + 0x3FFC0D30


# Words that users type for codes, besides the members' own names.
_WORDS: Dict[type, Dict[str, int]] = {
    Mode: {"cc": Mode.CURRENT, "curr": Mode.CURRENT, "cr": Mode.RESISTANCE,
           "res": Mode.RESISTANCE, "cv": Mode.VOLTAGE, "volt": Mode.VOLTAGE},
    TransientMode: {"cont": TransientMode.CONTINUOUS, "puls": TransientMode.PULSE,
                    "togg": TransientMode.TOGGLE},
    TriggerSource: {"ext": TriggerSource.EXTERNAL, "tim": TriggerSource.TIMER},
    MeasureItem: {"curr": MeasureItem.CURRENT, "pow": MeasureItem.POWER,
                  "volt": MeasureItem.VOLTAGE, "i": MeasureItem.CURRENT,
                  "p": MeasureItem.POWER, "v": MeasureItem.VOLTAGE},
    TriggerType: {"immediate": TriggerType.IMM, "bus": TriggerType.TRG},
    ErrorDetection: {},
    Register: {},
}

E = TypeVar("E", bound=enum.IntEnum)


def coerce(kind: Type[E], value: Union[int, str]) -> int:
    """The code for ``value``: a member, a plain int, or a word such as ``"cc"``.

    Integers go to the driver unchanged, so that the driver judges them and
    reports a refused code with its own status. An unknown word raises
    ValueError naming the accepted ones.
    """
    if isinstance(value, bool):
        raise TypeError("%s: expected a code or a word, not %r" % (kind.__name__, value))
    if isinstance(value, int):
        return int(value)
    if isinstance(value, str):
        word = value.strip().lower()
        for member in kind:
            if member.name.lower() == word:
                return int(member)
        words = _WORDS.get(kind, {})
        if word in words:
            return int(words[word])
        choices = [m.name.lower() for m in kind] + sorted(words)
        raise ValueError("%s: %r is not one of %s" % (kind.__name__, value, ", ".join(choices)))
    raise TypeError("%s: expected a code or a word, not %s" % (kind.__name__, type(value).__name__))
