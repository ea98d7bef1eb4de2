"""``Load``: one open session to a KX electronic load."""

from __future__ import annotations

import ctypes
import os
import threading
import warnings
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Tuple, Union

from . import lib as _lib
from .constants import (ErrorDetection, Item, MeasureItem, Mode, Register, Status,
                        TransientMode, TriggerSource, TriggerType, coerce)
from .errors import Error, InstrumentError, Qel900Warning, QueuedError

__all__ = ["Identity", "Load", "Measurement"]

# Buffers of the functions that take no size hold 256 characters.
_TEXT_SIZE = 256
# Reading the instrument's error queue after a refusal stops here at the latest.
_MAX_QUEUED_ERRORS = 32
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

Level = Union[float, str]


class Identity(NamedTuple):
    """The four fields of the instrument's ``*IDN?`` reply."""

    manufacturer: str
    model: str
    serial: str
    firmware: str


class Measurement(NamedTuple):
    """One reading of voltage (V), current (A) and power (W)."""

    voltage: float
    current: float
    power: float


class _Family(NamedTuple):
    getter: str
    setter: str
    item: int  # the plain item; MAX is item + 1 and MIN item + 2


# The level families: property name, C functions and plain item code.
_LEVELS: Dict[str, _Family] = {
    "current": _Family("qel900_getCurrent", "qel900_setCurrent", Item.CURR),
    "current_slew": _Family("qel900_getCurrent", "qel900_setCurrent", Item.CURR_SLEW),
    "current_transient": _Family("qel900_getCurrent", "qel900_setCurrent", Item.CURR_TLEV),
    "current_triggered": _Family("qel900_getCurrent", "qel900_setCurrent", Item.CURR_TRIG),
    "current_range": _Family("qel900_getCurrentRange", "qel900_setCurrentRange",
                             Item.CURR_RANG),
    "resistance": _Family("qel900_getResistance", "qel900_setResistance", Item.RES),
    "resistance_transient": _Family("qel900_getResistance", "qel900_setResistance",
                                    Item.RES_TLEV),
    "resistance_triggered": _Family("qel900_getResistance", "qel900_setResistance",
                                    Item.RES_TRIG),
    "resistance_range": _Family("qel900_getResistanceRange", "qel900_setResistanceRange",
                                Item.RES_RANG),
    "voltage": _Family("qel900_getVoltage", "qel900_setVoltage", Item.VOLT),
    "voltage_transient": _Family("qel900_getVoltage", "qel900_setVoltage", Item.VOLT_TLEV),
    "voltage_triggered": _Family("qel900_getVoltage", "qel900_setVoltage", Item.VOLT_TRIG),
    "voltage_slew": _Family("qel900_getVoltage", "qel900_setVoltage", Item.VOLT_SLEW),
}

_UNITS = {"current": "A", "resistance": "ohm", "voltage": "V"}
_SUFFIX_WORDS = {"tlev": "transient", "trig": "triggered", "rang": "range"}

# Replies of the mode, transient-mode and trigger-source queries.
_MODE_REPLIES = {"CURR": Mode.CURRENT, "RES": Mode.RESISTANCE, "VOLT": Mode.VOLTAGE}
_SOURCE_REPLIES = {"BUS": TriggerSource.BUS, "EXT": TriggerSource.EXTERNAL,
                   "HOLD": TriggerSource.HOLD, "LINE": TriggerSource.LINE,
                   "TIM": TriggerSource.TIMER}


def _level_name(name: str) -> str:
    """``"current:slew"``, ``"Current_TLEV"`` and ``"current_slew"`` all name one family."""
    words = name.strip().lower().replace(":", "_").split("_")
    words = [_SUFFIX_WORDS.get(w, w) for w in words if w]
    key = "_".join(words)
    if key not in _LEVELS:
        raise ValueError("no level named %r; levels: %s" % (name, ", ".join(_LEVELS)))
    return key


def _encode(text: str, what: str = "command") -> bytes:
    """SCPI text as bytes. A NUL would end the C string early and send a
    different command than the one given, so it is refused."""
    if not isinstance(text, str):
        raise TypeError("the %s must be a str, not %s" % (what, type(text).__name__))
    if "\0" in text:
        raise ValueError("the %s contains a NUL character: %r" % (what, text))
    try:
        return text.encode("ascii")
    except UnicodeEncodeError:
        raise ValueError("the %s must be ASCII text: %r" % (what, text)) from None


def _stacklevel() -> int:
    """The stack level of the first caller outside this package, for warnings."""
    import sys
    level = 1
    frame = sys._getframe(1)
    while frame is not None and os.path.dirname(
            os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        frame = frame.f_back  # type: ignore[assignment]
        level += 1
    return level


# Statuses of the driver's own that a VISA library cannot describe, for the
# cases where no session is left to ask the driver.
_DRIVER_TEXTS = {
    Status.FAIL_ID_QUERY: "the identification query found no supported KX model",
}


def _no_session_text(status: int) -> str:
    """A status's text without a session: the VISA library's, else our own."""
    if status in _DRIVER_TEXTS:
        return _DRIVER_TEXTS[Status(status)]
    text = _lib.status_description(status)
    if text:
        return text
    try:
        return Status(status).name
    except ValueError:
        return "status %d" % status


def _level_property(name: str) -> property:
    family = _LEVELS[name]
    unit = _UNITS[name.split("_")[0]]
    words = name.replace("_", " ")

    def fget(self: "Load") -> float:
        return self.get_level(name)

    def fset(self: "Load", value: Level) -> None:
        self.set_level(name, value)

    doc = ("The %s in %s%s (``%s`` / ``%s``). Assign a number, or ``\"max\"`` or "
           "``\"min\"`` for the instrument's limit; read it back from the instrument."
           % (words, unit, "/s" if name.endswith("slew") else "", family.getter, family.setter))
    return property(fget, fset, doc=doc)


class Load:
    """One open session to a KX electronic load, in the PyVISA style::

        with qel900.Load("SIM::KX311::INSTR", id_query=True, reset=True) as load:
            load.mode = "cc"
            load.current = 1.5
            load.input = True
            print(load.measure_all())

    ``resource`` is a VISA resource name (``TCPIP::host::5025::SOCKET``,
    ``TCPIP::host::INSTR``, ``ASRL/dev/ttyUSB0::INSTR``, or ``SIM::<model>::INSTR``
    for the simulator built into our VISA library). ``id_query`` checks the
    model (and tells mainframes from single-input loads); ``reset`` sends
    ``*RST;*CLS``. ``error_detection`` ("none", "poll" or "srq") and
    ``timeout`` (ms) are applied right after opening.

    Closing, and leaving a ``with`` block in any way, switches off the input of
    every channel that this Load switched on, unless ``keep_input`` is true;
    an input that this Load never switched on is left alone.

    Every failure raises :class:`qel900.Error` (:class:`qel900.InstrumentError`
    when the instrument refused a command), and every warning status is a
    :class:`qel900.Qel900Warning`. Calls on one Load are serialised by a
    lock, so one Load may be shared between threads.
    """

    # The level properties, one per level family.
    current = _level_property("current")
    current_slew = _level_property("current_slew")
    current_transient = _level_property("current_transient")
    current_triggered = _level_property("current_triggered")
    current_range = _level_property("current_range")
    resistance = _level_property("resistance")
    resistance_transient = _level_property("resistance_transient")
    resistance_triggered = _level_property("resistance_triggered")
    resistance_range = _level_property("resistance_range")
    voltage = _level_property("voltage")
    voltage_transient = _level_property("voltage_transient")
    voltage_triggered = _level_property("voltage_triggered")
    voltage_slew = _level_property("voltage_slew")

    def __init__(self, resource: str, id_query: bool = True, reset: bool = False, *,
                 error_detection: Union[str, int, None] = None,
                 timeout: Optional[int] = None, srq_timeout: int = 100,
                 keep_input: bool = False) -> None:
        self._vi: Optional[int] = None
        self._lock = threading.RLock()
        self._resource = resource
        self._keep_input = keep_input
        self._error_detection = ErrorDetection.NONE
        self.srq_timeout = srq_timeout
        # Channels whose input this Load switched on; None stands for "the
        # channel in use" while this Load has never chosen a channel, so that
        # a single-input load is never asked about channels.
        self._inputs_on: List[Optional[int]] = []
        self._chose_channel = False
        vi = _lib.ViSession(0)
        status = _lib.library().qel900_init(_encode(resource, "resource name"),
                                            1 if id_query else 0, 1 if reset else 0,
                                            ctypes.byref(vi))
        if status < 0:
            raise Error("%s: %s" % (resource, _no_session_text(status)), status, "qel900_init")
        self._vi = vi.value
        if status > 0:
            self._warn("qel900_init", status)
        try:
            if timeout is not None:
                self.timeout = timeout
            if error_detection is not None:
                self.error_detection = error_detection  # type: ignore[assignment]
        except BaseException:
            try:
                self.close()
            except Error:
                pass  # the first failure is the one to report
            raise

    # ----- the call protocol -------------------------------------------------

    def _session(self) -> int:
        if self._vi is None:
            raise Error("the Load for %s is closed" % self._resource)
        return self._vi

    def _call(self, function: str, *args: Any) -> int:
        """Calls one C function with the session first and maps its status."""
        with self._lock:
            vi = self._session()
            status = getattr(_lib.library(), function)(vi, *args)
            if status < 0:
                self._raise(function, status)
            if status > 0:
                self._warn(function, status)
            return int(status)

    def _message(self, status: int) -> str:
        buffer = ctypes.create_string_buffer(_TEXT_SIZE)
        if self._vi is not None and \
                _lib.library().qel900_error_message(self._vi, status, buffer) >= 0:
            return _lib.decode(buffer)
        return _no_session_text(status)

    def _raise(self, function: str, status: int) -> None:
        message = self._message(status)
        if status == Status.INSTR_ERROR_DETECTED:
            raise InstrumentError(message, status, function, self._queued_errors())
        raise Error(message, status, function)

    def _warn(self, function: str, status: int) -> None:
        warnings.warn(Qel900Warning(self._message(status), status, function),
                      stacklevel=_stacklevel())

    def _queued_errors(self) -> List[QueuedError]:
        """The instrument's error queue, read until it reports no error."""
        found: List[QueuedError] = []
        number = _lib.ViInt32(0)
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        assert self._vi is not None
        for _ in range(_MAX_QUEUED_ERRORS):
            number.value = 0
            status = _lib.library().qel900_error_query(self._vi, ctypes.byref(number), text)
            if status < 0 or number.value == 0:
                break
            found.append(QueuedError(number.value, _lib.decode(text)))
        return found

    # ----- session -----------------------------------------------------------

    @property
    def resource_name(self) -> str:
        """The resource name this Load was opened with."""
        return self._resource

    @property
    def session(self) -> int:
        """The driver's session handle (``ViSession``), for calls through ``qel900.lib``."""
        return self._session()

    @property
    def closed(self) -> bool:
        """True once the Load is closed."""
        return self._vi is None

    def close(self) -> None:
        """Closes the session (``qel900_close``); closing again does nothing.

        First switches off the inputs that this Load switched on (unless
        ``keep_input``); when that fails a Qel900Warning says so, and the
        session is closed all the same.
        """
        with self._lock:
            if self._vi is None:
                return
            if not self._keep_input and self._inputs_on:
                self._switch_inputs_off()
            status = _lib.library().qel900_close(self._vi)
            if status < 0:
                self._raise("qel900_close", status)
            self._vi = None
            if status > 0:
                text = _lib.status_description(status) or "status %d" % status
                warnings.warn(Qel900Warning(text, status, "qel900_close"),
                              stacklevel=_stacklevel())

    def _switch_inputs_off(self) -> None:
        channels, self._inputs_on = list(dict.fromkeys(self._inputs_on)), []
        driver = _lib.library()
        assert self._vi is not None
        # The mainframe is left on the channel it was on.
        selected = self._current_channel() if any(c is not None for c in channels) else None
        for channel in channels:
            if channel is not None:
                status = driver.qel900_setChannel(self._vi, channel)
                if status < 0:
                    self._warn_input_left_on(channel, status)
                    continue
            status = driver.qel900_setInputState(self._vi, 0)
            if status < 0:
                self._warn_input_left_on(channel, status)
        if selected is not None:
            driver.qel900_setChannel(self._vi, selected)

    def _warn_input_left_on(self, channel: Optional[int], status: int) -> None:
        where = "" if channel is None else " of channel %d" % channel
        warnings.warn(Qel900Warning("could not switch off the input%s of %s: %s; it may still "
                                    "be on" % (where, self._resource, self._message(status)),
                                    status, "qel900_setInputState"),
                      stacklevel=_stacklevel())

    def _current_channel(self) -> Optional[int]:
        channel = _lib.ViInt32(0)
        assert self._vi is not None
        status = _lib.library().qel900_getChannel(self._vi, Item.CHAN, ctypes.byref(channel))
        return channel.value if status >= 0 and channel.value > 0 else None

    def _note_input_on(self) -> None:
        self._inputs_on.append(self._current_channel() if self._chose_channel else None)

    def __enter__(self) -> "Load":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        # A Load dropped without close() still gives its session back.
        try:
            if getattr(self, "_vi", None) is not None:
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self._vi is None else "session %d" % self._vi
        return "<qel900.Load %r, %s>" % (self._resource, state)

    # ----- pass-through SCPI -------------------------------------------------

    def write(self, command: str) -> None:
        """Sends SCPI text unchanged (``qel900_cmd``)."""
        self._call("qel900_cmd", _encode(command))

    def write_int(self, command: str, value: int) -> None:
        """Sends a command with an integer argument (``qel900_cmdInt``)."""
        self._call("qel900_cmdInt", _encode(command), int(value))

    def query(self, command: str, size: int = 4096) -> str:
        """Sends a query and returns its reply, cut to ``size`` - 1 characters
        (``qel900_cmdString_Q``)."""
        if size < 1:
            raise ValueError("size must be 1 or more, not %d" % size)
        buffer = ctypes.create_string_buffer(size)
        self._call("qel900_cmdString_Q", _encode(command), size, buffer)
        return _lib.decode(buffer)

    def query_int(self, command: str) -> int:
        """Sends a query and reads an integer from its reply (``qel900_cmdInt_Q``).

        Raises Error when the reply holds no number.
        """
        return self._int_reply("qel900_cmdInt_Q", _encode(command), what=command)

    def _int_reply(self, function: str, *args: Any, what: str) -> int:
        # The driver leaves the variable alone when the reply holds no
        # number; a sentinel that no 32-bit reply can reach tells that apart.
        result = _lib.ViInt32(-0x80000000)
        with self._lock:
            self._call(function, *args, ctypes.byref(result))
        if result.value == -0x80000000:
            raise Error("the reply to %s holds no number" % what, None, function)
        return result.value

    def _real_reply(self, function: str, item: int, what: str) -> float:
        result = _lib.ViReal64(float("nan"))
        self._call(function, item, ctypes.byref(result))
        if result.value != result.value:
            raise Error("the reply to %s holds no number" % what, None, function)
        return result.value

    def _query_switch(self, command: str) -> bool:
        reply = self.query(command).strip().upper()
        if reply in ("1", "ON"):
            return True
        if reply in ("0", "OFF"):
            return False
        raise Error("unexpected reply %r to %s" % (reply, command))

    # ----- core --------------------------------------------------------------

    def reset(self) -> None:
        """Resets the instrument (``*RST;*CLS``, ``qel900_reset``)."""
        self._call("qel900_reset")

    def self_test(self) -> Tuple[int, str]:
        """Runs the self-test: (result, the ``SYST:ERR?`` reply) (``qel900_self_test``)."""
        result = _lib.ViInt32(0)
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        self._call("qel900_self_test", ctypes.byref(result), text)
        return result.value, _lib.decode(text)

    def error_query(self) -> QueuedError:
        """The oldest entry of the instrument's error queue (``qel900_error_query``)."""
        number = _lib.ViInt32(0)
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        self._call("qel900_error_query", ctypes.byref(number), text)
        return QueuedError(number.value, _lib.decode(text))

    def errors(self) -> List[QueuedError]:
        """Every queued instrument error, oldest first, emptying the queue."""
        found: List[QueuedError] = []
        with self._lock:
            for _ in range(_MAX_QUEUED_ERRORS):
                entry = self.error_query()
                if entry.number == 0:
                    break
                found.append(entry)
        return found

    def error_message(self, status: int) -> str:
        """The driver's text for a status code (``qel900_error_message``)."""
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        self._call("qel900_error_message", int(status), text)
        return _lib.decode(text)

    @property
    def revision(self) -> Tuple[str, str]:
        """(driver revision, the instrument's whole ``*IDN?`` reply) (``qel900_revision_query``)."""
        driver = ctypes.create_string_buffer(_TEXT_SIZE)
        instrument = ctypes.create_string_buffer(_TEXT_SIZE)
        self._call("qel900_revision_query", driver, instrument)
        return _lib.decode(driver), _lib.decode(instrument)

    @property
    def driver_revision(self) -> str:
        """The driver's revision, such as ``"B.00.00"``."""
        return self.revision[0]

    @property
    def identity(self) -> Identity:
        """Manufacturer, model, serial number and firmware, from the ``*IDN?`` reply read at open."""
        fields = [f.strip() for f in self.revision[1].split(",", 3)]
        fields += [""] * (4 - len(fields))
        return Identity(*fields)

    @property
    def timeout(self) -> int:
        """The I/O timeout in ms (``qel900_getTimeout`` / ``qel900_setTimeout``)."""
        return self._int_reply("qel900_getTimeout", what="the timeout")

    @timeout.setter
    def timeout(self, milliseconds: int) -> None:
        self._call("qel900_setTimeout", int(milliseconds))

    @property
    def measurement_timeout(self) -> int:
        """The I/O timeout during a measurement, in ms (``qel900_getMeasTimeout`` /
        ``qel900_setMeasTimeout``)."""
        return self._int_reply("qel900_getMeasTimeout", what="the measurement timeout")

    @measurement_timeout.setter
    def measurement_timeout(self, milliseconds: int) -> None:
        self._call("qel900_setMeasTimeout", int(milliseconds))

    # ----- error detection ---------------------------------------------------

    @property
    def error_detection(self) -> ErrorDetection:
        """How instrument errors are found after each command: ``"none"``,
        ``"poll"`` (``*ESR?`` after every command) or ``"srq"`` (a service
        request, waited for ``srq_timeout`` ms after every command).
        (``qel900_setInstrumentErrorDetection``)"""
        return self._error_detection

    @error_detection.setter
    def error_detection(self, mode: Union[str, int]) -> None:
        self.set_error_detection(mode)

    def set_error_detection(self, mode: Union[str, int],
                            srq_timeout: Optional[int] = None) -> None:
        """Chooses the error detection mode; ``srq_timeout`` (ms) for ``"srq"``."""
        code = coerce(ErrorDetection, mode)
        if srq_timeout is not None:
            self.srq_timeout = srq_timeout
        with self._lock:
            self._call("qel900_setInstrumentErrorDetection", code, int(self.srq_timeout))
            self._error_detection = ErrorDetection(code)

    # ----- registers, triggering, storage ------------------------------------

    def get_register(self, register: Union[Register, int, str]) -> int:
        """Reads a status register (``qel900_getRegister``)."""
        code = coerce(Register, register)
        return self._int_reply("qel900_getRegister", code, what="register %d" % code)

    def set_register(self, register: Union[Register, int, str], value: int) -> None:
        """Writes an enable or transition register (``qel900_setRegister``)."""
        self._call("qel900_setRegister", coerce(Register, register), int(value))

    def trigger(self, kind: Union[TriggerType, int, str] = TriggerType.IMM) -> None:
        """Triggers the instrument: ``"immediate"`` (``TRIG``) or ``"bus"`` (``*TRG``)
        (``qel900_trigger``)."""
        self._call("qel900_trigger", coerce(TriggerType, kind))

    def wait(self) -> None:
        """Waits until pending operations are complete (``*OPC?``, ``qel900_wait``)."""
        self._call("qel900_wait")

    def abort(self) -> None:
        """Aborts the trigger system (``ABOR``, ``qel900_abort``)."""
        self._call("qel900_abort")

    def device_clear(self) -> None:
        """Sends a VISA device clear (``qel900_dcl``)."""
        self._call("qel900_dcl")

    def delay(self, milliseconds: int) -> None:
        """Blocks for that many ms in the driver (``qel900_doDelay``)."""
        self._call("qel900_doDelay", int(milliseconds))

    def save(self, state: int) -> None:
        """Saves the setup in state memory 0 to 6 (``*SAV``, ``qel900_save``)."""
        self._call("qel900_save", int(state))

    def recall(self, state: int) -> None:
        """Recalls the setup of state memory 0 to 6 (``*RCL``, ``qel900_recall``)."""
        self._call("qel900_recall", int(state))

    # ----- levels and channels -----------------------------------------------

    def get_level(self, name: str, which: Optional[str] = None) -> float:
        """Reads a level, or with ``which`` ``"max"`` or ``"min"`` its limit.

        ``name`` is a property name (``"current_slew"``) or the tool's spelling
        (``"current:slew"``, ``"voltage:tlev"``).
        """
        family = _LEVELS[_level_name(name)]
        item = family.item + {None: 0, "max": 1, "min": 2}[which.lower() if which else None]
        return self._real_reply(family.getter, item, "%s %s" % (name, which or ""))

    def set_level(self, name: str, value: Level) -> None:
        """Programs a level: a number, or ``"max"`` / ``"min"``."""
        family = _LEVELS[_level_name(name)]
        if isinstance(value, str):
            offsets = {"max": 1, "min": 2}
            word = value.strip().lower()
            if word not in offsets:
                raise ValueError("%s: %r is neither a number nor 'max' or 'min'" % (name, value))
            self._call(family.setter, family.item + offsets[word], 0.0)
        else:
            self._call(family.setter, family.item, float(value))

    def limits(self, name: str) -> Tuple[float, float]:
        """(min, max) of a level, or of ``"channel"``, from the instrument."""
        with self._lock:
            if name.strip().lower() == "channel":
                return (self._channel_item(Item.CHAN_MIN), self._channel_item(Item.CHAN_MAX))
            return self.get_level(name, "min"), self.get_level(name, "max")

    def _channel_item(self, item: int) -> int:
        return self._int_reply("qel900_getChannel", item, what="CHAN?")

    @property
    def channel(self) -> int:
        """The channel (load module) that commands go to (``qel900_getChannel`` /
        ``qel900_setChannel``); 1 on single-input loads."""
        return self._channel_item(Item.CHAN)

    @channel.setter
    def channel(self, channel: int) -> None:
        with self._lock:
            self._call("qel900_setChannel", int(channel))
            self._chose_channel = True

    @property
    def channels(self) -> int:
        """The number of channels: the instrument's highest channel number."""
        return self._channel_item(Item.CHAN_MAX)

    # ----- load settings -----------------------------------------------------

    @property
    def mode(self) -> Mode:
        """The operating mode: assign ``Mode.CURRENT`` or ``"cc"``, ``"cr"``,
        ``"cv"`` (``qel900_setMode``); read back with ``MODE?``."""
        reply = self.query("MODE?").strip().upper()
        if reply not in _MODE_REPLIES:
            raise Error("unexpected reply %r to MODE?" % reply)
        return _MODE_REPLIES[reply]

    @mode.setter
    def mode(self, mode: Union[Mode, int, str]) -> None:
        self._call("qel900_setMode", coerce(Mode, mode))

    @property
    def input(self) -> bool:
        """The input state (``qel900_setInputState``); read back with ``INP?``."""
        return self._query_switch("INP?")

    @input.setter
    def input(self, on: bool) -> None:
        with self._lock:
            self._session()
            if on:
                self._note_input_on()
            self._call("qel900_setInputState", 1 if on else 0)

    @property
    def input_short(self) -> bool:
        """The input short (``qel900_setInputShort``); read back with ``INP:SHOR?``."""
        return self._query_switch("INP:SHOR?")

    @input_short.setter
    def input_short(self, on: bool) -> None:
        self._call("qel900_setInputShort", 1 if on else 0)

    @property
    def port(self) -> bool:
        """The digital port output (``qel900_setPort``); read back with ``PORT0?``."""
        return self._query_switch("PORT0?")

    @port.setter
    def port(self, on: bool) -> None:
        self._call("qel900_setPort", 1 if on else 0)

    def clear_protection(self) -> None:
        """Releases a tripped input protection (``qel900_clearInputProtection``)."""
        self._call("qel900_clearInputProtection")

    def set_current_protection(self, enabled: bool, delay: float = 0.0,
                               level: float = 0.0) -> None:
        """Over-current protection: on with a trip ``level`` (A) after ``delay`` (s),
        or off (``qel900_setCurrentProtection``)."""
        self._call("qel900_setCurrentProtection", 1 if enabled else 0, float(delay), float(level))

    @property
    def trigger_source(self) -> TriggerSource:
        """The trigger source, read with ``TRIG:SOUR?``; set it with :meth:`set_trigger`."""
        reply = self.query("TRIG:SOUR?").strip().upper()
        if reply not in _SOURCE_REPLIES:
            raise Error("unexpected reply %r to TRIG:SOUR?" % reply)
        return _SOURCE_REPLIES[reply]

    def set_trigger(self, source: Union[TriggerSource, int, str], timer: float = 0.0) -> None:
        """Selects the trigger source: ``"bus"``, ``"external"``, ``"hold"``, and on
        mainframes ``"line"`` and ``"timer"`` with its period ``timer`` in s
        (``qel900_setTrigger``)."""
        self._call("qel900_setTrigger", coerce(TriggerSource, source), float(timer))

    def set_transient(self, enabled: bool, mode: Union[TransientMode, int, str] = 0,
                      duty_cycle_or_width: float = 0.0, frequency: float = 0.0) -> None:
        """The transient generator (``qel900_setTransient``): on in ``"continuous"``
        mode with a duty cycle (%) and frequency (Hz), ``"pulse"`` with a width
        (s), ``"toggle"``; or off (the mode is then ignored)."""
        code = coerce(TransientMode, mode)
        self._call("qel900_setTransient", 1 if enabled else 0, code,
                   float(duty_cycle_or_width), float(frequency))

    # ----- composite configurations ------------------------------------------

    def _configure(self, function: str, *args: Any) -> None:
        # Each of these switches the input on.
        with self._lock:
            self._session()
            self._note_input_on()
            self._call(function, *args)

    def configure_input(self, mode: Union[Mode, int, str], level: float) -> None:
        """Mode, level and input on in one call (``qel900_configureInput``)."""
        self._configure("qel900_configureInput", coerce(Mode, mode), float(level))

    def configure_trigger(self, source: Union[TriggerSource, int, str],
                          mode: Union[Mode, int, str], level: float,
                          triggered_level: float) -> None:
        """Mode, level, triggered level, input on and trigger source (bus,
        external or hold) (``qel900_configureTrigger``)."""
        self._configure("qel900_configureTrigger", coerce(TriggerSource, source),
                        coerce(Mode, mode), float(level), float(triggered_level))

    def configure_continuous_transient(self, duty_cycle: float, frequency: float,
                                       mode: Union[Mode, int, str], level: float,
                                       transient_level: float) -> None:
        """Mode, levels, input on and a continuous transient
        (``qel900_configureContinuousTransient``)."""
        self._configure("qel900_configureContinuousTransient", float(duty_cycle),
                        float(frequency), coerce(Mode, mode), float(level),
                        float(transient_level))

    def configure_triggered_transient(self, source: Union[TriggerSource, int, str],
                                      transient_mode: Union[TransientMode, int, str],
                                      pulse_width: float, mode: Union[Mode, int, str],
                                      level: float, transient_level: float) -> None:
        """Trigger source, mode, levels, input on and a pulse or toggle transient
        (``qel900_configureTriggeredTransient``)."""
        self._configure("qel900_configureTriggeredTransient", coerce(TriggerSource, source),
                        coerce(TransientMode, transient_mode), float(pulse_width),
                        coerce(Mode, mode), float(level), float(transient_level))

    def configure_parallel_loads(self, channels: Iterable[int], slew_rate: float,
                                 source: Union[TriggerSource, int, str], timer: float = 0.0,
                                 triggered_level: float = 0.0, transient: bool = False,
                                 transient_mode: Union[TransientMode, int, str] = 0,
                                 pulse_width: float = 0.0,
                                 transient_level: float = 0.0) -> None:
        """The same current-mode settings for several channels of a mainframe,
        then the trigger source (``qel900_configureParallelLoads``). The input
        state is not changed."""
        numbers = [int(c) for c in channels]
        array = (_lib.ViInt32 * max(len(numbers), 1))(*numbers)
        self._call("qel900_configureParallelLoads", len(numbers), array, float(slew_rate),
                   coerce(TriggerSource, source), float(timer), float(triggered_level),
                   1 if transient else 0, coerce(TransientMode, transient_mode),
                   float(pulse_width), float(transient_level))

    # ----- measurement -------------------------------------------------------

    def measure(self, what: Union[MeasureItem, int, str] = MeasureItem.VOLTAGE) -> float:
        """Measures ``"voltage"`` (V), ``"current"`` (A) or ``"power"`` (W)
        under the measurement timeout (``qel900_measure``)."""
        code = coerce(MeasureItem, what)
        return self._real_reply("qel900_measure", code, "measure %s" % what)

    def measure_all(self) -> Measurement:
        """Voltage, current and power, measured one after the other."""
        with self._lock:
            return Measurement(self.measure(MeasureItem.VOLTAGE),
                               self.measure(MeasureItem.CURRENT),
                               self.measure(MeasureItem.POWER))

